# CPack post-build step of the Debian packages: runs once the packages are made, before
# CPack copies them out of its staging directory.
#
# CPack 3.25 knows no dpkg triggers: for a library in /usr/lib it writes a postinst and a
# postrm that only call ldconfig. Debian runs ldconfig through the trigger that the library
# package declares (cmake/debian/triggers) instead, so those two scripts are taken out of
# the library package again. Scripts with any other content are left alone.
set(ldconfig_only_script
  "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n?$")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(package_file ${package} NAME)
  if(NOT package_file MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed: ${result}")
  endif()
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(text MATCHES "${ldconfig_only_script}")
        file(REMOVE ${tree}/DEBIAN/${script})
      endif()
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package}
    OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package} failed: ${result}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
