# The ADD checksum kernels of kic_checksum: portable reference, SSE2 and AVX2 on x86-64,
# chosen at run time by sum_dispatch.cpp. Included from src/CMakeLists.txt, so the
# source properties below belong to the directory that creates kic_checksum.
target_sources(kic_checksum PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sum_scalar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sum_dispatch.cpp)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # SSE2 is part of the x86-64 baseline: no extra flag.
  target_sources(kic_checksum PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sum_sse2.cpp)
  target_compile_definitions(kic_checksum PRIVATE KIC_HAVE_SSE2)
  if(KIC_ENABLE_AVX2)
    # Only this file is compiled for AVX2; the dispatcher calls it after asking the CPU.
    set(kic_sum_avx2_source ${CMAKE_CURRENT_LIST_DIR}/sum_avx2.cpp)
    target_sources(kic_checksum PRIVATE ${kic_sum_avx2_source})
    set_source_files_properties(${kic_sum_avx2_source} PROPERTIES COMPILE_OPTIONS -mavx2)
    target_compile_definitions(kic_checksum PRIVATE KIC_HAVE_AVX2)
  endif()
endif()
