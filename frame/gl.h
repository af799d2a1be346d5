// OpenGL for the frame: entry points above 1.1 come from GLEW, loaded once per process.
#pragma once

#include <GL/glew.h>
