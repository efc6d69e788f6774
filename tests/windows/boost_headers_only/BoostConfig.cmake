# Boost for compiling only: the host's Boost headers through an include folder of their own.
# Boost::filesystem carries no library, so whatever really needs Boost.Filesystem fails to
# link, while every translation unit compiles. The folder holds only "boost", because
# putting the host's /usr/include on a mingw-w64 include path breaks its C library.
set(KIC_BOOST_HEADERS "/usr/include/boost" CACHE PATH "The host's boost/ header directory")
if(NOT EXISTS "${KIC_BOOST_HEADERS}/version.hpp")
  set(Boost_FOUND FALSE)
  set(Boost_NOT_FOUND_MESSAGE "no Boost headers in ${KIC_BOOST_HEADERS} (install libboost-dev)")
  return()
endif()

set(kic_boost_include "${CMAKE_BINARY_DIR}/boost_headers_only")
file(MAKE_DIRECTORY "${kic_boost_include}")
file(CREATE_LINK "${KIC_BOOST_HEADERS}" "${kic_boost_include}/boost" SYMBOLIC)

if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${kic_boost_include}")
endif()
foreach(kic_component IN LISTS Boost_FIND_COMPONENTS)
  if(NOT TARGET Boost::${kic_component})
    add_library(Boost::${kic_component} INTERFACE IMPORTED GLOBAL)
    set_target_properties(Boost::${kic_component} PROPERTIES
      INTERFACE_LINK_LIBRARIES Boost::headers)
  endif()
  set(Boost_${kic_component}_FOUND TRUE)
endforeach()
set(Boost_INCLUDE_DIRS "${kic_boost_include}")
set(Boost_FOUND TRUE)
