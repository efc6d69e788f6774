# Builds a C consumer (consumer.c) and a C++ one that uses the C++ header with nothing but
# the flags pkg-config gives for the installed library (and the threads library for the
# C++ header's message helper), then runs them. Arguments: -DPREFIX=... -DLIBDIR=...
# -DCC=... -DCFLAGS=... -DSOURCE=... -DCXX=... -DCXXFLAGS=... -DCXX_SOURCE=... -DWORK=...
# [-DEMULATOR=...] (runs the consumers of a cross build)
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
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")

# Compiles `source` with `compiler` and the flags after it into WORK/name/consumer, and runs
# that in WORK/name.
function(build_and_run name compiler source)
  set(work "${WORK}/${name}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(
    COMMAND "${compiler}" ${ARGN} -Wall -Wextra -Werror ${cflags} "${source}" ${libs}
            "-Wl,-rpath,${libdir}" -o "${work}/consumer"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "compiling the pkg-config consumer ${name} failed")
  endif()
  execute_process(COMMAND ${EMULATOR} "${work}/consumer" "${work}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the pkg-config consumer ${name} failed: ${result}")
  endif()
endfunction()

separate_arguments(c_flags UNIX_COMMAND "${CFLAGS}")
build_and_run(c "${CC}" "${SOURCE}" -std=c99 ${c_flags})
separate_arguments(cxx_flags UNIX_COMMAND "${CXXFLAGS}")
build_and_run(cpp "${CXX}" "${CXX_SOURCE}" -std=c++17 -pthread ${cxx_flags})
