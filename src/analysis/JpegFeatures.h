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
//
// DCT co-occurrences, a subset after the JPEG rich model (Kodovsky,
// Fridrich, "Steganalysis of JPEG images using rich models", SPIE 8303,
// 2012), 1280: the magnitudes |c| clipped to 0..3, and for each of the first
// 20 AC modes in zig-zag order (v, u) the 4 x 4 co-occurrence of a block's
// mode with
//   its right neighbour in the block (v, u + 1),
//   its lower neighbour in the block (v + 1, u),
//   the same mode in the block to the right,
//   the same mode in the block below,
// each normalized to sum to 1 (0 where there is no pair). Feature
// 64 m + 16 d + 4 a + b for mode m, relation d in the order above, values a
// and b. Their cartesian calibration: 2560.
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

inline constexpr size_t kCooccurrenceFeatures = 1280;
inline constexpr size_t kCalibratedCooccurrenceFeatures = 2 * kCooccurrenceFeatures;

std::vector<double> CooccurrenceFeatures(const stealth::JpegPlane& plane);

// Both sets of a component and of its reference, computed once: the
// calibrated Markov features, then the calibrated co-occurrences.
struct CalibratedJpegFeatures {
    std::vector<double> markov, cooccurrence;
};
CalibratedJpegFeatures CalibratedFeatures(const stealth::JpegPlane& plane);

}  // namespace tovi::analysis
