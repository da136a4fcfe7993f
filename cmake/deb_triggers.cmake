# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS), with
# CPACK_PACKAGE_FILES naming them. CPack runs ldconfig from maintainer
# scripts it writes for a package holding a shared library; Debian wants
# the ldconfig trigger instead ("activate-noawait ldconfig"), which dpkg
# runs once for all the packages it installs. Each such package is
# unpacked, its two scripts (which do nothing but call ldconfig) taken
# out, the trigger put in, and the package built again with the same
# files.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${tree}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DPKG_DEB} --raw-extract ${deb} failed")
  endif()
  set(changed FALSE)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      # Only what CPack writes: the shell, set -e, and ldconfig when
      # configured (postinst) or removed (postrm).
      string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\r\n]" "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: its ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE "${path}")
      set(changed TRUE)
    endif()
  endforeach()
  if(changed)
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    file(REMOVE "${deb}")
    execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zgzip --build "${tree}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${DPKG_DEB} --build ${deb} failed")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
