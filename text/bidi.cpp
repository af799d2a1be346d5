// Unicode Bidirectional Algorithm (UAX #9) for one paragraph laid out as one line.
//
// 1. Every code point gets its Bidi_Class from the generated tables. A line without
//    right-to-left letters, Arabic digits or directional controls in a left-to-right paragraph
//    is all level 0: it returns at once.
// 2. P2/P3: the paragraph level, from the first strong letter outside isolates.
// 3. X1-X8: explicit levels and overrides from a directional status stack (depth 125).
// 4. X9/X10: embedding controls and boundary neutrals drop out; the rest falls into level
//    runs, and runs are chained across isolates into isolating run sequences, each with the
//    direction before (sos) and after (eos) it.
// 5. Per sequence: weak types W1-W7, bracket pairs N0, neutrals N1-N2.
// 6. I1-I2 give the final levels; L1 puts separators and trailing white space back to the
//    paragraph level; dropped characters take the level before them.
// Rule L2 (visualOrder, visualRuns) needs only the levels.
#include "text/bidi.h"

#include <algorithm>
#include <numeric>

namespace kes::fonts {
namespace {

struct ClassRange {
  char32_t first;
  BidiClass cls;
};
struct BracketEntry {
  char32_t cp;
  char32_t pair;
  bool open;
};
struct MirrorEntry {
  char32_t cp;
  char32_t mirror;
};

#include "text/bidi_tables.inc"

using C = BidiClass;
constexpr int kMaxDepth = 125;
constexpr size_t kMaxOpenBrackets = 63;
constexpr size_t kNone = static_cast<size_t>(-1);
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isIsolateInitiator(C c) { return c == C::LRI || c == C::RLI || c == C::FSI; }

bool isRemovedByX9(C c) {
  return c == C::RLE || c == C::LRE || c == C::RLO || c == C::LRO || c == C::PDF || c == C::BN;
}

bool isNeutralOrIsolate(C c) {
  return c == C::B || c == C::S || c == C::WS || c == C::ON || isIsolateInitiator(c) ||
         c == C::PDI;
}

// Direction a resolved type lends to its neighbours in N0 and N1: numbers count as R.
C strongDirection(C c) {
  if (c == C::L) return C::L;
  if (c == C::R || c == C::AL || c == C::EN || c == C::AN) return C::R;
  return C::ON;
}

C directionOfLevel(int level) { return (level & 1) ? C::R : C::L; }

const BracketEntry* findBracket(char32_t c) {
  const auto* end = std::end(kBrackets);
  const auto* it = std::lower_bound(std::begin(kBrackets), end, c,
                                    [](const BracketEntry& e, char32_t v) { return e.cp < v; });
  return it != end && it->cp == c ? it : nullptr;
}

// Closing brackets are compared by their canonical equivalents: U+232A is U+3009, so either
// angle bracket closes either opening one.
char32_t canonicalCloser(char32_t c) { return c == 0x232A ? 0x3009 : c; }

// Everything the resolution of one paragraph works on, indexed by code point.
struct Paragraph {
  const std::vector<char32_t>& text;
  size_t n;
  std::vector<C> original;      // Bidi_Class of each code point
  std::vector<C> type;          // current type, changed by the rules
  std::vector<uint8_t> level;   // embedding level, then resolved level
  std::vector<size_t> matchingPdi;  // for isolate initiators: their PDI, or kNone
  uint8_t paragraphLevel = 0;

  explicit Paragraph(const std::vector<char32_t>& t) : text(t), n(t.size()) {}

  void matchIsolates() {
    matchingPdi.assign(n, kNone);
    std::vector<size_t> open;
    for (size_t i = 0; i < n; ++i) {
      const C c = original[i];
      if (isIsolateInitiator(c)) {
        open.push_back(i);
      } else if (c == C::PDI && !open.empty()) {
        matchingPdi[open.back()] = i;
        open.pop_back();
      } else if (c == C::B) {
        open.clear();
      }
    }
  }

