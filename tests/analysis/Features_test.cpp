// Steganalysis features against values worked out by hand from their
// papers' definitions, and the properties those definitions promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "analysis/Features.h"

using namespace tovi::analysis;

namespace {

// Index of M(w, v, u) in a group of 343: w the first difference, u the third.
size_t Cell(int w, int v, int u) { return size_t(((w + 3) * 7 + (v + 3)) * 7 + (u + 3)); }

std::vector<double> Spam(const std::vector<uint8_t>& px, uint32_t width, uint32_t height) {
    return SpamFeatures(GrayPicture{px.data(), width, height});
}

// A deterministic picture with texture and a few flat runs, for the
// properties that hold for any picture.
std::vector<uint8_t> Textured(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h);
    uint32_t s = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            const int v = int(x * 3 + y * 2) % 200 + int((s >> 16) % 9) - 4 + (x % 11 < 3 ? 0 : 20);
            px[size_t(y) * w + x] = uint8_t(std::clamp(v, 0, 255));
        }
    return px;
}

}  // namespace

TEST(Spam, HasSixHundredEightySixFeatures) {
    EXPECT_EQ(Spam(Textured(40, 30), 40, 30).size(), 686u);
    EXPECT_EQ(kSpamFeatures, 686u);
}

// 4 x 4 picture, rows top down:
//   10 11 13 13
//   12 12 12 20
//   12 14 11  9
//   15 13 12 12
// Each direction d has one chain per row, column or diagonal of four pixels,
// (w, v, u) = (I0 - I1, I1 - I2, I2 - I3) along it:
//   right: (-1,-2,0) (0,0,-8)* (-2,3,2) (2,1,0)
//   left:  (0,2,1) (8,0,0)x (-2,-3,2) (0,-1,-2)
//   down:  (-2,0,-3) (-1,-2,1) (1,1,-1) (-7,11,-3)x
//   up:    (3,0,2) (-1,2,1) (1,-1,-1) (3,-11,7)x
//   main diagonal down-right (-2,1,-1), up-left (1,-1,2);
//   anti-diagonal down-left (1,-2,-1), up-right (1,2,-1).
// x: w or v outside -3..3, the chain is not counted. *: the condition (0,0)
// is counted but u = -8 is not a feature, so M(0,0,u) = 0 / 1 for every u.
// Every other condition is seen once with its u, so M = 1 there; no two
// directions of a group share a (w,v,u), so each feature is 1/4.
TEST(Spam, HandWorkedFourByFour) {
    const std::vector<uint8_t> px{10, 11, 13, 13, 12, 12, 12, 20, 12, 14, 11, 9, 15, 13, 12, 12};
    std::vector<double> want(686, 0.0);
    for (auto [w, v, u] : std::vector<std::array<int, 3>>{{-1, -2, 0}, {-2, 3, 2}, {2, 1, 0}, {0, 2, 1},
                                                           {-2, -3, 2}, {0, -1, -2}, {-2, 0, -3}, {-1, -2, 1},
                                                           {1, 1, -1}, {3, 0, 2}, {-1, 2, 1}, {1, -1, -1}})
        want[Cell(w, v, u)] = 0.25;
    for (auto [w, v, u] : std::vector<std::array<int, 3>>{{-2, 1, -1}, {1, -1, 2}, {1, -2, -1}, {1, 2, -1}})
        want[343 + Cell(w, v, u)] = 0.25;
    const std::vector<double> got = Spam(px, 4, 4);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << "feature " << k;
}

// One row: 5 5 5 5 9 5 5 5. Right: chains from x = 0..4 give (0,0,0),
// (0,0,-4), and three with w or v out of range; so M(0,0,0) = 1/2, the
// condition (0,0) counting its chain whose u is -4. Left, from x = 7..3:
// (0,0,-4), two out of range, (4,..) out, (0,0,0): again 1/2. No vertical or
// diagonal chain fits in one row. Feature (0,0,0) = (1/2 + 1/2) / 4 = 1/4,
// every other one 0. Clipping the differences to -3..3 instead would give
// (0,0,-3) a share; a joint (not conditional) probability would give 1/1.
TEST(Spam, ConditionCountsChainsWhoseThirdDifferenceIsOutOfRange) {
    const std::vector<double> got = Spam({5, 5, 5, 5, 9, 5, 5, 5}, 8, 1);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], k == Cell(0, 0, 0) ? 0.25 : 0.0) << "feature " << k;
}

TEST(Rich, HasTwoThousandSixHundredThirtyNineFeaturesInElevenNormalizedSubmodels) {
    const std::vector<uint8_t> px = Textured(48, 40);
    const std::vector<double> f = RichFeatures(GrayPicture{px.data(), 48, 40});
    ASSERT_EQ(f.size(), kRichFeatures);
    ASSERT_EQ(kRichFeatures, 6u * 169 + 5u * 325);
    size_t at = 0;
    for (size_t size : {169, 169, 169, 169, 169, 169, 325, 325, 325, 325, 325}) {
        EXPECT_NEAR(std::accumulate(f.begin() + long(at), f.begin() + long(at + size), 0.0), 1.0, 1e-12)
            << "submodel at " << at;
        at += size;
    }
}

// Every residual of a flat picture is 0: each submodel holds one tuple,
// (0,0,0,0), so it is a single 1.
TEST(Rich, FlatPictureGivesOneCellPerSubmodel) {
    const std::vector<uint8_t> px(32 * 32, 77);
    const std::vector<double> f = RichFeatures(GrayPicture{px.data(), 32, 32});
    EXPECT_EQ(std::count(f.begin(), f.end(), 1.0), 11);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0.0), long(kRichFeatures) - 11);
}

// The negative picture negates every residual. The spam submodels are folded
// by sign, and the minmax ones take the maximum's co-occurrence at -d with
// the minimum's at d (min(-r) = -max(r)); so all 2639 features stay the same.
TEST(Rich, NegativePictureHasTheSameFeatures) {
    std::vector<uint8_t> px = Textured(40, 36);
    const std::vector<double> f = RichFeatures(GrayPicture{px.data(), 40, 36});
    for (auto& v : px) v = uint8_t(255 - v);
    EXPECT_EQ(RichFeatures(GrayPicture{px.data(), 40, 36}), f);
    // One sample moved by one does change them.
    px[5 * 40 + 7] ^= 1;
    EXPECT_NE(RichFeatures(GrayPicture{px.data(), 40, 36}), f);
}
