# What `cmake --install` puts where (GNUInstallDirs):
#   bin/zorve                          the program (RPATH $ORIGIN/../lib)
#   lib/libzorve.so.MAJOR[.MINOR.PATCH] the generation library and its SONAME link
#   share/man/man1/zorve.1             the manual page
#   share/bash-completion/completions/zorve
#   share/doc/zorve/                   README and the guides
#   include/zorve/contracts/           the headers a host is written against
#   lib/pkgconfig/zorve.pc, lib/cmake/zorve/  for host writers
include(CMakePackageConfigHelpers)

# Release builds carry no debug information once installed.
install(CODE [[
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|MinSizeRel)$")
    set(CMAKE_INSTALL_DO_STRIP TRUE)
  endif()
]])

install(TARGETS zorve_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A library that programs load by path, not one they link: no
# development link libzorve.so.
install(TARGETS zorve LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)

install(FILES ${PROJECT_BINARY_DIR}/doc/man-page
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME zorve.1)

# The folder bash-completion reads completions from when it is installed,
# else its usual place under the prefix.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(ZORVE_BASH_COMPLETION_DIR bash-completion completionsdir)
endif()
if(NOT ZORVE_BASH_COMPLETION_DIR OR NOT ZORVE_BASH_COMPLETION_DIR MATCHES "^/usr/share/")
  set(ZORVE_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
else()
  # Relative to the prefix, so that an install elsewhere stays inside it.
  string(REGEX REPLACE "^/usr/" "" ZORVE_BASH_COMPLETION_DIR ${ZORVE_BASH_COMPLETION_DIR})
endif()
install(FILES ${PROJECT_BINARY_DIR}/doc/bash-completion
        DESTINATION ${ZORVE_BASH_COMPLETION_DIR} RENAME zorve)

file(GLOB ZORVE_DOC_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${ZORVE_DOC_FILES}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# For host writers: the contract headers, a pkg-config file and a CMake
# package (docs/host.md).
file(GLOB ZORVE_CONTRACT_HEADERS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/contracts/*.h)
install(FILES ${ZORVE_CONTRACT_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zorve/contracts)

set(ZORVE_LIBRARY_NAME libzorve.so.${PROJECT_VERSION_MAJOR})
# The prefix as seen from the pkg-config file, so that the file holds
# wherever the installation is put.
file(RELATIVE_PATH ZORVE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZORVE_PC_TO_PREFIX "${ZORVE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zorve.pc.in
               ${PROJECT_BINARY_DIR}/zorve.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorve.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ZORVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zorve)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/zorveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zorveConfig.cmake
  INSTALL_DESTINATION ${ZORVE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/zorveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zorveConfig.cmake
              ${PROJECT_BINARY_DIR}/zorveConfigVersion.cmake
        DESTINATION ${ZORVE_CMAKE_DIR})