  // P2: L, R or ON (none) for the first strong letter in [from, to), skipping isolates.
  C firstStrong(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      const C c = original[i];
      if (c == C::L) return C::L;
      if (c == C::R || c == C::AL) return C::R;
      if (c == C::B) break;
      if (isIsolateInitiator(c)) {
        if (matchingPdi[i] == kNone) break;
        i = matchingPdi[i];
      }
    }
    return C::ON;
  }

  void explicitLevels();
  void resolveSequences();
  void resolveSequence(const std::vector<size_t>& seq, C sos, C eos, std::vector<C>& t);
  void resolveBrackets(const std::vector<size_t>& seq, C sos, std::vector<C>& t) const;
  void implicitLevels();
  void lineLevels();
};

// X1-X8.
void Paragraph::explicitLevels() {
  struct Status {
    uint8_t level;
    C override;  // ON when neutral
    bool isolate;
  };
  Status stack[kMaxDepth + 2];
  size_t size = 1;
  stack[0] = {paragraphLevel, C::ON, false};
  int overflowIsolates = 0, overflowEmbeddings = 0, validIsolates = 0;

  for (size_t i = 0; i < n; ++i) {
    const C c = original[i];
    const Status& top = stack[size - 1];
    switch (c) {
      case C::RLE:
      case C::LRE:
      case C::RLO:
      case C::LRO: {
        level[i] = top.level;
        const bool rtl = c == C::RLE || c == C::RLO;
        const int next = rtl ? ((top.level + 1) | 1) : ((top.level + 2) & ~1);
        if (next <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
          const C override = c == C::RLO ? C::R : c == C::LRO ? C::L : C::ON;
          stack[size++] = {static_cast<uint8_t>(next), override, false};
        } else if (overflowIsolates == 0) {
          ++overflowEmbeddings;
        }
        break;
      }
      case C::RLI:
      case C::LRI:
      case C::FSI: {
        level[i] = top.level;
        if (top.override != C::ON) type[i] = top.override;
        bool rtl = c == C::RLI;
        if (c == C::FSI) {
          const size_t end = matchingPdi[i] == kNone ? n : matchingPdi[i];
          rtl = firstStrong(i + 1, end) == C::R;
        }
        const int next = rtl ? ((top.level + 1) | 1) : ((top.level + 2) & ~1);
        if (next <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
          ++validIsolates;
          stack[size++] = {static_cast<uint8_t>(next), C::ON, true};
        } else {
          ++overflowIsolates;
        }
        break;
      }
      case C::PDI: {
        if (overflowIsolates > 0) {
          --overflowIsolates;
        } else if (validIsolates > 0) {
          overflowEmbeddings = 0;
          while (!stack[size - 1].isolate) --size;
          --size;
          --validIsolates;
        }
        const Status& now = stack[size - 1];
        level[i] = now.level;
        if (now.override != C::ON) type[i] = now.override;
        break;
      }
      case C::PDF:
        level[i] = top.level;
        if (overflowIsolates > 0) {
        } else if (overflowEmbeddings > 0) {
          --overflowEmbeddings;
        } else if (!top.isolate && size >= 2) {
          --size;
        }
        break;
      case C::B:
        // A separator inside the line ends every embedding, as a paragraph end would.
        level[i] = paragraphLevel;
        size = 1;
        overflowIsolates = overflowEmbeddings = validIsolates = 0;
        break;
      case C::BN:
        level[i] = top.level;
        break;
      default:
        level[i] = top.level;
        if (top.override != C::ON) type[i] = top.override;
        break;
    }
  }
}

// X9, X10 and the rules run per isolating run sequence.
void Paragraph::resolveSequences() {
  std::vector<size_t> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!isRemovedByX9(original[i])) kept.push_back(i);
  if (kept.empty()) return;

