# Writes the table of status names from the error header, so that every code
# it defines has its name and no list needs keeping by hand.
# -DHEADER=<veskerror.h> -DOUTPUT=<status_names.inc>
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${HEADER}" lines REGEX "^#define[ \t]+TSDB_CODE_[A-Z0-9_]+[ \t]")
set(body "// Generated from ${HEADER}; do not edit.\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^#define[ \t]+(TSDB_CODE_[A-Z0-9_]+)[ \t].*" "\\1" name "${line}")
  string(APPEND body "{${name}, \"${name}\"},\n")
endforeach()
# Only rewritten when it changes, so that nothing rebuilds for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
