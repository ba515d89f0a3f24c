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
#                   [NO_CONSTANTS] [DICT <file>...] [TEST_NAME <test>])
#
# A short `udfrun fuzz` run of the plug-in <name> on generated blocks of the
# argument types <types> (a CMake list or "int,varchar(8)"), 5 seconds by
# default; it fails on the first finding and leaves its reproducer CSV in the
# build tree. Among the values drawn are the plug-in's own: the constants of
# its read-only data (NO_CONSTANTS leaves them out), the values of the case
# files given to vesk_add_udf_test for it, and the entries of each DICT file
# (libFuzzer's dictionary format).
#
# vesk_add_udf_fuzz(<name> ARGS <types> [RESULT_TYPE <type>] COVERAGE
#                   [TIME <seconds>] [SEED <n>] [MAX_ROWS <n>] [STRICT_NULLS]
#                   [NO_CONSTANTS] [DICT <file>...] [FUNCTION <fn>] [TEST_NAME <test>])
#
# Coverage-guided instead, with clang's libFuzzer as the engine, for faults
# behind exact values (a magic key, a format prefix, a sentinel) that random
# blocks do not reach. Builds the plug-in's sources again, instrumented for
# coverage with AddressSanitizer and UndefinedBehaviorSanitizer, into the
# executable <test> (default <name>_coverage_fuzz) with the kit's driver
# (VeskUdf::fuzz), and adds the test <test>: TIME seconds (default 30) of
# fuzzing, seeded with the case files given to vesk_add_udf_test for the same
# plug-in, growing the corpus <test>-corpus in the build tree. Every call is
# judged as udfrun fuzz judges it; a finding is narrowed on the plug-in built
# by vesk_add_udf, written to <test>-finding.csv, and the udfrun command that
# reproduces it is printed and fails the test; for a fault only the
# sanitizers see, that command runs <test>_sanitized, the plug-in built as a
# library with them; for one that needs the calls before it, the calls since
# the set-up hook are replayed (<test>-finding.csv.calls, run by
# `<test> --replay=FILE`) and udfrun's reproducer holds their rows. Needs clang: configure with
# -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++. MAX_ROWS (default
# 16) is the largest block: small blocks run fastest. The plug-in's own
# values (as for udfrun fuzz: NO_CONSTANTS, DICT) become the engine's
# dictionary and seeds. The tests carry the label coverage-fuzz; the target
# vesk_coverage_fuzzers builds them all.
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

set(_VESK_UDF_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}")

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
    # The coverage-guided fuzz run of the same plug-in starts from these.
    set_property(TARGET ${name} APPEND PROPERTY VESK_UDF_CASES "${path}")
  endforeach()
endfunction()

function(vesk_add_udf_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "STRICT_NULLS;COVERAGE;NO_CONSTANTS"
                        "RESULT_TYPE;FUNCTION;TIME;SEED;MAX_ROWS;TEST_NAME" "ARGS;DICT")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_add_udf_fuzz(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_ARGS)
    message(FATAL_ERROR "vesk_add_udf_fuzz(${name}): no ARGS given")
  endif()
  if(ARG_COVERAGE)
    _vesk_add_udf_coverage_fuzz(${name})
    return()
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
  # The finding is the build tree's own file: each run's replaces the last.
  set(options --args "${types}" --result-type "${ARG_RESULT_TYPE}" --time "${ARG_TIME}"
              --save-failing "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TEST_NAME}-finding.csv" --overwrite)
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
  _vesk_fuzz_own_values(own --dict)
  list(APPEND options ${own})
  # The values of the case files vesk_add_udf_test gave the same plug-in.
  set(cases "$<TARGET_PROPERTY:${name},VESK_UDF_CASES>")
  list(APPEND options "$<$<BOOL:${cases}>:--cases=$<JOIN:${cases},$<SEMICOLON>--cases=>>")
  add_test(NAME "${ARG_TEST_NAME}" COMMAND "${runner}" fuzz ${options} "$<TARGET_FILE:${name}>"
           COMMAND_EXPAND_LISTS)
  math(EXPR limit "${ARG_TIME} * 4 + 60")
  set_tests_properties("${ARG_TEST_NAME}" PROPERTIES TIMEOUT ${limit})
