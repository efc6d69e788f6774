# CPack post-build step of the Debian packages: runs once the packages are made, before
# CPack copies them out of its staging directory. Each package is unpacked, corrected as
# below, and packed again with dpkg-deb (which takes its times from SOURCE_DATE_EPOCH).
#
# CPack 3.25 knows no dpkg triggers: for a library in /usr/lib it writes a postinst and a
# postrm that only call ldconfig. Debian runs ldconfig through the trigger that the library
# package declares (cmake/debian/triggers) instead, so those two scripts are taken out of
# the library package again. Scripts with any other content are left alone.
#
# CPack adds up the sizes that the file system reports for the package's entries,
# directories included, whose sizes differ from one file system to the next; the
# Installed-Size field is computed again as dpkg-gencontrol does: each regular file's size
# in KiB rounded up, and 1 for every other entry.
set(ldconfig_only_script
  "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n?$")

function(installed_size_kib tree result_var)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(total 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR total "${total} + 1")
    else()
      file(SIZE "${entry}" size)
      math(EXPR total "${total} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  set(${result_var} ${total} PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(package_file ${package} NAME)
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed: ${result}")
  endif()

  if(package_file MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_")
    foreach(script postinst postrm)
      if(EXISTS ${tree}/DEBIAN/${script})
        file(READ ${tree}/DEBIAN/${script} text)
        if(text MATCHES "${ldconfig_only_script}")
          file(REMOVE ${tree}/DEBIAN/${script})
        endif()
      endif()
    endforeach()
  endif()

  installed_size_kib(${tree} installed_size)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_size}\n"
    control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package}
    OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package} failed: ${result}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
