/*
 * my_upper - a scalar UDF template in C: its one VARCHAR argument with the
 * ASCII letters a-z in upper case, as a VARCHAR; null where the argument is
 * null. Other bytes (UTF-8 sequences included) are copied as they are.
 *
 * Rename the file, the three functions and the target together: the host
 * finds <name>, <name>_init and <name>_destroy by the function's name.
 *
 * Refuses, before writing anything, a call whose arguments are not exactly
 * one VARCHAR column (TSDB_CODE_UDF_INVALID_VALUE) or whose result column is
 * not VARCHAR (TSDB_CODE_UDF_INVALID_OUTPUT_TYPE). A value longer than the
 * result's declared width is TSDB_CODE_UDF_INVALID_OUTPUT_TYPE too, and out
 * of memory while growing the result is TSDB_CODE_OUT_OF_MEMORY; the rows
 * before it are written, and the call fails.
 */
#include "veskudf.h"
#include "veskudfvalue.h"

DLL_EXPORT int32_t my_upper_init(void);
DLL_EXPORT int32_t my_upper_destroy(void);
DLL_EXPORT int32_t my_upper(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t my_upper_init(void) { return TSDB_CODE_SUCCESS; }

int32_t my_upper_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t my_upper(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_VARCHAR) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_VARCHAR) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }

  const SUdfColumn *arg = block->udfCols[0];
  int32_t widest = udfColStrMaxLen(resultCol);
  /* Grown once for every row, so that the loop only appends. */
  int32_t code = udfColEnsureCapacity(resultCol, block->numOfRows);
  if (code != TSDB_CODE_SUCCESS) {
    return code;
  }
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(arg, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    SUdfBytes in = udfColStrValue(arg, i);
    if (in.len > widest) {
      return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
    }
    /* Stored first, then changed in place: no buffer of our own. */
    code = udfColDataSetStr(resultCol, (uint32_t)i, in.data, in.len);
    if (code != TSDB_CODE_SUCCESS) {
      return code;
    }
    char *out = varDataVal(udfColDataGetData(resultCol, i));
    for (int32_t k = 0; k < in.len; ++k) {
      if (out[k] >= 'a' && out[k] <= 'z') {
        out[k] = (char)(out[k] - 'a' + 'A');
      }
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
