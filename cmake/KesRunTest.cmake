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

# The leak checker's thread-stopping tracer sometimes faults on its own at exit, after a
# run that passed (an intermittent fault of the sanitizer runtime, not of the program): such
# a run is made once more, and the second run decides.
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
  if(attempt EQUAL 1 AND faults STREQUAL "exit status: ${status}" AND
     output MATCHES "Tracer caught signal [0-9]+" AND
     output MATCHES "LeakSanitizer has encountered a fatal error")
    message(NOTICE "test runner: the leak checker itself crashed after a passing run; once more")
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
