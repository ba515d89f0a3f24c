/*
 * udf_inconsistent_after_failure - a planted fault for udfrun fuzz: grows an
 * INT result column by hand, recording the new capacity before realloc()
 * answers; when realloc() fails it returns TSDB_CODE_OUT_OF_MEMORY with a
 * capacity the buffers do not have.
 */
#include <stdlib.h>
#include <string.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_inconsistent_after_failure_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_inconsistent_after_failure_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_inconsistent_after_failure(SUdfDataBlock *block, SUdfColumn *resultCol) {
  SUdfColumnData *cd = &resultCol->colData;
  int32_t rows = block->numOfRows;
  if (IS_VAR_DATA_TYPE(resultCol->colMeta.type) || resultCol->colMeta.bytes != 4) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  if (cd->rowsAlloc < rows) {
    cd->rowsAlloc = rows;  // too early: the buffers have not grown yet
    char *bitmap = static_cast<char *>(realloc(cd->fixLenCol.nullBitmap, static_cast<size_t>(BitmapLen(rows))));
    if (bitmap == NULL) return TSDB_CODE_OUT_OF_MEMORY;
    cd->fixLenCol.nullBitmap = bitmap;
    cd->fixLenCol.nullBitmapLen = BitmapLen(rows);
    char *data = static_cast<char *>(realloc(cd->fixLenCol.data, static_cast<size_t>(rows) * 4));
    if (data == NULL) return TSDB_CODE_OUT_OF_MEMORY;
    cd->fixLenCol.data = data;
    cd->fixLenCol.dataLen = rows * 4;
  }
  if (rows > 0) memset(cd->fixLenCol.nullBitmap, 0, static_cast<size_t>(BitmapLen(rows)));
  int32_t two = 2;
  for (int32_t i = 0; i < rows; ++i) memcpy(cd->fixLenCol.data + static_cast<ptrdiff_t>(i) * 4, &two, 4);
  cd->numOfRows = rows;
  return TSDB_CODE_SUCCESS;
}
}
