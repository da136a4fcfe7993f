# What `cmake --install` puts where (GNUInstallDirs), in three components,
# one Debian package each (cmake/package.cmake):
#   runtime  bin/zorve                the program (RPATH $ORIGIN/../lib)
#            share/man/man1/zorve.1.gz  the manual page
#            share/bash-completion/completions/zorve
#            share/doc/zorve/         README and the guides
#   library  lib/libzorve.so.MAJOR[.MINOR.PATCH] the generation library and
#            its SONAME link
#   dev      include/zorve/contracts/ the headers a host is written against
#            share/pkgconfig/zorve.pc, lib/cmake/zorve/  for host writers
# Each package's share/doc/PACKAGE/ holds the copyright file and the
# changelog (changelog.gz) that Debian asks of every package; the library's
# package also share/lintian/overrides/PACKAGE (the tag that does not
# apply to it).
include(CMakePackageConfigHelpers)

# Who makes the packages, for their Maintainer field, changelog and
# copyright file; and under what licence.
set(ZORVE_MAINTAINER "zorve developers <zorve-dev@example.org>"
    CACHE STRING "Maintainer of the packages: a name and a mail address")
set(ZORVE_COPYRIGHT_HOLDER "zorve developers"
    CACHE STRING "Holder of the copyright, for the packages' copyright file")
set(ZORVE_LICENSE "proprietary" CACHE STRING
    "Licence short name in the packages' copyright file (its text is in cmake/debian/copyright.in)")
set(ZORVE_PACKAGE_LIBRARY libzorve${PROJECT_VERSION_MAJOR})
set(ZORVE_PACKAGE_DEV libzorve-dev)
find_program(ZORVE_GZIP gzip REQUIRED)

# Release builds carry no debug information once installed.
install(CODE [[
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|MinSizeRel)$")
    set(CMAKE_INSTALL_DO_STRIP TRUE)
  endif()
]])

install(TARGETS zorve_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# A library that programs load by path, not one they link: no
# development link libzorve.so.
install(TARGETS zorve LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
        COMPONENT library)
# Nor the compilers' version strings (.comment; the C library's start files
# bring theirs even with -fno-ident): taken out as Debian's own packaging
# does.
find_program(ZORVE_OBJCOPY objcopy)
if(ZORVE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${ZORVE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zorve\")
    endif()" COMPONENT runtime)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${ZORVE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libzorve.so.${PROJECT_VERSION}\")
    endif()" COMPONENT library)
endif()

# The manual page, compressed as man reads it and Debian wants it.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/zorve.1.gz
  COMMAND ${CMAKE_COMMAND} -DGZIP=${ZORVE_GZIP} -DIN=${PROJECT_BINARY_DIR}/doc/man-page
          -DOUT=${PROJECT_BINARY_DIR}/doc/zorve.1.gz -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/doc/man-page ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the man page of zorve"
  VERBATIM)
install(FILES ${PROJECT_BINARY_DIR}/doc/zorve.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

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
        DESTINATION ${ZORVE_BASH_COMPLETION_DIR} RENAME zorve COMPONENT runtime)

file(GLOB ZORVE_DOC_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${ZORVE_DOC_FILES}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The copyright file (machine-readable) and the changelog of each package,
# dated the day the build is configured (SOURCE_DATE_EPOCH's, when set), so
# that configuring again the same day changes nothing.
string(TIMESTAMP ZORVE_RELEASE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
               ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DGZIP=${ZORVE_GZIP} -DIN=${PROJECT_BINARY_DIR}/debian/changelog
          -DOUT=${PROJECT_BINARY_DIR}/debian/changelog.gz -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the changelog of zorve"
  VERBATIM)
# The one lintian tag that does not apply to these packages, with why.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/library.lintian-overrides.in
               ${PROJECT_BINARY_DIR}/debian/library.lintian-overrides @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/library.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${ZORVE_PACKAGE_LIBRARY} COMPONENT library)
add_custom_target(zorve_install_docs ALL
                  DEPENDS ${PROJECT_BINARY_DIR}/doc/zorve.1.gz
                          ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_dependencies(zorve_install_docs zorve_docs)
foreach(component IN ITEMS runtime library dev)
  set(package zorve)
  if(component STREQUAL "library")
    set(package ${ZORVE_PACKAGE_LIBRARY})
  elseif(component STREQUAL "dev")
    set(package ${ZORVE_PACKAGE_DEV})
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# For host writers: the contract headers, a pkg-config file and a CMake
# package (docs/host.md).
file(GLOB ZORVE_CONTRACT_HEADERS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/contracts/*.h)
install(FILES ${ZORVE_CONTRACT_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zorve/contracts COMPONENT dev)

set(ZORVE_LIBRARY_NAME libzorve.so.${PROJECT_VERSION_MAJOR})
# The pkg-config file says the same on every architecture (the library's
# folder is lib, not a multiarch one), so it goes where pkg-config reads
# architecture-independent files. The prefix as seen from it, so that the
# file holds wherever the installation is put.
# Its paths are the installation's own, written when it is installed (the
# prefix of `cmake --install --prefix`, or /usr in the packages), so that
# pkg-config gives them plain (/usr/include/zorve, not a path through
# share/pkgconfig/../..).
set(ZORVE_PC_DIR ${CMAKE_INSTALL_DATADIR}/pkgconfig)
set(ZORVE_PC_IN ${PROJECT_SOURCE_DIR}/cmake/zorve.pc.in)
set(ZORVE_PC_OUT ${PROJECT_BINARY_DIR}/pc/zorve.pc)
install(CODE "
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZORVE_LIBRARY_NAME \"${ZORVE_LIBRARY_NAME}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  string(REGEX REPLACE \"/+$\" \"\" ZORVE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${ZORVE_PC_IN}\" \"${ZORVE_PC_OUT}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZORVE_PC_DIR}\" TYPE FILE
       FILES \"${ZORVE_PC_OUT}\")
" COMPONENT dev)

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
        DESTINATION ${ZORVE_CMAKE_DIR} COMPONENT dev)
