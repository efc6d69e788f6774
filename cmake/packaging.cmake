# Install rules of the library, the tool, the CMake and pkg-config packages and the Python
# package, in four install components (three on Windows: no python), and the CPack
# configuration that packs them:
#   runtime      the shared library: SONAME link and versioned file (the DLL on Windows)
#   development  the headers, the .so link (both import libraries on Windows), the CMake
#                package and the pkg-config file
#   tool         images-checker and its manual page
#   python       the Python package (not on Windows)
# `cpack -G DEB` makes one Debian package of each; an archive (`cpack -G ZIP`) holds them all.
include(CMakePackageConfigHelpers)

set(KIC_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvix_images_checker)

install(TARGETS korvix_images_checker EXPORT korvix_images_checker_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/korvix_images_checker.h
  ${PROJECT_SOURCE_DIR}/include/korvix_images_checker_message.h
  ${PROJECT_SOURCE_DIR}/include/korvix_images_checker.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# MinGW builds also make the import library that MSVC's linker takes.
get_target_property(kic_msvc_import_library korvix_images_checker KIC_MSVC_IMPORT_LIBRARY)
if(kic_msvc_import_library)
  install(FILES ${kic_msvc_import_library}
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

# Installed package: found with find_package(korvix_images_checker) under the prefix.
install(EXPORT korvix_images_checker_targets
  NAMESPACE korvix_images_checker::
  FILE korvix_images_checker-targets.cmake
  DESTINATION ${KIC_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/korvix_images_checker-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/korvix_images_checker-config.cmake
  INSTALL_DESTINATION ${KIC_PACKAGE_DIR})
# The version file refuses a project of another pointer size (a 64-bit project finding the
# package of the x86 DLL, for one); the lines added to it say so beside the version that
# find_package lists as not accepted.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/korvix_images_checker-config-version.cmake
  COMPATIBILITY SameMajorVersion)
math(EXPR kic_package_bits "${CMAKE_SIZEOF_VOID_P} * 8")
file(APPEND ${PROJECT_BINARY_DIR}/korvix_images_checker-config-version.cmake "
if(PACKAGE_VERSION_UNSUITABLE AND NOT CMAKE_SIZEOF_VOID_P STREQUAL \"${CMAKE_SIZEOF_VOID_P}\")
  math(EXPR kic_project_bits \"\${CMAKE_SIZEOF_VOID_P} * 8\")
  set(PACKAGE_VERSION \"\${PACKAGE_VERSION}: a ${kic_package_bits}-bit library, not compatible with this \${kic_project_bits}-bit project\")
  unset(kic_project_bits)
endif()
")
install(FILES
  ${PROJECT_BINARY_DIR}/package/korvix_images_checker-config.cmake
  ${PROJECT_BINARY_DIR}/korvix_images_checker-config-version.cmake
  DESTINATION ${KIC_PACKAGE_DIR} COMPONENT development)

# Build-tree package: another project may point korvix_images_checker_DIR at this build.
export(EXPORT korvix_images_checker_targets
  NAMESPACE korvix_images_checker::
  FILE ${PROJECT_BINARY_DIR}/korvix_images_checker-targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/korvix_images_checker-config.cmake.in
  ${PROJECT_BINARY_DIR}/korvix_images_checker-config.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR}
  INSTALL_PREFIX ${PROJECT_BINARY_DIR})

# pkg-config file, relocatable: its paths start from the directory it is installed in, so
# that `cmake --install --prefix` into another prefix still gives correct paths.
set(KIC_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KIC_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${KIC_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KIC_PC_TO_PREFIX "${KIC_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvix_images_checker.pc.in
  ${PROJECT_BINARY_DIR}/korvix_images_checker.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvix_images_checker.pc
  DESTINATION ${KIC_PC_DIR} COMPONENT development)

# The tool has an export set of its own, installed with it: the development files must
# not name a program that may not be installed (the imported target would fail to load).
set(KIC_COMPONENTS runtime development)
if(TARGET images-checker)
  list(APPEND KIC_COMPONENTS tool)
  install(TARGETS images-checker EXPORT korvix_images_checker_tool_targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(EXPORT korvix_images_checker_tool_targets
    NAMESPACE korvix_images_checker::
    FILE korvix_images_checker-tool-targets.cmake
    DESTINATION ${KIC_PACKAGE_DIR} COMPONENT tool)
  export(EXPORT korvix_images_checker_tool_targets
    NAMESPACE korvix_images_checker::
    FILE ${PROJECT_BINARY_DIR}/korvix_images_checker-tool-targets.cmake)
  get_target_property(kic_man_page images-checker KIC_MAN_PAGE)
  if(kic_man_page)
    install(FILES ${kic_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()

# The Python package, pure Python over ctypes, for Debian's Python 3 (the Debian package
# python3-korvix-images-checker); on Windows a wheel serves instead. Its version is the
# project's, in Python's form (cmake/version.cmake).
if(NOT WIN32)
  file(STRINGS ${PROJECT_SOURCE_DIR}/bindings/python/korvix_images_checker/__init__.py
    kic_python_version REGEX "^__version__ = ")
  if(NOT kic_python_version STREQUAL "__version__ = \"${KIC_PYTHON_VERSION}\"")
    message(FATAL_ERROR "bindings/python/korvix_images_checker/__init__.py has"
      " ${kic_python_version}, the project is ${KIC_PYTHON_VERSION}")
  endif()
  set(KIC_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python package goes, under the prefix (Debian's folder for every Python 3)")
  file(GLOB kic_python_modules CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/bindings/python/korvix_images_checker/*.py)
  install(FILES ${kic_python_modules}
    ${PROJECT_SOURCE_DIR}/bindings/python/korvix_images_checker/py.typed
    DESTINATION ${KIC_INSTALL_PYTHONDIR}/korvix_images_checker COMPONENT python)
  list(APPEND KIC_COMPONENTS python)
endif()

# The Windows ZIP holds every component, with a README.txt for host developers and the
# LICENSE (as LICENSE.txt) at the top, and the sources that Windows hosts take as they are:
# the .NET binding and the GUI example.
if(WIN32)
  # README.txt names the ZIP's architecture: x64 (64-bit) or x86 (32-bit).
  math(EXPR KIC_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/README.txt
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
    COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/ImagesChecker.cs DESTINATION dotnet
    COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/windows-gui/images_checker_gui.c
    DESTINATION examples/windows-gui COMPONENT development)
endif()

if(PROJECT_IS_TOP_LEVEL)
  include(${CMAKE_CURRENT_LIST_DIR}/cpack_settings.cmake)
endif()
