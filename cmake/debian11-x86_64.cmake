# Toolchain for the Python wheel's Linux x86-64 library: Debian 11's g++ 10, binutils and
# Boost 1.74, run inside the Debian 11 root of scripts/make-build-root, so that the library
# needs no newer C library than Debian 11's (glibc 2.31: manylinux_2_31).
include(${CMAKE_CURRENT_LIST_DIR}/debian11_root.cmake)
kic_debian11_toolchain("")
# Debian's native g++ puts no sysroot in front of its own header folders, so the root's
# /usr/include, which Boost's package names through the root's path, is not known to CMake
# as the compiler's own: given as -isystem it would come before the C++ headers' folders
# (breaking their #include_next), while given as -I, g++ drops it as a system folder.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED ON)
