// HILL costs and the optimal embedding simulator: the simulator hides what
// it is asked to at the change rate the ternary entropy bound gives, and
// flat content, where HILL's cost is infinite, is never touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/HillSimulator.h"

using namespace tovi::analysis;

// With equal costs everywhere, each sample changes with probability beta
// split evenly between +1 and -1, and the entropy per sample is
//   H(beta) = -(1 - beta) log2(1 - beta) - beta log2(beta / 2).
// H(beta) = 1 gives beta = 0.22709, H(beta) = 0.4 gives beta = 0.06254
// (solved by bisection outside this code).
TEST(Simulator, EqualCostsChangeAtTheEntropyBoundRate) {
    const size_t n = 1 << 16;
    for (auto [payload, beta] : {std::pair{1.0, 0.22709}, std::pair{0.4, 0.06254}}) {
        std::vector<uint8_t> px(n, 100);
        const std::vector<double> costs(n, 3.0);
        const Simulation sim = SimulateOptimalEmbedding(px, costs, payload * double(n), 11);
        EXPECT_NEAR(sim.bits / double(n), payload, 1e-3);
        EXPECT_NEAR(double(sim.changes) / double(n), beta, 0.006);   // over 3 sd of the draw
        EXPECT_NEAR(sim.distortion / double(n), 3.0 * beta, 3.0 * 0.0005);
        size_t up = 0, moved = 0;
        for (uint8_t v : px) {
            moved += v != 100;
            up += v == 101;
            ASSERT_TRUE(v >= 99 && v <= 101);
        }
        EXPECT_EQ(moved, sim.changes);
        EXPECT_NEAR(double(up) / double(moved), 0.5, 0.03);
    }
}

// At 0 and 255 only one direction is open, so each sample is a binary
// choice: h(beta) = 0.5 bits gives beta = 0.110.
TEST(Simulator, NeverLeavesTheSampleRange) {
    std::vector<uint8_t> px(4096);
    for (size_t i = 0; i < px.size(); ++i) px[i] = i % 2 ? 255 : 0;
    const Simulation sim = SimulateOptimalEmbedding(px, std::vector<double>(px.size(), 1.0), 0.5 * 4096, 3);
    EXPECT_NEAR(double(sim.changes) / 4096, 0.110, 0.02);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_TRUE(i % 2 ? px[i] >= 254 : px[i] <= 1) << i << ": " << int(px[i]);
}

// Left half flat, right half textured. In the flat half the 3x3 filter's
// residual is 0, so 1/x is infinite: HILL puts no change there, nor within
// the 15x15 mean's reach of it, even at a high payload.
TEST(Hill, FlatContentIsWet) {
    const uint32_t w = 64, h = 64;
    std::vector<uint8_t> px(w * h);
    uint32_t s = 99;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            px[y * w + x] = x < w / 2 ? 128 : uint8_t(60 + (s >> 24) % 120);
        }
    const std::vector<double> costs = HillCosts(GrayPicture{px.data(), w, h});
    const std::vector<uint8_t> before = px;
    const Simulation sim = SimulateOptimalEmbedding(px, costs, 0.4 * w * h, 5);
    EXPECT_GT(sim.changes, 0.05 * w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w / 2 - 1; ++x) EXPECT_EQ(px[y * w + x], before[y * w + x]) << y << "," << x;
    // Texture is cheaper than its edge with the flat half.
    EXPECT_LT(costs[32 * w + 60], costs[32 * w + 34]);
}
