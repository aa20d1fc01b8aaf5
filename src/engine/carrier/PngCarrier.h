#pragma once
// A PNG picture: the data area is its decoded samples, 8 bits each, top row
// first, the channels of each pixel in file order (gray, gray+alpha, RGB or
// RGBA). Nothing is kept in memory but one row: the samples are decoded again
// as they are read, and the output is the carrier decoded and encoded anew
// with the head region's samples put in.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/carrier/Carrier.h"

namespace tovi {

class PngCarrier final : public Carrier {
public:
    PngCarrier();
    ~PngCarrier() override;

    int32_t Kind() const override;
    Outcome ReadHeader(int fd, uint64_t fileSize) override;
    uint64_t DataOffset() const override { return 0; }
    int64_t DeclaredSize() const override { return int64_t(samples_); }
    Outcome CheckHideable() const override { return {}; }
    Outcome CheckSpreadEnd(uint64_t) const override { return {}; }
    SampleLayout Samples() const override { return layout_; }

    int64_t ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) override;
    bool HoldsData(uint64_t fileSize, uint64_t bytes) const override;
    bool Reencodes() const override { return true; }
    OutputOutcome WriteCarrier(OutputFile& out, int fd, const uint8_t* head, size_t headBytes) override;

    // The largest picture taken, whatever its header claims: a side of this
    // many pixels and this many samples in all.
    static constexpr uint32_t kMaxSide = 65535;
    static constexpr uint64_t kMaxSamples = uint64_t(1) << 30;

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;   // the samples read so far, for ReadData
    uint64_t fileSize_ = 0;
    uint64_t samples_ = 0;
    size_t rowBytes_ = 0;
    SampleLayout layout_;
};

}  // namespace tovi
