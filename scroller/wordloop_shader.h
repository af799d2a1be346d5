// Sources of the scroll shaders: the full-screen program, which runs the whole layout per
// pixel, and the family of lean item programs, which draw item pieces cut on the CPU. All
// share the prelude and the item text; fragment texts follow the version line.
#pragma once

#include <string>

#include "scroller/layout.h"

namespace kes {

extern const char* const kWordloopVertexSource;
extern const char* const kKesPrelude;
extern const char* const kWordloopItemSource;
extern const char* const kWordloopFragmentSource;
extern const char* const kWordloopItemVertexSource;
extern const char* const kWordloopItemFragmentInputs;
extern const char* const kWordloopItemFragmentSource;

// "#version 410 core", the prelude and the fragment text, as the program is built.
inline std::string wordloopFragmentShader() {
  return std::string("#version 410 core\n") + kKesPrelude + kWordloopItemSource +
         kWordloopFragmentSource;
}

// The choices that hold for a whole frame, fixed in one program of the item family so that
// it carries only its own code. Every combination is built at GL setup. Whether the picture
// is the host's video stays a uniform: fixing it saved nothing measurable.
struct ItemProgramKey {
  int blend = 0;  // the shader's blend: text, picture in the letters, plate, cut out
  bool outline = false;
  bool picture = false;
  bool multiStrip = false;  // a multi-channel strip (else single-channel, or none)
};
constexpr int kItemProgramCount = 4 * 2 * 2 * 2;
int itemProgramIndex(const ItemProgramKey& key);
ItemProgramKey itemProgramKey(int index);
// The program a frame with these uniforms needs; `multiStrip` tells the strip it binds.
ItemProgramKey itemProgramKeyFor(const Uniforms& u, bool multiStrip);
// The item program's vertex and fragment texts with the key's choices fixed.
std::string wordloopItemVertexShader(const ItemProgramKey& key);
std::string wordloopItemFragmentShader(const ItemProgramKey& key);

}  // namespace kes
