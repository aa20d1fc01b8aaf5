#pragma once
// A carrier's low-bit plane as a black and white picture, to look at: white
// where a sample's low bit is 1. Hidden bits laid from the start of a
// carrier show as an even noise over its head; a clean photograph's low bits
// still follow its texture.
// - a picture: one pixel for each of its pixels, from its first colour
//   channel (red, or gray);
// - a sound: its samples in file order (channels interleaved, as hiding
//   lays them), kStripWidth a row, top down;
// - a JPEG: its usable coefficients (magnitude 2 or more) in the order
//   hiding lays bits in them, kStripWidth a row.
// At most kMaxRows rows are drawn; the rest of a longer carrier is left out.
#include <cstdint>
#include <string>

namespace tovi::analysis {

inline constexpr uint32_t kStripWidth = 512;
inline constexpr uint32_t kMaxRows = 8192;

struct PlaneOutcome {
    bool ok = false;
    std::string error;   // why no picture was written, when !ok
    uint32_t width = 0, height = 0;
    bool cut = false;    // the carrier had more rows than kMaxRows
};

// Writes the low-bit plane of the carrier at `path` to `out` (a PNG, gray,
// one bit a pixel), through the program's output writer.
PlaneOutcome WriteLsbPlane(const std::string& path, const std::string& out);

}  // namespace tovi::analysis
