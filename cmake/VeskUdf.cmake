# vesk_add_udf(<name> SOURCES <src>... [OUTPUT_NAME <file-stem>] [FUNCTION <fn>]
#              [SANITIZE <sanitizer>[,<sanitizer>...]] [ALLOW_LIBRARIES <lib>...])
#
# Builds a UDF plug-in, from C or C++ sources, as a shared library the host
# can load: C++ without exceptions or RTTI, linked by the C driver so that no
# C++ runtime comes in, every undefined symbol resolved at link time, and only
# <name>, <name>_init and <name>_destroy exported. After linking, the library
# is checked (VeskUdfCheck.cmake): the build fails, and the library is
# removed, when it needs anything but the C library (libc, libm) or exports
# any other name, and the message names the symbols that pulled a library in.
#
# SANITIZE address,undefined (or thread, leak, ...) builds the plug-in with
#   those sanitizers and debug information (-g, so that a report names
#   file:line in any build type) and allows their runtimes, and nothing else,
#   in the check; udfrun preloads the runtime itself when it loads such a
#   plug-in.
# FUNCTION names the function when it is not <name> (a second build of it):
#   <fn>, <fn>_init and <fn>_destroy are then the exports.
# ALLOW_LIBRARIES libz.so.1 ... allows more libraries by name (as NEEDED
#   names them, unversioned, or by stem: z); the host must then provide them.
include_guard(GLOBAL)

set(VESK_UDF_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/VeskUdfCheck.cmake")

function(vesk_add_udf name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME;FUNCTION" "SOURCES;SANITIZE;ALLOW_LIBRARIES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_add_udf(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vesk_add_udf(${name}): no SOURCES given")
  endif()
  if(NOT TARGET VeskUdf::headers)
    message(FATAL_ERROR "vesk_add_udf(${name}): target VeskUdf::headers is not defined")
  endif()
  string(REPLACE ";" "," sanitize "${ARG_SANITIZE}")
  if(sanitize AND NOT sanitize MATCHES "^[a-z,-]+$")
    message(FATAL_ERROR "vesk_add_udf(${name}): SANITIZE takes sanitizer names, e.g. address,undefined")
  endif()
  # GCC links a shared library with the sanitizer's shared runtime, which the
  # loader finds (libasan.so.8) and udfrun can preload. clang leaves the
  # runtime out unless told -shared-libsan, and keeps its shared runtimes in
  # a folder of its own: the plug-in gets that folder as its run path, where
  # udfrun finds the runtime to preload.
  set(runtime_dir "")
  if(sanitize AND CMAKE_C_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-runtime-dir OUTPUT_VARIABLE runtime_dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${runtime_dir}")
      message(FATAL_ERROR "vesk_add_udf(${name}): SANITIZE with clang needs its runtime folder, which "
                          "${CMAKE_C_COMPILER} -print-runtime-dir does not give; configure with CC=gcc CXX=g++")
    endif()
  elseif(sanitize AND NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "vesk_add_udf(${name}): SANITIZE needs GCC or clang as the C compiler (the plug-in is "
                        "linked with it), not ${CMAKE_C_COMPILER_ID}: configure with CC=gcc CXX=g++")
  endif()

  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE VeskUdf::headers)
  # For another build of the same plug-in (the coverage route's sanitized one).
  set_property(TARGET ${name} PROPERTY VESK_UDF_ALLOW_LIBRARIES "${ARG_ALLOW_LIBRARIES}")
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    LINKER_LANGUAGE C)
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)

  if(sanitize)
    # -g whatever the build type, so that a report names file:line.
    target_compile_options(${name} PRIVATE -fsanitize=${sanitize} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
    target_link_options(${name} PRIVATE -fsanitize=${sanitize})
    if(runtime_dir)
      target_link_options(${name} PRIVATE -shared-libsan "LINKER:-rpath,${runtime_dir}")
      # clang's function-type check reads C++ type information, which would
      # bring in the C++ runtime (and there is no RTTI to check against).
      if(sanitize MATCHES "undefined")
        target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize=function>)
      endif()
    endif()
  endif()

  set(function ${name})
  if(ARG_FUNCTION)
    set(function ${ARG_FUNCTION})
  endif()
  set(exports ${function} ${function}_init ${function}_destroy)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map")
  list(JOIN exports "; " export_list)
  file(WRITE "${map}" "{\n  global: ${export_list};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}" "LINKER:--as-needed")
  # A sanitized build of the whole kit resolves the sanitizer runtime's
  # symbols at load time, from the executable.
  if(NOT VESK_UDF_SANITIZED)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")

  find_program(VESK_CXXFILT NAMES c++filt)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      "-DUDF_FILE=$<TARGET_FILE:${name}>"
      "-DUDF_EXPORTS=${exports}"
      "-DREADELF=${CMAKE_READELF}"
      "-DNM=${CMAKE_NM}"
      "-DCXXFILT=${VESK_CXXFILT}"
      "-DCOMPILER=${CMAKE_C_COMPILER}"
      "-DSANITIZE=${sanitize}"
      "-DALLOW_LIBRARIES=${ARG_ALLOW_LIBRARIES}"
      "-DALLOW_SANITIZER_RUNTIME=${VESK_UDF_SANITIZED}"
      -P "${VESK_UDF_CHECK_SCRIPT}"
    VERBATIM)
endfunction()

# vesk_add_udf_check(<name> INPUT <csv> [RESULT_TYPE <type>] [TEST_NAME <test>]
#                    [ARGS <udfrun option>...])
#
# A CTest test, <name>_udfrun_check unless TEST_NAME says otherwise, that runs
# the plug-in <name> through `udfrun --check` on the CSV file: it fails when
# the plug-in does not load, a call fails, or a result breaks the column
# invariants or the scalar contract. RESULT_TYPE is udfrun's --result-type
# (default int, e.g. varchar(32)); ARGS are more udfrun options, e.g.
# --block-rows 2.
function(vesk_add_udf_check name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INPUT;RESULT_TYPE;TEST_NAME" "ARGS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_add_udf_check(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_INPUT)
    message(FATAL_ERROR "vesk_add_udf_check(${name}): no INPUT given")
  endif()
  if(NOT ARG_RESULT_TYPE)
    set(ARG_RESULT_TYPE int)
  endif()
  if(NOT ARG_TEST_NAME)
    set(ARG_TEST_NAME ${name}_udfrun_check)
  endif()
  if(TARGET udfrun)
    set(runner "$<TARGET_FILE:udfrun>")
  elseif(VESK_UDFRUN_EXECUTABLE)
    set(runner "${VESK_UDFRUN_EXECUTABLE}")
  else()
    message(FATAL_ERROR "vesk_add_udf_check(${name}): udfrun not found")
  endif()
  add_test(NAME ${ARG_TEST_NAME}
    COMMAND "${runner}" --check --quiet --format csv --result-type ${ARG_RESULT_TYPE} ${ARG_ARGS}
            "$<TARGET_FILE:${name}>" "${ARG_INPUT}")
endfunction()
