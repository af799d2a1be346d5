// Parameter declaration and storage of kes::Base.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "frame/base.h"

namespace kes {
namespace {

// Nearest whole number, halves away from zero, kept inside [lo, hi].
int roundWithin(float value, double lo, double hi) {
  // std::round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp is done in
  // double before the cast, so a value far outside int range still ends as lo or hi; 7.6 within
  // [0, 3] rounds to 8 and ends as 3.
  double r = std::round(double(value));
  if (r < lo) r = lo;
  if (r > hi) r = hi;
  return int(r);
}

// Copies at most size - 1 bytes of `text`, cut back to the last whole UTF-8 character,
// so a host list never shows half a character.
void copyWholeCharacters(char* out, size_t size, const char* text) {
  size_t n = std::strlen(text);
  // Only a text longer than size - 1 is cut. text[n] is then the first byte left out, and while it
  // is a continuation byte (10xxxxxx) the cut moves back, so the lead byte of a split character is
  // dropped as well. With size 64 and a two-byte character at bytes 62 and 63, text[63] is a
  // continuation byte, n falls to 62 and 62 bytes are copied.
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  // The terminator goes at out[n], which is at most size - 1.
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int Base::addParam(ParamSpec spec) {
  // The new parameter takes the next index. paramSpecs, values, eventLatches and texts are
  // appended together below, so one index names the same parameter in all four and in the
  // manager's ParamInfo list.
  const int index = int(paramSpecs.size());
  // The group is whatever currentGroup holds when the parameter is declared, so a plug-in sets
  // currentGroup before the add calls it wants grouped.
  spec.group = currentGroup;

  ffgl::CFFGLPluginManager::ParamInfo info;
  info.name = spec.name;
  info.type = spec.type;
  info.group = spec.group;
  switch (spec.type) {
    case ffgl::FF_TYPE_BOOLEAN:
    case ffgl::FF_TYPE_EVENT:
      // The host sees boolean and event defaults as exactly 0 or 1. The instance's own slot below
      // starts from the unsnapped spec value, and instantiateGL later overwrites it with this
      // snapped default.
      info.defaultValue = spec.defaultValue > 0.5f ? 1.0f : 0.0f;
      break;
    case ffgl::FF_TYPE_STANDARD:
    case ffgl::FF_TYPE_INTEGER:
      // The host is told the declared default and range as they are, never clamped.
      info.defaultValue = spec.defaultValue;
      info.minValue = spec.minValue;
      info.maxValue = spec.maxValue;
      break;
    case ffgl::FF_TYPE_OPTION:
      info.defaultValue = spec.defaultValue;
      info.minValue = spec.minValue;
      info.maxValue = spec.maxValue;
      // Each label becomes an element whose value is its index, so element i reads back as
      // float(i) and optionIndex maps a value back to a label.
      for (size_t i = 0; i < spec.options.size(); ++i)
        info.elements.push_back({spec.options[i], float(i)});
      break;
    case ffgl::FF_TYPE_FILE:
      info.extensions = spec.extensions;
      break;
    case ffgl::FF_TYPE_TEXT:
      info.defaultText = spec.defaultText;
      break;
    // Colour parts and any other type pass only the default; min and max stay as ParamInfo's own
    // defaults.
    default:
      info.defaultValue = spec.defaultValue;
      break;
  }
  SetParamInfo(FFUInt32(index), std::move(info));

  values.emplace_back(spec.defaultValue);
  eventLatches.emplace_back(uint8_t(0));
  texts.push_back(spec.defaultText);
  paramSpecs.push_back(std::move(spec));
  return index;
}

int Base::addFloat(const std::string& name, float defaultValue, float minValue, float maxValue) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_STANDARD;
  s.name = name;
  s.defaultValue = defaultValue;
  s.minValue = minValue;
  s.maxValue = maxValue;
  return addParam(std::move(s));
}

int Base::addInt(const std::string& name, int defaultValue, int minValue, int maxValue) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_INTEGER;
  s.name = name;
  s.defaultValue = float(defaultValue);
  s.minValue = float(minValue);
  s.maxValue = float(maxValue);
  s.isInteger = true;
  return addParam(std::move(s));
}

int Base::addBool(const std::string& name, bool defaultValue) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_BOOLEAN;
  s.name = name;
  s.defaultValue = defaultValue ? 1.0f : 0.0f;
  return addParam(std::move(s));
}

int Base::addEvent(const std::string& name) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_EVENT;
  s.name = name;
  return addParam(std::move(s));
}

int Base::addOption(const std::string& name, const std::vector<std::string>& labels,
                    int defaultIndex) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_OPTION;
  s.name = name;
  s.defaultValue = float(defaultIndex);
  // With no labels maxValue is -1; optionIndex still answers 0 for such a parameter.
  s.maxValue = float(labels.size()) - 1.0f;
  s.options = labels;
  return addParam(std::move(s));
}

int Base::addText(const std::string& name, const std::string& defaultText) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_TEXT;
  s.name = name;
  s.defaultText = defaultText;
  return addParam(std::move(s));
}

int Base::addFile(const std::string& name, const std::vector<std::string>& extensions) {
  ParamSpec s;
  s.type = ffgl::FF_TYPE_FILE;
  s.name = name;
  s.extensions = extensions;
  return addParam(std::move(s));
}

