# Makes the bash completion of a tool from its command table: the hidden --commands switch lists
# the commands, and each command's --help gives its actions (the word after the command on a
# usage line) and its options.
#   cmake -DPROGRAM=... -DNAME=... -DOUTPUT=... -P completion.cmake
foreach(var PROGRAM NAME OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "completion.cmake: ${var} is not set")
  endif()
endforeach()
set(ENV{ASAN_OPTIONS} detect_leaks=0)

execute_process(COMMAND ${PROGRAM} --commands OUTPUT_VARIABLE names RESULT_VARIABLE code
                TIMEOUT 60)
if(NOT code EQUAL 0 OR names STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --commands failed (${code})")
endif()
string(REGEX REPLACE "\n$" "" names "${names}")
string(REPLACE "\n" ";" names "${names}")

string(MAKE_C_IDENTIFIER "_${NAME}" function)
set(cases "")
foreach(command ${names})
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE code
                  TIMEOUT 60)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${code})")
  endif()
  string(REGEX MATCHALL "--[A-Za-z][A-Za-z0-9-]*" options "${help}")
  list(APPEND options --help)
  list(REMOVE_DUPLICATES options)
  list(JOIN options " " options)
  string(REGEX MATCHALL "${NAME} ${command} [a-z][a-z0-9-]*" usages "${help}")
  set(actions "")
  foreach(usage ${usages})
    string(REGEX REPLACE ".* " "" action "${usage}")
    list(APPEND actions ${action})
  endforeach()
  list(REMOVE_DUPLICATES actions)
  list(JOIN actions " " actions)
  if(actions STREQUAL "")
    string(APPEND cases "        ${command}) words=\"${options}\" ;;\n")
  else()
    string(APPEND cases "        ${command})\n"
                        "            if ((COMP_CWORD == 2)); then words=\"${actions} --help\"\n"
                        "            else words=\"${options}\"; fi ;;\n")
  endif()
endforeach()
list(JOIN names " " words)

file(WRITE ${OUTPUT} "# bash completion of ${NAME}, made by the build from its command table.
${function}()
{
    local cur=\${COMP_WORDS[COMP_CWORD]} words=
    if ((COMP_CWORD == 1)); then
        words=\"${words} --help\"
    else
        case \${COMP_WORDS[1]} in
${cases}        esac
    fi
    COMPREPLY=(\$(compgen -W \"\$words\" -- \"\$cur\"))
}
complete -o default -F ${function} ${NAME}
")