  // Level runs as [first, last) positions in kept; runAt maps a kept character to its run.
  std::vector<size_t> runFirst;
  std::vector<size_t> runAt(n, kNone);
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k == 0 || level[kept[k]] != level[kept[k - 1]]) runFirst.push_back(k);
    runAt[kept[k]] = runFirst.size() - 1;
  }
  const size_t runs = runFirst.size();
  runFirst.push_back(kept.size());

  std::vector<char> used(runs, 0);
  std::vector<size_t> seq;
  std::vector<C> types;
  for (size_t r = 0; r < runs; ++r) {
    if (used[r]) continue;
    seq.clear();
    size_t run = r;
    size_t lastPos = 0;
    for (;;) {
      used[run] = 1;
      for (size_t k = runFirst[run]; k < runFirst[run + 1]; ++k) seq.push_back(kept[k]);
      lastPos = runFirst[run + 1] - 1;
      const size_t last = kept[lastPos];
      if (!isIsolateInitiator(original[last]) || matchingPdi[last] == kNone) break;
      const size_t next = runAt[matchingPdi[last]];
      if (used[next] || kept[runFirst[next]] != matchingPdi[last]) break;
      run = next;
    }
    const int seqLevel = level[seq.front()];
    const size_t firstPos = runFirst[r];
    const int before = firstPos > 0 ? level[kept[firstPos - 1]] : paragraphLevel;
    int after = paragraphLevel;
    if (!isIsolateInitiator(original[seq.back()]) && lastPos + 1 < kept.size())
      after = level[kept[lastPos + 1]];
    resolveSequence(seq, directionOfLevel(std::max(seqLevel, before)),
                    directionOfLevel(std::max(seqLevel, after)), types);
  }
}

void Paragraph::resolveSequence(const std::vector<size_t>& seq, C sos, C eos,
                                std::vector<C>& t) {
  const size_t len = seq.size();
  t.resize(len);
  for (size_t k = 0; k < len; ++k) t[k] = type[seq[k]];

  // W1: marks take the type before them; after an isolate boundary they are neutral.
  for (size_t k = 0; k < len; ++k) {
    if (t[k] != C::NSM) continue;
    if (k == 0)
      t[k] = sos;
    else
      t[k] = isIsolateInitiator(t[k - 1]) || t[k - 1] == C::PDI ? C::ON : t[k - 1];
  }
  // W2, W3: European digits after an Arabic letter are Arabic; Arabic letters are R.
  C strong = sos;
  for (size_t k = 0; k < len; ++k) {
    if (t[k] == C::L || t[k] == C::R || t[k] == C::AL)
      strong = t[k];
    else if (t[k] == C::EN && strong == C::AL)
      t[k] = C::AN;
  }
  for (auto& c : t)
    if (c == C::AL) c = C::R;
  // W4: one separator between two numbers of a kind joins them.
  for (size_t k = 1; k + 1 < len; ++k) {
    if (t[k] == C::ES && t[k - 1] == C::EN && t[k + 1] == C::EN)
      t[k] = C::EN;
    else if (t[k] == C::CS && t[k - 1] == C::EN && t[k + 1] == C::EN)
      t[k] = C::EN;
    else if (t[k] == C::CS && t[k - 1] == C::AN && t[k + 1] == C::AN)
      t[k] = C::AN;
  }
  // W5: terminators next to European digits are digits.
  for (size_t k = 0; k < len;) {
    if (t[k] != C::ET) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < len && t[end] == C::ET) ++end;
    if ((k > 0 && t[k - 1] == C::EN) || (end < len && t[end] == C::EN))
      std::fill(t.begin() + k, t.begin() + end, C::EN);
    k = end;
  }
  // W6, W7.
  for (auto& c : t)
    if (c == C::ES || c == C::ET || c == C::CS) c = C::ON;
  strong = sos;
  for (size_t k = 0; k < len; ++k) {
    if (t[k] == C::L || t[k] == C::R)
      strong = t[k];
    else if (t[k] == C::EN && strong == C::L)
      t[k] = C::L;
  }

  resolveBrackets(seq, sos, t);

  // N1, N2: a run of neutrals between two like directions takes it, else the embedding's.
  const C embedding = directionOfLevel(level[seq.front()]);
  for (size_t k = 0; k < len;) {
    if (!isNeutralOrIsolate(t[k])) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < len && isNeutralOrIsolate(t[end])) ++end;
    const C before = k == 0 ? sos : strongDirection(t[k - 1]);
    const C after = end == len ? eos : strongDirection(t[end]);
    std::fill(t.begin() + k, t.begin() + end, before == after ? before : embedding);
    k = end;
  }

  for (size_t k = 0; k < len; ++k) type[seq[k]] = t[k];
}

