#include "commands/compare/result_compare.h"

#include <cmath>
#include <cstring>

#include "values/types.h"

namespace udfrun {

bool closeEnough(double got, double expected, double tolerance) {
  if (std::isnan(expected)) return std::isnan(got);
  if (std::isinf(expected) || std::isinf(got)) return got == expected;
  // Exactly: 0 and -0 print apart, so they differ. Within a tolerance they
  // are no distance apart.
  if (tolerance == 0) return got == expected && std::signbit(got) == std::signbit(expected);
  double scale = std::fabs(expected) > 1 ? std::fabs(expected) : 1;
  return std::fabs(got - expected) <= tolerance * scale;
}

bool sameResult(const SUdfColumn &got, int32_t rowGot, const SUdfColumn &expected, int32_t rowExpected,
                double tolerance) {
  bool gotNull = udfColDataIsNull(&got, rowGot), expectedNull = udfColDataIsNull(&expected, rowExpected);
  if (gotNull || expectedNull) return gotNull == expectedNull;
  int16_t type = expected.colMeta.type;
  if (got.colMeta.type != type) return false;
  const TypeRow *typeRow = typeRowOf(type);
  Match match = typeRow ? typeRow->match : Match::kBytes;
  const char *a = udfColDataGetData(&got, rowGot);
  const char *b = udfColDataGetData(&expected, rowExpected);
  if (IS_VAR_DATA_TYPE(type)) {
    int32_t sizeA = udfColVarValueSize(type, a), sizeB = udfColVarValueSize(type, b);
    if (match == Match::kJson && sizeA == 9 && sizeB == 9 && a[0] == TSDB_DATA_TYPE_DOUBLE &&
        b[0] == TSDB_DATA_TYPE_DOUBLE) {
      double x, y;
      std::memcpy(&x, a + 1, 8);
      std::memcpy(&y, b + 1, 8);
      return closeEnough(x, y, tolerance);
    }
    return sizeA == sizeB && std::memcmp(a, b, static_cast<size_t>(sizeA)) == 0;
  }
  if (got.colMeta.bytes != expected.colMeta.bytes) return false;
  if (match == Match::kClose && expected.colMeta.bytes == 8) {
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return closeEnough(x, y, tolerance);
  }
  if (match == Match::kClose && expected.colMeta.bytes == 4) {
    float x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return closeEnough(x, y, tolerance);
  }
  return std::memcmp(a, b, static_cast<size_t>(expected.colMeta.bytes)) == 0;
}

}  // namespace udfrun
