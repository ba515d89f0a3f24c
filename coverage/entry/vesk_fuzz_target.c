/* The fuzz target of one function, for the kit's fuzz driver. Compile it
 * into the fuzz executable with:
 *   -DVESK_FUZZ_FUNCTION=my_udf          the function (and my_udf_init, my_udf_destroy)
 *   -DVESK_FUZZ_ARGS='"int,varchar(8)"'  its argument types
 * and optionally -DVESK_FUZZ_RESULT_TYPE='"int"', -DVESK_FUZZ_STRICT_NULLS=1
 * and -DVESK_FUZZ_MAX_ROWS=16 (the largest block). */
#include "vesk_fuzz_target.h"

#ifndef VESK_FUZZ_FUNCTION
#error "compile with -DVESK_FUZZ_FUNCTION=<the function's name>"
#endif
#ifndef VESK_FUZZ_ARGS
#error "compile with -DVESK_FUZZ_ARGS='\"<its argument types>\"', e.g. '\"int,varchar(8)\"'"
#endif
#ifndef VESK_FUZZ_RESULT_TYPE
#define VESK_FUZZ_RESULT_TYPE "int"
#endif
#ifndef VESK_FUZZ_STRICT_NULLS
#define VESK_FUZZ_STRICT_NULLS 0
#endif
#ifndef VESK_FUZZ_MAX_ROWS
#define VESK_FUZZ_MAX_ROWS 16
#endif

#define VESK_FUZZ_JOIN_(a, b) a##b
#define VESK_FUZZ_JOIN(a, b) VESK_FUZZ_JOIN_(a, b)
#define VESK_FUZZ_TEXT_(a) #a
#define VESK_FUZZ_TEXT(a) VESK_FUZZ_TEXT_(a)

int32_t VESK_FUZZ_FUNCTION(SUdfDataBlock *block, SUdfColumn *resultColumn);
int32_t VESK_FUZZ_JOIN(VESK_FUZZ_FUNCTION, _init)(void);
int32_t VESK_FUZZ_JOIN(VESK_FUZZ_FUNCTION, _destroy)(void);

const VeskFuzzTarget vesk_fuzz_target = {
    VESK_FUZZ_TEXT(VESK_FUZZ_FUNCTION),
    VESK_FUZZ_FUNCTION,
    VESK_FUZZ_JOIN(VESK_FUZZ_FUNCTION, _init),
    VESK_FUZZ_JOIN(VESK_FUZZ_FUNCTION, _destroy),
    VESK_FUZZ_ARGS,
    VESK_FUZZ_RESULT_TYPE,
    VESK_FUZZ_STRICT_NULLS,
    VESK_FUZZ_MAX_ROWS,
};
