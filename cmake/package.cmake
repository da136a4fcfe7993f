# `cpack -G DEB` in a build folder makes three Debian packages from the
# install rules' components (cmake/install.cmake), installed under /usr,
# stripped, each with the dependencies that dpkg-shlibdeps finds:
#   zorve_VERSION_ARCH.deb         (runtime) the program, its man page,
#                                  completion and guides
#   libzorveMAJOR_VERSION_ARCH.deb (library) the generation library, with
#                                  its shlibs file and the ldconfig trigger
#   libzorve-dev_VERSION_ARCH.deb  (dev) what writing another host takes:
#                                  the contract headers, pkg-config and
#                                  CMake files
# The Maintainer field is ZORVE_MAINTAINER. The packages are native (the
# version has no Debian revision) and come from one source, zorve.
set(CPACK_PACKAGE_NAME zorve)
set(CPACK_PACKAGE_VENDOR "${ZORVE_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORVE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the prefix /usr itself, so that what the
# installation writes of its own paths (zorve.pc) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime library dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zorve)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each description: its synopsis, then the lines of its long description
# (one string: a CMake list would put a ';' between them). CPack puts the
# package summary before a component's description unless the summary is
# its own default: so it is, and each package has a synopsis of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zorve)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ZORVE_PACKAGE_LIBRARY} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "generates the production bonuses of one payroll period
The zorve program generates the production bonuses of one payroll period
into a SQLite file or a PostgreSQL database, and imports, exports, lists
and reports what it reads and writes.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZORVE_PACKAGE_LIBRARY})
# The symbols file: the one procedure the library exports, with the version
# it came in, for dpkg-shlibdeps to give hosts the least version they need.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/symbols.in
               ${PROJECT_BINARY_DIR}/debian/symbols @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "generation library of zorve
The library that generates the production bonuses of one payroll period,
loaded at run time by the zorve program and by other hosts written against
it.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZORVE_PACKAGE_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZORVE_PACKAGE_LIBRARY} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "headers for writing another host of the zorve library
The contract headers a host of the zorve generation library is written
against, with a pkg-config file and a CMake package that give the flags
to build it and the file of the library to load.")

# CPack calls ldconfig from generated maintainer scripts; Debian wants the
# ldconfig trigger instead, and no scripts: the packages are rewritten so
# (cmake/deb_triggers.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_triggers.cmake)
include(CPack)
