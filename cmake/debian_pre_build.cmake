# CPack pre-build step of the Debian packages: runs once every component is installed in
# its staging tree ${CPACK_TEMPORARY_DIRECTORY}/<component>, before any package is made.

# The changelog's latest entry must be the version being packed.
file(STRINGS ${CPACK_KIC_DEBIAN_DIR}/changelog latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "\\(${CPACK_DEBIAN_PACKAGE_VERSION}\\)")
  message(FATAL_ERROR "${CPACK_KIC_DEBIAN_DIR}/changelog has no entry for version"
    " ${CPACK_DEBIAN_PACKAGE_VERSION} at its top: ${latest_entry}")
endif()

# The copyright file, in Debian's machine-readable form, from LICENSE: its first line
# "Copyright <years> <holder>", an empty line, then the licence text.
file(READ ${CPACK_KIC_LICENSE_FILE} license)
if(NOT license MATCHES "^Copyright ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "${CPACK_KIC_LICENSE_FILE} does not start with a line"
    " \"Copyright <years> <holder>\" and an empty line before the licence text")
endif()
set(KIC_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line of the text indented by one space, an empty line as " .".
string(REGEX REPLACE "\n\n" "\n.\n" KIC_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n\n" "\n.\n" KIC_LICENSE_TEXT "${KIC_LICENSE_TEXT}")
string(REPLACE "\n" "\n " KIC_LICENSE_TEXT " ${KIC_LICENSE_TEXT}")
file(READ ${CPACK_KIC_DEBIAN_DIR}/copyright.in copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
set(copyright_file ${CPACK_TEMPORARY_DIRECTORY}/copyright)
file(WRITE ${copyright_file} "${copyright}")

# Every package carries the copyright file and the changelog in /usr/share/doc/<package>.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(doc_dir
    ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  file(MAKE_DIRECTORY ${doc_dir})
  file(COPY ${copyright_file} DESTINATION ${doc_dir}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND gzip -9 --no-name --stdout ${CPACK_KIC_DEBIAN_DIR}/changelog
    OUTPUT_FILE ${doc_dir}/changelog.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip of the changelog failed: ${result}")
  endif()
  file(CHMOD ${doc_dir}/changelog.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# dpkg-shlibdeps finds a library of a package being built, and the package's shlibs file,
# in debian/<package>/ of the directory it runs in. For the tool that is a link to the
# library's staging tree and to the shlibs file that CPack writes when it makes the
# library package, which comes first: CPack makes the packages in the order of the
# components' names. CPack removes debian/ once dpkg-shlibdeps has run.
list(FIND CPACK_COMPONENTS_ALL tool tool_index)
if(NOT tool_index EQUAL -1)
  set(runtime_tree ${CPACK_TEMPORARY_DIRECTORY}/runtime)
  set(build_tree ${CPACK_TEMPORARY_DIRECTORY}/tool/debian/${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME})
  file(MAKE_DIRECTORY ${build_tree}/DEBIAN)
  file(CREATE_LINK ${runtime_tree}/usr ${build_tree}/usr SYMBOLIC)
  file(CREATE_LINK ${runtime_tree}/shlibs ${build_tree}/DEBIAN/shlibs SYMBOLIC)
endif()
