/*
 * udf_hang - a deliberately misbehaving scalar UDF for testing udfrun's
 * isolation: answers 2 for every row, but never returns from a row whose INT
 * argument is 13. With UDF_HANG_SLOW=MS (inside one process, --no-isolate),
 * a block holding 7 fails with an error status; once one has, the next call
 * (udfrun's first as it narrows the failure to its row) waits until a call
 * has begun to hang (10 s at most), and every call after it sleeps MS
 * milliseconds first. So the failing block is still being narrowed, each of
 * its calls within a time limit above MS, when a later block has hung,
 * whatever the load. With UDF_HANG_MARK=PATH, a call about to hang creates
 * that file first, for a test to wait on.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "veskudf.h"

// Shared by the calls at once: atomic builtins (no C++ runtime).
static int g_hanging = 0;  // a call has begun to hang
static int g_failed = 0;   // a block holding 7 has failed
static int g_after = 0;    // calls begun since

static int holds(const SUdfColumn *arg, int32_t rows, int32_t value) {
  if (arg == NULL || arg->colMeta.type != TSDB_DATA_TYPE_INT) return 0;
  for (int32_t i = 0; i < rows; ++i) {
    if (!udfColDataIsNull(arg, i) && *reinterpret_cast<const int32_t *>(udfColDataGetData(arg, i)) == value) return 1;
  }
  return 0;
}

extern "C" {
DLL_EXPORT int32_t udf_hang_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_hang_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_hang(SUdfDataBlock *block, SUdfColumn *resultCol) {
  const SUdfColumn *arg = block->numOfCols > 0 ? block->udfCols[0] : NULL;
  if (holds(arg, block->numOfRows, 13)) {
    __atomic_store_n(&g_hanging, 1, __ATOMIC_RELEASE);
    const char *mark = getenv("UDF_HANG_MARK");
    if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT, 0600));
    for (;;) usleep(1000);
  }
  const char *slow = getenv("UDF_HANG_SLOW");
  if (slow != NULL && __atomic_load_n(&g_failed, __ATOMIC_ACQUIRE)) {
    if (__atomic_fetch_add(&g_after, 1, __ATOMIC_ACQ_REL) == 0) {
      for (int waited = 0; waited < 10000 && !__atomic_load_n(&g_hanging, __ATOMIC_ACQUIRE); ++waited) usleep(1000);
    } else {
      usleep(static_cast<useconds_t>(atoi(slow)) * 1000);
    }
  }
  if (slow != NULL && holds(arg, block->numOfRows, 7)) {
    __atomic_store_n(&g_failed, 1, __ATOMIC_RELEASE);
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
