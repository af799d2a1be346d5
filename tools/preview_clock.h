// The preview's frame clock. Plug-ins time their frames with the process's monotonic
// clock; the preview executable defines clock_gettime itself (and exports it), so the
// plug-in library's lookup lands here, and answers CLOCK_MONOTONIC for the plug-in
// with a time that moves only when the preview says so. Every other caller (the GL
// driver above all) keeps the real clock. Linux only.
#pragma once

#include <cstdint>
#include <string>

namespace kes::tools::previewclock {

// From now on, CLOCK_MONOTONIC read from the library that holds `anyCodeAddress` (and
// through the C++ runtime's steady clock) starts at the current real time and stays
// there until advanced. False when the library cannot be found.
bool hold(const void* anyCodeAddress, std::string& error);
// Sets the held time to `nanoseconds` after the moment of hold().
void set(int64_t nanoseconds);
// How many times a held reading was answered; zero means the override never took effect.
uint64_t heldReadings();

}  // namespace kes::tools::previewclock
