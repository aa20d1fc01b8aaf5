#pragma once
// What changing each AC coefficient of a JPEG picture by one costs, so that
// hiding in a JPEG follows the picture: changes go into busy blocks and fine
// quantization steps, never into blocks whose whole neighbourhood is flat.
//
// UERD, uniform embedding revisited (Guo, Ni, Su, Tang, Shi, "Using
// statistical image model for JPEG steganography: uniform embedding
// revisited", IEEE TIFS 10(12), 2015; after Guo, Ni, Shi, "Uniform embedding
// for efficient JPEG steganography", IEEE TIFS 9(5), 2014). A block's energy
// is the sum over its AC coefficients of |c| times the coefficient's
// quantization step; the cost of a ±1 change to coefficient k of block b is
//   rho = q_k / (E_b + 1/4 * (sum of the energies of b's eight neighbours)),
// neighbours outside the component taken as the edge block itself (the
// block grid mirrored). A change in a coarse step moves more pixel energy,
// and a busy neighbourhood hides it. Each component is costed on its own
// grid with its own table. A block whose neighbourhood holds no AC energy at
// all costs +infinity (wet): the picture is flat there.
//
// Every AC coefficient is a sample, zeros included; the DC is none. A
// coefficient at the end of the range an 8-bit JPEG codes (±1023) may only
// move inward.
#include <cstdint>
#include <vector>

namespace tovi::stealth {

// The largest AC magnitude an 8-bit JPEG codes.
inline constexpr int32_t kJpegAcLimit = 1023;
inline constexpr int kBlockCoefficients = 64;
inline constexpr int kAcPerBlock = 63;

// One component of a picture as its quantized coefficients: `rows[r]` holds
// the `blockCols` blocks of block row r side by side, 64 coefficients a block
// in natural (row-major) order, DC first; `quant` its 64 quantization steps
// in the same order.
struct JpegPlane {
    uint32_t blockRows = 0, blockCols = 0;
    std::vector<const int16_t*> rows;
    const uint16_t* quant = nullptr;
    uint64_t Blocks() const { return uint64_t(blockRows) * blockCols; }
};

// The samples of a picture, in this order: component by component as given,
// block rows from the top, blocks from the left, and in each block its AC
// coefficients 1..63 in natural order. 63 a block.
uint64_t JpegSampleCount(const std::vector<JpegPlane>& planes);

// The AC coefficients that are not zero: what payloads are measured against
// (bits per nonzero AC coefficient).
uint64_t JpegNonzeroAc(const std::vector<JpegPlane>& planes);

// The cost of a ±1 change to each sample, in sample order.
std::vector<float> JpegChangeCosts(const std::vector<JpegPlane>& planes);

// How each sample may change (SampleUse values, Samples.h): kUpOnly at or
// below -limit, kDownOnly at or above +limit, otherwise kFree. None is
// unusable, so the set the reader walks never depends on the values.
std::vector<uint8_t> JpegSampleUses(const std::vector<JpegPlane>& planes, int32_t limit = kJpegAcLimit);

}  // namespace tovi::stealth
