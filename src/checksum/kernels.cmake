# The ADD checksum kernels of kic_checksum: portable reference, SSE2 and AVX2 on x86 (32 and
# 64 bits) and Advanced SIMD (NEON) on 64-bit Arm, chosen at run time by sum_dispatch.cpp
# from the answers of cpu_answers_*.cpp. Included from src/CMakeLists.txt, so the source
# properties below belong to the directory that creates kic_checksum.
target_sources(kic_checksum PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sum_scalar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sum_dispatch.cpp)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|X86|i[3-6]86)$")
  set(kic_sum_sse2_source ${CMAKE_CURRENT_LIST_DIR}/sum_sse2.cpp)
  target_sources(kic_checksum PRIVATE ${kic_sum_sse2_source}
                                      ${CMAKE_CURRENT_LIST_DIR}/cpu_answers_x86.cpp)
  target_compile_definitions(kic_checksum PRIVATE KIC_HAVE_SSE2)
  # SSE2 is part of the x86-64 baseline, where the flag changes nothing; a 32-bit target's
  # baseline may lack it (i686 mingw-w64 compiles for the Pentium Pro), so only this file is
  # compiled for SSE2: the dispatcher calls it after asking the CPU, as for AVX2.
  set_source_files_properties(${kic_sum_sse2_source} PROPERTIES COMPILE_OPTIONS -msse2)
  if(KIC_ENABLE_AVX2)
    # Only this file is compiled for AVX2; the dispatcher calls it after asking the CPU.
    set(kic_sum_avx2_source ${CMAKE_CURRENT_LIST_DIR}/sum_avx2.cpp)
    target_sources(kic_checksum PRIVATE ${kic_sum_avx2_source})
    set_source_files_properties(${kic_sum_avx2_source} PROPERTIES COMPILE_OPTIONS -mavx2)
    target_compile_definitions(kic_checksum PRIVATE KIC_HAVE_AVX2)
  endif()
else()
  target_sources(kic_checksum PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cpu_answers_other.cpp)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  # Advanced SIMD is in every AArch64 CPU: no flag, no run-time check.
  target_sources(kic_checksum PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sum_neon.cpp)
  target_compile_definitions(kic_checksum PRIVATE KIC_HAVE_NEON)
endif()
