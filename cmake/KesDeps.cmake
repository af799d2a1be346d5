# Third-party code installed by scripts/setup: stb (Debian headers), GLEW's
# pre-generated sources and Clipper (Debian source packages), built statically here.
set(KES_STB_DIR /usr/include/stb CACHE PATH "stb single-file headers")
if(NOT EXISTS ${KES_STB_DIR}/stb_truetype.h)
  message(FATAL_ERROR "stb headers not found in ${KES_STB_DIR}; run scripts/setup")
endif()
add_library(kes_stb INTERFACE)
# Only the stb folder: adding /usr/include would pull Linux headers into the cross build.
target_include_directories(kes_stb SYSTEM INTERFACE ${KES_STB_DIR})

set(KES_GLEW_DIR ${CMAKE_SOURCE_DIR}/.deps/glew-2.2.0 CACHE PATH "GLEW 2.2.0 sources")
if(NOT EXISTS ${KES_GLEW_DIR}/src/glew.c)
  message(FATAL_ERROR "GLEW sources not found in ${KES_GLEW_DIR}; run scripts/setup")
endif()
add_library(kes_glew STATIC ${KES_GLEW_DIR}/src/glew.c)
target_include_directories(kes_glew SYSTEM PUBLIC ${KES_GLEW_DIR}/include)
target_compile_definitions(kes_glew PUBLIC GLEW_STATIC GLEW_NO_GLU)
target_compile_options(kes_glew PRIVATE -w)
if(WIN32)
  target_link_libraries(kes_glew PUBLIC opengl32)
else()
  # Headless EGL contexts on Linux: GLEW must look up entry points through EGL, not GLX.
  target_compile_definitions(kes_glew PUBLIC GLEW_EGL)
  find_library(KES_EGL_LIB EGL REQUIRED)
  find_library(KES_OPENGL_LIB OpenGL REQUIRED)
  target_link_libraries(kes_glew PUBLIC ${KES_EGL_LIB} ${KES_OPENGL_LIB})
endif()

# Clipper 6.4.2: the union of a glyph's contours, so that overlapping contours measure
# only the outline of the filled shape.
set(KES_CLIPPER_DIR ${CMAKE_SOURCE_DIR}/.deps/clipper-6.4.2 CACHE PATH "Clipper 6.4.2 sources")
if(NOT EXISTS ${KES_CLIPPER_DIR}/cpp/clipper.cpp)
  message(FATAL_ERROR "Clipper sources not found in ${KES_CLIPPER_DIR}; run scripts/setup")
endif()
add_library(kes_clipper STATIC ${KES_CLIPPER_DIR}/cpp/clipper.cpp)
target_include_directories(kes_clipper SYSTEM PUBLIC ${KES_CLIPPER_DIR}/cpp)
target_compile_options(kes_clipper PRIVATE -w)

find_package(Threads REQUIRED)

# HarfBuzz 6.0.0: text shaping (joining, reordering, marks, ligatures, kerning). Only its
# own OpenType code: no FreeType, GLib, ICU or platform shaping backends, none of which
# is compiled in unless asked for. Thread-safe (strips are built on several threads).
set(KES_HARFBUZZ_DIR ${CMAKE_SOURCE_DIR}/.deps/harfbuzz-6.0.0 CACHE PATH "HarfBuzz 6.0.0 sources")
if(NOT EXISTS ${KES_HARFBUZZ_DIR}/src/harfbuzz.cc)
  message(FATAL_ERROR "HarfBuzz sources not found in ${KES_HARFBUZZ_DIR}; run scripts/setup")
endif()
add_library(kes_harfbuzz STATIC ${KES_HARFBUZZ_DIR}/src/harfbuzz.cc)
target_include_directories(kes_harfbuzz SYSTEM PUBLIC ${KES_HARFBUZZ_DIR}/src)
# Fonts come from memory, never from a file the library would map itself.
target_compile_definitions(kes_harfbuzz PRIVATE HB_NO_MMAP)
target_compile_options(kes_harfbuzz PRIVATE -w)
