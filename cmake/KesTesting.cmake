# Test helpers. Every test executable prints a closing "N passed, N failed" line and
# CTest checks for it, so a crash that still exits 0 (seen under Wine) fails the test.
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
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_THREADS)
    list(APPEND labels threads)
  endif()
  if(T_GL)
    list(APPEND labels gl)
  endif()
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "[0-9]+ passed, 0 failed"
    FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed"
    TIMEOUT 600
    LABELS "${labels}")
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
    add_test(NAME ${name} COMMAND ${name} ${F_RUNS} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "[0-9]+ passed, 0 failed" TIMEOUT 600 LABELS fuzz)
  endif()
endfunction()

# Headless GL for tests marked GL (kes_headless_gl lives in tools/).
add_library(kes_test_gl STATIC ${CMAKE_SOURCE_DIR}/tests/support/gl_context.cpp)
target_link_libraries(kes_test_gl PUBLIC kes_headless_gl kes_options)
target_include_directories(kes_test_gl PUBLIC ${CMAKE_SOURCE_DIR})
