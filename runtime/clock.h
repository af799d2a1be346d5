// The process-wide monotonic clock used for frame steps and rescan intervals.
#pragma once

namespace kes {

// Seconds since the first call in this process; never goes backwards.
double nowSeconds();

}  // namespace kes