endfunction()

# NO_CONSTANTS and DICT of vesk_add_udf_fuzz as options, the dictionaries by
# absolute path; `dict` is how the command spells the option (--dict, or the
# driver's --dict=).
macro(_vesk_fuzz_own_values out dict)
  set(${out} "")
  if(ARG_NO_CONSTANTS)
    list(APPEND ${out} --no-constants)
  endif()
  foreach(file IN LISTS ARG_DICT)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if("${dict}" STREQUAL "--dict=")
      list(APPEND ${out} "--dict=${path}")
    else()
      list(APPEND ${out} ${dict} "${path}")
    endif()
  endforeach()
endmacro()

# The driver's targets: this project's own, or the installed kit's, which
# need the libraries udfrun is built with.
macro(_vesk_find_fuzz_driver caller)
  if(NOT TARGET VeskUdf::fuzz)
    if(NOT EXISTS "${_VESK_UDF_TEST_DIR}/VeskUdfFuzzTargets.cmake")
      message(FATAL_ERROR "${caller}: this kit has no fuzz driver (VeskUdf::fuzz)")
    endif()
    include(CMakeFindDependencyMacro)
    foreach(dependency fmt nlohmann_json Threads simdjson)
      find_package(${dependency} REQUIRED)
    endforeach()
    include("${_VESK_UDF_TEST_DIR}/VeskUdfFuzzTargets.cmake")
  endif()
endmacro()

