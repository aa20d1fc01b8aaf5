#pragma once
// What a carrier hands the stealth layout: integer samples in a range, each
// with how the layout may change it. Carriers make them; the layout takes
// them and knows nothing else of a carrier.
#include <cstdint>

namespace tovi {

// How the stealth layout may change one sample. The reading side only asks
// whether a sample is usable (any value but kUnusable); the direction lets a
// carrier keep a change from crossing a boundary its usable flags depend on.
enum SampleUse : uint8_t {
    kUnusable = 0,
    kFree = 1,      // +1 or -1 at random, inward at the range's ends
    kUpOnly = 2,
    kDownOnly = 3,
};

// The values a sample may take: 0..255 for 8-bit samples, -32768..32767 for
// 16-bit ones, and so on.
struct SampleRange {
    int32_t lo = 0;
    int32_t hi = 0;
};

namespace stealth {
using tovi::SampleRange;
}

}  // namespace tovi
