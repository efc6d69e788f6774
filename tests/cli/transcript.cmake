# The transcript that docs/cli.md shows: label a fresh copy of the example build, change an
# image, verify it with and without --quiet, each command's standard output and error in
# the order written (standard error is a pipe: lines per image). The times vary: every time is
# written as 0.00 s, the figure of a run under 10 ms, which prints no throughput, so the
# throughput figures go too. Arguments: -DTOOL=... -DDEVICE=... -DWORK=... -DEXPECTED=...
# [-DEMULATOR=...] (runs the tool of a cross build)
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(COPY "${DEVICE}/" DESTINATION "${WORK}/device")

set(transcript "")
# Runs the tool with the arguments after `shown` (the command as the transcript shows it)
# and appends the command, its output and, when `status` is set, its exit code.
function(run_tool shown show_status)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN} WORKING_DIRECTORY "${WORK}"
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  string(APPEND transcript "$ ${shown}\n${output}")
  if(show_status)
    string(APPEND transcript "$ echo $?\n${status}\n")
  endif()
  set(transcript "${transcript}" PARENT_SCOPE)
endfunction()

run_tool("images-checker label device/scatter.xml" FALSE label device/scatter.xml)
file(APPEND "${WORK}/device/boot.img" "changed")
string(APPEND transcript "$ printf changed >> device/boot.img\n")
run_tool("images-checker verify device/scatter.xml" TRUE verify device/scatter.xml)
run_tool("images-checker --quiet verify device/scatter.xml" TRUE --quiet verify device/scatter.xml)

string(REGEX REPLACE "[0-9]+\\.[0-9][0-9] s" "0.00 s" transcript "${transcript}")
string(REGEX REPLACE "  [0-9.]+ [KMG]?i?B/s" "" transcript "${transcript}")
string(REGEX REPLACE " \\([0-9.]+ [KMG]?i?B/s\\)" "" transcript "${transcript}")
file(READ "${EXPECTED}" expected)
if(NOT transcript STREQUAL expected)
  file(WRITE "${WORK}/transcript.txt" "${transcript}")
  message(FATAL_ERROR "the transcript differs from ${EXPECTED}:\n${transcript}"
                      "(kept as ${WORK}/transcript.txt)")
endif()
