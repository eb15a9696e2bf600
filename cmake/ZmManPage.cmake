# Writes zm-host's manual page from its own help: NAME, SYNOPSIS (every subcommand's usage),
# DESCRIPTION (the main help), a section per subcommand (its help), then the main help's
# closing sections: ENVIRONMENT, FILES, EXIT STATUS, EXAMPLES.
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

# roff of help text: unindented lines ending in ':' become headings (at the given macro; upper
# case for sections), the rest is kept as it is laid out. Lines from `stop` on are left out.
function(zm_roff out heading text stop)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(roff "")
  foreach(line IN LISTS lines)
    if(NOT stop STREQUAL "" AND line MATCHES "^${stop}")
      break()
    endif()
    if(line MATCHES "^[A-Z][^ ].*:$")
      string(REGEX REPLACE ":$" "" title "${line}")
      if(heading STREQUAL ".SH")
        string(TOUPPER "${title}" title)
      endif()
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
# The closing sections (environment, files, exit status, examples) come after the subcommands.
string(FIND "${main_rest}" "\nEnvironment:\n" trailer_start)
string(SUBSTRING "${main_rest}" ${trailer_start} -1 trailer)

string(SUBSTRING "${summary}" 0 1 first)
string(TOLOWER "${first}" first)
string(SUBSTRING "${summary}" 1 -1 name_line)
string(REGEX REPLACE "\\.$" "" name_line "${first}${name_line}")
zm_roff(main_roff ".SS" "${main_rest}" "Environment:")
zm_roff(trailer_roff ".SH" "${trailer}" "")

set(synopsis "zm\\-host [OPTIONS] SUBCOMMAND\n")
set(sections "")
foreach(subcommand IN LISTS subcommands)
  string(STRIP "${subcommand}" subcommand)
  zm_help(help ${subcommand})
  string(REGEX MATCH "Usage: ([^\n]*)" usage "${help}")
  string(REPLACE "-" "\\-" usage "${CMAKE_MATCH_1}")
  string(APPEND synopsis "${usage}\n")
  zm_roff(sub_roff ".SS" "${help}" "Environment, files")
  string(TOUPPER "zm-host ${subcommand}" title)
  string(APPEND sections ".SH \"${title}\"\n.nf\n${sub_roff}.fi\n")
endforeach()

set(page ".TH ZM-HOST 1 \"${DATE}\" \"zm-host ${VERSION}\" \"User Commands\"
.SH NAME
zm-host \\- ${name_line}
.SH SYNOPSIS
.nf
${synopsis}.fi
.SH DESCRIPTION
${summary}
.nf
${main_roff}.fi
${sections}.nf
${trailer_roff}.fi
")

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" COMMAND_ERROR_IS_FATAL ANY)
