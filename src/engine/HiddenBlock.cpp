/*
 * Turns block headers and file records into bytes and back. The builders append fields in the
 * order in which the parsers read them at fixed offsets, so a change to one side needs the same
 * change on the other. A reader parses the header, checks it against the data area, then
 * alternates RecordParser's Next and Take.
 */
#include "engine/HiddenBlock.h"

#include "cipher/Algorithms.h"
#include "core/PosixIo.h"

namespace tovi {

std::string FixedWidth(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

std::string TrimTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The signature fills bytes 0 to 8 and the fields start at 9, 13, 17, 21 and 25, ending at 29.
std::vector<uint8_t> BuildBlockHeader(const BlockHeader& header) {
    const std::string signature = FixedWidth(header.signature, kSignatureBytes);
    std::vector<uint8_t> out(signature.begin(), signature.end());
    out.reserve(size_t(kBlockHeaderBytes));
    PutLe32(out, uint32_t(header.fileCount));
    PutLe32(out, uint32_t(header.chargedBytes));
    PutLe32(out, uint32_t(header.lockFlag));
    PutLe32(out, uint32_t(header.encryption));
    PutLe32(out, uint32_t(header.hash));
    return out;
}

std::vector<uint8_t> BuildRecord(const std::string& type, int32_t length, const std::string& title) {
    const std::string t = FixedWidth(type, kTypeBytes);
    std::vector<uint8_t> out(t.begin(), t.end());
    out.reserve(size_t(kRecordBytes));
    PutLe32(out, uint32_t(length));
    const std::string name = FixedWidth(title, kTitleBytes);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool ParseBlockHeader(const uint8_t* block, size_t size, BlockHeader& out) {
    if (size < size_t(kBlockHeaderBytes)) return false;
    out.signature.assign(reinterpret_cast<const char*>(block), kSignatureBytes);
    out.fileCount = int32_t(Le32(block + 9));
    out.chargedBytes = int32_t(Le32(block + 13));
    out.lockFlag = int32_t(Le32(block + 17));
    out.encryption = int32_t(Le32(block + 21));
    out.hash = int32_t(Le32(block + 25));
    return true;
}

bool HeaderFitsDataArea(const BlockHeader& h, int64_t dataArea) {
    // The sign of the hash is tested before its cast to size_t. One file of 100 bytes charges 117,
    // so its region is 8 * 29 + 8 * (117 + 17) = 1304 carrier bytes.
    return h.fileCount >= 0 && h.fileCount <= kMaxHiddenFiles && h.chargedBytes >= 0 && int64_t(h.chargedBytes) >= kRecordBytes * h.fileCount &&
           algorithms::InVisibleBlock(h.encryption) && h.hash >= 0 &&
           size_t(h.hash) < algorithms::kHashes.size() && HeadRegionLength(h.chargedBytes, h.fileCount) <= dataArea;
}

RecordParser::Step RecordParser::Next(uint64_t& at) const {
    if (blockBytes_ < uint64_t(kBlockHeaderBytes)) return Step::kDamaged;
    if (taken_ >= count_) return Step::kDone;
    // `pos_` never passes the block's end, so the subtraction cannot wrap.
    if (blockBytes_ - pos_ < uint64_t(kRecordBytes)) return Step::kDamaged;
    at = pos_;
    return Step::kRecord;
}

bool RecordParser::Take(const uint8_t* record, BlockRecord& out) {
    BlockRecord r;
    r.type.assign(reinterpret_cast<const char*>(record), kTypeBytes);
    r.length = int32_t(Le32(record + kTypeBytes));
    r.title.assign(reinterpret_cast<const char*>(record + kTypeBytes + 4), kTitleBytes);
    const uint64_t body = pos_ + uint64_t(kRecordBytes);
    // Call only after Next gave kRecord, or this subtraction could wrap. In a block of 146 bytes
    // the first body starts at 46 and may hold up to 100. On false, neither `out` nor the position
    // has changed.
    if (r.length < 0 || uint64_t(r.length) > blockBytes_ - body) return false;
    r.bodyOffset = body;
    pos_ = body + uint64_t(r.length);
    ++taken_;
    out = std::move(r);
    return true;
}

}  // namespace tovi
