// The one compiled copy of stb_truetype for the strip code.
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
