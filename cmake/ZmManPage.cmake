# Writes zm-host's manual page from its own help: the main --help, then each subcommand's.
# Run as a script at build time:
#   cmake -DZM_HOST=<zm-host> -DOUTPUT=<zm-host.1.gz> -DVERSION=<version> -DDATE=<YYYY-MM-DD> -P ZmManPage.cmake
cmake_minimum_required(VERSION 3.25)

function(zm_help out)
  execute_process(COMMAND ${ZM_HOST} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result
    ENCODING UTF-8)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ZM_HOST} ${ARGN} --help failed: ${result}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# roff of help text: unindented lines ending in ':' become headings (at the given macro), the
# rest is kept as it is laid out. The closing "Environment and files" part, which every
# subcommand repeats, is left to the main page.
function(zm_roff out heading text keep_trailer)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(roff "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Environment and files:" AND NOT keep_trailer)
      break()
    endif()
    if(line MATCHES "^[A-Z][^ ].*:$")
      string(REGEX REPLACE ":$" "" title "${line}")
      string(APPEND roff ".fi\n${heading} \"${title}\"\n.nf\n")
    else()
      string(REPLACE "-" "\\-" line "${line}")
      string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
      string(APPEND roff "${line}\n")
    endif()
  endforeach()
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

zm_help(main)
string(FIND "${main}" "\n" first_newline)
string(SUBSTRING "${main}" 0 ${first_newline} summary)
math(EXPR rest_start "${first_newline} + 1")
string(SUBSTRING "${main}" ${rest_start} -1 main_rest)
# The subcommands are the indented first words of the main help's "Subcommands:" section.
string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" listing "${main}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" subcommands "${listing}")

string(SUBSTRING "${summary}" 0 1 first)
string(TOLOWER "${first}" first)
string(SUBSTRING "${summary}" 1 -1 name_line)
string(REGEX REPLACE "\\.$" "" name_line "${first}${name_line}")
zm_roff(main_roff ".SH" "${main_rest}" ON)
set(page ".TH ZM-HOST 1 \"${DATE}\" \"zm-host ${VERSION}\" \"User Commands\"
.SH NAME
zm-host \\- ${name_line}
.SH DESCRIPTION
${summary}
.nf
${main_roff}.fi
.SH SUBCOMMANDS
")
foreach(subcommand IN LISTS subcommands)
  string(STRIP "${subcommand}" subcommand)
  zm_help(help ${subcommand})
  zm_roff(sub_roff ".SS" "${help}" OFF)
  string(APPEND page ".SS \"zm-host ${subcommand}\"\n.nf\n${sub_roff}.fi\n")
endforeach()

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" COMMAND_ERROR_IS_FATAL ANY)
