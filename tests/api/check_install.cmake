# Installs the build into a fresh prefix and checks what landed there.
# Arguments: -DBUILD_DIR=... -DPREFIX=... -DLIBDIR=... -DVERSION=x.y.z -DTOOL_VERSION=(--version's) -DWITH_TOOL=ON|OFF
# -DMANDIR=... -DTOOL_RPATH=<the tool's install RPATH, empty when it has none>
# [-DEMULATOR=...] (runs the tool of a cross build)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(lib "${PREFIX}/${LIBDIR}/libkorvix_images_checker.so")
foreach(path
    "${lib}.${VERSION}"
    "include/korvix_images_checker.h"
    "include/korvix_images_checker_message.h"
    "include/korvix_images_checker.hpp"
    "${LIBDIR}/cmake/korvix_images_checker/korvix_images_checker-config.cmake"
    "${LIBDIR}/cmake/korvix_images_checker/korvix_images_checker-config-version.cmake"
    "${LIBDIR}/cmake/korvix_images_checker/korvix_images_checker-targets.cmake"
    "${LIBDIR}/pkgconfig/korvix_images_checker.pc")
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${PREFIX}/${path}")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The development link points at the SONAME link, which points at the real file.
file(READ_SYMLINK "${lib}" dev_link)
file(READ_SYMLINK "${lib}.${major}" soname_link)
if(NOT dev_link STREQUAL "libkorvix_images_checker.so.${major}" OR
   NOT soname_link STREQUAL "libkorvix_images_checker.so.${VERSION}")
  message(FATAL_ERROR "SONAME links: .so -> ${dev_link}, .so.${major} -> ${soname_link}")
endif()

if(NOT WITH_TOOL)
  return()
endif()
file(GLOB man_page "${PREFIX}/${MANDIR}/man1/images-checker.1*")
if(NOT man_page)
  message(FATAL_ERROR "not installed: ${PREFIX}/${MANDIR}/man1/images-checker.1")
endif()
# The installed tool finds the installed library, not the one in the build tree. A build
# for /usr leaves the RPATH out (the library is then in a system directory), so the
# library's directory has to be named when that build is installed elsewhere.
if(NOT TOOL_RPATH)
  set(ENV{LD_LIBRARY_PATH} "${PREFIX}/${LIBDIR}")
endif()
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/images-checker" --version
  RESULT_VARIABLE result OUTPUT_VARIABLE version_text)
if(NOT result EQUAL 0 OR NOT version_text STREQUAL "images-checker ${TOOL_VERSION}\n")
  message(FATAL_ERROR "installed tool: ${result} ${version_text}")
endif()
