// Spreading a byte over the low bits of eight carrier bytes and gathering it
// back, against a bit-by-bit reference.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/LowBits.h"
#include "support/Carriers.h"

using namespace tovi;
namespace fx = tovi::testing;
using fx::Bytes;

TEST(LowBits, SpreadAndGatherMatchTheBitByBitLayout) {
    const Bytes noise = fx::Noise(8 * 256, 7);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const Bytes carrier = noise.substr(size_t(b) * 8, 8);
        Bytes expected = carrier;
        fx::Spread(expected, 0, Bytes(1, char(b)));

        uint8_t bytes[8];
        std::memcpy(bytes, carrier.data(), 8);
        SpreadByte(bytes, uint8_t(b));
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(bytes), 8), expected);
        EXPECT_EQ(GatherByte(bytes), b);
        EXPECT_EQ(GatherByte(reinterpret_cast<const uint8_t*>(carrier.data())), uint8_t(fx::Gather(carrier, 0, 1)[0]));
    }
    // 'T' is 0101 0100: the most significant bit goes into the first byte.
    uint8_t zeros[8] = {};
    SpreadByte(zeros, 0x54);
    const uint8_t t[8] = {0, 1, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(zeros, t, 8));
}
