#pragma once
// Steganalysis features of a JPEG picture's quantized coefficients, for the
// JPEG feature check (one component, normally the luminance).
//
// Markov features (Shi, Chen, Chen, "A Markov process based approach to
// effective attacking JPEG steganography", Information Hiding 2006), 324:
// F is the component's coefficients laid out as the picture lays its blocks
// (coefficient (i, j) of block (r, c) at row 8r + i, column 8c + j), in
// magnitude, DC included. Its differences along four directions,
//   horizontal  Fh(u, v) = F(u, v) - F(u, v + 1)
//   vertical    Fv(u, v) = F(u, v) - F(u + 1, v)
//   diagonal    Fd(u, v) = F(u, v) - F(u + 1, v + 1)
//   minor diag. Fm(u, v) = F(u + 1, v) - F(u, v + 1)
// clipped to -4..4, each give the transition probabilities from a difference
// to the next one along the same direction (Fm: from Fm(u + 1, v) to
// Fm(u, v + 1)),
//   M(i, j) = Pr(D(p + d) = j | D(p) = i),
// over every p whose both differences lie inside F; a condition never seen
// gives 0. Feature 81 m + 9 (i + 4) + (j + 4) for direction m in the order
// above.
//
// Cartesian calibration (Kodovsky, Fridrich, "Calibration revisited", ACM
// MM&Sec 2009): the features of the picture followed by those of its
// reference, 648. The reference is the component decoded to pixels
// (dequantized, inverse DCT, rounded and clipped to 0..255), cropped by 4
// pixels at the top and the left, and compressed again with its own
// quantization table: a picture much like the clean one, since the crop
// breaks the block grid the hidden changes were made on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/stealth/JpegCosts.h"

namespace tovi::analysis {

inline constexpr size_t kMarkovFeatures = 324;
inline constexpr size_t kCalibratedMarkovFeatures = 2 * kMarkovFeatures;

std::vector<double> MarkovFeatures(const stealth::JpegPlane& plane);

// A component's coefficients held by value (blocks side by side, rows top down).
struct OwnedPlane {
    uint32_t blockRows = 0, blockCols = 0;
    std::vector<int16_t> coefficients;
    const uint16_t* quant = nullptr;
    stealth::JpegPlane Plane() const;
};

// The calibration reference of a component, one block row and column fewer.
OwnedPlane CalibrationReference(const stealth::JpegPlane& plane);

std::vector<double> CalibratedMarkovFeatures(const stealth::JpegPlane& plane);

}  // namespace tovi::analysis
