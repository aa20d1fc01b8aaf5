#include "engine/stealth/KeyedOrder.h"

#include <sodium.h>

namespace tovi::stealth::adaptive {
namespace {

// The inverse of an odd number modulo 2^64 (Newton's iteration doubles the
// correct low bits each step, from the 3 that a itself gets right).
uint64_t OddInverse(uint64_t a) {
    uint64_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

}  // namespace

KeyedOrder::KeyedOrder(uint64_t n, const Key& orderKey) : n_(n) {
    int k = 1;
    while (k < 64 && (uint64_t(1) << k) < n) ++k;
    mask_ = k == 64 ? ~uint64_t(0) : (uint64_t(1) << k) - 1;
    shift_ = (k + 1) / 2;
    uint8_t words[48] = {};
    const uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
    crypto_stream_chacha20(words, sizeof words, nonce, orderKey.data());
    for (int j = 0; j < 6; ++j) {
        uint64_t w = 0;
        for (int b = 7; b >= 0; --b) w = w << 8 | words[8 * j + b];
        (j % 2 ? mul_[j / 2] : add_[j / 2]) = j % 2 ? (w | 1) : w;
    }
    for (int r = 0; r < 3; ++r) inverse_[r] = OddInverse(mul_[r]);
    sodium_memzero(words, sizeof words);
}

KeyedOrder::~KeyedOrder() {
    sodium_memzero(add_, sizeof add_);
    sodium_memzero(mul_, sizeof mul_);
    sodium_memzero(inverse_, sizeof inverse_);
}

}  // namespace tovi::stealth::adaptive
