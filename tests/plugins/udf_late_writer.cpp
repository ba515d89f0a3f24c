/*
 * udf_late_writer - answers 2 for every row; its first call leaves a thread
 * running that, once the call has returned, writes into that call's first
 * argument column again and again, as a careless plug-in's worker thread
 * would.
 */
#include <pthread.h>
#include <unistd.h>

#include "fault_answer.h"

static char *volatile g_target = NULL;
static int g_returned = 0;  // read by the thread: atomic accesses

static void *writeLate(void *) {
  while (!__atomic_load_n(&g_returned, __ATOMIC_ACQUIRE)) usleep(100);
  for (int i = 0; i < 20000; ++i) {
    g_target[0] = 0x7f;
    usleep(100);
  }
  return NULL;
}

extern "C" {
DLL_EXPORT int32_t udf_late_writer_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_late_writer_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_late_writer(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (g_target == NULL && block->numOfCols > 0 && block->udfCols[0]->colData.fixLenCol.data != NULL) {
    g_target = block->udfCols[0]->colData.fixLenCol.data;
    pthread_t thread;
    if (pthread_create(&thread, NULL, writeLate, NULL) == 0) pthread_detach(thread);
  }
  int32_t status = fault_answer_two(block, resultCol);
  __atomic_store_n(&g_returned, 1, __ATOMIC_RELEASE);
  return status;
}
}
