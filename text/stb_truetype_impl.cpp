// The one compiled copy of stb_truetype for the text engine.
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
