// The adaptive layout's keyed order: a permutation of the candidates that
// both directions compute alike, matching an implementation written apart
// (Python over OpenSSL's ChaCha20, from the format's text).
#include "engine/stealth/KeyedOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace ad = tovi::stealth::adaptive;

namespace {

ad::Key CountingKey() {
    ad::Key key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i);
    return key;
}

TEST(KeyedOrder, MatchesTheFormatsKnownAnswers) {
    struct Case {
        uint64_t n;
        std::vector<uint64_t> first;   // positions 0..5
        uint64_t last;                 // position n-1
    };
    const Case cases[] = {
        {1024, {229, 598, 547, 748, 403, 144}, 637},
        {1500, {511, 1497, 448, 110, 75, 138}, 519},
        {3000017, {1047488, 1766417, 2817171, 2581002, 2023640, 2379775}, 743507},
    };
    for (const Case& c : cases) {
        const ad::KeyedOrder order(c.n, CountingKey());
        for (uint64_t p = 0; p < c.first.size(); ++p) EXPECT_EQ(order.Candidate(p), c.first[p]) << c.n << " " << p;
        EXPECT_EQ(order.Candidate(c.n - 1), c.last) << c.n;
    }
}

TEST(KeyedOrder, IsAPermutationAndPositionUndoesIt) {
    ad::Key key = CountingKey();
    key[0] = 0xA5;
    // Powers of two (no walking), one above (the most walking), and between.
    for (const uint64_t n : {1024ull, 1025ull, 4096ull, 4097ull, 70001ull}) {
        const ad::KeyedOrder order(n, key);
        std::vector<uint8_t> seen(n, 0);
        uint64_t moved = 0;
        for (uint64_t p = 0; p < n; ++p) {
            const uint64_t u = order.Candidate(p);
            ASSERT_LT(u, n);
            ASSERT_FALSE(seen[u]) << n << " " << p;
            seen[u] = 1;
            ASSERT_EQ(order.Position(u), p);
            moved += u != p;
        }
        EXPECT_GT(moved, n * 9 / 10) << n;
        // The batched walk (vector lanes, a tail of fewer than eight) agrees.
        std::vector<uint64_t> batch(n);
        for (uint64_t u = 0; u < n; ++u) batch[u] = u;
        ad::KeyedOrder::Scratch scratch;
        order.Positions(batch.data(), batch.size() - 3, scratch);
        for (uint64_t u = 0; u + 3 < n; ++u) ASSERT_EQ(order.Candidate(batch[u]), u) << n;
    }
}

}  // namespace
