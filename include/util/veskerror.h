/*
 * veskerror.h - the status-code convention shared by the host and plug-ins.
 *
 * A status is a signed 32-bit integer: 0 is success, a failure is negative.
 * Failure codes are composed from a module number and a code inside it.
 */
#ifndef VESK_UTIL_VESKERROR_H_INCLUDED
#define VESK_UTIL_VESKERROR_H_INCLUDED

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0x80000000 | (mod << 16) | code, read as a signed 32-bit value: the top bit
 * makes every composed code negative. */
#define VESK_DEF_ERROR_CODE(mod, code) \
  ((int32_t)(0x80000000u | ((uint32_t)(mod) << 16) | (uint32_t)(code)))

#define VESK_SUCCEEDED(err) ((err) >= 0)
#define VESK_FAILED(err)    ((err) < 0)

#define TSDB_CODE_SUCCESS 0

/* The C allocator could not provide the memory, or a column would grow past
 * what its signed 32-bit counts and lengths can describe. */
#define TSDB_CODE_OUT_OF_MEMORY VESK_DEF_ERROR_CODE(0, 0x0102)

/* A UDF was handed a result column it cannot fill with its values, e.g. a
 * fixed-width column wider than the value it stores. Nothing was written. */
#define TSDB_CODE_UDF_INVALID_OUTPUT_TYPE VESK_DEF_ERROR_CODE(0, 0x2901)

/* A value handed to a column helper is malformed (e.g. a JSON value whose tag
 * byte names no JSON type), so its size cannot be known. Nothing was written. */
#define TSDB_CODE_UDF_INVALID_VALUE VESK_DEF_ERROR_CODE(0, 0x2902)

/* A column handed to a column helper is in a state no helper leaves behind
 * (a negative count, a row count above the capacity, a used payload longer
 * than its allocation, a null buffer behind rows that exist, a value for a
 * NULL-typed column of non-zero width), so writing to it could land outside
 * its buffers or lose rows. Nothing was changed. */
#define TSDB_CODE_UDF_INVALID_COLUMN VESK_DEF_ERROR_CODE(0, 0x2903)

#ifdef __cplusplus
}
#endif

#endif /* VESK_UTIL_VESKERROR_H_INCLUDED */
