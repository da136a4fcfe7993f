# `cpack -G DEB` in a build folder makes zorve_VERSION_ARCH.deb from the
# install rules (cmake/install.cmake), installed under /usr, stripped, with
# the dependencies that dpkg-shlibdeps finds for the program and library.
set(CPACK_PACKAGE_NAME zorve)
set(CPACK_PACKAGE_VENDOR "zorve")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "generates the production bonuses of one payroll period")
set(CPACK_PACKAGE_DESCRIPTION
    "The zorve program and its generation library, libzorve.so: the production\n"
    "bonuses of one payroll period into a SQLite file or a PostgreSQL database.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zorve maintainers <zorve@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
