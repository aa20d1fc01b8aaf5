#pragma once
// The adaptive layout's keyed order of n candidates: a keyed mix π of k-bit
// numbers (2^k >= n), walked until it lands below n. Both directions are
// computed, so neither side keeps a table of n entries: the hide walks
// positions to candidates, the reader candidates (in file order) back to
// positions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/stealth/AdaptiveSeal.h"

namespace tovi::stealth::adaptive {

class KeyedOrder {
public:
    KeyedOrder() = default;
    KeyedOrder(uint64_t n, const Key& orderKey);
    ~KeyedOrder();
    KeyedOrder(const KeyedOrder&) = delete;
    KeyedOrder& operator=(const KeyedOrder&) = delete;

    uint64_t Size() const { return n_; }
    // The candidate at position p (p < n).
    uint64_t Candidate(uint64_t p) const {
        uint64_t x = Mix(p);
        while (x >= n_) x = Mix(x);
        return x;
    }
    // The position of candidate u (u < n): Candidate's inverse.
    uint64_t Position(uint64_t u) const {
        uint64_t x = Unmix(u);
        while (x >= n_) x = Unmix(x);
        return x;
    }

    // Position(x[j]) for each j, in place. Batches keep the walk's few extra
    // steps out of the main loop, where their unpredictable exits cost more
    // than the arithmetic, and let the arithmetic run eight lanes wide.
    struct Scratch {
        std::vector<uint32_t> index;
        std::vector<uint64_t> values;
    };
    void Positions(uint64_t* x, size_t count, Scratch& scratch) const;

private:
    uint64_t Mix(uint64_t x) const {
        for (int r = 0; r < 3; ++r) {
            x = (x + add_[r]) & mask_;
            x = (x * mul_[r]) & mask_;
            x ^= x >> shift_;
        }
        return x;
    }
    // Each round undone in reverse; the xor with a shift of at least half
    // the width is its own inverse.
    // Unmix(x[j]) for each j, in place.
    void UnmixAll(uint64_t* x, size_t count) const;
    uint64_t Unmix(uint64_t x) const {
        for (int r = 3; r-- > 0;) {
            x ^= x >> shift_;
            x = (x * inverse_[r]) & mask_;
            x = (x - add_[r]) & mask_;
        }
        return x;
    }

    uint64_t n_ = 0, mask_ = 0;
    int shift_ = 0;
    uint64_t add_[3] = {}, mul_[3] = {}, inverse_[3] = {};
};

}  // namespace tovi::stealth::adaptive
