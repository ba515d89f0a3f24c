/*
 * json_unit - the "unit" key of a JSON object argument, as a VARCHAR: null
 * where the row is null, is not an object, or has no "unit" string. A unit
 * longer than the result's declared width fails the call with
 * TSDB_CODE_UDF_INVALID_OUTPUT_TYPE.
 */
#include "veskudf.h"
#include "veskudfvalue.h"

DLL_EXPORT int32_t json_unit_init(void);
DLL_EXPORT int32_t json_unit_destroy(void);
DLL_EXPORT int32_t json_unit(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t json_unit_init(void) { return TSDB_CODE_SUCCESS; }
int32_t json_unit_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t json_unit(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_JSON) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_VARCHAR) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  const SUdfColumn *arg = block->udfCols[0];
  char unit[64];
  int32_t widest = udfColStrMaxLen(resultCol);
  int32_t code = TSDB_CODE_SUCCESS;
  for (int32_t i = 0; i < block->numOfRows && code == TSDB_CODE_SUCCESS; ++i) {
    SUdfJsonValue found;
    found.kind = UDF_JSON_ABSENT;
    if (!udfColDataIsNull(arg, i)) {
      /* A number, a bool or a string is no object: not found. */
      if (udfJsonFind(udfColJsonText(arg, i), "unit", -1, &found) != TSDB_CODE_SUCCESS) {
        found.kind = UDF_JSON_ABSENT;
      }
    }
    if (found.kind != UDF_JSON_STRING) {
      udfColDataSetNull(resultCol, i);
      code = resultCol->colData.rowsAlloc > i ? TSDB_CODE_SUCCESS : TSDB_CODE_OUT_OF_MEMORY;
      continue;
    }
    int32_t len = udfJsonString(&found, unit, (int32_t)sizeof unit);
    if (len > widest || len > (int32_t)sizeof unit) {
      code = TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
      break;
    }
    code = udfColDataSetStr(resultCol, (uint32_t)i, unit, len);
  }
  if (code == TSDB_CODE_SUCCESS) {
    resultCol->colData.numOfRows = block->numOfRows;
  }
  return code;
}
