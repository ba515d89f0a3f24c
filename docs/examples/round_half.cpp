// round_half - a DOUBLE argument rounded to the nearest whole number, halves
// away from zero, as a BIGINT; null where the argument is null or not a
// finite number in BIGINT's range. C++ built like C: no exceptions, no RTTI,
// no C++ runtime; round() comes from libm, which a plug-in may use.
#include <cmath>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t round_half_init(void);
DLL_EXPORT int32_t round_half_destroy(void);
DLL_EXPORT int32_t round_half(SUdfDataBlock *block, SUdfColumn *resultCol);
}

int32_t round_half_init(void) { return TSDB_CODE_SUCCESS; }
int32_t round_half_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t round_half(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_DOUBLE) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_BIGINT || resultCol->colMeta.bytes != 8) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  const SUdfColumn *arg = block->udfCols[0];
  if (int32_t code = udfColEnsureCapacity(resultCol, block->numOfRows); code != TSDB_CODE_SUCCESS) {
    return code;
  }
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    double x;
    if (!udfColDataIsNull(arg, i)) {
      memcpy(&x, udfColDataGetData(arg, i), sizeof(x));
      x = std::round(x);
    }
    // 2^63 is the first double past BIGINT's range.
    if (udfColDataIsNull(arg, i) || !(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int64_t n = static_cast<int64_t>(x);
    udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&n), false);
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
