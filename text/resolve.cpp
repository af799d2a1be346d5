#include "text/resolve.h"

#include <algorithm>
#include <cstdint>

#include "frame/log.h"
#include "runtime/ascii.h"

namespace kes::fonts {
namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Beyond U+10FFFF no font has a glyph; stb_truetype takes the code point as an int.
int glyphIndex(const FontData& font, uint32_t codePoint) {
  return codePoint > 0x10FFFF ? 0 : stbtt_FindGlyphIndex(&font.info, static_cast<int>(codePoint));
}

GlyphChoice glyphIn(const FontPtr& font, int glyph, float sizePx) {
  return {font, glyph, stbtt_ScaleForMappingEmToPixels(&font->info, sizePx)};
}

}  // namespace

int findFamily(const Catalogue& catalogue, std::string_view name) {
  const std::string key = asciiLower(trimView(name));
  for (size_t i = 0; i < catalogue.size(); ++i)
    if (asciiLower(catalogue[i].name) == key) return static_cast<int>(i);
  return -1;
}

int findFamily(std::string_view name) { return findFamily(families(), name); }

namespace {

const Face* bestFace(const Family& family, int style, bool drawableOnly) {
  // A value the option list cannot hold is read as Regular.
  if (style < kRegular || style > kBoldItalic) style = kRegular;
  const bool bold = style == kBold || style == kBoldItalic;
  const bool italic = style == kItalic || style == kBoldItalic;
  const Face* best = nullptr;
  int64_t bestScore = int64_t{1} << 30;
  for (const auto& face : family.faces) {
    if (drawableOnly && !face.outlines) continue;
    // The reader keeps weights within 100...1000; a damaged one still scores as a weight.
    const int64_t weight = std::clamp<int64_t>(face.weight, 1, 1000);
    const int64_t target = bold ? 700 : 400;
    int64_t score = weight > target ? weight - target : target - weight;
    if (face.italic != italic) score += 2000;
    const std::string s = asciiLower(face.style);
    if (style == kRegular) {
      if (s == "regular")
        score -= 60;
      else if (s == "roman" || s == "normal" || s == "medium" || s == "book")
        score -= 30;
    }
    if (contains(s, "condensed") || contains(s, "narrow") || contains(s, "compressed")) score += 300;
    if (score < bestScore) {
      bestScore = score;
      best = &face;
    }
  }
  return best;
}

// The last family refused for having no outlines, so that a user who keeps it chosen
// sees the line once, not once per build. Guarded by buildMutex.
std::string& refusedFamily() {
  static auto* name = new std::string();
  return *name;
}

}  // namespace

const Face* pickFace(const Family& family, int style) { return bestFace(family, style, false); }

std::optional<ResolvedFont> resolveFont(const Catalogue& catalogue, std::string_view family,
                                        int style) {
  // Bitmap-only faces (colour emoji) cannot be drawn as distance fields, so a family of
  // only those is passed over like one that is not installed.
  int index = findFamily(catalogue, family);
  const Face* face = nullptr;
  const std::string* refused = nullptr;
  if (index >= 0) {
    face = bestFace(catalogue[size_t(index)], style, true);
    if (!face && !catalogue[size_t(index)].faces.empty()) refused = &catalogue[size_t(index)].name;
  }
  if (!face) {
    index = -1;
    for (const auto& name : familyFallbacks) {
      const int i = findFamily(catalogue, name);
      if (i >= 0 && (face = bestFace(catalogue[size_t(i)], style, true))) {
        index = i;
        break;
      }
    }
  }
  for (size_t i = 0; !face && i < catalogue.size(); ++i)
    if ((face = bestFace(catalogue[i], style, true))) index = static_cast<int>(i);
  if (refused && refusedFamily() != *refused) {
    refusedFamily() = *refused;
    log("Plex9pro: font \"%s\" has only bitmap glyphs and cannot be drawn; using \"%s\" instead",
        refused->c_str(), face ? catalogue[size_t(index)].name.c_str() : "no font");
  }
  if (!face) return std::nullopt;
  const Family& chosen = catalogue[static_cast<size_t>(index)];
  FontPtr font = loadFont(*face);
  if (!font->ok) return std::nullopt;
  return ResolvedFont{std::move(font), chosen.name, face->style};
}

std::optional<ResolvedFont> resolveFont(std::string_view family, int style) {
  return resolveFont(families(), family, style);
}

GlyphChoice lookupGlyph(const Catalogue& catalogue, const FontPtr& primary, FontPtr& fallback,
                        uint32_t codePoint, float sizePx) {
  if (!primary || !primary->ok) return {primary, 0, 0.f};
  const int g = glyphIndex(*primary, codePoint);
  if (codePoint == 0x20 || g != 0) return glyphIn(primary, g, sizePx);

  if (!fallback) {
    for (const auto& name : glyphFallbacks) {
      const int index = findFamily(catalogue, name);
      if (index < 0) continue;
      const Face* face = pickFace(catalogue[static_cast<size_t>(index)], kRegular);
      if (!face) continue;
      FontPtr font = loadFont(*face);
      if (font->ok) {
        fallback = std::move(font);
        break;
      }
    }
  }
  if (fallback && fallback->ok) {
    const int fg = glyphIndex(*fallback, codePoint);
    if (fg != 0) return glyphIn(fallback, fg, sizePx);
  }
  return glyphIn(primary, 0, sizePx);
}

GlyphChoice lookupGlyph(const FontPtr& primary, FontPtr& fallback, uint32_t codePoint,
                        float sizePx) {
  return lookupGlyph(families(), primary, fallback, codePoint, sizePx);
}

}  // namespace kes::fonts
