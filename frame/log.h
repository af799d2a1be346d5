// kes::log: one formatted line to the host's log callback. Lines carry no level and no
// line end, are cut to 1023 characters, and are dropped while the host has set no callback.
#pragma once

namespace kes {

using LogCallback = void (*)(const char* message);

// Stores (or replaces) the host's log function; nullptr stops logging.
void setLogCallback(LogCallback callback);

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void log(const char* format, ...);

}  // namespace kes
