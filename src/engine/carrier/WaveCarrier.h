#pragma once
// A RIFF WAVE sound: every byte before the contents of its "data" chunk is
// the header; the data area runs from there to the end of the file.
#include "engine/carrier/Carrier.h"

namespace tovi {

class WaveCarrier final : public Carrier {
public:
    int32_t Kind() const override;
    Outcome ReadHeader(int fd, uint64_t fileSize) override;
    uint64_t DataOffset() const override { return dataOffset_; }
    int64_t DeclaredSize() const override { return declaredSize_; }
    Outcome CheckHideable() const override;
    // The block stays inside the "data" chunk.
    Outcome CheckSpreadEnd(uint64_t spreadEnd) const override;
    SampleLayout Samples() const override { return samples_; }

private:
    uint64_t dataOffset_ = 0;
    uint64_t soundEnd_ = 0;  // end of the "data" chunk
    int64_t declaredSize_ = 0;
    std::string notHideable_;   // why hiding would damage the sound; empty when it would not
    SampleLayout samples_;
};

}  // namespace tovi
