/* udfJsonFind and udfJsonString called from C, built as C11 with -pedantic
 * and the project's warnings: the header's JSON lookup is C as well as C++. */
#include "json_find_c.h"

#include "veskudfvalue.h"

int32_t jsonFindFromC(const char *utf8, int32_t len, const char *key, int32_t *kind, double *number, char *buf,
                      int32_t cap, int32_t *written) {
  SUdfJsonText text = {utf8, len, UDF_TEXT_UTF8};
  SUdfJsonValue value;
  int32_t code = udfJsonFind(text, key, -1, &value);
  *kind = (int32_t)value.kind;
  *number = value.number;
  *written = udfJsonString(&value, buf, cap);
  return code;
}
