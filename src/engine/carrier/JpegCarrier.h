#pragma once
// A JPEG photograph: the data area is its usable quantized AC coefficients
// (JpegCoefficients.h says which and in what order), one hidden bit each in
// the low bit of the coefficient's magnitude. Reading a data-area byte gives
// that bit; the output is the picture written again from its coefficients,
// never decoded to pixels, so every marker and table stays as it was.
#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "engine/carrier/Carrier.h"
#include "engine/carrier/JpegCoefficients.h"

namespace tovi {

class JpegCarrier final : public Carrier {
public:
    JpegCarrier();
    ~JpegCarrier() override;

    int32_t Kind() const override;
    Outcome ReadHeader(int fd, uint64_t fileSize) override;
    uint64_t DataOffset() const override { return 0; }
    int64_t DeclaredSize() const override { return int64_t(picture_.UsableCount()); }
    Outcome Capacity(int fd, uint64_t fileSize, uint64_t& bits) override;
    Outcome CheckHideable() const override;
    Outcome CheckSpreadEnd(uint64_t) const override { return {}; }

    int64_t ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) override;
    bool HoldsData(uint64_t fileSize, uint64_t bytes) const override;
    bool Reencodes() const override { return true; }
    OutputOutcome WriteCarrier(OutputFile& out, int fd, const Spread& spread) override;

    // The coefficients as last read (and changed by a write), for readers
    // that look at them as a signal.
    JpegCoefficients& Coefficients() { return picture_; }

private:
    // Whether `fd` is still the file the coefficients were read from.
    bool SameFile(int fd) const;

    JpegCoefficients picture_;
    struct stat identity_ {};
    // Where sequential reads left off: the cursor stands on usable
    // coefficient number `at_` - 1 (none read yet when at_ is 0).
    std::unique_ptr<JpegCoefficients::Cursor> cursor_;
    uint64_t at_ = 0;
};

}  // namespace tovi
