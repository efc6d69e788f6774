# CPack pre-build step of the Windows ZIP: runs once the files are installed (and stripped)
# in the staging tree, before the archive is packed.
#
# With KIC_SIGN_PKCS12 (a PKCS#12 file: certificate, chain and key) and KIC_SIGN_PASSWORD
# (its password) in the environment, it signs korvix_images_checker.dll,
# images-checker.exe and images-checker-gui.exe with an Authenticode signature (osslsigncode, SHA-256). Without them
# it does nothing. The password goes to osslsigncode on its standard input, so it is
# neither on a command line nor in a file. The signing time is SOURCE_DATE_EPOCH when set,
# which makes a signature by one certificate the same bytes in every build of a commit.
if("$ENV{KIC_SIGN_PKCS12}" STREQUAL "")
  return()
endif()
if(NOT DEFINED ENV{KIC_SIGN_PASSWORD})
  message(FATAL_ERROR "KIC_SIGN_PKCS12 is set, KIC_SIGN_PASSWORD is not")
endif()
find_program(KIC_OSSLSIGNCODE osslsigncode)
find_program(KIC_SH sh)
if(NOT KIC_OSSLSIGNCODE OR NOT KIC_SH)
  message(FATAL_ERROR "signing needs osslsigncode (Debian package osslsigncode) and sh")
endif()

set(signing_time)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(signing_time -time $ENV{SOURCE_DATE_EPOCH})
endif()
foreach(name IN ITEMS korvix_images_checker.dll images-checker.exe images-checker-gui.exe)
  file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*/${name}")
  if(NOT files)
    if(NOT name STREQUAL "korvix_images_checker.dll")
      continue()  # a build without the tool
    endif()
    message(FATAL_ERROR "nothing to sign: no ${name} under ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  foreach(file IN LISTS files)
    execute_process(
      COMMAND ${KIC_SH} -c "printf '%s' \"$KIC_SIGN_PASSWORD\" | \"$0\" \"$@\""
              ${KIC_OSSLSIGNCODE} sign -pkcs12 $ENV{KIC_SIGN_PKCS12} -readpass -
              -h sha256 -n "${CPACK_PACKAGE_NAME}" ${signing_time}
              -in ${file} -out ${file}.signed
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      file(REMOVE ${file}.signed)
      message(FATAL_ERROR "signing ${file} failed: ${output}")
    endif()
    file(RENAME ${file}.signed ${file})
    message(STATUS "signed ${file}")
  endforeach()
endforeach()
