# One warnings policy for every target the project compiles: the library and its
# components, the tool, tests, examples, benchmarks and fuzzers. Targets of other projects
# built here (GoogleTest's sources for a Windows target) keep their own flags.
# KIC_WARNINGS_AS_ERRORS turns every warning into an error; the CI presets switch it on.
option(KIC_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

if(MSVC)
  set(KIC_WARNING_OPTIONS /W4)
else()
  set(KIC_WARNING_OPTIONS -Wall -Wextra -Wpedantic)
endif()

# Applies the policy to the targets of DIRECTORY and of its subdirectories inside the
# project's source tree. Called once, at the end of the top-level CMakeLists.txt.
function(kic_apply_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:C,CXX>:${KIC_WARNING_OPTIONS}>")
      set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ${KIC_WARNINGS_AS_ERRORS})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE inside)
    if(inside)
      kic_apply_warnings(${subdirectory})
    endif()
  endforeach()
endfunction()
