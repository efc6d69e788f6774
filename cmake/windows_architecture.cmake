# The Windows architecture of the build, from the compiler's pointer size: the one place
# that tells the steps outside the compiler (import libraries, hosts built by clang) which
# of the two they make.
#   KIC_WINDOWS_ARCH        x64 or x86, as Windows names them
#   KIC_WINDOWS_CPU         the first part of clang's target triplet: x86_64 or i686
#   KIC_DLLTOOL_MACHINE     dlltool's -m value: i386:x86-64 or i386
#   KIC_PE_MACHINE          the PE header's machine type: 0x8664 or 0x14c
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KIC_WINDOWS_ARCH x64)
  set(KIC_WINDOWS_CPU x86_64)
  set(KIC_DLLTOOL_MACHINE i386:x86-64)
  set(KIC_PE_MACHINE 0x8664)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KIC_WINDOWS_ARCH x86)
  set(KIC_WINDOWS_CPU i686)
  set(KIC_DLLTOOL_MACHINE i386)
  set(KIC_PE_MACHINE 0x14c)
else()
  message(FATAL_ERROR "Windows build with a pointer size of ${CMAKE_SIZEOF_VOID_P} bytes")
endif()
