// The detectors' arithmetic on fixtures small enough to work out by hand:
// every expected value below was computed on paper from the definitions.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/Detectors.h"

using namespace tovi::analysis;

TEST(ChiSquareTail, AgreesWithClosedForms) {
    // With 2 degrees of freedom the tail is exp(-x/2); with 1, erfc(sqrt(x/2));
    // with 4, exp(-x/2)(1 + x/2). Small and large x take the two branches.
    for (double x : {0.01, 0.5, 1.0, 2.5, 4.0, 9.0, 30.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(ChiSquareTail(x, 2), std::exp(-x / 2), 1e-12);
        EXPECT_NEAR(ChiSquareTail(x, 1), std::erfc(std::sqrt(x / 2)), 1e-12);
        EXPECT_NEAR(ChiSquareTail(x, 4), std::exp(-x / 2) * (1 + x / 2), 1e-12);
    }
    EXPECT_EQ(ChiSquareTail(0, 3), 1.0);
    // The 5 % critical value of 10 degrees of freedom is 18.307.
    EXPECT_NEAR(ChiSquareTail(18.307, 10), 0.05, 1e-4);
}

TEST(Roots, SmallerAndNearestZero) {
    struct Case {
        double a, b, c, smaller, nearest;
    };
    const Case cases[] = {
        {2, -3, 1, 0.5, 0.5},     // 0.5 and 1
        {1, 1, -6, -3, 2},        // 2 and -3
        {1, 5, 6, -3, -2},        // -2 and -3
        {0, 2, -1, 0.5, 0.5},     // linear
        {1, -2, 5, 1, 1},         // 1 +- 2i: the real part
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.a) + " " + std::to_string(k.b) + " " + std::to_string(k.c));
        EXPECT_DOUBLE_EQ(SmallerRoot(k.a, k.b, k.c), k.smaller);
        EXPECT_DOUBLE_EQ(RootNearestZero(k.a, k.b, k.c), k.nearest);
    }
}

TEST(SamplePairs, CountsAndEstimateByHand) {
    SamplePairs s;
    // X: v even and u < v, or v odd and u > v.
    s.Add(3, 4);
    s.Add(1, 8);
    s.Add(20, 11);
    // Y: the other unequal pairs; none of these differ only in the low bit.
    s.Add(10, 13);
    s.Add(13, 10);
    s.Add(9, 2);
    s.Add(4, 7);
    s.Add(6, 6);   // Z
    EXPECT_EQ(s.x, 3u);
    EXPECT_EQ(s.y, 4u);
    EXPECT_EQ(s.z, 1u);
    EXPECT_EQ(s.w, 0u);
    EXPECT_EQ(s.p, 8u);
    // (0 + 1)/2 p^2 + (6 - 8) p + (4 - 3) = 0: p = 2 -+ sqrt(2), the smaller one.
    EXPECT_NEAR(s.Estimate(), 2 - std::sqrt(2.0), 1e-12);

    SamplePairs w;
    w.Add(4, 5);   // v odd, u < v: Y, and 4, 5 differ only in the low bit: W
    w.Add(7, 6);   // v even, u > v: Y and W
    w.Add(-3, -4); // negative samples: -4 even, u > v: Y; floor(-3/2) = -2 = floor(-4/2): W
    w.Add(-5, -2); // v even, u < v: X
    EXPECT_EQ(w.x, 1u);
    EXPECT_EQ(w.y, 3u);
    EXPECT_EQ(w.w, 3u);
    // 1.5 p^2 - 2 p + 2 = 0 has no real root: the real part 2/3.
    EXPECT_NEAR(w.Estimate(), 2.0 / 3.0, 1e-12);
}

TEST(RsGroups, ClassifiesGroupsByHand) {
    RsGroups r;
    // 10 10 10 10 is smoothest as it is: every flip makes it rougher, as
    // does every flip of its flipped copy 11 11 11 11.
    const int32_t flat[4] = {10, 10, 10, 10};
    r.Add(flat);
    // 10 11 10 11 (roughness 3): F1 on the middle gives 10 10 11 11 (1,
    // singular), F-1 gives 10 12 9 11 (7, regular). Its flipped copy
    // 11 10 11 10 likewise: 11 11 10 10 (1) and 11 9 12 10 (7).
    const int32_t zigzag[4] = {10, 11, 10, 11};
    r.Add(zigzag);
    // 3 1 4 1 (roughness 8): F1 gives 3 0 5 1 (12, regular), F-1 gives
    // 3 2 3 1 (4, singular); its flipped copy 2 0 5 0 (12): F1 gives 2 1 4 0
    // (8, singular), F-1 gives 2 -1 6 0 (16, regular).
    const int32_t mixed[4] = {3, 1, 4, 1};
    r.Add(mixed);
    EXPECT_EQ(r.groups, 3u);
    EXPECT_EQ(r.rm, 2u);
    EXPECT_EQ(r.sm, 1u);
    EXPECT_EQ(r.rn, 2u);
    EXPECT_EQ(r.sn, 1u);
    EXPECT_EQ(r.frm, 1u);
    EXPECT_EQ(r.fsm, 2u);
    EXPECT_EQ(r.frn, 3u);
    EXPECT_EQ(r.fsn, 0u);
}

