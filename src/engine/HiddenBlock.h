#pragma once
// The hidden data block in bytes: the signature, five 32-bit little-endian
// header fields, then per file a 17-byte record followed by the file's body.
// Texts here are already single-byte (Windows-1252). Building and parsing
// only: recovering and placing the block is the engine's business.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovi {

inline constexpr size_t kSignatureBytes = 9;
inline constexpr int64_t kBlockHeaderBytes = 29;
inline constexpr int64_t kRecordBytes = 17;
inline constexpr size_t kTypeBytes = 3;
inline constexpr size_t kTitleBytes = 10;
// The most files one block carries. A header may claim millions of empty
// records that a large enough carrier could hold; each would still cost a
// name, a line and a file.
inline constexpr int32_t kMaxHiddenFiles = 65536;

struct BlockHeader {
    std::string signature;     // kSignatureBytes bytes
    int32_t fileCount = 0;
    int32_t chargedBytes = 0;  // sum over the files of body length + 17
    int32_t lockFlag = 0;      // -1 when the bodies are enciphered; any non-zero value reads as locked
    int32_t encryption = 0;
    int32_t hash = 0;
};

// One file record as it was found in a block; the body is `length` bytes
// from `bodyOffset` on.
struct BlockRecord {
    std::string type;   // kTypeBytes bytes, padding kept
    int32_t length = 0;
    std::string title;  // kTitleBytes bytes, padding kept
    uint64_t bodyOffset = 0;
};

// Bytes of the carrier's data area that the engine reads and writes: the
// whole block, then 136 bytes per file that are left as they were.
inline int64_t HeadRegionLength(int64_t chargedBytes, int64_t fileCount) {
    return 8 * kBlockHeaderBytes + 8 * (chargedBytes + kRecordBytes * fileCount);
}

// `text` padded with spaces or cut to exactly `width` bytes.
std::string FixedWidth(std::string text, size_t width);
// `text` without its trailing spaces.
std::string TrimTrailingSpaces(std::string text);

// The 29 header bytes. A signature of another length is padded or cut.
std::vector<uint8_t> BuildBlockHeader(const BlockHeader& header);
// The 17 bytes of a record: type and title padded or cut to their widths.
std::vector<uint8_t> BuildRecord(const std::string& type, int32_t length, const std::string& title);

// The header fields from the first kBlockHeaderBytes of `block`; false when
// there are fewer.
bool ParseBlockHeader(const uint8_t* block, size_t size, BlockHeader& out);

// Whether a header read from a carrier describes a block that can be there:
// a file count from 0 to kMaxHiddenFiles, charged bytes that cover the records, known
// algorithm numbers, and a head region inside a data area of `dataArea` bytes.
bool HeaderFitsDataArea(const BlockHeader& header, int64_t dataArea);

// The records of a block, parsed one at a time as a reader recovers them, so
// that the work follows the records really there, never the sizes they claim:
// Next says where the next record's kRecordBytes lie, Take parses them and
// moves past its body.
class RecordParser {
public:
    enum class Step { kRecord, kDone, kDamaged };
    // `blockBytes`: how long the block is, header included.
    RecordParser(int32_t fileCount, uint64_t blockBytes) : count_(fileCount), blockBytes_(blockBytes) {}
    // kRecord with `at` set while records remain; kDamaged when the next
    // record, or the header before them, runs past the block.
    Step Next(uint64_t& at) const;
    // The record from its kRecordBytes bytes; false when its body is negative
    // or runs past the block.
    bool Take(const uint8_t* record, BlockRecord& out);

private:
    int32_t count_;
    int32_t taken_ = 0;
    uint64_t blockBytes_;
    uint64_t pos_ = uint64_t(kBlockHeaderBytes);
};

}  // namespace tovi
