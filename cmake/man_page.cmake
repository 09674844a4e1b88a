# Writes the manual page levelscope-host(1) from the host's own help, so that
# the two never disagree: help2man reads `--help` and `--version`, and the
# help of each command goes in a section of its own. Run at build time:
#   cmake -DHOST=... -DHELP2MAN=... -DOUTPUT=levelscope-host.1 -DWORK=dir -P man_page.cmake
foreach(command run validate)
  execute_process(COMMAND ${HOST} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} ${command} --help failed")
  endif()
  # As roff text shown as it is: backslashes escaped, no line starting a
  # request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  set(${command}_help "${help}")
endforeach()

file(WRITE ${WORK}/levelscope-host.h2m "[NAME]
levelscope-host \\- meter audio through a level-meter module, and validate module libraries
[DESCRIPTION]
.B levelscope-host run
meters an audio file, standard input or a built-in test signal through the
Levelscope module (or any module library of its format) and prints what each
meter read, in dBFS; it can write every sample as CSV, the meter outputs as
WAV, a plot as PNG and the summary as JSON.
.PP
.B levelscope-host validate
checks a module library as a strict host would and says which checks pass.
[COMMAND: RUN]
.nf
${run_help}
.fi
[COMMAND: VALIDATE]
.nf
${validate_help}
.fi
[FILES]
The module shipped with the host is looked for beside it, then in
.IR ../lib/levelscope/ .
[SEE ALSO]
The user guide in /usr/share/doc/levelscope.
")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --source=Levelscope --manual="User Commands"
          --include=${WORK}/levelscope-host.h2m --output=${WORK}/levelscope-host.1 ${HOST}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${HOST}")
endif()
# Compressed as Debian wants, with no name or time inside, so that two
# builds give the same bytes.
execute_process(COMMAND gzip -9n -c ${WORK}/levelscope-host.1 OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
