# The export-table check of a Windows DLL: exactly the two entry points, by undecorated name.
# Included where the target is Windows; the checker runs on the target (under Wine when
# cross-building).
if(NOT TARGET kic_dll_exports_check)
  add_executable(kic_dll_exports_check "${CMAKE_CURRENT_LIST_DIR}/dll_exports_check.cpp")
  target_compile_options(kic_dll_exports_check PRIVATE -Wall -Wextra -Wpedantic)
endif()

# kic_add_dll_exports_test(<test name> <DLL target> [LOAD]): LOAD also loads and unloads the
# DLL, which needs every DLL it imports to be found.
function(kic_add_dll_exports_test test_name dll_target)
  set(load_option "")
  if("LOAD" IN_LIST ARGN)
    set(load_option "--load")
  endif()
  add_test(NAME ${test_name}
    COMMAND kic_dll_exports_check ${load_option} "$<TARGET_FILE:${dll_target}>"
            korvix_images_checker_label korvix_images_checker_verify)
  set_tests_properties(${test_name} PROPERTIES LABELS unit)
endfunction()
