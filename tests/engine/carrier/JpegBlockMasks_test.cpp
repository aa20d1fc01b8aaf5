// The per-block masks against their plain definitions, with the values at
// the edges of each test in every position of a block, and the move of a
// mask's bits into coding order.
#include "engine/carrier/JpegBlockMasks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace tovi::jpegmask;

namespace {

constexpr int kLimit = 1023;

TEST(JpegBlockMasks, MatchTheirDefinitionsInEveryPosition) {
    const int16_t edges[] = {-32768, -32767, -1025, -1024, -1023, -1022, -3, -2, -1, 0,
                             1,      2,      3,     1022,  1023,  1024,  1025, 31744, 32767};
    std::mt19937 gen(7);
    for (int round = 0; round < 400; ++round) {
        int16_t b[64];
        for (int16_t& v : b) v = edges[gen() % std::size(edges)];
        uint64_t usable = 0, nonzero = 0, above = 0;
        for (int k = 0; k < 64; ++k) {
            const int m = std::abs(int(b[k]));
            usable |= uint64_t(m >= 2) << k;
            nonzero |= uint64_t(m != 0) << k;
            above |= uint64_t(m > kLimit) << k;
        }
        ASSERT_EQ(Usable(b), usable) << round;
        ASSERT_EQ(Nonzero(b), nonzero) << round;
        ASSERT_EQ(Above(b, kLimit), above) << round;
    }
}

TEST(JpegBlockMasks, ToZigzagPutsEachBitAtItsCodingPosition) {
    for (int z = 0; z < 64; ++z) EXPECT_EQ(ToZigzag(uint64_t(1) << kZigzag[z]), uint64_t(1) << z) << z;
    std::mt19937_64 gen(11);
    for (int round = 0; round < 100; ++round) {
        const uint64_t natural = gen();
        uint64_t expected = 0;
        for (int z = 0; z < 64; ++z) expected |= (natural >> kZigzag[z] & 1) << z;
        ASSERT_EQ(ToZigzag(natural), expected);
    }
}

}  // namespace
