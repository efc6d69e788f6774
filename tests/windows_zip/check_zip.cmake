# Packs the Windows build with `cpack -G ZIP`, unpacks the ZIP, checks its file list, and
# builds and runs a C and a C++ consumer against the unpacked tree, as a host developer would.
# Arguments: -DBUILD_DIR= -DWORK= -DSOURCE_DIR= (the consumer) -DVERSION=(the tool's --version)
#   -DZIP_NAME= (the ZIP's file name) -DPE_MACHINE= (0x8664 or 0x14c: the machine of its
#   programs and DLL)
#   -DGENERATOR= -DC_COMPILER= -DCXX_COMPILER= [-DTOOLCHAIN_FILE=] [-DEMULATOR=] (runs Windows
#   programs)
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(unpacked "${WORK}/unpacked")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  message("${out}")
endfunction()

run("${CMAKE_CPACK_COMMAND}" -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/package")
file(GLOB zip "${WORK}/package/*.zip")
if(NOT zip STREQUAL "${WORK}/package/${ZIP_NAME}")
  message(FATAL_ERROR "expected only ${ZIP_NAME}, found: ${zip}")
endif()
file(MAKE_DIRECTORY "${unpacked}")
run("${CMAKE_COMMAND}" -E chdir "${unpacked}" "${CMAKE_COMMAND}" -E tar xf "${zip}")

# Every file a host developer is told about, and nothing of the build tree.
file(GLOB_RECURSE files RELATIVE "${unpacked}" "${unpacked}/*")
list(SORT files)
set(package lib/cmake/korvix_images_checker)
set(expected
  LICENSE.txt
  README.txt
  bin/images-checker-gui.exe
  bin/images-checker.exe
  bin/korvix_images_checker.dll
  dotnet/ImagesChecker.cs
  examples/windows-gui/images_checker_gui.c
  include/korvix_images_checker.h
  include/korvix_images_checker_message.h
  include/korvix_images_checker.hpp
  ${package}/korvix_images_checker-config-version.cmake
  ${package}/korvix_images_checker-config.cmake
  ${package}/korvix_images_checker-targets.cmake
  ${package}/korvix_images_checker-tool-targets.cmake
  lib/korvix_images_checker.lib
  lib/libkorvix_images_checker.dll.a
  lib/pkgconfig/korvix_images_checker.pc)
foreach(file IN LISTS expected)
  if(NOT file IN_LIST files)
    message(FATAL_ERROR "not in the ZIP: ${file}\nthe ZIP holds: ${files}")
  endif()
endforeach()
# Besides those, only the per-configuration target files of the CMake package.
list(REMOVE_ITEM files ${expected})
list(FILTER files EXCLUDE REGEX "^${package}/korvix_images_checker-(tool-)?targets-[a-z]+\\.cmake$")
if(files)
  message(FATAL_ERROR "unexpected in the ZIP: ${files}")
endif()

# The machine field of a PE file's header: 2 bytes, little-endian, 4 bytes after the offset
# that the DOS header keeps at 0x3c.
function(pe_machine file out)
  file(READ "${file}" pe_offset OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" pe_offset "${pe_offset}")
  math(EXPR machine_offset "${pe_offset} + 4")
  file(READ "${file}" machine OFFSET ${machine_offset} LIMIT 2 HEX)
  string(REGEX REPLACE "(..)(..)" "0x\\2\\1" machine "${machine}")
  math(EXPR machine "${machine}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${machine} PARENT_SCOPE)
endfunction()
file(GLOB programs "${unpacked}/bin/*")
foreach(program IN LISTS programs)
  pe_machine("${program}" machine)
  if(NOT machine STREQUAL PE_MACHINE)
    message(FATAL_ERROR "${program}: machine ${machine}, not ${PE_MACHINE}")
  endif()
endforeach()

# The consumer, configured for Windows with the build's compiler and toolchain, finds the
# package under the unpacked tree only (the toolchain searches packages under its root
# paths alone, so the unpacked tree is one of them).
set(configure_args -S "${SOURCE_DIR}" -B "${WORK}/consumer" -G "${GENERATOR}"
  "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_PREFIX_PATH=${unpacked}"
  "-DCMAKE_FIND_ROOT_PATH=${unpacked}" "-DEXPECTED_PACKAGE_UNDER=${unpacked}/")
if(TOOLCHAIN_FILE)
  list(APPEND configure_args "--toolchain" "${TOOLCHAIN_FILE}")
endif()
run("${CMAKE_COMMAND}" ${configure_args})
run("${CMAKE_COMMAND}" --build "${WORK}/consumer")

# The consumer finds the DLL on PATH (under Wine: WINEPATH), the tool beside itself in bin/.
file(MAKE_DIRECTORY "${WORK}/run")
file(TO_NATIVE_PATH "${unpacked}/bin" dll_dir)
if(EMULATOR)
  set(ENV{WINEPATH} "${dll_dir}")
else()
  set(ENV{PATH} "${dll_dir};$ENV{PATH}")
endif()
run(${EMULATOR} "${WORK}/consumer/consumer.exe" "${WORK}/run")
file(MAKE_DIRECTORY "${WORK}/run-cpp")
run(${EMULATOR} "${WORK}/consumer/cpp_consumer.exe" "${WORK}/run-cpp")
execute_process(COMMAND ${EMULATOR} "${unpacked}/bin/images-checker.exe" --version
  RESULT_VARIABLE result OUTPUT_VARIABLE version_text)
string(REPLACE "\r\n" "\n" version_text "${version_text}")
if(NOT result EQUAL 0 OR NOT version_text STREQUAL "images-checker ${VERSION}\n")
  message(FATAL_ERROR "the ZIP's tool: ${result} ${version_text}")
endif()
