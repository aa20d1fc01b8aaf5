#pragma once
// A carrier as the engine sees it: a header, kept to be written back as it
// was, followed by a data area whose bytes each carry one hidden bit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/OutputFile.h"
#include "core/Outcome.h"
#include "engine/carrier/CarrierKind.h"
#include "engine/stealth/Samples.h"

namespace tovi {

// The failure to open a carrier, as every reader of one reports it.
inline constexpr char kCannotOpenCarrier[] = "Cannot open the selected image";

// How the bytes of a data area form samples, for readers that look at the
// carrier as a signal (the detectability check) rather than as bytes. A
// picture is `rows` rows of `width` pixels of `channels` one-byte samples,
// each row starting `rowStride` bytes after the one before (a bitmap's rows
// are padded); a sound is one row of `width` frames.
struct SampleLayout {
    uint32_t bytesPerSample = 0;   // 0: the data area is not samples this reader knows
    uint32_t channels = 0;         // samples per pixel or per frame
    int32_t alphaChannel = -1;     // the channel that holds opacity, not colour; -1 for none
    bool isSigned = false;         // little-endian two's complement (sounds of more than 8 bits)
    bool isSound = false;
    uint64_t width = 0;            // pixels per row, or frames
    uint64_t rows = 0;
    uint64_t rowStride = 0;        // bytes from the start of one row to the next

    bool Known() const { return bytesPerSample != 0 && channels != 0 && width != 0 && rows != 0; }
};

// The stealth layout's view of a data area: integer samples in file order
// in a SampleRange, each with its SampleUse, in chunks.
// Gets each chunk: values, their uses (nullptr when every one is kFree) and
// the count. False stops the pass.
using SampleSink = std::function<bool(const int32_t* values, const uint8_t* uses, size_t n)>;
// Changes the chunk of samples from index `first` (counting every sample in
// file order) in place, on the way to the output.
using SampleEdit = std::function<void(int32_t* values, uint64_t first, size_t n)>;

class Carrier {
public:
    virtual ~Carrier() = default;

    // kCarrierBitmap, kCarrierWave, kCarrierPng or kCarrierJpeg.
    virtual int32_t Kind() const = 0;

    // Reads the header of the open carrier, a regular file of `fileSize`
    // bytes. On failure the message says what is wrong with the file.
    virtual Outcome ReadHeader(int fd, uint64_t fileSize) = 0;

    // File offset of the first byte of the data area.
    virtual uint64_t DataOffset() const = 0;
    // End of the data area: the size the carrier declares, which the output
    // carrier has as well.
    virtual int64_t DeclaredSize() const = 0;

    // The hidden bits this carrier holds, which the engine's capacity is
    // counted from. A bitmap or a sound counts every byte of its file of
    // `fileSize` bytes, header included, as the format always has; a
    // compressed picture reads its header from `fd` and counts its samples.
    // `fd` is -1 when the file could not be opened (errno says why).
    virtual Outcome Capacity(int fd, uint64_t fileSize, uint64_t& bits);

    // Whether hiding may change this carrier's data area without damaging it
    // (reading a block from it is allowed regardless). After ReadHeader.
    virtual Outcome CheckHideable() const = 0;

    // Whether a block may be spread up to the file offset `spreadEnd`.
    virtual Outcome CheckSpreadEnd(uint64_t spreadEnd) const = 0;

    // How the data area's bytes form samples, after ReadHeader; not Known()
    // for a layout that is not plain samples (a compressed or paletted
    // bitmap of fewer than 8 bits, a coded sound).
    virtual SampleLayout Samples() const { return {}; }

    // Copies the header, every byte before the data area, from the open
    // carrier `fd` it was read from: the first part of the output carrier.
    // Kept in the file rather than in memory, since a header may be as large
    // as the carrier says (a gap before a bitmap's pixels, chunks before a
    // sound's data).
    OutputOutcome WriteHeader(int fd, OutputFile& out) const;

