/*
 * concat2 - two VARCHAR arguments joined, as a VARCHAR; null where either
 * is null. A joined value longer than the result's declared width fails the
 * call with TSDB_CODE_UDF_INVALID_OUTPUT_TYPE: the result cannot hold it.
 */
#include "veskudf.h"
#include "veskudfvalue.h"

DLL_EXPORT int32_t concat2_init(void);
DLL_EXPORT int32_t concat2_destroy(void);
DLL_EXPORT int32_t concat2(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t concat2_init(void) { return TSDB_CODE_SUCCESS; }
int32_t concat2_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t concat2(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 2 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_VARCHAR ||
      block->udfCols[1]->colMeta.type != TSDB_DATA_TYPE_VARCHAR) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_VARCHAR) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  int32_t widest = udfColStrMaxLen(resultCol);
  /* One scratch buffer for the call, freed on every way out: the plug-in
   * owns what it allocates, the host owns the columns. */
  char *joined = (char *)malloc((size_t)widest);
  if (joined == NULL) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  int32_t code = TSDB_CODE_SUCCESS;
  for (int32_t i = 0; i < block->numOfRows && code == TSDB_CODE_SUCCESS; ++i) {
    if (udfColDataIsNull(block->udfCols[0], i) || udfColDataIsNull(block->udfCols[1], i)) {
      udfColDataSetNull(resultCol, i);
      code = resultCol->colData.rowsAlloc > i ? TSDB_CODE_SUCCESS : TSDB_CODE_OUT_OF_MEMORY;
      continue;
    }
    SUdfBytes a = udfColStrValue(block->udfCols[0], i);
    SUdfBytes b = udfColStrValue(block->udfCols[1], i);
    if (a.len + b.len > widest) {
      code = TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
      break;
    }
    memcpy(joined, a.data, (size_t)a.len);
    memcpy(joined + a.len, b.data, (size_t)b.len);
    code = udfColDataSetStr(resultCol, (uint32_t)i, joined, a.len + b.len);
  }
  free(joined);
  if (code == TSDB_CODE_SUCCESS) {
    resultCol->colData.numOfRows = block->numOfRows;
  }
  return code;
}