int Base::addColor(const std::string& name, float r, float g, float b, float a) {
  const struct {
    uint32_t type;
    const char* suffix;
    float value;
  } parts[] = {{ffgl::FF_TYPE_RED, "", r},
               {ffgl::FF_TYPE_GREEN, " G", g},
               {ffgl::FF_TYPE_BLUE, " B", b},
               {ffgl::FF_TYPE_ALPHA, " A", a}};
  // The four addParam calls come one after another, so red gets the first index and G, B and A
  // follow at first + 1, + 2 and + 3.
  int first = -1;
  for (const auto& part : parts) {
    ParamSpec s;
    s.type = part.type;
    s.name = name + part.suffix;
    s.defaultValue = part.value;
    const int index = addParam(std::move(s));
    if (first < 0) first = index;
  }
  return first;
}

Base::FFResult Base::SetFloatParameter(FFUInt32 index, float value) {
  // An index past the declared parameters, and a NaN or infinite value, are refused without
  // touching any slot.
  if (index >= paramSpecs.size() || !std::isfinite(value)) return ffgl::FF_FAIL;
  // A rising edge raises the event; holding the value high raises nothing more.
  if (paramSpecs[index].type == ffgl::FF_TYPE_EVENT && value > 0.5f &&
      values[index].load() <= 0.5f)
    eventLatches[index].store(1);
  // The edge is judged against the value stored before, so this store must come after the check. 0
  // then 1 latches; 1 then 1 does not; 1, then 0, then 0.7 latches again.
  values[index].store(value);
  return ffgl::FF_SUCCESS;
}

Base::FFResult Base::SetTextParameter(FFUInt32 index, const char* text) {
  if (index >= paramSpecs.size()) return ffgl::FF_FAIL;
  size_t length = 0;
  // A host string without its terminator is never read past the cut.
  if (text)
    while (length < kMaxTextBytes && text[length] != '\0') ++length;
  // The length scan runs outside the lock; only the write to texts is guarded against readers on
  // the render thread.
  std::lock_guard<std::mutex> lock(paramLock);
  // A null text stores an empty string. length counts at most kMaxTextBytes, so longer host text
  // is kept cut at 8192 bytes.
  texts[index].assign(text ? text : "", length);
  return ffgl::FF_SUCCESS;
}

float Base::GetFloatParameter(FFUInt32 index) {
  return index < values.size() ? values[index].load() : 0.0f;
}

const char* Base::GetTextParameter(FFUInt32 index) {
  std::lock_guard<std::mutex> lock(paramLock);
  if (index < texts.size())
    textBuffer = texts[index];
  else
    textBuffer.clear();
  return textBuffer.c_str();
}

const char* Base::GetParameterDisplay(FFUInt32 index) {
  displayBuffer[0] = '\0';
  if (index >= paramSpecs.size()) return displayBuffer;
  const ParamSpec& spec = paramSpecs[index];
  // Text and file parameters answer with GetTextParameter's buffer, not displayBuffer.
  if (ffgl::isTextType(spec.type)) return GetTextParameter(index);
  if (spec.type == ffgl::FF_TYPE_OPTION) {
    // A value of 1.6 with three labels rounds to 2 and shows the third label. An index outside the
    // labels shows an empty string.
    const int option = optionIndex(int(index));
    const char* label = size_t(option) < spec.options.size() ? spec.options[size_t(option)].c_str() : "";
    copyWholeCharacters(displayBuffer, sizeof displayBuffer, label);
  } else if (spec.isInteger) {
    // Integer parameters show the rounded value, so 2.5 reads "3".
    std::snprintf(displayBuffer, sizeof displayBuffer, "%d",
                  roundWithin(values[index].load(), std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max()));
  } else {
    // Every other type shows three decimals, so 0.12345 reads "0.123".
    std::snprintf(displayBuffer, sizeof displayBuffer, "%.3f", double(values[index].load()));
  }
  return displayBuffer;
}

float Base::value(int index) const {
  return size_t(index) < values.size() ? values[size_t(index)].load() : 0.0f;
}

int Base::optionIndex(int index) const {
  if (size_t(index) >= paramSpecs.size()) return 0;
  // last is -1 for an option with no labels. It is raised to 0 so the clamp range stays valid, and
  // the result is 0.
  const double last = double(paramSpecs[size_t(index)].options.size()) - 1.0;
  return roundWithin(values[size_t(index)].load(), 0.0, last < 0 ? 0.0 : last);
}

std::string Base::textValue(int index) const {
  std::lock_guard<std::mutex> lock(paramLock);
  return size_t(index) < texts.size() ? texts[size_t(index)] : std::string();
}

bool Base::copyText(int index, std::string& into) const {
  std::lock_guard<std::mutex> lock(paramLock);
  const std::string& text = size_t(index) < texts.size() ? texts[size_t(index)] : emptyText;
  // An unchanged text returns false before any assignment, so the caller's string is not
  // rewritten.
  if (into == text) return false;
  into.assign(text);
  return true;
}

bool Base::takeEvent(int index) {
  // One exchange: a raise between a separate read and clear would be lost.
  if (size_t(index) >= eventLatches.size()) return false;
  return eventLatches[size_t(index)].exchange(0) != 0;
}

}  // namespace kes
