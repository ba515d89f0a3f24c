/*
 * udf_throw - a deliberately misbehaving scalar UDF for testing udfrun's
 * isolation: 2 for every row, but throws a C++ exception out of the C entry
 * point on a row whose INT argument is 13 (std::bad_alloc with
 * UDF_THROW=bad_alloc). Built with exceptions and the C++ runtime, unlike a
 * plug-in of the kit.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_throw_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_throw_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_throw(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    const SUdfColumn *arg = block->numOfCols > 0 ? block->udfCols[0] : nullptr;
    if (arg != nullptr && arg->colMeta.type == TSDB_DATA_TYPE_INT && !udfColDataIsNull(arg, i) &&
        *reinterpret_cast<const int32_t *>(udfColDataGetData(arg, i)) == 13) {
      const char *kind = std::getenv("UDF_THROW");
      if (kind != nullptr && std::strcmp(kind, "bad_alloc") == 0) throw std::bad_alloc();
      throw std::runtime_error("thirteen");
    }
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
