# CPack configuration shared by every generator. Settings of one generator only are either
# in variables that only it reads (CPACK_DEB_*, CPACK_DEBIAN_*) or, when a generic variable
# must differ, in cpack_generator_settings.cmake, which CPack reads once per generator.
set(CPACK_PACKAGE_NAME korvix_images_checker)
set(CPACK_PACKAGE_VENDOR "the korvix_images_checker developers")
# The ZIPs' names; the Debian packages take the Debian form of the version.
set(CPACK_PACKAGE_VERSION ${KIC_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${KIC_DEBIAN_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack's DEB generator would put it in front of
# each package's own description below, giving the four packages one summary line.
set(CPACK_COMPONENTS_ALL ${KIC_COMPONENTS})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generator_settings.cmake)
# Read again at cpack time by cpack_generator_settings.cmake.
set(CPACK_KIC_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_KIC_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
# The one licence text: the Debian copyright file is made from it.
set(CPACK_KIC_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Library")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "The shared library that labels the images of a device build with checksums and verifies them")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Development files")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "The three headers (C interface, message helper, C++ interface), the link library, the CMake package and the pkg-config file")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "images-checker")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "The command-line tool that labels and verifies a device build")

set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python package")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "The Python package korvix_images_checker, over the shared library through ctypes")

# Debian: one package per component, named after the library's SONAME as Debian does.
set(KIC_DEBIAN_LIBRARY_PACKAGE libkorvix-images-checker${PROJECT_VERSION_MAJOR})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's packages are of the target's architecture (arm64 for aarch64-linux-gnu);
# CPack would otherwise take the build machine's from dpkg.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
set(KIC_PACKAGE_MAINTAINER "korvix_images_checker developers <images-checker@korvix.example>"
  CACHE STRING "Maintainer field of the Debian packages: name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends of the packages with programs come from dpkg-shlibdeps; the development package
# has none and depends on the library package of exactly its version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Programs built against 1.0.0 run with any later version of the same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KIC_DEBIAN_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library to label and verify the images of a device build
The library records the ADD checksum of every image file that a device
build's scatter description names in a manifest, scatter_checksum.xml,
beside it, and later finds the first image that is missing or changed.
A firmware download tool loads it to check a build before flashing it.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkorvix-images-checker-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of the device build images checker library
The three headers (the C interface, the message helper and the C++
interface), the link to the shared library, a CMake package
(find_package(korvix_images_checker)) and a pkg-config file
(korvix_images_checker) for programs that label and verify the images
of a device build with the korvix_images_checker library.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME images-checker)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "label and verify the images of a device build
images-checker records the ADD checksum of every image file that a device
build's scatter description names in scatter_checksum.xml beside it
(label), and later reports the first image that is missing or changed
(verify), from a shell or a build script.")

# Architecture all: the package is Python code only, and loads the library by its SONAME,
# so any version of the library package with that SONAME serves.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-korvix-images-checker)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "${KIC_DEBIAN_LIBRARY_PACKAGE} (>= ${KIC_DEBIAN_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package to label and verify the images of a device build
The package korvix_images_checker runs the korvix_images_checker library
from Python: label() records the ADD checksum of every image file that a
device build's scatter description names in scatter_checksum.xml, and
verify() later finds the first image that is missing or changed, with
progress, cancellation and the library's message of each call.")

include(CPack)
