#pragma once
// Where the hidden block's bits sit in a carrier's data area and how they are
// written there. The engine hands a placement the data area and never asks
// which placement it is: on hiding, the area's bytes pass through Place in
// file order on their way to the output; on reading, the placement is given
// a reader of the area and returns block bytes.
//
// One placement today, HeadLowBits. A placement places the visible block
// only; a layout that spreads keyed bits over the whole area has no block to
// place and is a Layout of its own (see Layout.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>


namespace tovi {

// n bytes of the data area from `at` on into dst: how many were read, -1
// with errno set on a read error.
using AreaReader = std::function<int64_t(uint64_t at, uint8_t* dst, size_t n)>;

class Placement {
public:
    virtual ~Placement() = default;

    // The bytes of the data area, from its start, that a block of
    // `blockBytes` with `files` records occupies: read and rewritten when
    // hiding, read when recovering. The rest of the area is copied as it is.
    virtual uint64_t RegionBytes(uint64_t blockBytes, int64_t files) const = 0;
    // The block bytes a region of `regionBytes` carries.
    virtual uint64_t BlockBytesIn(uint64_t regionBytes) const = 0;
    // The bytes of the data area, from its start, that placing a block of
    // `blockBytes` may change.
    virtual uint64_t ChangedBytes(uint64_t blockBytes) const = 0;

    // Hiding: the block (kept by the caller until the output is written) is
    // to go into a region of `regionBytes`. nullptr places nothing.
    virtual void Begin(const uint8_t* block, size_t size, uint64_t regionBytes) = 0;
    // `want` bytes of the region, from its byte `start` on, on their way to
    // the output; called in order, pieces of any length.
    virtual void Place(uint8_t* piece, uint64_t start, size_t want) = 0;

    // Reading: n block bytes from block byte `blockPos` on, recovered from
    // the data area; errno tells why after kReadError.
    enum class Recovered { kOk, kReadError, kAreaEnded };
    virtual Recovered Recover(const AreaReader& read, uint64_t blockPos, uint8_t* dst, size_t n) = 0;
};

// The placement the engine uses.
std::unique_ptr<Placement> MakePlacement();

}  // namespace tovi
