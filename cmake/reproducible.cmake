# Builds of one commit give the same bytes, whatever folder they run in and whenever.
#
# Paths: with KIC_MAP_BUILD_PATHS (on in the release presets), the source and build
# folders appear under fixed names in debug information, __FILE__ and the like. The build
# folder's mapping comes last, so that GCC prefers it when the build folder lies inside
# the source folder; clang prefers the longer prefix. A debugger then needs to be told
# where the sources are, so developer builds keep their real paths.
option(KIC_MAP_BUILD_PATHS
  "Name the source folder . and the build folder build in the binaries (-ffile-prefix-map)" OFF)
if(KIC_MAP_BUILD_PATHS)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()
# The build tree's programs find their libraries relative to themselves: an absolute build
# RPATH would go into the link, and with it into the build ID that survives installing.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
# PE files: no link time in the COFF header (GNU ld puts one there by default).
if(MINGW)
  add_link_options("LINKER:--no-insert-timestamp")
endif()
