// Syndrome-trellis codes: the syndrome comes back exactly, samples of
// infinite cost never flip, and the flips cost close to the theoretical least.
#include "engine/stealth/Stc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace stc = tovi::stealth::stc;

namespace {

constexpr float kWet = std::numeric_limits<float>::infinity();

struct Case {
    uint64_t n, m;
    double wetShare;
};

std::vector<uint8_t> RandomBits(uint64_t n, std::mt19937& rng) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(rng() & 1);
    return b;
}

class StcRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(StcRoundTrip, SyndromeIsTheMessageAndWetSamplesStay) {
    const Case c = GetParam();
    std::mt19937 rng(uint32_t(c.n * 31 + c.m));
    std::uniform_real_distribution<float> u(0.1f, 10.0f);
    std::bernoulli_distribution wet(c.wetShare);
    const int rounds = c.n > 100000 ? 1 : 3;
    for (int round = 0; round < rounds; ++round) {
        std::vector<float> cost(c.n);
        for (auto& x : cost) x = wet(rng) ? kWet : u(rng);
        const std::vector<uint8_t> cover = RandomBits(c.n, rng), msg = RandomBits(c.m, rng);
        std::vector<uint8_t> y = cover;
        double d = -1;
        ASSERT_TRUE(stc::Embed(cost.data(), y.data(), c.n, msg.data(), c.m, &d));
        std::vector<uint8_t> got(c.m, 2);
        stc::Extract(y.data(), c.n, got.data(), c.m);
        EXPECT_EQ(got, msg);
        double sum = 0;
        for (uint64_t j = 0; j < c.n; ++j)
            if (y[j] != cover[j]) {
                ASSERT_LT(cost[j], kWet) << "wet sample " << j << " flipped";
                sum += cost[j];
            }
        EXPECT_NEAR(d, sum, 1e-6 * sum + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StcRoundTrip,
                         ::testing::Values(Case{1, 1, 0}, Case{7, 3, 0}, Case{100, 50, 0}, Case{1000, 17, 0},
                                           Case{5000, 1000, 0.3}, Case{20000, 2000, 0.7},
                                           Case{(uint64_t(1) << 20) * 2 + 777, 9000, 0.5}));

TEST(Stc, SegmentsCoverEverySampleAndBitOnce) {
    const uint64_t n = 5 * stc::kSegmentSamples + 3, m = 12345;
    const uint64_t count = stc::SegmentCount(n);
    EXPECT_EQ(count, 6u);
    uint64_t nextSample = 0, nextBit = 0;
    for (uint64_t g = 0; g < count; ++g) {
        const stc::Segment s = stc::SegmentAt(n, m, g, count);
        EXPECT_EQ(s.first, nextSample);
        EXPECT_EQ(s.bit, nextBit);
        EXPECT_LE(s.n, stc::kSegmentSamples);
        nextSample += s.n;
        nextBit += s.m;
    }
    EXPECT_EQ(nextSample, n);
    EXPECT_EQ(nextBit, m);
}

TEST(Stc, NoRoomAmongDrySamplesIsRefused) {
    // Ten bits over a hundred samples of which only three may flip: no
    // syndrome-trellis code can reach every message then.
    std::vector<float> cost(100, kWet);
    cost[10] = cost[50] = cost[90] = 1;
    std::mt19937 rng(5);
    int refused = 0;
    for (int round = 0; round < 8; ++round) {
        const std::vector<uint8_t> cover = RandomBits(100, rng), msg = RandomBits(10, rng);
        std::vector<uint8_t> y = cover;
        if (!stc::EmbedSegment(cost.data(), y.data(), 100, msg.data(), 10)) {
            ++refused;
            EXPECT_EQ(y, cover);
        }
    }
    EXPECT_GE(refused, 7);
}

// Constant costs: the bound is known in closed form (flip rate p with
// binary entropy h(p) = m/n), and the code must come within its loss of it
// (at height 7 a random Ĥ costs 18-32 % more flips than the bound here).
TEST(Stc, ConstantCostsComeCloseToTheBound) {
    const uint64_t n = 200000;
    std::mt19937 rng(11);
    for (const uint64_t m : {n / 2, n / 4, n / 10}) {
        const std::vector<float> cost(n, 1.0f);
        const std::vector<uint8_t> cover = RandomBits(n, rng), msg = RandomBits(m, rng);
        std::vector<uint8_t> y = cover;
        double d = 0;
        ASSERT_TRUE(stc::Embed(cost.data(), y.data(), n, msg.data(), m, &d));
        // h(p) = alpha, by bisection.
        const double alpha = double(m) / double(n);
        double lo = 0, hi = 0.5;
        for (int i = 0; i < 60; ++i) {
            const double p = (lo + hi) / 2;
            const double h = -(p * std::log2(p) + (1 - p) * std::log2(1 - p));
            (h < alpha ? lo : hi) = p;
        }
        const double bound = lo * double(n);
        EXPECT_NEAR(stc::BoundDistortion(cost.data(), n, m), bound, 1e-3 * bound);
        EXPECT_GT(d, 0.98 * bound) << "below the bound: the distortion is miscounted";
        EXPECT_LT(d, 1.35 * bound) << "rate " << alpha;
    }
}

// Against the naive code that writes each bit into its own sample (the
// first m low bits), whatever the flip costs: the trellis must be far cheaper.
TEST(Stc, VaryingCostsBeatOneBitPerSample) {
    const uint64_t n = 100000, m = 10000;
    std::mt19937 rng(3);
    std::exponential_distribution<float> e(1.0f);
    std::vector<float> cost(n);
    for (auto& x : cost) x = e(rng);
    const std::vector<uint8_t> cover = RandomBits(n, rng), msg = RandomBits(m, rng);
    double naive = 0;
    for (uint64_t i = 0; i < m; ++i)
        if (cover[i] != msg[i]) naive += cost[i];
    std::vector<uint8_t> y = cover;
    double d = 0;
    ASSERT_TRUE(stc::Embed(cost.data(), y.data(), n, msg.data(), m, &d));
    EXPECT_LT(d, naive / 10);
    EXPECT_GT(d, 0.98 * stc::BoundDistortion(cost.data(), n, m));
}

}  // namespace

// Every vector width the processor runs finds the same stego bits (ties
// resolve alike) as the plain four-lane pass.
TEST(Stc, EveryVectorWidthChoosesTheSameFlips) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.1f, 10.0f);
    std::bernoulli_distribution wet(0.2);
    const uint64_t n = 30000, m = 3000;
    std::vector<float> cost(n);
    for (auto& x : cost) x = wet(rng) ? kWet : u(rng);
    // Equal costs in places, so that ties are met.
    for (uint64_t j = 0; j < n; j += 3) cost[j] = 1.0f;
    const std::vector<uint8_t> cover = RandomBits(n, rng), msg = RandomBits(m, rng);
    std::vector<std::vector<uint8_t>> results;
    for (const int lanes : {4, 8, 16}) {
        if (stc::UseLanesForTesting(lanes) != lanes) continue;
        std::vector<uint8_t> y = cover;
        ASSERT_TRUE(stc::Embed(cost.data(), y.data(), n, msg.data(), m));
        results.push_back(y);
    }
    stc::UseLanesForTesting(0);
    ASSERT_GE(results.size(), 1u);
    for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << "width " << k;
}
