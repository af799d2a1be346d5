// kes::ParamSpec: the declaration of one host parameter. Parameter indices are the
// FFGL parameter numbers, given in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kes {

struct ParamSpec {
  uint32_t type = 10;          // FFGL parameter type code
  std::string name;            // what the host shows; also the host's key in saved sets
  std::string group;           // filled from Base::currentGroup at declaration
  float defaultValue = 0;
  float minValue = 0;
  float maxValue = 1;
  bool isInteger = false;      // shown as a whole number
  std::vector<std::string> options;     // option labels, element i has value i
  std::string defaultText;              // text parameters
  std::vector<std::string> extensions;  // file parameters, without dot
};

}  // namespace kes
