# Makes a program's manual page from its --help with help2man, gzipped as Debian wants it.
# Every program run here has a deadline: a program that opened its windows instead of answering
# --help fails the build rather than hanging it.
# With COMMANDS set, the program's hidden --commands switch lists its commands, and each
# command's own --help becomes a section of the page, so the page never repeats the table by hand.
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=...
#         -DOUTPUT=.../NAME.1.gz [-DCOMMANDS=ON] [-DSYNOPSIS=roff] -P manpage.cmake
foreach(var HELP2MAN GZIP PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(work ${OUTPUT} DIRECTORY)
set(page ${work}/${NAME}.1)
set(include_file ${work}/${NAME}.h2m)
# help2man takes this as the page's date; a fixed one keeps the page the same from build to build.
set(ENV{SOURCE_DATE_EPOCH} 1796083200)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
# A program with windows answers --help without a screen.
set(ENV{QT_QPA_PLATFORM} offscreen)

# roff treats a backslash and a line that begins with a dot or quote as its own.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  set(text "\n${text}")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(CONCAT extra "[ENVIRONMENT]\n.TP\n.B ORBX_HOST\nThe host root, the folder that holds the simulated Windows "
          "machine; unset, \\fI$XDG_DATA_HOME/orbx420/host\\fR (\\fI~/.local/share/orbx420/host\\fR).\n")
# A program whose --help has no "Usage:" line gets its synopsis from the build.
if(DEFINED SYNOPSIS AND NOT SYNOPSIS STREQUAL "")
  string(APPEND extra "[SYNOPSIS]\n${SYNOPSIS}\n")
endif()
if(COMMANDS)
  execute_process(COMMAND ${PROGRAM} --commands OUTPUT_VARIABLE names RESULT_VARIABLE code
                TIMEOUT 60)
  if(NOT code EQUAL 0 OR names STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --commands failed (${code})")
  endif()
  string(REGEX REPLACE "\n$" "" names "${names}")
  string(REPLACE "\n" ";" names "${names}")
  string(APPEND extra "[COMMANDS]\n")
  foreach(command ${names})
    execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE code
                  TIMEOUT 60)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${code})")
    endif()
    roff_text("${help}" help)
    string(APPEND extra ".SS ${command}\n.nf\n${help}.fi\n")
  endforeach()
endif()
file(WRITE ${include_file} "${extra}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --version-string=${VERSION}
          --name=${SUMMARY} --include=${include_file} --output=${page} ${PROGRAM}
  RESULT_VARIABLE code ERROR_VARIABLE error TIMEOUT 60)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM} failed: ${error}")
endif()
# help2man names the program by the path it ran; the page names it as the user types it.
file(READ ${page} text)
get_filename_component(program_dir ${PROGRAM} DIRECTORY)
string(REPLACE "${program_dir}/" "" text "${text}")
file(WRITE ${page} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed")
endif()
