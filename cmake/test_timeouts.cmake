# Seconds each test may run before CTest ends it, so that a hang fails its own test instead
# of running until CI's limit (CTest's own default is practically infinite). Every test gets
# a TIMEOUT property, which holds however ctest is run: through a preset, plainly in the
# build folder or in one of its subfolders, with or without --timeout.
#
# The value comes from the test's labels: the long ones below get the long value, every
# other test the default. Under an emulator (Wine) programs start and run several times
# slower, so both are larger there. A test may still set its own TIMEOUT. The tests that
# GoogleTest programs list when ctest runs get the default, or the target property
# KIC_TEST_TIMEOUT of their program (a value set in their PROPERTIES would be replaced).
#
# Each folder that adds tests calls kic_test_timeouts() once, anywhere before a return();
# configuring fails when a folder with tests does not.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(KIC_TEST_TIMEOUT_DEFAULT 180)
  set(KIC_TEST_TIMEOUT_LONG 600)
else()
  set(KIC_TEST_TIMEOUT_DEFAULT 60)
  set(KIC_TEST_TIMEOUT_LONG 300)
endif()
# Tests that read files of several GiB, drive a GUI, a fault file system, an interpreter or
# a nested build.
set(KIC_TEST_LONG_LABELS large faults gui python dotnet package abi)

# The timeout for tests with these labels.
function(kic_timeout_for_labels out_var)
  set(seconds ${KIC_TEST_TIMEOUT_DEFAULT})
  foreach(label IN LISTS ARGN)
    if(label IN_LIST KIC_TEST_LONG_LABELS)
      set(seconds ${KIC_TEST_TIMEOUT_LONG})
    endif()
  endforeach()
  set(${out_var} ${seconds} PARENT_SCOPE)
endfunction()

# Gives the tests of the current folder their timeouts once the folder is processed.
function(kic_test_timeouts)
  cmake_language(DEFER CALL kic_apply_test_timeouts_here)
  set_property(DIRECTORY APPEND PROPERTY KIC_TEST_TIMEOUTS_APPLIED ON)
endfunction()

function(kic_apply_test_timeouts_here)
  # Tests added with add_test, by their labels.
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT own)
    if(NOT own)
      get_test_property(${test} LABELS labels)
      if(NOT labels)
        set(labels "")
      endif()
      kic_timeout_for_labels(seconds ${labels})
      set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    endif()
  endforeach()
  # Tests discovered in a GoogleTest program when ctest runs: each discovery leaves a file
  # that CTest includes and that lists them in <target>_TESTS; a file included right after
  # it sets their timeout.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  set(with_timeouts "")
  foreach(include IN LISTS includes)
    list(APPEND with_timeouts "${include}")
    if(include MATCHES "/([^/]+)\\[([0-9]+)\\]_include\\.cmake$")
      set(target ${CMAKE_MATCH_1})
      get_target_property(seconds ${target} KIC_TEST_TIMEOUT)
      if(NOT seconds)
        set(seconds ${KIC_TEST_TIMEOUT_DEFAULT})
      endif()
      set(timeout_file "${CMAKE_CURRENT_BINARY_DIR}/${target}[${CMAKE_MATCH_2}]_timeout.cmake")
      file(WRITE "${timeout_file}"
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES TIMEOUT ${seconds})\n"
        "endif()\n")
      list(APPEND with_timeouts "${timeout_file}")
    endif()
  endforeach()
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES "${with_timeouts}")
endfunction()

# At the end of the top-level folder: every folder that holds tests has applied the timeouts.
function(kic_check_test_timeouts dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(includes DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES)
  get_property(applied DIRECTORY ${dir} PROPERTY KIC_TEST_TIMEOUTS_APPLIED)
  if((tests OR includes) AND NOT applied)
    message(FATAL_ERROR "${dir} adds tests without calling kic_test_timeouts()")
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kic_check_test_timeouts(${subdir})
  endforeach()
endfunction()
