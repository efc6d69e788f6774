# Runs cli_terminal_host on a terminal of COLUMNS columns made by `script` (under Wine, the
# program's console) and prints its log. Arguments: -DSCRIPT=... -DHOST=... -DCOLUMNS=...
# -DLOG=... [-DEMULATOR=...] (Wine, for the Windows program)
cmake_minimum_required(VERSION 3.25)
file(REMOVE "${LOG}")
execute_process(
  COMMAND "${SCRIPT}" -qec "stty cols ${COLUMNS} rows 24 && ${EMULATOR} '${HOST}' ${COLUMNS} '${LOG}'"
          /dev/null
  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
if(EXISTS "${LOG}")
  file(READ "${LOG}" log)
  message("${log}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cli_terminal_host on a terminal of ${COLUMNS} columns: exit status ${status}")
endif()
