# GoogleTest for every test directory of the project. A cross build for Windows rarely has
# one built for the target, so it is then built from Debian's googletest sources. Test
# programs of a cross build are listed when ctest runs them (through the emulator, Wine),
# not while building, so the build needs no Wine prefix.
find_package(GTest QUIET)
if(NOT GTest_FOUND AND WIN32 AND CMAKE_CROSSCOMPILING)
  set(KIC_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources to build for the target")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KIC_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
elseif(NOT GTest_FOUND)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
