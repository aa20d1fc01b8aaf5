#pragma once
// The detectability check of a JPEG photograph, over its quantized
// coefficients rather than its pixels:
// - chi-square over the usable AC coefficients (magnitude at least 2) in the
//   order hiding lays bits in them, each coefficient's magnitude paired with
//   its neighbour that differs in the low bit (2 with 3, 4 with 5, ...,
//   positive and negative apart);
// - a calibration estimate: the picture decoded, cropped by 4 pixels on the
//   top and the left, and its luminance cut into blocks and quantized again
//   with its own table gives the histogram a clean picture would have; how
//   far the real histogram has moved from it towards evened pairs is the
//   estimated share of usable coefficients that carry hidden bits.
// - a shape estimate (ShapeShare) that needs no decoding; the share judged
//   is the smaller of the two, since a clean photograph that misleads one
//   of them (recompressed, or fine steps) seldom misleads the other, while
//   spread replacement moves both.
// Sample pair analysis, RS analysis and weighted stego look at neighbouring
// pixel values and are not given for coefficients. Frequencies quantized
// with a step of 1 are left out of the calibration, which a picture of
// quality 100 therefore does not get.
#include <optional>
#include <string>

#include "analysis/Analyze.h"

namespace tovi::analysis {

// Analyses the JPEG photograph open on `fd`, a regular file of `fileSize` bytes.
Analysis AnalyzeJpeg(int fd, uint64_t fileSize);

// The share of usable coefficients carrying hidden bits from the histogram
// of magnitudes `seen` and the calibrated one `clean`, both by frequency
// (1..63) and magnitude (0..kMagnitudes-1); none when too few coefficients
// tell.
inline constexpr int kMagnitudes = 16;
using CoefficientHistogram = uint64_t[64][kMagnitudes];
std::optional<double> CalibratedShare(const CoefficientHistogram& seen, const CoefficientHistogram& clean);

// The same share from the histogram alone: hiding keeps the count of each
// pair (2, 3) and (4, 5), and a quantized photograph's magnitudes fall off
// about geometrically, h(m) ~ r^m, so the two pairs' counts give r and the
// split of 2 and 3 a clean picture would have, 1 / (1 + r); none when too
// few coefficients tell.
std::optional<double> ShapeShare(const CoefficientHistogram& seen);

}  // namespace tovi::analysis