TEST(RsGroups, EstimateFromCountsByHand) {
    RsGroups r;
    r.groups = 100;
    r.rm = 60, r.sm = 20;     // d0 = 0.4
    r.frm = 50, r.fsm = 30;   // d1 = 0.2
    r.rn = 65, r.sn = 15;     // d-0 = 0.5
    r.frn = 70, r.fsn = 10;   // d-1 = 0.6
    // 1.2 z^2 - 1.5 z - 0.1 = 0: z = (1.5 -+ sqrt(2.73)) / 2.4; the root
    // nearest zero is -0.0634463, and the share z / (z - 1/2) = 0.1126040.
    EXPECT_NEAR(r.Estimate(), 0.1126040, 1e-6);
}

TEST(WeightedStego, WeightsResidualsAndBiasByHand) {
    WeightedStego w;
    // Sample 101 (odd: s - s' = +1) predicted 100, neighbours' variance 1,
    // flip prediction 1: weight 1/6.
    w.Add(101, 100, 1, 1);
    // Sample 50 (even: s - s' = -1) predicted 50.5, variance 5, flip
    // prediction -0.5: weight 1/10.
    w.Add(50, 50.5, 5, -0.5);
    // beta = (1/6 * 1 * 1 + 1/10 * -0.5 * -1) / (1/6 + 1/10) = (13/60) / (16/60)
    // = 13/16; bias = (1/6 * 1 * 1 + 1/10 * -0.5 * -1) / (16/60) = 13/16 too;
    // corrected beta = 13/16 + (13/16)^2; the share is twice that.
    const double beta = 13.0 / 16.0;
    EXPECT_NEAR(w.Estimate(), 2 * (beta + beta * beta), 1e-12);
    EXPECT_TRUE(w.Settled());
    // Neighbours all flipping against the sample: B = -1, nothing to divide by.
    WeightedStego flat;
    flat.Add(0, 0, 0, 1);
    EXPECT_FALSE(flat.Settled());
    EXPECT_EQ(WeightedStego{}.Estimate(), 0);
}

TEST(ChiSquareAttack, FindsTheEvenedPrefix) {
    // 1000 samples: the first 300 take each of 10..29 equally often (as
    // replaced low bits leave them), the rest only even values.
    ChiSquareAttack chi(1000, false);
    for (int i = 0; i < 300; ++i) chi.Add(10 + i % 20);
    for (int i = 300; i < 1000; ++i) chi.Add(10 + 2 * (i % 10));
    // Until 100 samples no pair of values has the 10 samples the test needs.
    // From 100 to 300 every pair is exactly even: p = 1. After 300 + 10 m
    // samples each of the 10 pairs holds 15 + m even and 15 odd values, so
    // chi^2 = 10 (m/2)^2 / (15 + m/2) with 9 degrees of freedom: m = 7 gives
    // 6.62 (p = 0.676), m = 8 gives 8.42 (p = 0.492, a numeric integration
    // of the chi-square density). The last good hundredth is the 37th, and
    // no later prefix is good again.
    const double e = chi.Estimate();
    EXPECT_DOUBLE_EQ(e, 0.37);
    // Pairs of values with fewer than 10 samples do not count. 10..15 four
    // times and 10, 11, 12 once more: the pair 10, 11 holds 5 + 5, the pair
    // 12, 13 holds 5 + 4 and 14, 15 4 + 4; one pair is nothing to test.
    ChiSquareAttack few(1000, false);
    for (int i = 0; i < 27; ++i) few.Add(10 + i % 6);
    EXPECT_EQ(few.PValue(), -1);
    // One more 12: 12, 13 holds 6 + 4, and chi^2 = 0 + (6 - 5)^2 / 5 = 0.2
    // with 1 degree of freedom: p = erfc(sqrt(0.1)).
    few.Add(12);
    EXPECT_NEAR(few.PValue(), std::erfc(std::sqrt(0.1)), 1e-12);
    // A wide (sparse) histogram gives the same answer.
    ChiSquareAttack wide(1000, true);
    for (int i = 0; i < 300; ++i) wide.Add(100000 + i % 20);
    for (int i = 300; i < 1000; ++i) wide.Add(100000 + 2 * (i % 10));
    EXPECT_EQ(wide.Estimate(), e);
}
