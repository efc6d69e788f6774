# Toolchain for the Python wheel's Linux arm64 library: Debian 11's aarch64 cross compiler
# (g++-aarch64-linux-gnu) and its arm64 Boost 1.74 (multiarch), run inside the Debian 11
# root of scripts/make-build-root, so that the library needs no newer C library than
# Debian 11's (glibc 2.31: manylinux_2_31).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian11_root.cmake)
kic_debian11_toolchain(aarch64-linux-gnu-)
# The cross compiler's own C and C++ runtime, and the multiarch root.
set(CMAKE_FIND_ROOT_PATH "${KIC_BUILD_ROOT}/usr/aarch64-linux-gnu" "${KIC_BUILD_ROOT}")
