# What the two Debian 11 toolchains share: the root that scripts/make-build-root makes
# (KIC_BUILD_ROOT in the environment, else its default) as the sysroot, and its compilers
# and binutils run inside it through the links in build-root/ (build-root/run), named
# PREFIX gcc, PREFIX g++, and so on.
#   kic_debian11_toolchain(PREFIX)
macro(kic_debian11_toolchain prefix)
  if(DEFINED ENV{KIC_BUILD_ROOT})
    set(KIC_BUILD_ROOT "$ENV{KIC_BUILD_ROOT}")
  else()
    set(KIC_BUILD_ROOT /var/lib/korvix-images-checker/bullseye)
  endif()
  if(NOT EXISTS "${KIC_BUILD_ROOT}/.kic-build-root")
    message(FATAL_ERROR "No Debian 11 build root at ${KIC_BUILD_ROOT}: scripts/make-build-root "
                        "makes it (as root), or KIC_BUILD_ROOT names another")
  endif()
  set(CMAKE_SYSROOT "${KIC_BUILD_ROOT}")
  set(kic_tools "${CMAKE_CURRENT_LIST_DIR}/build-root/${prefix}")
  set(CMAKE_C_COMPILER "${kic_tools}gcc")
  set(CMAKE_CXX_COMPILER "${kic_tools}g++")
  foreach(kic_tool IN ITEMS ar ranlib nm objcopy objdump readelf strip addr2line)
    string(TOUPPER "${kic_tool}" kic_variable)
    set(CMAKE_${kic_variable} "${kic_tools}${kic_tool}" CACHE FILEPATH "" FORCE)
  endforeach()
  set(CMAKE_LINKER "${kic_tools}ld" CACHE FILEPATH "" FORCE)
  # Inside the root its own path leads to its /: the root's headers under their usual
  # names in what the compiler writes, wherever the root is.
  set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${KIC_BUILD_ROOT}/=/")
  set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${KIC_BUILD_ROOT}/=/")
  include(${CMAKE_CURRENT_LIST_DIR}/cross_find_modes.cmake)
endmacro()
