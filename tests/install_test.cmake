# Installs the build in BUILD into a fresh prefix under WORK and uses it as
# an operator would (cmake -P): the installed program must find the
# installed library by itself (ZORVE_LIBRARY unset), report it in
# --version, create the demo database and run its period; the man page,
# the completion, the documentation and the host writer's files must be in
# place, and a host built with the flags pkg-config gives must load the
# library.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
unset(ENV{ZORVE_LIBRARY})

function(run)
  cmake_parse_arguments(R "" "EXPECT;OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} WORKING_DIRECTORY "${WORK}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "${R_EXPECT}")
    message(FATAL_ERROR "${R_COMMAND}: exit ${rc}, expected ${R_EXPECT}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

run(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" EXPECT 0)

foreach(f bin/zorve lib/libzorve.so.${MAJOR} share/man/man1/zorve.1.gz
          share/bash-completion/completions/zorve share/doc/zorve/README.md
          include/zorve/contracts/host.h share/pkgconfig/zorve.pc
          lib/cmake/zorve/zorveConfig.cmake
          share/doc/zorve/copyright share/doc/libzorve${MAJOR}/copyright
          share/doc/libzorve-dev/copyright share/doc/zorve/changelog.gz)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Each component holds its own files only: the program's, the library's,
# the host writer's (one Debian package each).
set(parts_runtime bin/zorve share/man/man1/zorve.1.gz share/doc/zorve/README.md)
set(parts_library lib/libzorve.so.${MAJOR} share/doc/libzorve${MAJOR}/copyright)
set(parts_dev include/zorve/contracts/host.h share/pkgconfig/zorve.pc
    lib/cmake/zorve/zorveConfig.cmake share/doc/libzorve-dev/copyright)
foreach(component runtime library dev)
  set(part "${WORK}/${component}")
  run(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${part}"
              --component ${component} EXPECT 0)
  foreach(other runtime library dev)
    foreach(f ${parts_${other}})
      if(other STREQUAL component AND NOT EXISTS "${part}/${f}")
        message(FATAL_ERROR "component ${component} lacks ${f}")
      elseif(NOT other STREQUAL component AND EXISTS "${part}/${f}")
        message(FATAL_ERROR "component ${component} holds ${f}, which is ${other}'s")
      endif()
    endforeach()
  endforeach()
endforeach()

# The copyright file is in Debian's machine-readable form; the man page
# compressed as man reads it.
file(READ "${prefix}/share/doc/zorve/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  message(FATAL_ERROR "unexpected copyright file:\n${copyright}")
endif()
run(COMMAND gzip -dc "${prefix}/share/man/man1/zorve.1.gz" EXPECT 0 OUTPUT man)
if(NOT man MATCHES "\n\\.SH EXIT STATUS\n")
  message(FATAL_ERROR "the installed man page has no EXIT STATUS")
endif()

set(zorve "${prefix}/bin/zorve")
run(COMMAND "${zorve}" --version EXPECT 0 OUTPUT version)
if(NOT version MATCHES "^zorve ${VERSION}\nlibrary: ${prefix}/lib/libzorve.so.${MAJOR} \\(version ${VERSION}, in the installed library folder\\)")
  message(FATAL_ERROR "unexpected --version:\n${version}")
endif()

run(COMMAND "${zorve}" demo plant.sqlite EXPECT 0)
run(COMMAND "${zorve}" run plant.sqlite --tipo 01 --clase OBR --ano 2026 --mes 11
            --prd 01 --envio 01 --quiet EXPECT 0 OUTPUT report)
if(NOT report MATCHES "Records written: 654")
  message(FATAL_ERROR "unexpected run report:\n${report}")
endif()

# The completion script offers the verbs, a verb's options and table names.
set(completion "${prefix}/share/bash-completion/completions/zorve")
file(WRITE "${WORK}/complete.sh" "source '${completion}'
offer() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _zorve; echo \"\${COMPREPLY[*]}\"; }
offer zorve ini
offer zorve run db --dry
offer zorve export db N
offer zorve run db --on-query-failure c
")
run(COMMAND bash "${WORK}/complete.sh"
    EXPECT 0 OUTPUT offered)
if(NOT offered STREQUAL "init\n--dry-run\nNVDJ NVN\ncontinue\n")
  message(FATAL_ERROR "unexpected completions:\n${offered}")
endif()

# A host writer's view: a program built with what pkg-config gives loads
# the installed library and calls ZORVE, which returns at once while the
# host has no Host to give. (A sanitized library cannot be loaded into a
# program built without the sanitizers: there it is only built.)
file(WRITE "${WORK}/host.cpp" [[
#include <dlfcn.h>
#include <cstdio>
#include "contracts/host.h"
extern "C" zorve::Host* zorve_host(void) { return nullptr; }
int main(int argc, char** argv) {
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) { std::puts(dlerror()); return 1; }
  auto entry = reinterpret_cast<void (*)()>(dlsym(lib, "ZORVE"));
  if (entry == nullptr) return 2;
  entry();
  return 0;
}
]])
set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
run(COMMAND pkg-config --cflags --libs zorve EXPECT 0 OUTPUT flags)
run(COMMAND pkg-config --variable=library zorve EXPECT 0 OUTPUT library)
# The flags are the installation's own paths, plain, and leave the language
# version to the host (which chooses C++20).
string(STRIP "${library}" library)
string(FIND "${flags}" "-I${prefix}/include/zorve " include_at)
string(FIND "${library}" "${prefix}/lib/libzorve.so.${MAJOR}" library_at)
if(NOT include_at EQUAL 0 OR flags MATCHES "\\.\\./|-std=" OR NOT library_at EQUAL 0)
  message(FATAL_ERROR "unexpected pkg-config flags or library: ${flags} ${library}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND "${CXX}" -std=c++20 "${WORK}/host.cpp" ${flags} -o "${WORK}/host" EXPECT 0)
if(NOT SANITIZE)
  run(COMMAND "${WORK}/host" "${library}" EXPECT 0)
endif()
file(REMOVE_RECURSE "${WORK}")
