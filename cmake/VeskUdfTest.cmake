# vesk_add_udf_test(<name> CASES <file>... [FUNCTION <fn>] [STRICT_NULLS]
#                   [TIMEOUT <seconds>] [NO_ISOLATE])
#
# One test per case file, running the plug-in <name> through `udfrun test`:
# each case's result must be the one the file expects. May be called any
# number of times for the same plug-in; each file's test is named
# <name>_cases_<file stem>, with a number appended when that name is taken.
# STRICT_NULLS declares the function strict (a null argument gives a null
# result), as a file's `strict-nulls` line does.
#
# vesk_add_udf_fuzz(<name> ARGS <types> [RESULT_TYPE <type>] [FUNCTION <fn>]
#                   [TIME <seconds>] [SEED <n>] [MAX_ROWS <n>] [STRICT_NULLS]
#                   [TEST_NAME <test>])
#
# A short `udfrun fuzz` run of the plug-in <name> on generated blocks of the
# argument types <types> (a CMake list or "int,varchar(8)"), 5 seconds by
# default; it fails on the first finding and leaves its reproducer CSV in the
# build tree.
#
# vesk_add_udf_bench(<name> INPUT <csv> [BASELINE <lib>] [FAIL_IF_SLOWER <q>]
#                    [RESULT_TYPE <type>] [FUNCTION <fn>] [BASELINE_FUNCTION <fn>]
#                    [TIME <seconds>] [TEST_NAME <test>])
#
# A `udfrun bench` run of the plug-in <name> on the CSV file (test
# <name>_bench, 5 seconds by default): ns per row and per call, in process.
# BASELINE names another build (a target or a library file) whose calls are
# interleaved with <name>'s; FAIL_IF_SLOWER <q> fails the test when <name> is
# slower than q times the baseline, by the ratio's 95% lower bound.
include_guard(GLOBAL)

function(_vesk_udfrun_command out_var caller)
  if(TARGET udfrun)
    set(${out_var} "$<TARGET_FILE:udfrun>" PARENT_SCOPE)
  elseif(VESK_UDFRUN_EXECUTABLE)
    set(${out_var} "${VESK_UDFRUN_EXECUTABLE}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${caller}: udfrun not found")
  endif()
endfunction()

function(vesk_add_udf_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "STRICT_NULLS;NO_ISOLATE" "FUNCTION;TIMEOUT" "CASES")
  if(NOT ARG_CASES)
    message(FATAL_ERROR "vesk_add_udf_test(${name}): no CASES given")
  endif()
  _vesk_udfrun_command(runner "vesk_add_udf_test(${name})")
  set(options "")
  if(ARG_FUNCTION)
    list(APPEND options --function "${ARG_FUNCTION}")
  endif()
  if(ARG_STRICT_NULLS)
    list(APPEND options --strict-nulls)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND options --timeout "${ARG_TIMEOUT}")
  endif()
  if(ARG_NO_ISOLATE)
    list(APPEND options --no-isolate)
  endif()
  foreach(file IN LISTS ARG_CASES)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${file}" NAME_WE)
    string(MAKE_C_IDENTIFIER "${stem}" stem)
    set(test "${name}_cases_${stem}")
    set(n 2)
    while(TEST "${test}")
      set(test "${name}_cases_${stem}_${n}")
      math(EXPR n "${n} + 1")
    endwhile()
    add_test(NAME "${test}" COMMAND "${runner}" test ${options} "$<TARGET_FILE:${name}>" "${path}")
  endforeach()
endfunction()

function(vesk_add_udf_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "STRICT_NULLS" "RESULT_TYPE;FUNCTION;TIME;SEED;MAX_ROWS;TEST_NAME" "ARGS")
  if(NOT ARG_ARGS)
    message(FATAL_ERROR "vesk_add_udf_fuzz(${name}): no ARGS given")
  endif()
  _vesk_udfrun_command(runner "vesk_add_udf_fuzz(${name})")
  list(JOIN ARG_ARGS "," types)
  if(NOT ARG_RESULT_TYPE)
    set(ARG_RESULT_TYPE int)
  endif()
  if(NOT ARG_TIME)
    set(ARG_TIME 5)
  endif()
  if(NOT ARG_TEST_NAME)
    set(ARG_TEST_NAME "${name}_fuzz")
  endif()
  set(options --args "${types}" --result-type "${ARG_RESULT_TYPE}" --time "${ARG_TIME}"
              --save-failing "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TEST_NAME}-finding.csv")
  if(ARG_FUNCTION)
    list(APPEND options --function "${ARG_FUNCTION}")
  endif()
  if(ARG_SEED)
    list(APPEND options --seed "${ARG_SEED}")
  endif()
  if(ARG_MAX_ROWS)
    list(APPEND options --max-rows "${ARG_MAX_ROWS}")
  endif()
  if(ARG_STRICT_NULLS)
    list(APPEND options --strict-nulls)
  endif()
  add_test(NAME "${ARG_TEST_NAME}" COMMAND "${runner}" fuzz ${options} "$<TARGET_FILE:${name}>")
  math(EXPR limit "${ARG_TIME} * 4 + 60")
  set_tests_properties("${ARG_TEST_NAME}" PROPERTIES TIMEOUT ${limit})
endfunction()

function(vesk_add_udf_bench name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
                        "INPUT;BASELINE;FAIL_IF_SLOWER;RESULT_TYPE;FUNCTION;BASELINE_FUNCTION;TIME;TEST_NAME" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_add_udf_bench(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_INPUT)
    message(FATAL_ERROR "vesk_add_udf_bench(${name}): no INPUT given")
  endif()
  if(ARG_FAIL_IF_SLOWER AND NOT ARG_BASELINE)
    message(FATAL_ERROR "vesk_add_udf_bench(${name}): FAIL_IF_SLOWER needs a BASELINE to compare with")
  endif()
  _vesk_udfrun_command(runner "vesk_add_udf_bench(${name})")
  get_filename_component(input "${ARG_INPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_TIME)
    set(ARG_TIME 5)
  endif()
  if(NOT ARG_TEST_NAME)
    set(ARG_TEST_NAME "${name}_bench")
  endif()
  set(options --time "${ARG_TIME}")
  if(ARG_RESULT_TYPE)
    list(APPEND options --result-type "${ARG_RESULT_TYPE}")
  endif()
  if(ARG_FUNCTION)
    list(APPEND options --function "${ARG_FUNCTION}")
  endif()
  if(ARG_BASELINE)
    if(TARGET "${ARG_BASELINE}")
      list(APPEND options --baseline "$<TARGET_FILE:${ARG_BASELINE}>")
    else()
      get_filename_component(baseline "${ARG_BASELINE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND options --baseline "${baseline}")
    endif()
  endif()
  if(ARG_BASELINE_FUNCTION)
    list(APPEND options --baseline-function "${ARG_BASELINE_FUNCTION}")
  endif()
  if(ARG_FAIL_IF_SLOWER)
    list(APPEND options --fail-if-slower "${ARG_FAIL_IF_SLOWER}")
  endif()
  add_test(NAME "${ARG_TEST_NAME}" COMMAND "${runner}" bench ${options} "$<TARGET_FILE:${name}>" "${input}")
  # Timing wants the machine to itself as far as ctest allows.
  string(REGEX REPLACE "[.].*$" "" whole "${ARG_TIME}")
  if(whole STREQUAL "")
    set(whole 0)
  endif()
  math(EXPR limit "${whole} * 4 + 64")
  set_tests_properties("${ARG_TEST_NAME}" PROPERTIES TIMEOUT ${limit} RUN_SERIAL ON)
endfunction()
