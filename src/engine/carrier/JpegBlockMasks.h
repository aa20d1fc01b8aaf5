#pragma once
// One bit per coefficient of an 8x8 block of quantized DCT coefficients
// (bit k for index k in libjpeg's natural row-major order), so that the
// walks over a whole picture visit only the coefficients they care about
// instead of testing each of the 64 with a branch.
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovi::jpegmask {

// Coefficients that are neither 0 nor ±1.
inline uint64_t Usable(const int16_t* b) {
#if defined(__SSE2__)
    // v + 1 above 2 as an unsigned number is exactly |v| >= 2.
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), zero = _mm_setzero_si128();
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i + 8));
        const __m128i sLo = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(lo, one), two), zero);
        const __m128i sHi = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(hi, one), two), zero);
        m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(sLo, sHi)))) << (16 * i);
    }
    return ~m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= uint64_t(b[k] >= 2 || b[k] <= -2) << k;
    return m;
#endif
}

// Coefficients that are not 0.
inline uint64_t Nonzero(const int16_t* b) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i + 8));
        const __m128i zLo = _mm_cmpeq_epi16(lo, zero), zHi = _mm_cmpeq_epi16(hi, zero);
        m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(zLo, zHi)))) << (16 * i);
    }
    return ~m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= uint64_t(b[k] != 0) << k;
    return m;
#endif
}

// Coefficients whose magnitude is above `limit` (at most 16383).
inline uint64_t Above(const int16_t* b, int limit) {
#if defined(__SSE2__)
    // v + limit above 2 * limit as an unsigned number is exactly |v| > limit.
    const __m128i shift = _mm_set1_epi16(int16_t(limit)), width = _mm_set1_epi16(int16_t(2 * limit));
    const __m128i zero = _mm_setzero_si128();
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i + 8));
        const __m128i iLo = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(lo, shift), width), zero);
        const __m128i iHi = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(hi, shift), width), zero);
        m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(iLo, iHi)))) << (16 * i);
    }
    return ~m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= uint64_t(b[k] > limit || b[k] < -limit) << k;
    return m;
#endif
}

// Where the z-th coefficient in coding (zigzag) order sits in a block.
inline constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For each byte of a natural-order mask, its bits moved to coding order.
inline constexpr auto kToZigzag = [] {
    std::array<std::array<uint64_t, 256>, 8> t{};
    int zigzagOf[64] = {};
    for (int z = 0; z < 64; ++z) zigzagOf[kZigzag[z]] = z;
    for (int byte = 0; byte < 8; ++byte)
        for (int v = 0; v < 256; ++v)
            for (int bit = 0; bit < 8; ++bit)
                if (v >> bit & 1) t[byte][v] |= uint64_t(1) << zigzagOf[byte * 8 + bit];
    return t;
}();

// A natural-order mask with bit z for the z-th coefficient in coding order.
inline uint64_t ToZigzag(uint64_t natural) {
    uint64_t z = 0;
    for (int byte = 0; byte < 8; ++byte) z |= kToZigzag[byte][(natural >> (8 * byte)) & 0xFF];
    return z;
}

}  // namespace tovi::jpegmask
