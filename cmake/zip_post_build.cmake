# CPack post-build step of the ZIP: with SOURCE_DATE_EPOCH set (a reproducible build, as
# scripts/release makes), the archive in a form that depends on its files alone. CPack
# takes the members' times from SOURCE_DATE_EPOCH, but lists them in the order the file
# system returns them and records the packer's user and group IDs. strip-nondeterminism
# (Debian package strip-nondeterminism) sorts the members, sets user and group to 0, the
# permissions to 644 or 755 and every time to SOURCE_DATE_EPOCH. Without
# SOURCE_DATE_EPOCH the ZIP stays as CPack made it, with the files' own times.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
find_program(KIC_STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT KIC_STRIP_NONDETERMINISM)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is set, but there is no strip-nondeterminism"
    " (Debian package strip-nondeterminism) to make the ZIP reproducible")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # ZIP times are local times: UTC gives the same bytes in every time zone.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${KIC_STRIP_NONDETERMINISM}
                          --type zip --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip-nondeterminism ${package} failed: ${result}")
  endif()
endforeach()
