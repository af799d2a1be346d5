/*
 * Chooses the font that draws one cluster of code points. fontForCluster drops default-ignorable
 * code points and keeps the primary font when it draws everything else. Otherwise it looks up the
 * cluster in the FallbackFonts cache, then tries, in order, the glyphFallbacks families, the
 * families of the cluster's script and every catalogued face with stored coverage. FallbackFonts
 * caches loaded fonts per face, the face lists, and each cluster's result, misses included. The
 * range lookups depend on their tables being sorted by first code point.
 */
#include "text/fallback.h"

#include <algorithm>

#include "text/resolve.h"

namespace kes::fonts {
namespace {

struct ScriptRange {
  char32_t first, last;
  FallbackScript script;
};

// Sorted by first code point; blocks that several scripts share (CJK punctuation, full
// width forms) go to the script whose fonts draw them.
constexpr ScriptRange kScriptRanges[] = {
    {0x0590, 0x05FF, FallbackScript::Hebrew},     {0x0600, 0x06FF, FallbackScript::Arabic},
    {0x0750, 0x077F, FallbackScript::Arabic},     {0x0870, 0x08FF, FallbackScript::Arabic},
    {0x0900, 0x097F, FallbackScript::Devanagari}, {0x0980, 0x0DFF, FallbackScript::Indic},
    {0x0E00, 0x0E7F, FallbackScript::Thai},       {0x1100, 0x11FF, FallbackScript::Hangul},
    {0x1CD0, 0x1CFF, FallbackScript::Devanagari}, {0x2190, 0x23FF, FallbackScript::Symbols},
    {0x2460, 0x24FF, FallbackScript::Symbols},    {0x25A0, 0x27BF, FallbackScript::Symbols},
    {0x2900, 0x2BFF, FallbackScript::Symbols},    {0x2E80, 0x2FFF, FallbackScript::Han},
    {0x3000, 0x303F, FallbackScript::Han},        {0x3040, 0x30FF, FallbackScript::Kana},
    {0x3130, 0x318F, FallbackScript::Hangul},     {0x3190, 0x31EF, FallbackScript::Han},
    {0x31F0, 0x31FF, FallbackScript::Kana},       {0x3200, 0x4DBF, FallbackScript::Han},
    {0x4E00, 0x9FFF, FallbackScript::Han},        {0xA8E0, 0xA8FF, FallbackScript::Devanagari},
    {0xA960, 0xA97F, FallbackScript::Hangul},     {0xAC00, 0xD7FF, FallbackScript::Hangul},
    {0xF900, 0xFAFF, FallbackScript::Han},        {0xFB1D, 0xFB4F, FallbackScript::Hebrew},
    {0xFB50, 0xFDFF, FallbackScript::Arabic},     {0xFE30, 0xFE4F, FallbackScript::Han},
    {0xFE70, 0xFEFF, FallbackScript::Arabic},     {0xFF00, 0xFF64, FallbackScript::Han},
    {0xFF65, 0xFF9F, FallbackScript::Kana},       {0xFFA0, 0xFFDF, FallbackScript::Hangul},
    {0xFFE0, 0xFFEF, FallbackScript::Han},        {0x1B000, 0x1B16F, FallbackScript::Kana},
    {0x1F000, 0x1FAFF, FallbackScript::Symbols},  {0x20000, 0x3FFFF, FallbackScript::Han},
};

struct IgnorableRange {
  char32_t first, last;
};

// Default_Ignorable_Code_Point of Unicode, except the Hangul fillers that CJK fonts draw.
constexpr IgnorableRange kIgnorable[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},   {0x17B4, 0x17B5},
    {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E},   {0x2060, 0x206F},
    {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

using Names = std::vector<std::string_view>;

// Each list is in order of preference; families that are not installed are skipped by facesOf.
const Names kHan{"Microsoft YaHei",    "Yu Gothic",        "Meiryo",          "Malgun Gothic",
                 "SimSun",             "MS Gothic",        "Noto Sans CJK SC", "Noto Sans CJK JP",
                 "WenQuanYi Micro Hei", "Noto Sans CJK TC", "Noto Serif CJK SC",
                 "Droid Sans Fallback"};
const Names kKana{"Yu Gothic",        "Meiryo",           "MS Gothic",          "Microsoft YaHei",
                  "Noto Sans CJK JP", "Noto Sans CJK SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"};
const Names kHangul{"Malgun Gothic",    "Gulim",       "Noto Sans CJK KR", "NanumGothic",
                    "Noto Sans CJK JP", "WenQuanYi Micro Hei", "Droid Sans Fallback"};
const Names kArabic{"Segoe UI",          "Arial",       "Tahoma",    "Noto Sans Arabic",
                    "Noto Naskh Arabic", "DejaVu Sans", "FreeSerif"};
const Names kHebrew{"Segoe UI", "Arial", "Noto Sans Hebrew", "DejaVu Sans", "FreeSans"};
const Names kDevanagari{"Nirmala UI", "Mangal", "Noto Sans Devanagari", "Lohit Devanagari",
                        "FreeSans"};
const Names kIndic{"Nirmala UI",        "Noto Sans Bengali",   "Noto Sans Gurmukhi",
                   "Noto Sans Gujarati", "Noto Sans Oriya",     "Noto Sans Tamil",
                   "Noto Sans Telugu",   "Noto Sans Kannada",   "Noto Sans Malayalam",
                   "Noto Sans Sinhala",  "FreeSans",            "FreeSerif"};
const Names kThai{"Leelawadee UI", "Tahoma", "Noto Sans Thai", "Noto Serif Thai", "FreeSerif"};
const Names kSymbols{"Segoe UI Emoji",   "Segoe UI Symbol", "Noto Sans Symbols 2", "Noto Sans Symbols",
                     "Symbola",          "DejaVu Sans",     "FreeSerif"};
const Names kNone{};

// Beyond U+10FFFF no font has a glyph; stb_truetype takes the code point as an int.
bool hasGlyph(const FontData& font, char32_t c) {
  // Beyond U+10FFFF the answer is always false, without asking the font.
  return c <= 0x10FFFF && stbtt_FindGlyphIndex(&font.info, static_cast<int>(c)) != 0;
}

// An empty list counts as drawn.
bool drawsAll(const FontData& font, const std::vector<char32_t>& needed) {
  return std::all_of(needed.begin(), needed.end(), [&](char32_t c) { return hasGlyph(font, c); });
}

// Uses only the stored coverage, so it needs no loaded font.
bool coverageHasAll(const Face& face, const std::vector<char32_t>& needed) {
  return std::all_of(needed.begin(), needed.end(),
                     [&](char32_t c) { return face.coverage.has(c); });
}

// The regular face of every installed family of `names`, each face once.
template <typename List>
std::vector<const Face*> facesOf(const Catalogue& catalogue, const List& names) {
  // A name listed twice, or two names that find the same face, give one entry, so no face is tried
  // twice.
  std::vector<const Face*> faces;
  for (const auto& name : names) {
    const int index = findFamily(catalogue, name);
    if (index < 0) continue;
    const Face* face = pickFace(catalogue[size_t(index)], kRegular);
    if (face && std::find(faces.begin(), faces.end(), face) == faces.end()) faces.push_back(face);
  }
  return faces;
}

// Keeps catalogue order, with each family's regular face before its other faces; faces without
// outlines or without stored coverage are left out.
std::vector<const Face*> coveredFaces(const Catalogue& catalogue) {
  std::vector<const Face*> faces;
  auto usable = [](const Face& f) { return f.outlines && !f.coverage.empty(); };
  for (const Family& family : catalogue) {
    const Face* regular = pickFace(family, kRegular);
    if (regular && usable(*regular)) faces.push_back(regular);
    for (const Face& face : family.faces)
      if (&face != regular && usable(face)) faces.push_back(&face);
  }
  return faces;
}

}  // namespace

// Stops at the first range that starts above c. For example, U+0700 lies past Arabic 0x0600-0x06FF
// and below 0x0750, so it gets None.
FallbackScript fallbackScript(char32_t c) {
  for (const auto& r : kScriptRanges) {
    if (c < r.first) break;
    if (c <= r.last) return r.script;
  }
  return FallbackScript::None;
}

// Same early stop as fallbackScript, over kIgnorable.
bool isDefaultIgnorable(char32_t c) {
  for (const auto& r : kIgnorable) {
    if (c < r.first) break;
    if (c <= r.last) return true;
  }
  return false;
}

// None, and any script without a list, get the empty list.
const std::vector<std::string_view>& scriptFamilies(FallbackScript script) {
  switch (script) {
    case FallbackScript::Han: return kHan;
    case FallbackScript::Kana: return kKana;
    case FallbackScript::Hangul: return kHangul;
    case FallbackScript::Arabic: return kArabic;
    case FallbackScript::Hebrew: return kHebrew;
    case FallbackScript::Devanagari: return kDevanagari;
    case FallbackScript::Indic: return kIndic;
    case FallbackScript::Thai: return kThai;
    case FallbackScript::Symbols: return kSymbols;
    default: return kNone;
  }
}

// Failed loads are cached too, so each face is loaded at most once per FallbackFonts.
FontPtr FallbackFonts::fontOf(const Face& face) {
  for (const auto& t : tried)
    if (t.face == &face) return t.font;
  FontPtr font = loadFont(face);
  tried.push_back({&face, font});
  return font;
}

FontPtr fontForCluster(const Catalogue& catalogue, const FontPtr& primary, FallbackFonts& fallbacks,
                       const char32_t* cps, size_t count) {
  // A null or failed primary is returned as it is, with no fallback.
  if (!primary || !primary->ok) return primary;
  std::vector<char32_t> needed;
  needed.reserve(count);
  // Without ignorables a joiner or variation selector cannot force a fallback; a cluster made only
  // of ignorables leaves `needed` empty, and the primary is returned.
  for (size_t i = 0; i < count; ++i)
    if (!isDefaultIgnorable(cps[i])) needed.push_back(cps[i]);
  // A space is always the primary's, as in a line without any fallback.
  if (std::all_of(needed.begin(), needed.end(),
                  [&](char32_t c) { return c == 0x20 || hasGlyph(*primary, c); }))
    return primary;

  // The key is the sequence without ignorables, so clusters that differ only in ignorables share
  // one entry.
  const std::u32string key(needed.begin(), needed.end());
  if (const auto it = fallbacks.byCluster.find(key); it != fallbacks.byCluster.end())
    return it->second ? it->second : primary;

  // A face is tried only when it has outlines and, where the reader stored its coverage,
  // that coverage has every character: a lookup loads no font that cannot serve.
  auto serves = [&](const Face& face) -> FontPtr {
    // A face without stored coverage is still tried, but only by loading it.
    if (!face.outlines || (!face.coverage.empty() && !coverageHasAll(face, needed))) return {};
    FontPtr font = fallbacks.fontOf(face);
    return font->ok && drawsAll(*font, needed) ? font : FontPtr();
  };
  auto fromFaces = [&](const std::vector<const Face*>& faces) -> FontPtr {
    for (const Face* face : faces)
      if (FontPtr font = serves(*face)) return font;
    return {};
  };
  auto find = [&]() -> FontPtr {
    // Each face list is built once, on first need, and kept in `fallbacks`.
    if (!fallbacks.listFaces) fallbacks.listFaces = facesOf(catalogue, glyphFallbacks);
    if (FontPtr font = fromFaces(*fallbacks.listFaces)) return font;

    // Only the first code point with a script chooses the list. For example, "a" followed by a Han
    // character skips "a" and tries kHan. If no face there serves, the loop ends and no other
    // script is tried.
    for (char32_t c : needed) {
      const FallbackScript script = fallbackScript(c);
      if (script == FallbackScript::None) continue;
      // The cache holds one slot per script, indexed by the enum value.
      auto& faces = fallbacks.scriptFaces[size_t(script)];
      if (!faces) faces = facesOf(catalogue, scriptFamilies(script));
      if (FontPtr font = fromFaces(*faces)) return font;
      break;
    }

    // Only stored coverage is searched here, never a font that has to be opened to tell.
    if (!fallbacks.coveredFaces) fallbacks.coveredFaces = coveredFaces(catalogue);
    if (FontPtr font = fromFaces(*fallbacks.coveredFaces)) return font;
    return {};
  };
  FontPtr found = find();
  // Misses are stored as null, so the same cluster does not search again.
  fallbacks.byCluster.emplace(key, found);
  return found ? found : primary;
}

}  // namespace kes::fonts
