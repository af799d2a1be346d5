// The registration of one Wordloop build. This file is compiled once per plug-in; the
// build chooses effect or source with KES_WORDLOOP_EFFECT.
#include <new>

#include "frame/ffgl_plugin.h"
#include "scroller/wordloop.h"

#ifndef KES_WORDLOOP_EFFECT
#error "KES_WORDLOOP_EFFECT must be 0 (source) or 1 (effect)"
#endif

namespace {

constexpr bool kEffect = KES_WORDLOOP_EFFECT != 0;

// The default look, rendered by scripts/thumbnails; the host's plug-in browser shows it.
constexpr kes::ffgl::FFUInt32 kThumbnail[] = {
#if KES_WORDLOOP_EFFECT
#include "plugins/thumbnail_wordloop_fx.inc"
#else
#include "plugins/thumbnail_wordloop.inc"
#endif
};

kes::ffgl::FFResult createWordloop(kes::ffgl::CFFGLPlugin** instance) {
  *instance = new (std::nothrow) kes::Wordloop(kEffect ? kes::Variant::Effect : kes::Variant::Source);
  return *instance ? kes::ffgl::FF_SUCCESS : kes::ffgl::FF_FAIL;
}

const kes::ffgl::CFFGLPluginInfo info(
    createWordloop, kEffect ? "QWR2" : "QWR1", "Plex9 Wordloop", 2, 1, KES_VERSION_MAJOR,
    KES_VERSION_MINOR,
    kEffect ? kes::ffgl::FF_EFFECT : kes::ffgl::FF_SOURCE,
    "Plex9 Wordloop - infinite scroll of text and logo: rows, rotation, stacked letters, "
    "bounce; whole output or every slice.",
    "Moriven - https://moriven.net", {kThumbnail[0], kThumbnail[1], kThumbnail + 2});

}  // namespace
