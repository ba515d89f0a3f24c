/*
 * udf_json_member - a planted fault behind one JSON member whose key and
 * value are string constants of the plug-in's: for a JSON object, 1 when
 * its top-level key "quillon" (looked up with udfJsonFind) holds a string,
 * else 0; null for null. When that string is "bright-ash" it writes through
 * a null pointer.
 */
#include <string.h>

#include "veskudfvalue.h"

DLL_EXPORT int32_t udf_json_member_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_json_member_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_json_member(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_JSON) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  const SUdfColumn *doc = block->udfCols[0];
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(doc, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int32_t found = 0;
    SUdfJsonText text = udfColJsonText(doc, i);
    SUdfJsonValue member;
    if (text.len >= 0 && udfJsonFind(text, "quillon", -1, &member) == TSDB_CODE_SUCCESS &&
        member.kind == UDF_JSON_STRING) {
      char value[32];
      int32_t n = udfJsonString(&member, value, (int32_t)sizeof value - 1);
      if (n >= 0 && n < (int32_t)sizeof value) {
        value[n] = '\0';
        if (strcmp(value, "bright-ash") == 0) {
          volatile char *nowhere = 0;
          *nowhere = 1;
        }
      }
      found = 1;
    }
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&found, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
