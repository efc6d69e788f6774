# Runs check_lists.py with the labels that this build registered (ctest --print-labels).
# Arguments: -DPYTHON= -DCTEST= -DBUILD_DIR= -DSOURCE_DIR= -DSCRIPT=
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST} --print-labels --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest --print-labels failed: ${result}")
endif()
# "All Labels:" and then one indented label a line.
string(REGEX MATCHALL "\n  +[^\n]+" lines "${listing}")
set(labels)
foreach(line IN LISTS lines)
  string(STRIP "${line}" label)
  list(APPEND labels ${label})
endforeach()
execute_process(COMMAND ${PYTHON} -B ${SCRIPT} ${SOURCE_DIR} ${labels} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the pages' lists disagree with the tree (above)")
endif()
