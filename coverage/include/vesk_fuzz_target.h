/* The function a coverage-guided fuzz executable calls and what it declares,
 * defined once in the executable by vesk_fuzz_target.c (compiled with the
 * VESK_FUZZ_* settings below) and read by the kit's fuzz driver. */
#ifndef VESK_FUZZ_TARGET_H
#define VESK_FUZZ_TARGET_H

#include <stdint.h>

#include "veskudf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskFuzzTarget {
  const char *functionName;
  int32_t (*function)(SUdfDataBlock *block, SUdfColumn *resultColumn);
  int32_t (*init)(void);
  int32_t (*destroy)(void);
  const char *argumentTypes; /* as udfrun fuzz --args takes them: "int,varchar(8)" */
  const char *resultType;    /* as --result-type takes it */
  int strictNulls;           /* a null argument must give a null result */
  int32_t maxRows;           /* the largest block */
} VeskFuzzTarget;

extern const VeskFuzzTarget vesk_fuzz_target;

#ifdef __cplusplus
}
#endif

#endif
