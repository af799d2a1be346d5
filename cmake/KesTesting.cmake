# Test helpers. Every test executable prints a closing "N passed, N failed" line. Every
# test runs through cmake/KesRunTest.cmake, which also fails it on a non-zero exit and on
# a sanitizer report: a crash that still exits 0 (seen under Wine) or a leak reported
# after the summary line never counts as a pass.
set(KES_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources (Debian googletest)")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${KES_GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
endif()

# Paths baked into tests: Wine sees the Linux tree through drive Z:.
if(MINGW)
  set(KES_TEST_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}")
else()
  set(KES_TEST_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
endif()

add_library(kes_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(kes_test_main PUBLIC gtest gmock kes_options)
target_compile_definitions(kes_test_main PUBLIC KES_SOURCE_DIR="${KES_TEST_SOURCE_DIR}")
target_include_directories(kes_test_main PUBLIC ${CMAKE_SOURCE_DIR})

# Allocation counting for tests and benchmarks that show a steady frame allocates nothing.
add_library(kes_test_alloc STATIC ${CMAKE_SOURCE_DIR}/tests/support/alloc_counter.cpp)
target_include_directories(kes_test_alloc PUBLIC ${CMAKE_SOURCE_DIR})
# Its operator new is malloc-based; GCC cannot pair that with the matching delete.
target_compile_options(kes_test_alloc PRIVATE -Wno-mismatched-new-delete)
# The C allocation functions are counted by wrapping them in every program that links
# the counter (GNU ld, for ELF and for PE alike).
target_link_options(kes_test_alloc INTERFACE
  -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)

# Live heap by owner (plug-in, test host, GL driver) for tests that show memory stays
# flat. It replaces malloc for the whole process, so only where nothing else does: Linux,
# no sanitizer, no fuzzer.
if(NOT WIN32 AND NOT KES_SANITIZE AND NOT KES_FUZZ)
  add_library(kes_test_heap_owners STATIC ${CMAKE_SOURCE_DIR}/tests/support/heap_owners.cpp)
  target_include_directories(kes_test_heap_owners PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kes_test_heap_owners PRIVATE kes_options)
  target_compile_definitions(kes_test_heap_owners INTERFACE KES_HEAP_OWNERS=1)
endif()

# kes_add_test_command(<name> COMMAND <program or target> [args...]
#                      [PASS <regex> | NO_PASS_LINE] [TIMEOUT <s>] [LABELS ...])
#   Registers a command through the runner. A target is run through the cross-compiling
#   emulator (Wine) when there is one. PASS is the line the command must print (default:
#   the test summary line with 0 failed); NO_PASS_LINE leaves the exit status and the
#   sanitizer check alone to decide. The runner stops the command at TIMEOUT; CTest's own
#   limit, a little later, only covers the runner itself.
function(kes_add_test_command name)
  cmake_parse_arguments(C "NO_PASS_LINE" "PASS;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 600)
  endif()
  list(POP_FRONT C_COMMAND program)
  if(TARGET ${program})
    set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
  endif()
  set(options -DTIMEOUT=${C_TIMEOUT})
  if(C_NO_PASS_LINE)
    list(APPEND options -DPASS=)
  elseif(DEFINED C_PASS)
    list(APPEND options "-DPASS=${C_PASS}")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} ${options} -P ${KES_RUN_TEST} -- ${program} ${C_COMMAND})
  math(EXPR limit "${C_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS "${C_LABELS}")
endfunction()
set(KES_RUN_TEST ${CMAKE_CURRENT_LIST_DIR}/KesRunTest.cmake)

# kes_add_test(<name> SOURCES ... [LIBS ...] [THREADS] [GL] [LABELS ...])
#   THREADS: also built and run in the thread-sanitizer tree (hand-overs between threads).
#   GL:      needs an OpenGL context (EGL surfaceless natively, Xvfb + WGL under Wine);
#            links kes_test_gl (tests/support/gl_context.h).
function(kes_add_test name)
  cmake_parse_arguments(T "THREADS;GL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(KES_SANITIZE STREQUAL "thread" AND NOT T_THREADS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kes_test_main ${T_LIBS})
  if(T_GL)
    target_link_libraries(${name} PRIVATE kes_test_gl)
  endif()
  kes_static_runtime(${name})
  set(labels ${T_LABELS})
  if(T_THREADS)
    list(APPEND labels threads)
  endif()
  if(T_GL)
    list(APPEND labels gl)
  endif()
  kes_add_test_command(${name} COMMAND ${name} LABELS ${labels})
endfunction()

# kes_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
#   With KES_FUZZ (clang) a libFuzzer binary; otherwise a replay program that runs the
#   corpus plus a fixed number of seeded mutations of it, registered as a test.
function(kes_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(MINGW OR KES_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE kes_options ${F_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(KES_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
    kes_add_test_command(${name} COMMAND ${name} ${F_RUNS} ${F_CORPUS} LABELS fuzz)
  endif()
endfunction()

# Headless GL for tests marked GL (kes_headless_gl lives in tools/).
add_library(kes_test_gl STATIC ${CMAKE_SOURCE_DIR}/tests/support/gl_context.cpp)
target_link_libraries(kes_test_gl PUBLIC kes_headless_gl kes_options)
target_include_directories(kes_test_gl PUBLIC ${CMAKE_SOURCE_DIR})
