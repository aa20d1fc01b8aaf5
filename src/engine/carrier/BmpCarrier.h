#pragma once
// A Windows bitmap: a 14-byte file header, a 40-byte info header, whatever
// lies between them and the pixels (palette, the rest of a larger info
// header, masks), then the pixels up to the size the file header declares.
#include "engine/carrier/Carrier.h"

namespace tovi {

class BmpCarrier final : public Carrier {
public:
    int32_t Kind() const override;
    Outcome ReadHeader(int fd, uint64_t fileSize) override;
    uint64_t DataOffset() const override { return dataOffset_; }
    int64_t DeclaredSize() const override { return declaredSize_; }
    Outcome CheckHideable() const override;
    // The block stays inside the pixels.
    Outcome CheckSpreadEnd(uint64_t spreadEnd) const override;
    SampleLayout Samples() const override { return samples_; }
    // An 8-bit picture only with the gray ramp for its palette: elsewhere an
    // index one off is another colour, not a value one off.
    std::string StealthProblem() const override;

private:
    uint64_t dataOffset_ = 0;
    int64_t declaredSize_ = 0;
    std::string notHideable_;   // why hiding would damage the picture; empty when it would not
    uint64_t pixelEnd_ = 0;     // end of the rows the header describes
    SampleLayout samples_;
    bool grayRamp_ = false;     // an 8-bit picture whose palette entry i is gray i
};

}  // namespace tovi