// N0: bracket pairs (BD16) take the direction of what they enclose.
void Paragraph::resolveBrackets(const std::vector<size_t>& seq, C sos, std::vector<C>& t) const {
  struct Open {
    char32_t closer;
    size_t pos;
  };
  Open stack[kMaxOpenBrackets];
  size_t depth = 0;
  std::vector<std::pair<size_t, size_t>> pairs;
  const size_t len = seq.size();
  for (size_t k = 0; k < len; ++k) {
    if (t[k] != C::ON) continue;
    const BracketEntry* b = findBracket(text[seq[k]]);
    if (!b) continue;
    if (b->open) {
      if (depth == kMaxOpenBrackets) break;
      stack[depth++] = {canonicalCloser(b->pair), k};
    } else {
      const char32_t closer = canonicalCloser(b->cp);
      for (size_t s = depth; s-- > 0;) {
        if (stack[s].closer == closer) {
          pairs.emplace_back(stack[s].pos, k);
          depth = s;
          break;
        }
      }
    }
  }
  if (pairs.empty()) return;
  std::sort(pairs.begin(), pairs.end());

  const C embedding = directionOfLevel(level[seq.front()]);
  const C opposite = embedding == C::L ? C::R : C::L;
  for (const auto& [open, close] : pairs) {
    bool sameInside = false, oppositeInside = false;
    for (size_t k = open + 1; k < close && !sameInside; ++k) {
      const C d = strongDirection(t[k]);
      if (d == embedding)
        sameInside = true;
      else if (d == opposite)
        oppositeInside = true;
    }
    C dir;
    if (sameInside) {
      dir = embedding;
    } else if (oppositeInside) {
      C context = sos;
      for (size_t k = open; k-- > 0;) {
        const C d = strongDirection(t[k]);
        if (d != C::ON) {
          context = d;
          break;
        }
      }
      dir = context == opposite ? opposite : embedding;
    } else {
      continue;
    }
    for (size_t bracket : {open, close}) {
      t[bracket] = dir;
      for (size_t k = bracket + 1; k < len && original[seq[k]] == C::NSM; ++k) t[k] = dir;
    }
  }
}

// I1, I2.
void Paragraph::implicitLevels() {
  for (size_t i = 0; i < n; ++i) {
    if (isRemovedByX9(original[i])) continue;
    const C t = type[i];
    if ((level[i] & 1) == 0) {
      if (t == C::R)
        level[i] += 1;
      else if (t == C::AN || t == C::EN)
        level[i] += 2;
    } else if (t == C::L || t == C::EN || t == C::AN) {
      level[i] += 1;
    }
  }
}

