# Script mode (cmake -P): runs one test command and decides pass or fail, so that no
# single signal can be missed. CTest ignores the exit status as soon as a pass pattern is
# set, and a program crashing under Wine may still exit 0; sanitizers report leaks after
# the program's last line. So a test passes only when all of these hold:
#   - the exit status is 0;
#   - a line of the output matches PASS (default: the "N passed, 0 failed" summary;
#     an empty PASS asks for no line);
#   - no "N passed, M failed" line has M above 0;
#   - no sanitizer report appears anywhere in the output, but for data races whose two
#     accesses are both made inside the GL driver (see below).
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

# The software GL driver (Mesa llvmpipe) and its threads share memory through atomics and
# fences inside its own uninstrumented libraries, which the thread sanitizer cannot see,
# so it reports races between two of the driver's own accesses. Its suppressions would
# drop a report when any frame of either stack matches, which also hides a race between
# our worker writing a buffer and the driver reading it in an upload. So the sanitizer
# reports every race and goes on, and this runner lets a data race through only when
# each of its two accesses is made in one of these libraries (the innermost frame outside
# the sanitizer's own interceptors). Ignoring the driver's interceptor calls instead
# (called_from_lib) would also hide its reads of our buffers. A run whose only reports
# were let through ends with the sanitizer's exit status, taken as 0. Options the caller
# sets come after these and win.
set(driver_modules "swrast_dri\\.so|libgallium|libLLVM")
set(tsan_exit_status 66)
set(ENV{TSAN_OPTIONS} "halt_on_error=0 exitcode=${tsan_exit_status} suppressions=${CMAKE_CURRENT_LIST_DIR}/../tests/support/tsan.supp $ENV{TSAN_OPTIONS}")

# The output with every data race between two accesses inside the driver taken out;
# `dropped` counts them.
function(drop_driver_races text out dropped)
  set(kept "")
  set(count 0)
  # One report: from its warning line to its summary line.
  set(head "WARNING: ThreadSanitizer: data race")
  string(FIND "${text}" "${head}" start)
  while(start GREATER -1)
    string(SUBSTRING "${text}" 0 ${start} before)
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "SUMMARY: ThreadSanitizer" stop)
    if(stop EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${stop} report)
    string(SUBSTRING "${rest}" ${stop} -1 text)
    # Access stacks: a line naming the access, then frames up to a blank line.
    string(REPLACE ";" "," report_lines "${report}")
    string(REPLACE "\n" ";" report_lines "${report_lines}")
    set(accesses 0)
    set(inside 0)
    set(in_stack FALSE)
    foreach(line IN LISTS report_lines)
      if(line MATCHES "^  [A-Za-z ]*([Rr]ead|[Ww]rite) of size [0-9]+ at ")
        math(EXPR accesses "${accesses} + 1")
        set(in_stack TRUE)
      elseif(in_stack AND line MATCHES "^    #[0-9]+ ")
        # The sanitizer's interceptors (memcpy and the like) stand for their caller.
        if(NOT line MATCHES "\\((libtsan[^+]*)\\+0x[0-9a-f]+\\)$")
          if(line MATCHES "\\([^()]*(${driver_modules})[^()+]*\\+0x[0-9a-f]+\\)$")
            math(EXPR inside "${inside} + 1")
          endif()
          set(in_stack FALSE)
        endif()
      elseif(in_stack)
        set(in_stack FALSE)
      endif()
    endforeach()
    if(accesses EQUAL 2 AND inside EQUAL 2)
      math(EXPR count "${count} + 1")
      # The report's summary line goes with it.
      string(FIND "${text}" "\n" eol)
      if(eol EQUAL -1)
        set(text "")
      else()
        string(SUBSTRING "${text}" ${eol} -1 text)
      endif()
      string(APPEND kept "${before}")
    else()
      string(APPEND kept "${before}${report}")
    endif()
    string(FIND "${text}" "${head}" start)
  endwhile()
  string(APPEND kept "${text}")
  set(${out} "${kept}" PARENT_SCOPE)
  set(${dropped} ${count} PARENT_SCOPE)
endfunction()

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

  # Windows programs end their lines with CR LF.
  string(REPLACE "\r" "" output "${output}")
  # ASan, LSan, UBSan, TSan and MSan reports, whatever exit status they were given.
  drop_driver_races("${output}" judged driver_races)
  set(report "")
  if(judged MATCHES "(ERROR|WARNING): [A-Za-z]*Sanitizer|: runtime error: ")
    set(report "${CMAKE_MATCH_0}")
  endif()
  if(driver_races GREATER 0)
    message(NOTICE "test runner: ${driver_races} data races inside the GL driver let through")
    if(status STREQUAL "${tsan_exit_status}" AND report STREQUAL "")
      set(status 0)
    endif()
  endif()

  set(faults)
  if(NOT status STREQUAL "0")
    list(APPEND faults "exit status: ${status}")
  endif()
  if(NOT PASS STREQUAL "" AND NOT "\n${output}\n" MATCHES "\n${PASS}\n")
    list(APPEND faults "no line matching '${PASS}'")
  endif()
  if("\n${output}" MATCHES "\n[0-9]+ passed, [1-9][0-9]* failed")
    list(APPEND faults "failures reported")
  endif()
  if(NOT report STREQUAL "")
    list(APPEND faults "sanitizer report: ${report}")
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
