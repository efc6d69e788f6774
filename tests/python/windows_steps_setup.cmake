# The folder that windows_steps.c runs in, made afresh: device/ (a copy of the example
# build) and the DLL in package/ and in elsewhere/.
# Arguments: -DDIR=... -DDEVICE=examples/device -DDLL=.../korvix_images_checker.dll
file(REMOVE_RECURSE "${DIR}")
file(COPY "${DEVICE}/" DESTINATION "${DIR}/device")
file(COPY "${DLL}" DESTINATION "${DIR}/package")
file(COPY "${DLL}" DESTINATION "${DIR}/elsewhere")