# vesk_add_udf_fuzz(... COVERAGE), with the parsed ARG_* of its caller.
macro(_vesk_add_udf_coverage_fuzz name)
  set(_caller "vesk_add_udf_fuzz(${name} ... COVERAGE)")
  # The driver is C++; CMake enables a language only at a directory's top
  # level, so the project has to name it.
  get_property(_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CXX" IN_LIST _languages)
    message(FATAL_ERROR "${_caller}: the kit's fuzz driver is C++, and this project enables only "
                        "${_languages}: add CXX to project(), e.g. project(${PROJECT_NAME} C CXX)")
  endif()
  if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "${_caller} needs clang, whose libFuzzer is the engine, as the C and C++ compiler; this "
                        "build uses ${CMAKE_C_COMPILER_ID} and ${CMAKE_CXX_COMPILER_ID}. Configure a build tree "
                        "with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT TARGET ${name})
    message(FATAL_ERROR "${_caller}: ${name} is not a target (build it with vesk_add_udf first)")
  endif()
  _vesk_find_fuzz_driver("${_caller}")
  _vesk_udfrun_command(runner "${_caller}")
  list(JOIN ARG_ARGS "," types)
  if(NOT ARG_RESULT_TYPE)
    set(ARG_RESULT_TYPE int)
  endif()
  if(NOT ARG_TIME)
    set(ARG_TIME 30)
  endif()
  if(NOT ARG_MAX_ROWS)
    set(ARG_MAX_ROWS 16)
  endif()
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION ${name})
  endif()
  if(NOT ARG_TEST_NAME)
    set(ARG_TEST_NAME "${name}_coverage_fuzz")
  endif()
  set(test "${ARG_TEST_NAME}")
  set(strict 0)
  if(ARG_STRICT_NULLS)
    set(strict 1)
  endif()

  # The plug-in's sources, by absolute path, with its own settings and the
  # coverage instrumentation.
  get_target_property(sources ${name} SOURCES)
  get_target_property(source_dir ${name} SOURCE_DIR)
  set(absolute "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    list(APPEND absolute "${path}")
  endforeach()
  # Not pointer-overflow: its checks compare addresses, which the engine traces
  # like the plug-in's own comparisons, so heap addresses (new every run) became
  # features and comparison operands: a fixed seed no longer fuzzed the same
  # way, and the search chased them. A wrapped pointer that is used is out of
  # bounds, which AddressSanitizer reports.
  set(instrument -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=pointer-overflow -fno-sanitize-recover=all
                 -fno-omit-frame-pointer -g)
  add_library(${test}_plugin OBJECT ${absolute})
  target_link_libraries(${test}_plugin PRIVATE VeskUdf::headers)
  set_target_properties(${test}_plugin PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  target_include_directories(${test}_plugin PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${test}_plugin PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_compile_options(${test}_plugin PRIVATE $<TARGET_PROPERTY:${name},COMPILE_OPTIONS> ${instrument})

  # The same plug-in built as a library with these sanitizers, on which the
  # printed udfrun command reproduces a finding only they see.
  get_target_property(allowed ${name} VESK_UDF_ALLOW_LIBRARIES)
  if(NOT allowed)
    set(allowed "")
  endif()
  vesk_add_udf(${test}_sanitized SOURCES ${absolute} FUNCTION ${ARG_FUNCTION} SANITIZE address,undefined
               ALLOW_LIBRARIES ${allowed})
  target_link_libraries(${test}_sanitized PRIVATE $<TARGET_PROPERTY:${name},LINK_LIBRARIES>)
  target_include_directories(${test}_sanitized PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${test}_sanitized PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_compile_options(${test}_sanitized PRIVATE $<TARGET_PROPERTY:${name},COMPILE_OPTIONS>)

  add_executable(${test} "${VESK_UDF_FUZZ_ENTRY}")
  target_compile_definitions(${test} PRIVATE
    "VESK_FUZZ_FUNCTION=${ARG_FUNCTION}" "VESK_FUZZ_ARGS=\"${types}\"" "VESK_FUZZ_RESULT_TYPE=\"${ARG_RESULT_TYPE}\""
    "VESK_FUZZ_STRICT_NULLS=${strict}" "VESK_FUZZ_MAX_ROWS=${ARG_MAX_ROWS}")
  target_link_libraries(${test} PRIVATE ${test}_plugin "$<LINK_LIBRARY:WHOLE_ARCHIVE,VeskUdf::fuzz>")
  target_link_options(${test} PRIVATE -fsanitize=fuzzer,address,undefined)
  # A plug-in loaded to narrow a finding binds to the driver's realloc().
  set_target_properties(${test} PROPERTIES ENABLE_EXPORTS ON LINKER_LANGUAGE CXX)
  add_dependencies(${test} ${name} ${test}_sanitized)
  if(TARGET udfrun)
    add_dependencies(${test} udfrun)
  endif()
  # Every coverage-guided fuzz executable and what its test runs, to build
  # them alone: cmake --build <dir> --target vesk_coverage_fuzzers.
  if(NOT TARGET vesk_coverage_fuzzers)
    add_custom_target(vesk_coverage_fuzzers)
  endif()
  add_dependencies(vesk_coverage_fuzzers ${test})

  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  file(MAKE_DIRECTORY "${dir}/${test}-corpus")
  set(cases "$<TARGET_PROPERTY:${name},VESK_UDF_CASES>")
  set(options -max_total_time=${ARG_TIME} "--plugin=$<TARGET_FILE:${name}>" "--udfrun=${runner}"
              "--sanitized-plugin=$<TARGET_FILE:${test}_sanitized>"
              "--finding=${dir}/${test}-finding.csv" "--seeds=${dir}/${test}-seeds"
              "--cases=$<JOIN:${cases},$<SEMICOLON>--cases=>")
  _vesk_fuzz_own_values(own --dict=)
  list(APPEND options ${own})
  # A fixed seed, as udfrun fuzz has: a fresh build tree fuzzes the same way.
  if(NOT ARG_SEED)
    set(ARG_SEED 1)
  endif()
  list(APPEND options -seed=${ARG_SEED})
  add_test(NAME "${test}" COMMAND "$<TARGET_FILE:${test}>" ${options} "${dir}/${test}-corpus"
           COMMAND_EXPAND_LISTS)
  math(EXPR limit "${ARG_TIME} * 2 + 60")
  set_tests_properties("${test}" PROPERTIES TIMEOUT ${limit} LABELS coverage-fuzz)
endmacro()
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