// L1 on the original classes; then dropped characters follow the character before them.
void Paragraph::lineLevels() {
  bool resetting = true;  // the line end counts as a separator
  for (size_t i = n; i-- > 0;) {
    const C c = original[i];
    if (c == C::S || c == C::B) {
      level[i] = paragraphLevel;
      resetting = true;
    } else if (c == C::WS || isIsolateInitiator(c) || c == C::PDI || isRemovedByX9(c)) {
      if (resetting) level[i] = paragraphLevel;
    } else {
      resetting = false;
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (isRemovedByX9(original[i])) level[i] = i == 0 ? paragraphLevel : level[i - 1];
}

bool needsResolution(const std::vector<char32_t>& text) {
  // Nothing below the Hebrew block is right-to-left, an Arabic digit or a control.
  for (char32_t c : text) {
    if (c < 0x0590) continue;
    switch (bidiClassOf(c)) {
      case C::R:
      case C::AL:
      case C::AN:
      case C::LRE:
      case C::LRO:
      case C::RLE:
      case C::RLO:
      case C::PDF:
      case C::LRI:
      case C::RLI:
      case C::FSI:
      case C::PDI:
        return true;
      default:
        break;
    }
  }
  return false;
}

// L2 over items with one level each: from the highest level down to the lowest odd one,
// reverse every stretch at that level or above.
template <typename Item, typename LevelOf>
void reorder(std::vector<Item>& items, LevelOf levelOf) {
  int highest = 0, lowestOdd = 255;
  for (const Item& it : items) {
    const int l = levelOf(it);
    highest = std::max(highest, l);
    if (l & 1) lowestOdd = std::min(lowestOdd, l);
  }
  for (int l = highest; l >= lowestOdd; --l) {
    for (size_t i = 0; i < items.size();) {
      if (levelOf(items[i]) < l) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < items.size() && levelOf(items[end]) >= l) ++end;
      std::reverse(items.begin() + i, items.begin() + end);
      i = end;
    }
  }
}

}  // namespace

BidiClass bidiClassOf(char32_t c) {
  if (c > kLastCodePoint) return C::L;
  const auto* it = std::upper_bound(std::begin(kClassRanges), std::end(kClassRanges), c,
                                    [](char32_t v, const ClassRange& r) { return v < r.first; });
  return (it - 1)->cls;
}

char32_t mirrorOf(char32_t c) {
  const auto* end = std::end(kMirrors);
  const auto* it = std::lower_bound(std::begin(kMirrors), end, c,
                                    [](const MirrorEntry& e, char32_t v) { return e.cp < v; });
  return it != end && it->cp == c ? it->mirror : c;
}

BidiParagraph resolveBidi(const std::vector<char32_t>& text, BaseDirection base) {
  BidiParagraph out;
  if (base != BaseDirection::RightToLeft && !needsResolution(text)) {
    out.levels.assign(text.size(), 0);
    return out;
  }

  Paragraph p(text);
  p.original.resize(p.n);
  for (size_t i = 0; i < p.n; ++i) p.original[i] = bidiClassOf(text[i]);
  p.type = p.original;
  p.level.assign(p.n, 0);
  p.matchIsolates();
  if (base == BaseDirection::Auto)
    p.paragraphLevel = p.firstStrong(0, p.n) == C::R ? 1 : 0;
  else
    p.paragraphLevel = base == BaseDirection::RightToLeft ? 1 : 0;

  p.explicitLevels();
  p.resolveSequences();
  p.implicitLevels();
  p.lineLevels();

  out.paragraphLevel = p.paragraphLevel;
  out.levels = std::move(p.level);
  return out;
}

std::vector<size_t> visualOrder(const std::vector<uint8_t>& levels) {
  std::vector<size_t> order(levels.size());
  std::iota(order.begin(), order.end(), size_t{0});
  reorder(order, [&](size_t i) { return int{levels[i]}; });
  return order;
}

std::vector<BidiRun> visualRuns(const std::vector<uint8_t>& levels) {
  std::vector<BidiRun> runs;
  for (size_t i = 0; i < levels.size();) {
    size_t end = i + 1;
    while (end < levels.size() && levels[end] == levels[i]) ++end;
    runs.push_back({i, end, levels[i]});
    i = end;
  }
  reorder(runs, [](const BidiRun& r) { return int{r.level}; });
  return runs;
}

}  // namespace kes::fonts
