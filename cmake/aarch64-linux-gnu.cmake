# Toolchain for Linux on 64-bit Arm (arm64) with Debian's cross compiler
# (g++-aarch64-linux-gnu). The target's libraries are Debian's arm64 packages installed
# beside the build machine's through multiarch (scripts/install-arm64-deps), in
# /usr/lib/aarch64-linux-gnu; test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own C and C++ runtime, and the multiarch root, where CMake looks in
# lib/aarch64-linux-gnu for the target's packages.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
include(${CMAKE_CURRENT_LIST_DIR}/cross_find_modes.cmake)

# ctest runs the arm64 programs under qemu-user, started explicitly (binfmt_misc need not be
# mounted). The programs' loader and libraries are the multiarch ones at their usual
# paths, so qemu needs no prefix (-L). The emulator is one program without arguments, so
# that test programs which start other programs can put it in front of them.
find_program(KIC_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(KIC_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIC_QEMU_AARCH64})
endif()

# Debian's arm64 Python and Mono runtime, each unpacked into a root of its own
# (scripts/install-arm64-deps): they run the Python package's and the .NET binding's tests
# under qemu-user.
set(KIC_TARGET_PYTHON_ROOT /opt/python3-arm64 CACHE PATH "Root holding the target's Python")
set(KIC_TARGET_MONO_ROOT /opt/mono-arm64 CACHE PATH "Root holding the target's Mono runtime")
