# The ADD checksum kernel tests (every kernel against the portable one, and the
# dispatcher) and the chunk loop tests.
if(WIN32)
  set(kic_guarded_page_source ${CMAKE_CURRENT_LIST_DIR}/guarded_page_win32.cpp)
else()
  set(kic_guarded_page_source ${CMAKE_CURRENT_LIST_DIR}/guarded_page_posix.cpp)
endif()
add_executable(kic_sum_kernels_test ${CMAKE_CURRENT_LIST_DIR}/sum_kernels_test.cpp
                                    ${kic_guarded_page_source})
target_link_libraries(kic_sum_kernels_test PRIVATE kic_checksum GTest::gtest_main)
# The kernels that src/checksum/kernels.cmake built in (KIC_HAVE_SSE2, _AVX2, _NEON).
target_compile_definitions(kic_sum_kernels_test PRIVATE
  $<TARGET_PROPERTY:kic_checksum,COMPILE_DEFINITIONS>)
gtest_discover_tests(kic_sum_kernels_test PROPERTIES LABELS unit)

# The chunk loop's piecewise reading into the small read buffer.
add_executable(kic_chunk_loop_test ${CMAKE_CURRENT_LIST_DIR}/chunk_loop_test.cpp)
target_link_libraries(kic_chunk_loop_test PRIVATE kic_checksum kic_test_platform Boost::filesystem
                                          GTest::gtest_main)
gtest_discover_tests(kic_chunk_loop_test PROPERTIES LABELS unit)
