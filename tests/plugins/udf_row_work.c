/*
 * udf_row_work - builds of one function for udfrun diff and bench: 2x + 1
 * for an INT argument x (null for a null), built under several names with
 *   CHANGE_EVERY=N  a changed build: x + 1 instead where x % N == N / 2
 *   EXTRA_WORK=K    a slower build: K steps of a dependent multiply-add chain
 *                   for every row (a step is 4 cycles, about 1.3 ns here)
 */
#include <stdint.h>

#include "veskudf.h"

#ifndef UDF_NAME
#define UDF_NAME udf_row_work
#endif
#ifndef EXTRA_WORK
#define EXTRA_WORK 0
#endif
#define PASTE(a, b) a##b
#define NAMED(a, b) PASTE(a, b)

DLL_EXPORT int32_t NAMED(UDF_NAME, _init)(void);
DLL_EXPORT int32_t NAMED(UDF_NAME, _destroy)(void);
DLL_EXPORT int32_t UDF_NAME(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t NAMED(UDF_NAME, _init)(void) { return TSDB_CODE_SUCCESS; }

int32_t NAMED(UDF_NAME, _destroy)(void) { return TSDB_CODE_SUCCESS; }

// The empty asm keeps the chain: the compiler cannot see through it.
static uint64_t extraWork(uint64_t v) {
  for (int i = 0; i < EXTRA_WORK; ++i) {
    v = v * 6364136223846793005ULL + 1442695040888963407ULL;
    __asm__ volatile("" : "+r"(v));
  }
  return v;
}

int32_t UDF_NAME(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_INT ||
      resultCol->colMeta.type != TSDB_DATA_TYPE_INT) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  const SUdfColumn *arg = block->udfCols[0];
  int32_t rows = block->numOfRows;
  // Capacity once, then plain stores: a row costs a few instructions.
  int32_t code = udfColEnsureCapacity(resultCol, rows);
  if (code != TSDB_CODE_SUCCESS) return code;
  int32_t *out = (int32_t *)resultCol->colData.fixLenCol.data;
  const int32_t *in = (const int32_t *)arg->colData.fixLenCol.data;
  for (int32_t i = 0; i < rows; ++i) {
    if (udfColDataIsNull_f(arg, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int32_t x = in[i];
    int32_t y = (int32_t)((uint32_t)x * 2u + 1u + (uint32_t)(extraWork((uint64_t)x) & 0u));
#ifdef CHANGE_EVERY
    if (x % CHANGE_EVERY == CHANGE_EVERY / 2) y = x + 1;
#endif
    out[i] = y;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
