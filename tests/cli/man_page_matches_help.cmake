# Checks the manual page against --help in both directions: the options of its OPTIONS
# section, the codes of its EXIT STATUS section and the commands are exactly those that
# --help shows. Arguments: -DTOOL=path/to/images-checker -DPAGE=path/to/images-checker.1
execute_process(COMMAND ${EMULATOR} "${TOOL}" --help RESULT_VARIABLE result OUTPUT_VARIABLE help)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "images-checker --help failed: ${result}")
endif()
file(READ "${PAGE}" page)
string(REPLACE "\\-" "-" page "${page}")

# The part of `text` after the marker `begin` up to the next `end` (or the text's end).
function(text_between text begin end what out)
  string(FIND "${text}" "${begin}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${what}")
  endif()
  string(LENGTH "${begin}" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "${end}" stop)
  string(SUBSTRING "${rest}" 0 ${stop} part)
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

# The lines of --help between the line `title` and the next blank line.
function(help_block title out)
  text_between("${help}" "\n${title}\n" "\n\n" "--help has no '${title}' block" block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# The text of the page's section `name`, up to the next .SH.
function(page_section name out)
  text_between("${page}" "\n.SH ${name}\n" "\n.SH " "the manual page has no section ${name}"
    section)
  set(${out} "${section}" PARENT_SCOPE)
endfunction()

# Every distinct match of `regex` (its first group) in `text`, sorted.
function(all_matches regex text out)
  string(REGEX MATCHALL "${regex}" found "${text}")
  set(items)
  foreach(match IN LISTS found)
    string(REGEX REPLACE "${regex}" "\\1" item "${match}")
    list(APPEND items "${item}")
  endforeach()
  list(REMOVE_DUPLICATES items)
  list(SORT items)
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(expect_same what from_help from_page)
  if(NOT from_help)
    message(FATAL_ERROR "found no ${what} in --help")
  endif()
  if(NOT from_help STREQUAL from_page)
    message(FATAL_ERROR "${what}: --help has '${from_help}', the manual page '${from_page}'")
  endif()
endfunction()

set(option_regex "[ [,]+(--?[A-Za-z][a-z-]*)")

help_block("Options:" help_options)
page_section("OPTIONS" page_options)
all_matches("${option_regex}" "${help_options}" help_list)
all_matches("${option_regex}" "${page_options}" page_list)
expect_same("options" "${help_list}" "${page_list}")

help_block("Exit codes:" help_codes)
page_section("EXIT STATUS" page_codes)
all_matches("\n  ([0-9]+) " "\n${help_codes}" help_list)
all_matches("\n\\.B ([0-9]+)\n" "\n${page_codes}" page_list)
expect_same("exit codes" "${help_list}" "${page_list}")

help_block("Commands:" help_commands)
page_section("DESCRIPTION" page_description)
all_matches("\n  ([a-z]+) [A-Z]+" "\n${help_commands}" help_list)
all_matches("\n\\.BI ([a-z]+) " "\n${page_description}" page_list)
expect_same("commands" "${help_list}" "${page_list}")
