#include "frame/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace kes {
namespace {
// Written by the host at any time, read from the render thread and the catalogue scan.
std::atomic<LogCallback> hostLog{nullptr};
}  // namespace

void setLogCallback(LogCallback callback) { hostLog.store(callback, std::memory_order_release); }

void log(const char* format, ...) {
  const LogCallback callback = hostLog.load(std::memory_order_acquire);
  if (!callback) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  callback(line);
}

}  // namespace kes
