# Writes zm-host's bash completion from its own help, so that it follows the subcommand table:
# the subcommands from the main help's "Subcommands:" section, each one's options from its help,
# and the values an option or argument lists there ({HAILO8,HAILO8L,...}). Other arguments
# complete as file names. Run as a script at build time:
#   cmake -DZM_HOST=<zm-host> -DOUTPUT=<file> -P ZmBashCompletion.cmake
cmake_minimum_required(VERSION 3.25)

function(zm_help out)
  execute_process(COMMAND ${ZM_HOST} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ZM_HOST} ${ARGN} --help failed: ${result}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The options of a help text ("  -o,--output TEXT" gives -o and --output) and, as
# "NAME=values", the listed values of an option or positional argument.
function(zm_options out_options out_values text)
  set(options "")
  set(values "")
  string(REGEX MATCHALL "\n  [-A-Za-z][^\n]*" lines "${text}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX MATCH "^[^ ]+" names "${line}")
    string(REGEX MATCH ":\\{([^}]*)\\}" listed "${line}")
    string(REPLACE "," " " listed_words "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" names "${names}")
    foreach(name IN LISTS names)
      # A flag with a default ("--trace{full}") takes its value only after '=' in one word.
      set(separator "=")
      if(name MATCHES "\\{")
        set(separator "==")
      endif()
      string(REGEX REPLACE "\\{.*" "" name "${name}")
      if(name MATCHES "^-")
        list(APPEND options "${name}")
      endif()
      if(listed)
        list(APPEND values "${name}${separator}${listed_words}")
      endif()
    endforeach()
  endforeach()
  set(${out_options} "${options}" PARENT_SCOPE)
  set(${out_values} "${values}" PARENT_SCOPE)
endfunction()

zm_help(main)
string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" listing "${main}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" subcommands "${listing}")
list(TRANSFORM subcommands STRIP)
zm_options(main_options main_values "${main}")
list(JOIN subcommands " " subcommand_words)
list(JOIN main_options " " main_option_words)

set(cases "")
foreach(subcommand IN LISTS subcommands)
  zm_help(help ${subcommand})
  zm_options(options values "${help}")
  list(APPEND options ${main_options})
  list(REMOVE_DUPLICATES options)
  list(JOIN options " " option_words)
  set(value_cases "")
  foreach(entry IN LISTS values)
    string(REGEX MATCH "^([^=]*)(==?)(.*)$" _ "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(separator "${CMAKE_MATCH_2}")
    set(listed "${CMAKE_MATCH_3}")
    if(name MATCHES "^-")
      # An option's value follows it, or comes after '=' in one word (--trace=full).
      if(separator STREQUAL "=")
        string(APPEND value_cases "            if [[ $prev == ${name} ]]; then words=\"${listed}\"; fi\n")
      endif()
      # bash splits a word at '=', so "--trace=ba" comes as --trace, =, ba.
      string(APPEND value_cases "            if [[ $prev == = && \${COMP_WORDS[COMP_CWORD-2]} == ${name} ]]; then words=\"${listed}\"; fi\n")
      string(APPEND value_cases "            if [[ $cur == ${name}=* ]]; then COMPREPLY=($(compgen -P \"${name}=\" -W \"${listed}\" -- \"\${cur#*=}\")); return; fi\n")
    else()
      string(APPEND value_cases "            positional=\"${listed}\"\n")
    endif()
  endforeach()
  string(APPEND cases "        ${subcommand})
            options=\"${option_words}\"
${value_cases}            ;;
")
endforeach()

file(WRITE "${OUTPUT}" "# bash completion for zm-host, written from its help at build time.
_zm_host() {
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]}
    local subcommand='' i options='${main_option_words}' words='' positional=''
    for ((i = 1; i < COMP_CWORD; i++)); do
        case \${COMP_WORDS[i]} in
            --plugin) ((i++)) ;;
            -*) ;;
            *) subcommand=\${COMP_WORDS[i]}; break ;;
        esac
    done
    if [[ -z $subcommand ]]; then
        if [[ $prev == --plugin ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi
        if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")); return; fi
        COMPREPLY=($(compgen -W '${subcommand_words}' -- \"$cur\"))
        return
    fi
    case $subcommand in
${cases}    esac
    if [[ -n $words ]]; then
        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))
    elif [[ $prev == --plugin || $prev == -o || $prev == --output || $prev == --input ]]; then
        COMPREPLY=($(compgen -f -- \"$cur\"))
    else
        COMPREPLY=($(compgen -W \"$positional\" -- \"$cur\") $(compgen -f -- \"$cur\"))
    fi
}
complete -o filenames -F _zm_host zm-host
")
