# Third-party code installed by scripts/setup: stb (Debian headers) and GLEW's
# pre-generated sources (Debian source package), built statically here.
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

find_package(Threads REQUIRED)
