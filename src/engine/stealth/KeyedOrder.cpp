/*
 * Derives a keyed permutation of k-bit numbers from a ChaCha20 stream and runs its inverse over
 * whole batches. The constructor fills the mask, the shift and three rounds of constants, which
 * stay fixed until the destructor wipes them. Positions unmixes the batch once through UnmixAll,
 * then repeats that for the values still outside 0..n-1. The vector and scalar routes do the same
 * arithmetic, so the order does not depend on the processor.
 */
#include "engine/stealth/KeyedOrder.h"

#include <sodium.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tovi::stealth::adaptive {
namespace {

// The inverse of an odd number modulo 2^64 (Newton's iteration doubles the
// correct low bits each step, from the 3 that a itself gets right).
uint64_t OddInverse(uint64_t a) {
    // An odd a satisfies a * a = 1 modulo 8, so the correct bits go 3, 6, 12, 24, 48, 96: five
    // steps cover 64.
    uint64_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

}  // namespace

KeyedOrder::KeyedOrder(uint64_t n, const Key& orderKey) : n_(n) {
    // For n = 1000 this gives k = 10, mask 1023 and shift 5. From n = 2 on, more than half of the
    // k-bit numbers lie below n, which keeps walks short.
    int k = 1;
    while (k < 64 && (uint64_t(1) << k) < n) ++k;
    // Shifting a 64-bit one by 64 is undefined, hence the separate case.
    mask_ = k == 64 ? ~uint64_t(0) : (uint64_t(1) << k) - 1;
    // Rounded up, since for odd k a smaller shift would not undo itself.
    shift_ = (k + 1) / 2;
    uint8_t words[48] = {};
    const uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
    crypto_stream_chacha20(words, sizeof words, nonce, orderKey.data());
    for (int j = 0; j < 6; ++j) {
        uint64_t w = 0;
        // Bytes are assembled lowest first whatever the host's byte order. Even words become
        // addends, odd words multipliers, whose low bit is set because only odd numbers are
        // invertible modulo a power of two.
        for (int b = 7; b >= 0; --b) w = w << 8 | words[8 * j + b];
        (j % 2 ? mul_[j / 2] : add_[j / 2]) = j % 2 ? (w | 1) : w;
    }
    // An inverse modulo 2^64 also holds modulo 2^k, as a product's low bits depend on low bits
    // alone.
    for (int r = 0; r < 3; ++r) inverse_[r] = OddInverse(mul_[r]);
    sodium_memzero(words, sizeof words);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics' own undefined placeholders for unset values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512dq"))) void Unmix512(uint64_t* x, size_t count, const uint64_t* add,
                                                          const uint64_t* inverse, uint64_t mask, int shift) {
    const __m512i m = _mm512_set1_epi64(int64_t(mask));
    const __m128i sh = _mm_cvtsi64_si128(shift);
    size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m512i v = _mm512_loadu_si512(x + j);
        for (int r = 3; r-- > 0;) {
            v = _mm512_xor_si512(v, _mm512_srl_epi64(v, sh));
            // The 64-bit lane multiply is an AVX512DQ instruction, so HasAvx512dq tests for more
            // than the foundation set.
            v = _mm512_and_si512(_mm512_mullo_epi64(v, _mm512_set1_epi64(int64_t(inverse[r]))), m);
            v = _mm512_and_si512(_mm512_sub_epi64(v, _mm512_set1_epi64(int64_t(add[r]))), m);
        }
        _mm512_storeu_si512(x + j, v);
    }
    // The last count % 8 values take the same rounds one by one.
    for (; j < count; ++j) {
        uint64_t v = x[j];
        for (int r = 3; r-- > 0;) {
            v ^= v >> shift;
            v = (v * inverse[r]) & mask;
            v = (v - add[r]) & mask;
        }
        x[j] = v;
    }
}
#pragma GCC diagnostic pop

bool HasAvx512dq() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    }();
    return has;
}
#endif

}  // namespace

void KeyedOrder::UnmixAll(uint64_t* x, size_t count) const {
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasAvx512dq()) return Unmix512(x, count, add_, inverse_, mask_, shift_);
#endif
    for (size_t j = 0; j < count; ++j) x[j] = Unmix(x[j]);
}

void KeyedOrder::Positions(uint64_t* x, size_t count, Scratch& scratch) const {
    scratch.index.resize(count);
    scratch.values.resize(count);
    UnmixAll(x, count);
    size_t pending = 0;
    for (size_t j = 0; j < count; ++j) {
        // The slot is written every time but kept only if x[j] is out of range, which avoids a
        // branch. pending never exceeds j, so the write stays within count.
        scratch.index[pending] = uint32_t(j);
        pending += x[j] >= n_;
    }
    // The few that landed at or above n walk on, together.
    while (pending) {
        // Inputs must be below n: the permutation's cycle through such a number leads back below
        // n, so the walk ends.
        for (size_t i = 0; i < pending; ++i) scratch.values[i] = x[scratch.index[i]];
        UnmixAll(scratch.values.data(), pending);
        size_t still = 0;
        for (size_t i = 0; i < pending; ++i) {
            const uint32_t j = scratch.index[i];
            x[j] = scratch.values[i];
            // The list is compacted in place; still never passes i, so no unread index is
            // overwritten.
            scratch.index[still] = j;
            still += x[j] >= n_;
        }
        pending = still;
    }
}

KeyedOrder::~KeyedOrder() {
    sodium_memzero(add_, sizeof add_);
    sodium_memzero(mul_, sizeof mul_);
    sodium_memzero(inverse_, sizeof inverse_);
}

}  // namespace tovi::stealth::adaptive
