// Change costs: flat runs, range ends, unusable samples and padding are wet;
// busy content costs less than smooth content.
#include "engine/stealth/Costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace st = tovi::stealth;

namespace {

bool Wet(float c) { return std::isinf(c); }

// A noisy row with a constant run of `run` samples at 20.
std::vector<int32_t> RowWithRun(uint32_t width, uint32_t run, std::mt19937& rng) {
    std::vector<int32_t> v(width);
    for (auto& x : v) x = 100 + int32_t(rng() % 40);
    for (uint32_t i = 0; i < run; ++i) v[20 + i] = 20;
    return v;
}

// The run rule alone, along a line of samples `step` apart.
TEST(Costs, RunsOfSixteenOrMoreAreWet) {
    for (const uint32_t run : {1u, 15u, 16u, 17u, 40u}) {
        const uint64_t step = 3, count = 100;
        std::vector<int32_t> v(step * count);
        for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(i % 7);
        for (uint32_t i = 0; i < run; ++i) v[1 + (30 + i) * step] = 9;
        std::vector<float> c(v.size(), 1.0f);
        st::WetFlatRuns(v.data(), 1, step, count, c.data());
        for (size_t i = 0; i < v.size(); ++i) {
            const bool inRun = i % step == 1 && i / step >= 30 && i / step < 30 + run;
            EXPECT_EQ(Wet(c[i]), inRun && run >= st::kFlatRun) << "run " << run << " sample " << i;
        }
    }
}

// In a noisy carrier, a run of 16 along a picture row or along time is wet
// and the noise away from it is not.
TEST(Costs, FlatRunsInPicturesAndSoundsAreWet) {
    std::mt19937 rng(1);
    for (const auto kind : {st::Shape::Kind::kPicture, st::Shape::Kind::kSound}) {
        for (const uint32_t run : {16u, 40u}) {
            const uint32_t width = 100;
            std::vector<int32_t> v;
            st::Shape s;
            s.kind = kind;
            s.width = width;
            s.channels = 1;
            if (kind == st::Shape::Kind::kPicture) {
                s.height = 3;
                s.stride = width;
                for (int r = 0; r < 3; ++r) {
                    const auto row = RowWithRun(width, r == 1 ? run : 0, rng);
                    v.insert(v.end(), row.begin(), row.end());
                }
            } else {
                s.height = 1;
                v = RowWithRun(width, run, rng);
            }
            const std::vector<float> c = st::ChangeCosts(v.data(), nullptr, s, 0, 255);
            const uint64_t base = kind == st::Shape::Kind::kPicture ? width : 0;
            for (uint32_t i = 0; i < run; ++i) EXPECT_TRUE(Wet(c[base + 20 + i])) << "run " << run << " sample " << i;
            EXPECT_FALSE(Wet(c[base + 80]));
        }
    }
}

TEST(Costs, RangeEndsUnusableSamplesAndPaddingAreWet) {
    std::mt19937 rng(2);
    st::Shape s{st::Shape::Kind::kPicture, 20, 10, 3, 64};   // 60 samples of pixels, 4 of padding a row
    std::vector<int32_t> v(s.Samples());
    for (auto& x : v) x = 1 + int32_t(rng() % 253);
    v[5] = 0;
    v[100] = 255;
    std::vector<uint8_t> use(v.size(), 1);
    use[200] = 0;
    use[201] = 2;
    use[202] = 3;
    const std::vector<float> c = st::ChangeCosts(v.data(), use.data(), s, 0, 255);
    EXPECT_TRUE(Wet(c[5]));
    EXPECT_TRUE(Wet(c[100]));
    EXPECT_TRUE(Wet(c[200]));
    EXPECT_FALSE(Wet(c[201]));
    EXPECT_FALSE(Wet(c[202]));
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint64_t i = 60; i < 64; ++i) EXPECT_TRUE(Wet(c[y * 64 + i]));
    for (uint64_t i = 320; i < 380; ++i) EXPECT_FALSE(Wet(c[i])) << i;
}

// Left half: strong noise; right half: a gentle ramp with faint noise. HILL
// puts the cheap changes in the noise.
TEST(Costs, BusyContentIsCheaperThanSmoothContent) {
    std::mt19937 rng(3);
    st::Shape s{st::Shape::Kind::kPicture, 64, 64, 1, 64};
    std::vector<int32_t> v(s.Samples());
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            v[y * 64 + x] = x < 32 ? 60 + int32_t(rng() % 120) : 100 + int32_t(x) + int32_t(rng() % 2);
    const std::vector<float> c = st::ChangeCosts(v.data(), nullptr, s, 0, 255);
    double busy = 0, smooth = 0;
    for (uint32_t y = 8; y < 56; ++y) {
        busy += c[y * 64 + 8];
        smooth += c[y * 64 + 56];
    }
    EXPECT_LT(busy * 10, smooth);
}

}  // namespace
