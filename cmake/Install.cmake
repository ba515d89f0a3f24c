# cmake --install: the headers under include/vesk/ with their three include
# paths, the host layer (library and headers), udfrun, the udf1_dup library,
# a CMake package and two pkg-config files. Every installed path is relative
# to the prefix, so the prefix may be moved afterwards.
include(CMakePackageConfigHelpers)

foreach(header client/vesk.h util/veskerror.h libs/function/veskudf.h libs/function/veskudfvalue.h)
  get_filename_component(dir "${header}" DIRECTORY)
  install(FILES "include/${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vesk/${dir}")
endforeach()
install(DIRECTORY host/include/udfhost DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vesk/host")

install(TARGETS vesk_udf_headers udfhost EXPORT VeskUdfTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(TARGETS udfrun RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS udf1_dup LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/vesk-udf")

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/VeskUdf")
install(EXPORT VeskUdfTargets NAMESPACE VeskUdf:: DESTINATION "${package_dir}")

# The coverage-guided fuzz driver, with udfrun's library (the reproducer's
# values and case files), in a set of their own: the package loads it, and
# the libraries udfrun needs, only for vesk_add_udf_fuzz(... COVERAGE).
set_target_properties(udfrun_lib PROPERTIES EXPORT_NAME runner)
install(TARGETS vesk_udf_fuzz udfrun_lib EXPORT VeskUdfFuzzTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(EXPORT VeskUdfFuzzTargets NAMESPACE VeskUdf:: DESTINATION "${package_dir}")
install(FILES coverage/include/vesk_fuzz_target.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vesk/fuzz")
set(VESK_FUZZ_ENTRY_DIR "${CMAKE_INSTALL_DATADIR}/vesk-udf")
install(FILES coverage/entry/vesk_fuzz_target.c DESTINATION "${VESK_FUZZ_ENTRY_DIR}")

configure_package_config_file(cmake/VeskUdfConfig.cmake.in "${PROJECT_BINARY_DIR}/VeskUdfConfig.cmake"
  INSTALL_DESTINATION "${package_dir}"
  PATH_VARS CMAKE_INSTALL_BINDIR VESK_FUZZ_ENTRY_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/VeskUdfConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
set(package_files cmake/VeskUdf.cmake cmake/VeskUdfCheck.cmake cmake/VeskUdfTest.cmake)
install(FILES
  "${PROJECT_BINARY_DIR}/VeskUdfConfig.cmake"
  "${PROJECT_BINARY_DIR}/VeskUdfConfigVersion.cmake"
  ${package_files}
  DESTINATION "${package_dir}")

# pkg-config files find the prefix from their own place (${pcfiledir}):
# lib/pkgconfig is two levels below it.
set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative to the prefix for a relocatable kit")
endif()
file(RELATIVE_PATH VESK_PC_TO_PREFIX "/prefix/${pc_dir}" "/prefix")
set(VESK_PC_DL "")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND VESK_PC_DL " -l${lib}")
endforeach()
foreach(pc vesk-udf vesk-udf-host)
  configure_file(cmake/${pc}.pc.in "${PROJECT_BINARY_DIR}/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${pc}.pc" DESTINATION "${pc_dir}")
endforeach()
