#pragma once
// The hide side of the engine: enciphers the attached files, builds the
// hidden block in memory and writes the output carrier with the block spread
// over its data area.
#include <cstdint>
#include <functional>
#include <string>

#include "cipher/clsEncryp.h"
#include "core/ByteBuffer.h"
#include "core/OutputFile.h"
#include "core/Outcome.h"
#include "engine/AttachedFiles.h"
#include "engine/CarrierFile.h"
#include "engine/Placement.h"

namespace tovi {

using StatusFn = std::function<void(int32_t prc, const std::string& text)>;

class BlockWriter {
public:
    BlockWriter(AttachedFiles& files, clsEncryp& cipher, CarrierFile& carrier, Placement& placement, StatusFn status)
        : files_(files), cipher_(cipher), cf_(carrier), placement_(placement), status_(std::move(status)) {}

    // Whether the block of `filesAdded` files charged `bytesAdded` bytes fits
    // the carrier whose header was read last.
    Outcome FitsCarrier(int64_t bytesAdded, int64_t filesAdded) const;
    // Replaces each attached file by an enciphered copy.
    Outcome EncryptFiles();
    // Reads the carrier's header and keeps it open for the output.
    Outcome ReadImage(const std::string& imageFile, int32_t kind);
    Outcome BuildHiddenData(const std::string& signature, bool encrypMe, bool areLock);
    // Marks the block to be spread over the carrier read by ReadImage.
    void Join();
    Outcome WriteOutputImage(const std::string& path, bool replace);

    // Whether a carrier read for hiding is open; another read forgets it.
    bool Filled() const { return headFilled_; }
    void Forget() { headFilled_ = false; }

private:
    Outcome WriteFilesData(size_t pos, bool encrypMe);
    std::string WriteHeadRegion(OutputFile& out);
    void Status(int32_t prc, const std::string& text) {
        if (status_) status_(prc, text);
    }

    AttachedFiles& files_;
    clsEncryp& cipher_;
    CarrierFile& cf_;
    Placement& placement_;
    StatusFn status_;

    uint64_t headLength_ = 0;  // the placement's region, from the data offset on
    // The tail is not copied into memory: it stays a range of the carrier,
    // kept open from ReadImage on, and goes to the output in the kernel.
    uint64_t tailOffset_ = 0;
    uint64_t tailLength_ = 0;
    bool headFilled_ = false;
    ByteBuffer hiddenData_;
};

}  // namespace tovi
