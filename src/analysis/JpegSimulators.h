#pragma once
// Hiding in a JPEG picture's quantized coefficients as the literature
// measures it, without a code, for the JPEG feature check:
// - nsF5 (Fridrich, Pevny, Kodovsky, "Statistically undetectable JPEG
//   steganography: dead ends, challenges, and opportunities", ACM MM&Sec
//   2007): a payload of m bits in n nonzero AC coefficients with optimal
//   binary coding changes a share beta = H^-1(m / n) of them (H the binary
//   entropy), each towards zero by one;
// - the optimal ternary embedding simulator (Filler, Fridrich, "Gibbs
//   construction in steganography", IEEE TIFS 2010) under given costs: each
//   AC coefficient moves +1 or -1 with probability e^(-lambda rho) / z, lambda
//   chosen so that the changes' entropy equals the payload. A syndrome-trellis
//   coder comes close to this bound.
// Coefficients are held as blocks of 64 in natural order; the samples are
// their AC coefficients in order (engine/stealth/JpegCosts.h), DC untouched.
#include <cstdint>
#include <vector>

#include "analysis/HillSimulator.h"

namespace tovi::analysis {

// One component's blocks, side by side, changed in place.
struct CoefficientBlocks {
    int16_t* first = nullptr;
    uint64_t blocks = 0;
};

// The binary entropy's inverse on [0, 1/2]: the share of changes that
// carries `relativePayload` bits a cover element with optimal coding.
double InverseBinaryEntropy(double relativePayload);

// nsF5 hiding `payloadBits` bits; `lambda` and `distortion` stay 0.
Simulation SimulateNsF5(const std::vector<CoefficientBlocks>& picture, double payloadBits, uint64_t seed);

// Ternary hiding of `payloadBits` bits under `costs` (one a sample, +infinity
// wet), each sample moving only the ways its use flag allows (SampleUse:
// kUpOnly, kDownOnly, kFree; kUnusable never). When the payload exceeds
// what the costs allow, every open direction is taken with equal chance.
Simulation SimulateTernaryJpeg(const std::vector<CoefficientBlocks>& picture, const std::vector<float>& costs,
                               const std::vector<uint8_t>& uses, double payloadBits, uint64_t seed);

}  // namespace tovi::analysis
