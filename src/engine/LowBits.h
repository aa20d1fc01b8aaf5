#pragma once
// The hidden block travels one bit per carrier byte, in the least significant
// bit, most significant bit of each block byte first. These move eight carrier
// bytes at a time as one 64-bit word.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tovi {

// Entry b: the eight bits of b, most significant first, each in the low bit
// of one byte of the word in memory order.
extern const std::array<uint64_t, 256> kSpreadMasks;
inline constexpr uint64_t kLowBitOfEachByte = 0x0101010101010101ull;

// Replaces the low bits of dst[0..7] by the bits of b; the other bits stay.
inline void SpreadByte(uint8_t* dst, uint8_t b) {
    uint64_t w;
    std::memcpy(&w, dst, 8);
    w = (w & ~kLowBitOfEachByte) | kSpreadMasks[b];
    std::memcpy(dst, &w, 8);
}

// The low bits of src[0..7] as one byte, src[0] the most significant.
inline uint8_t GatherByte(const uint8_t* src) {
    uint64_t w;
    std::memcpy(&w, src, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return uint8_t(((w & kLowBitOfEachByte) * 0x8040201008040201ull) >> 56);
}

}  // namespace tovi
