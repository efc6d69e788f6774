# Builds consumer.c with nothing but the flags pkg-config gives for the installed
# library, then runs it. Arguments: -DPREFIX=... -DLIBDIR=... -DCC=... -DCFLAGS=...
# -DSOURCE=... -DWORK=...
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${PREFIX}/${LIBDIR}/pkgconfig")

function(pkg_config out)
  execute_process(COMMAND pkg-config ${ARGN} korvix_images_checker
    RESULT_VARIABLE result OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

pkg_config(cflags --cflags)
pkg_config(libs --libs)
pkg_config(libdir --variable=libdir)
if(libs MATCHES "boost")
  message(FATAL_ERROR "pkg-config passes Boost on to consumers: ${libs}")
endif()
file(REAL_PATH "${libdir}" libdir)
file(REAL_PATH "${PREFIX}/${LIBDIR}" expected_libdir)
if(NOT libdir STREQUAL expected_libdir)
  message(FATAL_ERROR "the .pc file points at ${libdir}, not at the prefix it lies in")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(build_flags UNIX_COMMAND "${CFLAGS}")
execute_process(
  COMMAND "${CC}" -std=c99 -Wall -Wextra -Werror ${build_flags} ${cflags} "${SOURCE}" ${libs}
          "-Wl,-rpath,${libdir}" -o "${WORK}/consumer"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "compiling the pkg-config consumer failed")
endif()
execute_process(COMMAND "${WORK}/consumer" "${WORK}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the pkg-config consumer failed: ${result}")
endif()
