// HarfBuzz buffers lent to shaping runs. One buffer is kept between runs, the one that has
// held the longest run, so shaping allocates only when a run is longer than any before it
// or when builds shape at the same time. Keeping every buffer returned would let memory
// creep up, buffer by buffer, each time more builds overlapped than ever before. A pool
// rather than a thread_local: MinGW frees a thread's emulated TLS before its thread_local
// destructors run, and a worker's helper threads come and go.
#pragma once

#include <hb.h>

#include <cstddef>
#include <mutex>
#include <utility>

namespace kes::fonts {

class ShapingBuffers {
 public:
  struct Lent {
    hb_buffer_t* buffer;
    size_t longest;  // the longest run it has held
  };
  ShapingBuffers() = default;
  ShapingBuffers(const ShapingBuffers&) = delete;
  ShapingBuffers& operator=(const ShapingBuffers&) = delete;
  ~ShapingBuffers() {
    if (idle_.buffer) hb_buffer_destroy(idle_.buffer);
  }

  Lent take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.buffer) return std::exchange(idle_, Lent{nullptr, 0});
    }
    return {hb_buffer_create(), 0};
  }
  void give(Lent lent) {
    hb_buffer_clear_contents(lent.buffer);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.buffer || lent.longest > idle_.longest) std::swap(idle_, lent);
    }
    if (lent.buffer) hb_buffer_destroy(lent.buffer);
  }

 private:
  std::mutex mutex_;
  Lent idle_{nullptr, 0};
};

}  // namespace kes::fonts
