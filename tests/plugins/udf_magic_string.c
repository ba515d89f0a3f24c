/*
 * udf_magic_string - a planted fault behind one short string, for the
 * coverage-guided fuzzer: the string as it is for every row, null for null,
 * but for "x7#Kq" it writes a byte past the end of the result's payload.
 */
#include <string.h>

#include "veskudf.h"

DLL_EXPORT int32_t udf_magic_string_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_string_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_string(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || !IS_VAR_DATA_TYPE(block->udfCols[0]->colMeta.type)) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != block->udfCols[0]->colMeta.type) return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  const SUdfColumn *s = block->udfCols[0];
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(s, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    const char *value = udfColDataGetData(s, i);
    if (udfColDataSet(resultCol, (uint32_t)i, value, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
    if (varDataLen(value) == 5 && memcmp(varDataVal(value), "x7#Kq", 5) == 0) {
      struct SUdfVarLenCol *out = &resultCol->colData.varLenCol;
      out->payload[out->payloadAllocLen] = 'q';
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
