# The folder that windows_steps.c runs in, made afresh: device/ (a copy of the example
# build), site-packages/ (the platform wheel of the DLL, made in wheels/ and unpacked as
# pip installs it), the DLL in elsewhere/ and the table of the package's calls.
# Arguments: -DDIR=... -DDEVICE=examples/device -DDLL=.../korvix_images_checker.dll
#            -DSOURCE=the source folder -DPYTHON=the build machine's Python (build tools)
file(REMOVE_RECURSE "${DIR}")
file(COPY "${DEVICE}/" DESTINATION "${DIR}/device")
file(COPY "${DLL}" DESTINATION "${DIR}/elsewhere")
file(COPY "${SOURCE}/tests/python/windows_calls.txt" DESTINATION "${DIR}")
execute_process(
  COMMAND "${PYTHON}" "${SOURCE}/tests/python/build_wheels.py" "${SOURCE}" "${DLL}" "${DIR}/wheels"
  OUTPUT_VARIABLE wheel OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(ARCHIVE_EXTRACT INPUT "${wheel}" DESTINATION "${DIR}/site-packages")
