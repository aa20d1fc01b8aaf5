#pragma once
// The read side of the engine: finds the hidden block's header in a carrier
// and recovers the block from it piece by piece, never whole, record by
// record through HiddenBlock's RecordParser.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Outcome.h"
#include "engine/CarrierFile.h"
#include "engine/HiddenBlock.h"
#include "engine/Placement.h"

namespace tovi {

class BlockReader {
public:
    using StatusFn = std::function<void(int32_t prc, const std::string& text)>;
    BlockReader(CarrierFile& carrier, Placement& placement, StatusFn status)
        : cf_(carrier), placement_(placement), status_(std::move(status)) {}

    // The signature and a header that fits the data area, or the reason why
    // not (the carrier is then closed). The header comes from an untrusted
    // file. The carrier is opened unless the shared CarrierFile is open on
    // it already, and stays open for the block.
    Outcome FindHeader(const std::string& imageFile, int32_t kind, const std::string& signature, BlockHeader& header);
    // Whether the last FindHeader read the carrier and found no signature.
    bool NoBlock() const { return noBlock_; }
    // After FindHeader, on the descriptor it read the header through: gets
    // ready to recover the block the header describes. Every size the header
    // claims is measured against the file as it was opened before anything
    // is read, allocated or written.
    Outcome OpenHeadRegion(const BlockHeader& header);
    // n block bytes from block byte `blockPos` on, from the open carrier.
    Outcome Recover(uint64_t blockPos, uint8_t* dst, size_t n);
    // The records of the block the header describes, read one by one from
    // the open carrier and handed to `each` as they come (false from it
    // stops the walk).
    Outcome WalkRecords(const BlockHeader& header, const std::function<bool(BlockRecord&&)>& each);
    // All the records, checked; a locked block's bodies are judged together
    // (the header's cipher and hash then follow them).
    Outcome CheckedRecords(BlockHeader& header, std::vector<BlockRecord>& records);
    // The body of `record` in a new file of the private temporary folder.
    Outcome WriteExtractedCopy(const BlockRecord& record, const std::string& title, std::string& path);

    uint64_t BlockBytes() const { return blockBytes_; }
    // Decodeit's "Converting..." progress: one pump call per block byte in
    // order, the bytes never read (the record area's tail) included.
    void StartConvertProgress() {
        convertProgress_ = true;
        convertedTo_ = 0;
    }
    void ConvertProgressUpTo(uint64_t end);
    void StopConvertProgress() { convertProgress_ = false; }

private:
    Outcome SearchHeader(const std::string& imageFile, int32_t kind, const std::string& signature, BlockHeader& header,
                         bool& found);
    void Status(int32_t prc, const std::string& text) {
        if (status_) status_(prc, text);
    }

    CarrierFile& cf_;
    Placement& placement_;
    StatusFn status_;
    uint64_t blockBytes_ = 0;  // the block as the header sizes it
    bool convertProgress_ = false;
    uint64_t convertedTo_ = 0;
    bool noBlock_ = false;
};

}  // namespace tovi
