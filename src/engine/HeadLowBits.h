#pragma once
// The block in the head region of the data area: one bit per carrier byte,
// in the least significant bit, most significant bit of each block byte
// first, from the area's first byte on. Each record also holds 136 more
// carrier bytes that are left as they were.
#include <vector>

#include "engine/Placement.h"

namespace tovi {

class HeadLowBits final : public Placement {
public:
    uint64_t RegionBytes(uint64_t blockBytes, int64_t files) const override;
    uint64_t BlockBytesIn(uint64_t regionBytes) const override { return regionBytes / 8; }
    uint64_t ChangedBytes(uint64_t blockBytes) const override { return 8 * blockBytes; }
    void Begin(const uint8_t* block, size_t size, uint64_t regionBytes) override;
    void Place(uint8_t* piece, uint64_t start, size_t want) override;
    Recovered Recover(const AreaReader& read, uint64_t blockPos, uint8_t* dst, size_t n) override;

private:
    const uint8_t* block_ = nullptr;
    uint64_t count_ = 0;               // block bytes that go into the region
    std::vector<uint8_t> piece_;       // carrier bytes of one piece, reused
};

}  // namespace tovi
