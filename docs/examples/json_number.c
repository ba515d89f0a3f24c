/*
 * json_number - a JSON argument's number as a DOUBLE: a BIGINT or DOUBLE
 * value as it is, a bool as 0 or 1; null for a null row, the JSON null and
 * strings.
 */
#include "veskudf.h"
#include "veskudfvalue.h"

DLL_EXPORT int32_t json_number_init(void);
DLL_EXPORT int32_t json_number_destroy(void);
DLL_EXPORT int32_t json_number(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t json_number_init(void) { return TSDB_CODE_SUCCESS; }
int32_t json_number_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t json_number(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_JSON) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_DOUBLE || resultCol->colMeta.bytes != 8) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  const SUdfColumn *arg = block->udfCols[0];
  int32_t code = udfColEnsureCapacity(resultCol, block->numOfRows);
  if (code != TSDB_CODE_SUCCESS) {
    return code;
  }
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    /* udfColDataIsNull is true for a null row and for the JSON null. */
    if (udfColDataIsNull(arg, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    double number;
    switch (udfColJsonTag(arg, i)) {
      case TSDB_DATA_TYPE_BIGINT: number = (double)udfColJsonBigint(arg, i); break;
      case TSDB_DATA_TYPE_DOUBLE: number = udfColJsonDouble(arg, i); break;
      case TSDB_DATA_TYPE_BOOL: number = udfColJsonBool(arg, i) ? 1.0 : 0.0; break;
      default: /* an NCHAR string */
        udfColDataSetNull(resultCol, i);
        continue;
    }
    udfColDataSet(resultCol, (uint32_t)i, (const char *)&number, false);
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
