# Script mode (cmake -P): the release zip of the Windows build and its SHA-256 file.
#   -DVERSION= -DOUT_DIR= -DSOURCE_DIR= -DFX_DLL= -DSOURCE_DLL=
set(name wordloop-${VERSION}-win64)
set(stage ${OUT_DIR}/package/${name})
file(REMOVE_RECURSE ${OUT_DIR}/package)
file(MAKE_DIRECTORY ${stage}/docs)
file(COPY ${FX_DLL} ${SOURCE_DLL} ${SOURCE_DIR}/CHANGELOG.md DESTINATION ${stage})
file(COPY ${SOURCE_DIR}/docs/USER-GUIDE.md ${SOURCE_DIR}/docs/gallery DESTINATION ${stage}/docs)
file(REMOVE ${stage}/docs/gallery/logo.png)

# The product's terms first, then the notices the statically linked code asks for.
file(READ ${SOURCE_DIR}/LICENSE.txt licence)
file(READ ${SOURCE_DIR}/.deps/glew-2.2.0/LICENSE.txt glew)
file(READ ${SOURCE_DIR}/.deps/harfbuzz-6.0.0/COPYING harfbuzz)
file(WRITE ${stage}/LICENSE.txt "${licence}\n"
  "------------------------------------------------------------------------------\n"
  "The plug-ins contain GLEW 2.2.0 (https://glew.sourceforge.net), under these terms:\n\n"
  "${glew}\n"
  "------------------------------------------------------------------------------\n"
  "The plug-ins contain HarfBuzz 6.0.0 (https://harfbuzz.github.io), under these terms:\n\n"
  "${harfbuzz}\n"
  "------------------------------------------------------------------------------\n"
  "The plug-ins contain stb_image and stb_truetype by Sean Barrett\n"
  "(https://github.com/nothings/stb), placed in the public domain.\n")

# Fixed file times, so the same build gives the same zip.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT_DIR}/${name}.zip --format=zip --mtime=2026-01-01 ${name}
  WORKING_DIRECTORY ${OUT_DIR}/package RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${OUT_DIR}/${name}.zip")
endif()
file(SHA256 ${OUT_DIR}/${name}.zip hash)
file(WRITE ${OUT_DIR}/${name}.zip.sha256 "${hash}  ${name}.zip\n")
