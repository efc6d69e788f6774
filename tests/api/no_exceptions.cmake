# The C++ header compiled without exceptions stops the build with its own #error, which says
# what to use instead.
# -DCXX=compiler -DINCLUDE_DIR=the project's include/ -DWORK=a scratch folder
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/no_exceptions.cpp "#include <korvix_images_checker.hpp>\n")
execute_process(
  COMMAND ${CXX} -std=c++17 -fno-exceptions -fsyntax-only -I${INCLUDE_DIR}
          ${WORK}/no_exceptions.cpp
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the header compiled with -fno-exceptions")
endif()
string(FIND "${output}" "korvix_images_checker.hpp needs C++ exceptions" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no #error of the header's own:\n${output}")
endif()
string(REGEX MATCHALL "error:" errors "${output}")
list(LENGTH errors error_count)
if(NOT error_count EQUAL 1)
  message(FATAL_ERROR "more errors than the header's own:\n${output}")
endif()
