/*
 * hour_of_day - the UTC hour (0 to 23) of a TIMESTAMP argument, as a
 * TINYINT; null where the argument is null. Timestamps are milliseconds
 * since 1970-01-01 UTC, and may be negative.
 */
#include "veskudf.h"

DLL_EXPORT int32_t hour_of_day_init(void);
DLL_EXPORT int32_t hour_of_day_destroy(void);
DLL_EXPORT int32_t hour_of_day(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t hour_of_day_init(void) { return TSDB_CODE_SUCCESS; }
int32_t hour_of_day_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t hour_of_day(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_TIMESTAMP) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_TINYINT || resultCol->colMeta.bytes != 1) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  const SUdfColumn *arg = block->udfCols[0];
  const int64_t msPerDay = 24 * 3600 * 1000LL;
  int32_t code = udfColEnsureCapacity(resultCol, block->numOfRows);
  if (code != TSDB_CODE_SUCCESS) {
    return code;
  }
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(arg, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int64_t ms;
    memcpy(&ms, udfColDataGetData(arg, i), sizeof(ms));
    int64_t ofDay = ms % msPerDay;
    if (ofDay < 0) {
      ofDay += msPerDay; /* before 1970: % keeps the sign */
    }
    int8_t hour = (int8_t)(ofDay / (3600 * 1000LL));
    udfColDataSet(resultCol, (uint32_t)i, (const char *)&hour, false);
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