    // Reads n bytes of the data area from its byte `offset` on; the count
    // read (fewer where the data area or the file ends), or -1 on a read error.
    virtual int64_t ReadData(int fd, uint64_t offset, uint8_t* out, size_t n);
    // Whether a file of `fileSize` bytes really holds the first `bytes` bytes
    // of the data area.
    virtual bool HoldsData(uint64_t fileSize, uint64_t bytes) const;

    // Puts the hidden bits, in place, into n data-area bytes that begin at the
    // data area's byte `start`.
    using Spread = std::function<void(uint8_t* bytes, uint64_t start, size_t n)>;

    // A carrier whose data area is not its file's bytes (a compressed picture)
    // is written whole by WriteCarrier: the carrier read again from `fd`, piece
    // by piece, each piece of its data area passed through `spread` on the
    // way. The others are written as WriteHeader, the head region and the
    // rest of the file.
    virtual bool Reencodes() const { return false; }
    virtual OutputOutcome WriteCarrier(OutputFile& out, int fd, const Spread& spread);

    // The stealth layout's hook, after ReadHeader. Why the layout cannot use
    // this carrier (empty when it can), and the range of its samples.
    virtual std::string StealthProblem() const;
    virtual SampleRange StealthRange() const;
    // How the samples ReadStealth hands over lie: a picture's rows, padding
    // and alpha among them (flagged unusable), or a sound's frames.
    virtual SampleLayout StealthShape() const { return Samples(); }
    // How many samples are usable; a pass over the pixels where the uses
    // depend on them (a PNG's colour key).
    virtual Outcome CountStealth(int fd, uint64_t& usable);
    // One sequential pass over the data area of `fd`.
    virtual Outcome ReadStealth(int fd, const SampleSink& sink);
    // Whether the stealth layout may read this carrier's samples straight
    // from its bytes: a bitmap's or a sound's data area where every sample is
    // usable, stored as little-endian integers of the width returned (1, 2
    // or 3 bytes); 0 when not (padded rows, alpha, a re-encoded picture).
    uint32_t StealthByteWidth() const;
    // ReadStealth's pass for such a carrier, handing over its bytes unformed:
    // n whole samples a chunk, in a buffer the sink may change.
    using SampleBytesSink = std::function<bool(uint8_t* bytes, size_t n)>;
    Outcome ReadStealthBytes(int fd, const SampleBytesSink& sink);
    // A hide in one pass over such a carrier, read and written at once:
    // `push` gets each chunk of samples' bytes and answers with the changes
    // decided since (in file order, as WriteStealthChanges takes them) and
    // the sample index before which every sample is final; the bytes from
    // there on are held back until they are. `finish`, after the last chunk,
    // gives the last changes; false from it fails the pass.
    using BytesPush = std::function<uint64_t(const uint8_t* bytes, size_t n, std::vector<uint64_t>& changes)>;
    using BytesFinish = std::function<bool(std::vector<uint64_t>& changes)>;
    OutputOutcome WriteStealthBytes(OutputFile& out, int fd, const BytesPush& push, const BytesFinish& finish);
    // The output carrier: `fd` read again in one pass, each chunk of samples
    // through `edit`, written to `out`.
    virtual OutputOutcome WriteStealth(OutputFile& out, int fd, const SampleEdit& edit);
    // The same output from a list of changes in file order (sample index
    // times two, plus one for +1): a carrier whose data area is its file's
    // bytes patches them where they lie, without forming every sample; one
    // that re-encodes goes through WriteStealth.
    OutputOutcome WriteStealthChanges(OutputFile& out, int fd, const std::vector<uint64_t>& changes);
};

// The reader and writer for a carrier kind (as CarrierKindOf decides it);
// nullptr for any other kind.
std::unique_ptr<Carrier> MakeCarrier(int32_t kind);

}  // namespace tovi
