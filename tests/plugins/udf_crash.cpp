/*
 * udf_crash - a deliberately misbehaving scalar UDF for testing udfrun's
 * isolation: answers 2 for every row, but writes to an address with no memory
 * on a row whose INT argument is 13. With UDF_SLOW_START naming a file, the
 * crash empties that file, and every other load after it (counted there, the
 * first one included) takes a minute in its load-time code, as a worker's
 * start-up on a very busy machine may.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "veskudf.h"

__attribute__((constructor)) static void startSlowlyEverySecondLoad(void) {
  const char *counter = getenv("UDF_SLOW_START");
  if (counter == NULL) return;
  int fd = open(counter, O_WRONLY | O_APPEND);
  if (fd < 0) return;  // no crash yet
  struct stat st;
  // One byte a load: appends are atomic, so the size is this load's number.
  if (write(fd, "l", 1) != 1 || fstat(fd, &st) != 0) _exit(99);
  close(fd);
  if (st.st_size % 2 == 1) sleep(60);
}

extern "C" {
DLL_EXPORT int32_t udf_crash_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_crash_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_crash(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    const SUdfColumn *arg = block->numOfCols > 0 ? block->udfCols[0] : NULL;
    if (arg != NULL && arg->colMeta.type == TSDB_DATA_TYPE_INT && !udfColDataIsNull(arg, i) &&
        *reinterpret_cast<const int32_t *>(udfColDataGetData(arg, i)) == 13) {
      if (const char *counter = getenv("UDF_SLOW_START")) close(open(counter, O_WRONLY | O_CREAT | O_TRUNC, 0600));
      // Not the null pointer itself, which a sanitized build reports before the fault.
      *reinterpret_cast<volatile int *>(static_cast<uintptr_t>(16)) = 1;
    }
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
