# CPack post-build step of the ZIP: the archive in a form that depends on its files alone.
# CPack takes the members' times from SOURCE_DATE_EPOCH when set, but lists them in the
# order the file system returns them and records the packer's user and group IDs.
# strip-nondeterminism (Debian package strip-nondeterminism) sorts the members, sets user
# and group to 0, the permissions to 644 or 755 and every time to SOURCE_DATE_EPOCH.
find_program(KIC_STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT KIC_STRIP_NONDETERMINISM)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is set, but there is no strip-nondeterminism"
      " to make the ZIP reproducible")
  endif()
  return()
endif()
set(timestamp)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(timestamp --timestamp $ENV{SOURCE_DATE_EPOCH})
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # ZIP times are local times: UTC gives the same bytes in every time zone.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                          ${KIC_STRIP_NONDETERMINISM} --type zip ${timestamp} ${package}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip-nondeterminism ${package} failed: ${result}")
  endif()
endforeach()
