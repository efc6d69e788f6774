# The ABI of the Linux library as libabigail describes it from the library's debug
# information: the exported functions, their parameters and the types they reach (the
# callback record, its function pointer types), in a form that depends neither on the build
# folder nor on source lines.
#   cmake -DMODE=record -DABIDW=... -DLIBRARY=... -DRECORD=... -P abi.cmake
#       writes the description of LIBRARY to RECORD
#   cmake -DMODE=check -DABIDW=... -DABIDIFF=... -DLIBRARY=... -DRECORD=... -DOUTPUT=... -P abi.cmake
#       fails when LIBRARY's ABI differs from RECORD in anything but added functions
foreach(variable MODE ABIDW LIBRARY RECORD)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(abidw_options --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed
                  --exported-interfaces-only --drop-undefined-syms --type-id-style hash)

function(describe library output)
  execute_process(COMMAND ${ABIDW} ${abidw_options} --out-file ${output} ${library}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "abidw failed on ${library} (${status})")
  endif()
  file(READ ${output} description)
  if(NOT description MATCHES "<function-decl name='korvix_images_checker_label'")
    message(FATAL_ERROR "${library} has no debug information for its exports: build it with -g")
  endif()
endfunction()

if(MODE STREQUAL record)
  describe(${LIBRARY} ${RECORD})
elseif(MODE STREQUAL check)
  describe(${LIBRARY} ${OUTPUT})
  # Added functions break no host; any other difference (a function gone, a parameter, a
  # type, a field's offset, the SONAME) does.
  execute_process(COMMAND ${ABIDIFF} --no-added-syms ${RECORD} ${OUTPUT}
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The ABI differs from the recorded one (abidiff status ${status}):\n${report}")
  endif()
  message(STATUS "The ABI is the recorded one")
else()
  message(FATAL_ERROR "MODE is record or check, not ${MODE}")
endif()
