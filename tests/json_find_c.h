/* The JSON lookup as C code calls it (json_find_c.c). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* udfJsonFind on UTF-8 text, then udfJsonString into buf. Returns the
 * lookup's status; *written is udfJsonString's result. */
int32_t jsonFindFromC(const char *utf8, int32_t len, const char *key, int32_t *kind, double *number, char *buf,
                      int32_t cap, int32_t *written);

#ifdef __cplusplus
}
#endif
