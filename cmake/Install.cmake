# cmake --install: the headers under include/vesk/ with their three include
# paths, udfrun, the udf1_dup library, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

foreach(header client/vesk.h util/veskerror.h libs/function/veskudf.h)
  get_filename_component(dir "${header}" DIRECTORY)
  install(FILES "include/${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vesk/${dir}")
endforeach()

install(TARGETS vesk_udf_headers EXPORT VeskUdfTargets)
install(TARGETS udfrun RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS udf1_dup LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/vesk-udf")

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/VeskUdf")
install(EXPORT VeskUdfTargets NAMESPACE VeskUdf:: DESTINATION "${package_dir}")
configure_package_config_file(cmake/VeskUdfConfig.cmake.in "${PROJECT_BINARY_DIR}/VeskUdfConfig.cmake"
  INSTALL_DESTINATION "${package_dir}"
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/VeskUdfConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  "${PROJECT_BINARY_DIR}/VeskUdfConfig.cmake"
  "${PROJECT_BINARY_DIR}/VeskUdfConfigVersion.cmake"
  cmake/VeskUdf.cmake
  cmake/VeskUdfCheck.cmake
  DESTINATION "${package_dir}")

# pkg-config takes the prefix literally: the file is written at install time,
# so that --prefix given to cmake --install is the one it names.
install(CODE "
  set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(CMAKE_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/vesk-udf.pc.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vesk-udf.pc\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vesk-udf.pc\")
")
