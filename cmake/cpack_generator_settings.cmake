# Read by CPack once per generator, with CPACK_GENERATOR set to the one that runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The library goes to the multiarch directory that GNUInstallDirs chose for /usr.
  if(NOT CPACK_KIC_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "Debian packages need a build configured with"
      " -DCMAKE_INSTALL_PREFIX=/usr (this one has ${CPACK_KIC_INSTALL_PREFIX})")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The symbols file names the version that brought each exported function; CI checks it
  # against the library with dpkg-gensymbols.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CPACK_KIC_DEBIAN_DIR}/triggers ${CPACK_KIC_DEBIAN_DIR}/symbols)
  # Byte-compiling on installing and cleaning up on removing, as dh_python3 does.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${CPACK_KIC_DEBIAN_DIR}/python/postinst ${CPACK_KIC_DEBIAN_DIR}/python/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_pre_build.cmake)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_post_build.cmake)
endif()

if(CPACK_GENERATOR STREQUAL "ZIP")
  # bin/, include/, lib/ and README.txt at the top of the archive, as a host developer
  # unpacks it into a folder of its own.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # The Windows programs signed, when a certificate is given, before packing; then the
  # archive made reproducible.
  if(CPACK_SYSTEM_NAME MATCHES "^win")
    list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows_sign.cmake)
  endif()
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/zip_post_build.cmake)
endif()
