#include "text/shaper.h"

#include <hb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/shaping_buffers.h"

namespace kes::fonts {
namespace {

// One HarfBuzz font per loaded font, made on first use and immutable afterwards (so any
// number of threads may shape with it at once). Its tables point into the FontData's
// bytes without copying them; it is used only while the caller holds that FontData.
struct HbFont {
  hb_font_t* font = nullptr;
  HbFont() = default;
  HbFont(const HbFont&) = delete;
  HbFont& operator=(const HbFont&) = delete;
  ~HbFont() { hb_font_destroy(font); }
};

// The face index that stb_truetype was given, found by its offset in a collection.
unsigned faceIndexOf(const FontData& font) {
  const int count = std::max(stbtt_GetNumberOfFonts(font.bytes.data()), 1);
  for (int i = 0; i < count; ++i)
    if (stbtt_GetFontOffsetForIndex(font.bytes.data(), i) == font.info.fontstart) return static_cast<unsigned>(i);
  return 0;
}

std::shared_ptr<const HbFont> makeHbFont(const FontData& data) {
  auto made = std::make_shared<HbFont>();
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.bytes.data()),
                                   static_cast<unsigned>(data.bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, faceIndexOf(data));
  hb_blob_destroy(blob);
  made->font = hb_font_create(face);
  hb_face_destroy(face);
  // Positions in font units, as stb_truetype measures.
  const int upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(made->font)));
  hb_font_set_scale(made->font, upem, upem);
  hb_font_make_immutable(made->font);
  return made;
}

struct CacheEntry {
  std::weak_ptr<const FontData> owner;  // expired once the font is unloaded
  std::shared_ptr<const HbFont> hb;
};

std::shared_ptr<const HbFont> hbFontFor(const FontPtr& font) {
  // Never destroyed: a strip build may still shape while the process exits.
  static auto* mutex = new std::mutex;
  static auto* cache = new std::unordered_map<const FontData*, CacheEntry>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = cache->find(font.get());
  // A freed font's address may come back for a new one: the weak owner tells them apart.
  if (it != cache->end() && it->second.owner.lock() == font) return it->second.hb;
  for (auto e = cache->begin(); e != cache->end();)
    e = e->second.owner.expired() ? cache->erase(e) : std::next(e);
  CacheEntry& entry = (*cache)[font.get()];
  entry.owner = font;
  entry.hb = makeHbFont(*font);
  return entry.hb;
}

ShapingBuffers& buffers() {
  // Never destroyed: a strip build may still shape while the process exits.
  static auto* pool = new ShapingBuffers;
  return *pool;
}

struct PooledBuffer {
  ShapingBuffers::Lent lent = buffers().take();
  PooledBuffer() = default;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { buffers().give(lent); }
};

}  // namespace

ScriptTag scriptOf(char32_t c) {
  return static_cast<ScriptTag>(hb_unicode_script(hb_unicode_funcs_get_default(), c));
}

void shapeRun(const FontPtr& font, const std::vector<char32_t>& line, const ShapeRun& run,
              std::vector<ShapedGlyph>& out) {
  if (!font || !font->ok || run.start >= run.end || run.end > line.size()) return;
  const std::shared_ptr<const HbFont> hb = hbFontFor(font);
  PooledBuffer pooled;
  hb_buffer_t* buf = pooled.lent.buffer;
  pooled.lent.longest = std::max(pooled.lent.longest, run.end - run.start);
  static_assert(sizeof(char32_t) == sizeof(uint32_t), "code points are 32-bit");
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(line.data()), static_cast<int>(line.size()),
                      static_cast<unsigned>(run.start), static_cast<int>(run.end - run.start));
  unsigned flags = HB_BUFFER_FLAG_DEFAULT;
  if (run.start == 0) flags |= HB_BUFFER_FLAG_BOT;
  if (run.end == line.size()) flags |= HB_BUFFER_FLAG_EOT;
  hb_buffer_set_flags(buf, static_cast<hb_buffer_flags_t>(flags));
  hb_buffer_set_direction(buf, run.rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (run.script) hb_buffer_set_script(buf, static_cast<hb_script_t>(run.script));
  hb_buffer_guess_segment_properties(buf);
  hb_shape(hb->font, buf, nullptr, 0);

  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  out.reserve(out.size() + count);
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.glyph = info[i].codepoint;
    g.cluster = info[i].cluster;
    g.xAdvance = pos[i].x_advance;
    g.yAdvance = pos[i].y_advance;
    g.xOffset = pos[i].x_offset;
    g.yOffset = pos[i].y_offset;
    out.push_back(g);
  }
}

}  // namespace kes::fonts
