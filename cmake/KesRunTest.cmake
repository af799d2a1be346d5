# Script mode (cmake -P): runs one test command and decides pass or fail, so that no
# single signal can be missed. CTest ignores the exit status as soon as a pass pattern is
# set, and a program crashing under Wine may still exit 0; sanitizers report leaks after
# the program's last line. So a test passes only when all of these hold:
#   - the exit status is 0;
#   - a line of the output matches PASS (default: the "N passed, 0 failed" summary;
#     an empty PASS asks for no line);
#   - no "N passed, M failed" line has M above 0;
#   - no sanitizer report appears anywhere in the output.
#   cmake [-DPASS=<regex>] [-DTIMEOUT=<s>] -P KesRunTest.cmake -- <program> [args...]
# The output is passed through as it comes, standard error included. Arguments travel as
# a CMake list: none may be empty or hold a ";".

set(command)
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "test runner: no command after --")
endif()
if(NOT DEFINED PASS)
  set(PASS "[0-9]+ passed, 0 failed")
endif()
set(timeout_args)
if(TIMEOUT)
  set(timeout_args TIMEOUT ${TIMEOUT})
endif()

# The leak checker's thread-stopping tracer can fault on its own at exit after a run that
# passed: GCC 12's sanitizer runtime may take the dynamic TLS block of a loaded library,
# touched by a thread still alive at exit, for an old glibc's block with a header when it
# starts 16 bytes into a page, and its tracer then scans the range read from that
# "header". Our worker ends before exit (runtime/worker.cpp); other threads (the GL
# driver's, a test's) may still do it. Only that exact ending is made once more: exit
# status and nothing else at fault, and the output ending in the tracer's SIGSEGV line,
# the fatal-error line and the runtime's hints. The second run decides, and says so.
set(tracer_crash "\nTracer caught signal 11: addr=0x[0-9a-f]+ pc=0x[0-9a-f]+ sp=0x[0-9a-f]+\n==[0-9]+==LeakSanitizer has encountered a fatal error\\.\n(==[0-9]+==HINT: [^\n]*\n)*$")
set(retried FALSE)
foreach(attempt 1 2)
  execute_process(COMMAND ${command}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output ERROR_VARIABLE output
    ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE
    ${timeout_args})

  set(faults)
  if(NOT status STREQUAL "0")
    list(APPEND faults "exit status: ${status}")
  endif()
  # Windows programs end their lines with CR LF.
  string(REPLACE "\r" "" output "${output}")
  if(NOT PASS STREQUAL "" AND NOT "\n${output}\n" MATCHES "\n${PASS}\n")
    list(APPEND faults "no line matching '${PASS}'")
  endif()
  if("\n${output}" MATCHES "\n[0-9]+ passed, [1-9][0-9]* failed")
    list(APPEND faults "failures reported")
  endif()
  # ASan, LSan, UBSan, TSan and MSan reports, whatever exit status they were given.
  if(output MATCHES "(ERROR|WARNING): [A-Za-z]*Sanitizer|: runtime error: ")
    list(APPEND faults "sanitizer report: ${CMAKE_MATCH_0}")
  endif()
  if(attempt EQUAL 1 AND faults STREQUAL "exit status: ${status}" AND "\n${output}" MATCHES "${tracer_crash}")
    message(NOTICE "test runner: the leak checker itself crashed after a passing run; once more")
    set(retried TRUE)
  else()
    break()
  endif()
endforeach()

if(faults)
  # One plain line first: error messages get wrapped, and tests of the runner read it.
  list(JOIN faults "; " text)
  message(NOTICE "test runner: FAILED (${text})")
  message(FATAL_ERROR "test runner: failed")
endif()
if(retried)
  message(NOTICE "test runner: passed on the second run; the first ended in the leak checker's own crash at exit")
endif()
