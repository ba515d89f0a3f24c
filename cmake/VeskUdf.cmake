# vesk_add_udf(<name> SOURCES <src>... [OUTPUT_NAME <file-stem>])
#
# Builds a UDF plug-in as a shared library the host can load: C++ without
# exceptions or RTTI, linked by the C driver so that no C++ runtime comes in,
# every undefined symbol resolved at link time, and only <name>, <name>_init
# and <name>_destroy exported. After linking, the library is checked: the
# build fails when it needs anything but the C library or exports any other
# name of its own.
include_guard(GLOBAL)

set(VESK_UDF_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/VeskUdfCheck.cmake")

function(vesk_add_udf name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME" "SOURCES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vesk_add_udf(${name}): no SOURCES given")
  endif()
  if(NOT TARGET VeskUdf::headers)
    message(FATAL_ERROR "vesk_add_udf(${name}): target VeskUdf::headers is not defined")
  endif()

  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE VeskUdf::headers)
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

  set(exports ${name} ${name}_init ${name}_destroy)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map")
  list(JOIN exports "; " export_list)
  file(WRITE "${map}" "{\n  global: ${export_list};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}" "LINKER:--as-needed")
  # A sanitized build resolves the sanitizer runtime's symbols at load time.
  if(NOT VESK_UDF_SANITIZED)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      "-DUDF_FILE=$<TARGET_FILE:${name}>"
      "-DUDF_EXPORTS=${exports}"
      "-DREADELF=${CMAKE_READELF}"
      "-DNM=${CMAKE_NM}"
      "-DALLOW_SANITIZER_RUNTIME=${VESK_UDF_SANITIZED}"
      -P "${VESK_UDF_CHECK_SCRIPT}"
    VERBATIM)
endfunction()

# vesk_add_udf_check(<name> INPUT <csv> [RESULT_TYPE <type>])
#
# A test that runs the plug-in <name> through udfrun --check on the CSV file.
function(vesk_add_udf_check name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INPUT;RESULT_TYPE" "")
  if(NOT ARG_INPUT)
    message(FATAL_ERROR "vesk_add_udf_check(${name}): no INPUT given")
  endif()
  if(NOT ARG_RESULT_TYPE)
    set(ARG_RESULT_TYPE int)
  endif()
  if(TARGET udfrun)
    set(runner "$<TARGET_FILE:udfrun>")
  elseif(VESK_UDFRUN_EXECUTABLE)
    set(runner "${VESK_UDFRUN_EXECUTABLE}")
  else()
    message(FATAL_ERROR "vesk_add_udf_check(${name}): udfrun not found")
  endif()
  add_test(NAME ${name}_udfrun_check
    COMMAND "${runner}" --check --quiet --format csv --result-type ${ARG_RESULT_TYPE}
            "$<TARGET_FILE:${name}>" "${ARG_INPUT}")
endfunction()
