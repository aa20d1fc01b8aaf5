#include "engine/HeadLowBits.h"

#include <algorithm>

#include "engine/HiddenBlock.h"
#include "engine/LowBits.h"

namespace tovi {

std::unique_ptr<Placement> MakePlacement() { return std::make_unique<HeadLowBits>(); }

uint64_t HeadLowBits::RegionBytes(uint64_t blockBytes, int64_t files) const {
    return uint64_t(HeadRegionLength(int64_t(blockBytes) - kBlockHeaderBytes, files));
}

// Every block byte is placed only while its eight carrier bytes lie in the region.
void HeadLowBits::Begin(const uint8_t* block, size_t size, uint64_t regionBytes) {
    block_ = block;
    count_ = block ? std::min<uint64_t>(size, regionBytes / 8) : 0;
}

// Pieces may start and end anywhere (a picture's rows need not end on a
// block byte).
void HeadLowBits::Place(uint8_t* piece, uint64_t start, size_t want) {
    const uint64_t end = std::min<uint64_t>(start + want, 8 * count_);
    auto bit = [&](uint64_t i) {
        uint8_t& b = piece[i - start];
        b = uint8_t((b & 0xFE) | ((block_[size_t(i / 8)] >> (7 - i % 8)) & 1));
    };
    uint64_t i = start;
    for (; i < end && i % 8 != 0; ++i) bit(i);
    for (; i + 8 <= end; i += 8) SpreadByte(piece + (i - start), block_[size_t(i / 8)]);
    for (; i < end; ++i) bit(i);
}

// Gathered through one piece of carrier bytes that stays in cache.
Placement::Recovered HeadLowBits::Recover(const AreaReader& read, uint64_t blockPos, uint8_t* dst, size_t n) {
    constexpr size_t kPieceBytes = 64 * 1024;
    static_assert(kPieceBytes % 8 == 0);
    if (piece_.size() < kPieceBytes) piece_.resize(kPieceBytes);
    while (n > 0) {
        const size_t count = std::min(n, kPieceBytes / 8);
        const int64_t got = read(8 * blockPos, piece_.data(), 8 * count);
        if (got < 0) return Recovered::kReadError;
        if (got != int64_t(8 * count)) return Recovered::kAreaEnded;
        for (size_t k = 0; k < count; ++k) dst[k] = GatherByte(piece_.data() + 8 * k);
        dst += count;
        n -= count;
        blockPos += count;
    }
    return Recovered::kOk;
}

}  // namespace tovi
