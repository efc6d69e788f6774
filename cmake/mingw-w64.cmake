# The part of the mingw-w64 toolchains that both Windows architectures share; the files
# mingw-w64-x86_64.cmake and mingw-w64-i686.cmake set CMAKE_SYSTEM_PROCESSOR and the
# compilers' triplet KIC_MINGW_TRIPLET, then include this. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants: their C++ runtime has std::mutex and std::thread (GoogleTest needs them).
set(CMAKE_C_COMPILER ${KIC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KIC_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree and from any prefix given through
# CMAKE_FIND_ROOT_PATH (a Boost built for the target, for example); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KIC_MINGW_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/cross_find_modes.cmake)

# The C++, GCC and thread runtimes go into each program and DLL, so that neither Wine nor a
# host application has to find libstdc++-6.dll, libgcc_s_seh-1.dll (libgcc_s_dw2-1.dll on
# x86) or libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest runs the Windows programs through Wine (Debian's wine starts 32-bit and 64-bit
# programs alike), started by wine-launcher with address-space randomization off: with it
# on, about one Wine start in a thousand fails before the program runs (the launcher says why).
find_program(KIC_WINE_PROGRAM NAMES wine wine64)
find_program(KIC_SETARCH_PROGRAM NAMES setarch)
if(KIC_WINE_PROGRAM AND KIC_SETARCH_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-launcher)
endif()
