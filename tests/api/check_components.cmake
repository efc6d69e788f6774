# Installs the build once in full and once component by component into one prefix, and
# checks that both prefixes hold the same files with the same contents: a file that no
# component installs is missing from the second. Each component also goes into a prefix of
# its own, to show that none is empty and that no file belongs to two of them.
# Arguments: -DBUILD_DIR=... -DWORK=... -DCOMPONENTS=runtime;development;tool
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")

function(install_into prefix)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install ${ARGN} failed: ${result}")
  endif()
endfunction()

# The files under `prefix`, relative to it, sorted; symbolic links are listed, not followed.
function(files_under prefix out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# What a file is: a link's target text, or a regular file's SHA-256.
function(identity path out)
  if(IS_SYMLINK "${path}")
    file(READ_SYMLINK "${path}" target)
    set(${out} "link to ${target}" PARENT_SCOPE)
  else()
    file(SHA256 "${path}" sum)
    set(${out} "${sum}" PARENT_SCOPE)
  endif()
endfunction()

install_into("${WORK}/full")
foreach(component IN LISTS COMPONENTS)
  install_into("${WORK}/components" --component ${component})
  install_into("${WORK}/${component}" --component ${component})
endforeach()

files_under("${WORK}/full" full_files)
files_under("${WORK}/components" component_files)
if(NOT full_files STREQUAL component_files)
  set(missing ${full_files})
  list(REMOVE_ITEM missing ${component_files})
  set(extra ${component_files})
  list(REMOVE_ITEM extra ${full_files})
  message(FATAL_ERROR "components ${COMPONENTS} install other files than a full install:\n"
                      "  in no component: ${missing}\n  only in components: ${extra}")
endif()
foreach(file IN LISTS full_files)
  identity("${WORK}/full/${file}" full_identity)
  identity("${WORK}/components/${file}" component_identity)
  if(NOT full_identity STREQUAL component_identity)
    message(FATAL_ERROR "${file}: ${full_identity} in a full install, "
                        "${component_identity} from the components")
  endif()
endforeach()

set(seen "")
foreach(component IN LISTS COMPONENTS)
  files_under("${WORK}/${component}" files)
  if(NOT files)
    message(FATAL_ERROR "component ${component} installs nothing")
  endif()
  foreach(file IN LISTS files)
    if(file IN_LIST seen)
      message(FATAL_ERROR "${file} is installed by two components")
    endif()
  endforeach()
  list(APPEND seen ${files})
  message(STATUS "${component}: ${files}")
endforeach()
