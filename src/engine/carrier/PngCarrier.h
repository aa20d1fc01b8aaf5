#pragma once
// A PNG picture: the data area is its decoded colour samples, 8 bits each,
// top row first, in file order within a pixel (gray, or red, green, blue).
// Alpha samples are not part of it, and neither is a pixel whose colour
// matches the tRNS colour key in all but the low bits: changing either would
// show. Nothing is kept in memory but a row or two: the samples are decoded
// again as they are read, and the output is the carrier decoded and encoded
// anew with the hidden bits put in, its other chunks copied as raw bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/carrier/Carrier.h"
#include "engine/carrier/PngChunks.h"

namespace tovi {

class PngCarrier final : public Carrier {
public:
    PngCarrier();
    ~PngCarrier() override;

    int32_t Kind() const override;
    Outcome ReadHeader(int fd, uint64_t fileSize) override;
    uint64_t DataOffset() const override { return 0; }
    int64_t DeclaredSize() const override { return int64_t(samples_); }
    Outcome Capacity(int fd, uint64_t fileSize, uint64_t& bits) override;
    Outcome CheckHideable() const override;
    Outcome CheckSpreadEnd(uint64_t) const override { return {}; }
    // Rows of colour samples only, alpha left out as the data area leaves it
    // out; a keyed picture's rows lose the key's pixels, so they have no fixed
    // width and are not offered as a grid.
    SampleLayout Samples() const override;

    int64_t ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) override;
    bool HoldsData(uint64_t fileSize, uint64_t bytes) const override;
    bool Reencodes() const override { return true; }
    OutputOutcome WriteCarrier(OutputFile& out, int fd, const Spread& spread) override;

    // The stealth layout sees every sample of every row, alpha and the
    // colour key's neighbourhood unusable (see RowSamples::Uses).
    std::string StealthProblem() const override;
    SampleLayout StealthShape() const override;
    Outcome CountStealth(int fd, uint64_t& usable) override;
    Outcome ReadStealth(int fd, const SampleSink& sink) override;
    OutputOutcome WriteStealth(OutputFile& out, int fd, const SampleEdit& edit) override;

    // The largest picture taken, whatever its header claims: a side of this
    // many pixels and this many samples in all.
    static constexpr uint32_t kMaxSide = 65535;
    static constexpr uint64_t kMaxSamples = uint64_t(1) << 30;
    // What libpng may allocate for one read, or one read and write together.
    static constexpr size_t kMemoryBudget = size_t(32) << 20;

    // Which samples of a row belong to the data area.
    struct RowSamples {
        uint32_t width = 0, height = 0;
        int channels = 0;          // samples a pixel
        int colours = 0;           // of them colour, the rest alpha
        bool keyed = false;        // a tRNS colour key
        uint16_t key[3] = {};      // gray, or red, green, blue
        size_t RowBytes() const { return size_t(width) * size_t(channels); }
        // The row's data-area samples in order into `out`; their count.
        size_t Gather(const uint8_t* row, uint8_t* out) const;
        // Puts them back.
        void Scatter(uint8_t* row, const uint8_t* in) const;
        // The stealth layout's use of each sample of a row (RowBytes of
        // them); computed alike from the carrier and from its hidden-in copy,
        // since no allowed change moves a sample across the rule's bounds.
        void Uses(const uint8_t* row, uint8_t* uses) const;
    };

private:
    struct Decoder;
    // Decodes every row and reads on to IEND, as writing the picture again
    // does; counts the data area. Empty, or why the picture cannot be read.
    std::string Measure(uint64_t& usable) const;
    OutputOutcome Transcoded(OutputFile& out, int fd, const Spread& spread, bool fullRows);

    std::unique_ptr<Decoder> decoder_;   // the samples read so far, for ReadData
    int fd_ = -1;                        // the carrier whose header was read, for Measure
    uint64_t fileSize_ = 0;
    uint64_t samples_ = 0;               // the data area's size
    RowSamples layout_;
    PngLayout chunks_;
    mutable bool measured_ = false;
    mutable std::string measureFailure_;
    mutable uint64_t measuredSamples_ = 0;
};

}  // namespace tovi
