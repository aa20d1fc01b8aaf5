// Spreading a byte over the low bits of eight carrier bytes and gathering it
// back, and the head-region placement built on them, against a bit-by-bit
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/LowBits.h"
#include "engine/Placement.h"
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

// The head-region placement against the bit-by-bit reference: the block goes
// into the region through pieces that start and end anywhere, only as far as
// the region reaches, and comes back from any block byte on.
TEST(LowBits, HeadPlacementPlacesThroughPiecesAndRecovers) {
    const Bytes block = fx::Noise(40, 3);
    struct Case {
        const char* name;
        uint64_t region;
        std::vector<size_t> pieces;
    };
    const std::vector<Case> cases = {
        {"one piece", 8 * 40 + 136, {8 * 40 + 136}},
        {"pieces off the byte grid", 8 * 40 + 136, {3, 13, 1, 100, 7, 332}},
        {"region shorter than the block", 8 * 25 + 5, {9, 196}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes area = fx::Noise(size_t(c.region) + 64, 9);
        Bytes expected = area;
        const size_t fits = std::min<size_t>(block.size(), size_t(c.region / 8));
        fx::Spread(expected, 0, block.substr(0, fits));

        std::unique_ptr<Placement> placement = MakePlacement();
        placement->Begin(reinterpret_cast<const uint8_t*>(block.data()), block.size(), c.region);
        Bytes placed = area;
        uint64_t start = 0;
        for (size_t want : c.pieces) {
            placement->Place(reinterpret_cast<uint8_t*>(placed.data()) + start, start, want);
            start += want;
        }
        ASSERT_EQ(start, c.region);
        EXPECT_EQ(placed, expected);

        const AreaReader read = [&placed](uint64_t at, uint8_t* dst, size_t n) -> int64_t {
            const size_t got = at >= placed.size() ? 0 : std::min(n, placed.size() - size_t(at));
            std::memcpy(dst, placed.data() + at, got);
            return int64_t(got);
        };
        std::vector<uint8_t> back(fits - 5);
        ASSERT_EQ(placement->Recover(read, 5, back.data(), back.size()), Placement::Recovered::kOk);
        EXPECT_EQ(Bytes(back.begin(), back.end()), block.substr(5, fits - 5));
        // Past the end of the area the placement says so, not zeros.
        uint8_t past[16];
        EXPECT_EQ(placement->Recover(read, placed.size() / 8 - 1, past, sizeof past), Placement::Recovered::kAreaEnded);
    }
    // Nothing to place leaves the area as it is.
    std::unique_ptr<Placement> placement = MakePlacement();
    placement->Begin(nullptr, 0, 0);
    Bytes area = fx::Noise(64, 1);
    const Bytes before = area;
    placement->Place(reinterpret_cast<uint8_t*>(area.data()), 0, area.size());
    EXPECT_EQ(area, before);
    // The region of a block: eight bytes a block byte, and 136 more a record.
    EXPECT_EQ(placement->RegionBytes(29 + 22, 1), 544u);
    EXPECT_EQ(placement->BlockBytesIn(544), 68u);
    EXPECT_EQ(placement->ChangedBytes(51), 408u);
}
