/*
 * udf_writes_past_then_grows - a planted fault: after the first row it
 * writes one byte just past the end of the result's payload buffer, then
 * goes on appending, so that the payload grows later in the same call and
 * the stray byte is copied away from where the buffer ended.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_writes_past_then_grows_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_writes_past_then_grows_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_writes_past_then_grows(SUdfDataBlock *block, SUdfColumn *resultCol) {
  char value[VARSTR_HEADER_SIZE + 2];
  varDataSetLen(value, 2);
  value[VARSTR_HEADER_SIZE] = 'o';
  value[VARSTR_HEADER_SIZE + 1] = 'k';
  bool strayWritten = false;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), value, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
    SUdfVarLenCol *v = &resultCol->colData.varLenCol;
    if (!strayWritten && IS_VAR_DATA_TYPE(resultCol->colMeta.type) && v->payload != nullptr) {
      v->payload[v->payloadAllocLen] = 'x';
      strayWritten = true;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
