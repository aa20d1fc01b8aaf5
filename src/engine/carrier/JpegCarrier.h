#pragma once
// A JPEG photograph: the data area is its usable quantized AC coefficients
// (JpegCoefficients.h says which and in what order), one hidden bit each in
// the low bit of the coefficient's magnitude. Reading a data-area byte gives
// that bit; the output is the picture written again from its coefficients,
// never decoded to pixels, so every marker and table stays as it was.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    int64_t DeclaredSize() const override { return int64_t(picture_->UsableCount()); }
    Outcome Capacity(int fd, uint64_t fileSize, uint64_t& bits) override;
    Outcome CheckHideable() const override;
    Outcome CheckSpreadEnd(uint64_t) const override { return {}; }

    int64_t ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) override;
    bool HoldsData(uint64_t fileSize, uint64_t bytes) const override;
    bool Reencodes() const override { return true; }
    OutputOutcome WriteCarrier(OutputFile& out, int fd, const Spread& spread) override;

    // The stealth layout's samples are the data area's coefficients
    // themselves, each with the one direction that keeps it usable where
    // only one does: 2 only up, -2 only down, the ends of the range inward.
    std::string StealthProblem() const override;
    SampleRange StealthRange() const override;
    Outcome CountStealth(int fd, uint64_t& usable) override;
    Outcome ReadStealth(int fd, const SampleSink& sink) override;
    OutputOutcome WriteStealth(OutputFile& out, int fd, const SampleEdit& edit) override;

    // The adaptive stealth layout's samples: every AC coefficient of every
    // component (JpegCosts.h says in what order), as the picture of `fd`
    // holds them; valid until the carrier reads another picture.
    Outcome AdaptivePlanes(int fd, std::vector<stealth::JpegPlane>& planes);
    // The picture written with its AC coefficients set to `values`, in that
    // order; each may differ from the carrier's by one step, inward at ±1023.
    OutputOutcome WriteAdaptive(OutputFile& out, int fd, const std::vector<int32_t>& values);

private:
    // Whether `fd` is still the file the coefficients were read from.
    bool SameFile(int fd) const;
    // Reads `fd` again when it is another file than the one read last.
    Outcome Follow(int fd);
    // The picture to change for a write, held by this carrier alone.
    bool TakeForWriting(int fd);
    // Offers the picture, as the file has it, to the next reader of the file.
    void Offer();

    // Shared, unchanged, with the carriers that read the same file after
    // this one: capacity, then hiding, read a photograph once.
    std::shared_ptr<JpegCoefficients> picture_;
    struct stat identity_ {};
    uint64_t digest_ = 0;   // of the file's bytes; 0 when not known
    // Where sequential reads left off: the cursor stands on usable
    // coefficient number `at_` - 1 (none read yet when at_ is 0).
    std::unique_ptr<JpegCoefficients::Cursor> cursor_;
    uint64_t at_ = 0;
};

}  // namespace tovi
