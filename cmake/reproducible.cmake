# Builds of one commit give the same bytes, whatever folder they run in and whenever.
#
# Paths: the source and build folders appear under fixed names in debug information,
# __FILE__ and the like (the build folder's mapping comes last, so that GCC prefers it
# when the build folder lies inside the source folder; clang prefers the longer prefix).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
# The build tree's programs find their libraries relative to themselves: an absolute build
# RPATH would go into the link, and with it into the build ID that survives installing.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
# PE files: no link time in the COFF header (GNU ld puts one there by default).
if(MINGW)
  add_link_options("LINKER:--no-insert-timestamp")
endif()
