/*
 * str_len - the length of a VARCHAR value in bytes, or of an NCHAR value in
 * characters, as an INT; null where the argument is null.
 */
#include "veskudf.h"
#include "veskudfvalue.h"

DLL_EXPORT int32_t str_len_init(void);
DLL_EXPORT int32_t str_len_destroy(void);
DLL_EXPORT int32_t str_len(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t str_len_init(void) { return TSDB_CODE_SUCCESS; }
int32_t str_len_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t str_len(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || !IS_STR_DATA_TYPE(block->udfCols[0]->colMeta.type)) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_INT || resultCol->colMeta.bytes != 4) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  const SUdfColumn *arg = block->udfCols[0];
  bool nchar = arg->colMeta.type == TSDB_DATA_TYPE_NCHAR;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(arg, i)) {
      udfColDataSetNull(resultCol, i);
      if (resultCol->colData.rowsAlloc <= i) {
        return TSDB_CODE_OUT_OF_MEMORY; /* the null could not be stored */
      }
      continue;
    }
    SUdfBytes value = udfColStrValue(arg, i);
    int32_t length = nchar ? udfNcharLen(value) : value.len;
    int32_t code = udfColDataSet(resultCol, (uint32_t)i, (const char *)&length, false);
    if (code != TSDB_CODE_SUCCESS) {
      return code;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
