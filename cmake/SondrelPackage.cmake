# The package files of the installed library: a CMake package config with
# the imported target sondrel::sondrel, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(SONDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sondrel)

install(EXPORT sondrelTargets NAMESPACE sondrel:: DESTINATION ${SONDREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sondrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/sondrelConfig.cmake
  INSTALL_DESTINATION ${SONDREL_CMAKE_DIR})
# A 0.x release is compatible only within its minor version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(SONDREL_COMPATIBILITY SameMinorVersion)
else()
  set(SONDREL_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/sondrelConfigVersion.cmake
  COMPATIBILITY ${SONDREL_COMPATIBILITY})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sondrelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/sondrelConfigVersion.cmake
  DESTINATION ${SONDREL_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the package
# stays usable wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH SONDREL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" SONDREL_PC_TO_PREFIX "${SONDREL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/sondrel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/sondrel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sondrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
