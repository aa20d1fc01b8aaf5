#include "engine/BlockReader.h"

#include <unistd.h>

#include <algorithm>

#include "core/CodePage.h"
#include "core/Module.h"
#include "core/PosixIo.h"
#include "engine/LockedBodies.h"

namespace tovi {
namespace {

constexpr size_t kSearchBytes = 233;  // carrier bytes read by the header search

}  // namespace

void BlockReader::ConvertProgressUpTo(uint64_t end) {
    if (!convertProgress_ || !HasPumpHandler()) return;
    for (; convertedTo_ < end; ++convertedTo_)
        if (PumpMessage()) Status(PercentHalfEven(int64_t(convertedTo_), int64_t(blockBytes_) - 1), "Converting...");
}

// `found` tells whether the carrier carries the signature; the header is
// filled only then.
Outcome BlockReader::SearchHeader(const std::string& imageFile, int32_t kind, const std::string& signature,
                                  BlockHeader& header, bool& found) {
    found = false;
    Status(0, "Searching header...");
    // Open already when the engine kept the carrier from choosing it; the
    // rest of the read goes on through the same descriptor.
    Outcome o = cf_.fd < 0 ? cf_.Open(imageFile, kind) : cf_.ReadHeader(cf_.fd, kind);
    if (!o) return o;
    std::vector<uint8_t> first(kSearchBytes, 0);
    const int64_t got = cf_.carrier->ReadData(cf_.fd, 0, first.data(), first.size());
    if (got < 0) return Outcome::Failed(ErrnoText(kCannotRead));
    const int64_t last = int64_t(first.size()) - 1;
    for (size_t i = 0; i < first.size(); ++i)
        if (PumpMessage()) Status(PercentHalfEven(int64_t(i), last), "Convert Hex to Binary...");
    // What was read is the area as far as the search looks; bytes past a
    // short carrier read as zero.
    const AreaReader fromFirst = [&first](uint64_t at, uint8_t* to, size_t count) -> int64_t {
        if (at > first.size() || count > first.size() - at) return 0;
        std::copy_n(first.data() + at, count, to);
        return int64_t(count);
    };
    uint8_t head[kBlockHeaderBytes];
    if (placement_.Recover(fromFirst, 0, head, sizeof head) != Placement::Recovered::kOk) return {};
    BlockHeader read;
    ParseBlockHeader(head, sizeof head, read);
    if (read.signature != signature) return {};
    header = read;
    found = true;
    return {};
}

Outcome BlockReader::FindHeader(const std::string& imageFile, int32_t kind, const std::string& signature,
                                BlockHeader& header) {
    bool found = false;
    noBlock_ = false;
    Outcome o = SearchHeader(imageFile, kind, signature, header, found);
    noBlock_ = o && !found;
    if (o && !found) o = Outcome::Failed(kNoTovi);
    if (o && !HeaderFitsDataArea(header, cf_.DataArea())) o = Outcome::Failed(kDamaged);
    // Nothing more will be read.
    if (!o) cf_.Close();
    return o;
}

Outcome BlockReader::OpenHeadRegion(const BlockHeader& header) {
    const int64_t L = int64_t(placement_.RegionBytes(uint64_t(kBlockHeaderBytes) + uint64_t(header.chargedBytes),
                                                     header.fileCount));
    // The header came through this descriptor; the block follows it.
    if (cf_.fd < 0 || !cf_.carrier) return Outcome::Failed(kCannotRead);
    // A whole-region read would come up short on such a file.
    if (!cf_.carrier->HoldsData(uint64_t(cf_.st.st_size), uint64_t(L))) {
        cf_.Close();
        return Outcome::Failed(kDamaged);
    }
    blockBytes_ = placement_.BlockBytesIn(uint64_t(L));
    return {};
}

Outcome BlockReader::Recover(uint64_t blockPos, uint8_t* dst, size_t n) {
    if (blockPos > blockBytes_ || n > blockBytes_ - blockPos) return Outcome::Failed(kDamaged);
    const bool pump = convertProgress_ && HasPumpHandler();
    if (pump) ConvertProgressUpTo(blockPos);
    const AreaReader read = [this](uint64_t at, uint8_t* to, size_t count) {
        return cf_.carrier->ReadData(cf_.fd, at, to, count);
    };
    constexpr size_t kStepBytes = 8 * 1024;  // block bytes between progress reports
    const int64_t last = int64_t(blockBytes_) - 1;
    while (n > 0) {
        const size_t count = std::min(n, kStepBytes);
        switch (placement_.Recover(read, blockPos, dst, count)) {
        case Placement::Recovered::kReadError: return Outcome::Failed(ErrnoText(kCannotRead));
        case Placement::Recovered::kAreaEnded: return Outcome::Failed(kDamaged);
        case Placement::Recovered::kOk: break;
        }
        if (pump) {
            for (size_t k = 0; k < count; ++k)
                if (PumpMessage()) Status(PercentHalfEven(int64_t(blockPos + k), last), "Converting...");
            convertedTo_ = blockPos + count;
        }
        dst += count;
        n -= count;
        blockPos += count;
    }
    return {};
}

// Only the 17 bytes of each record are read, so the work follows the records
// that are really there, never the sizes they claim.
Outcome BlockReader::WalkRecords(const BlockHeader& header, const std::function<bool(BlockRecord&&)>& each) {
    RecordParser parser(header.fileCount, blockBytes_);
    uint8_t record[kRecordBytes];
    for (uint64_t at = 0;;) {
        const RecordParser::Step step = parser.Next(at);
        if (step == RecordParser::Step::kDone) break;
        if (step == RecordParser::Step::kDamaged) return Outcome::Failed(kDamaged);
        if (Outcome o = Recover(at, record, sizeof record); !o) return o;
        BlockRecord r;
        if (!parser.Take(record, r)) return Outcome::Failed(kDamaged);
        if (!each(std::move(r))) break;
        PumpMessage();
    }
    return {};
}

// The body goes from the carrier to the copy in pieces.
Outcome BlockReader::WriteExtractedCopy(const BlockRecord& record, const std::string& title, std::string& path) {
    // Written through the descriptor it was made with: the folder's name may
    // since lead elsewhere.
    int fd = -1;
    path = CreateTempFile(title + RandomName(8), "." + Cp1252ToUtf8(record.type), &fd);
    Outcome o = fd < 0 ? Outcome::Failed(ErrnoText("Cannot write the extracted file " + title)) : Outcome{};
    uint8_t buf[64 * 1024];
    for (uint64_t done = 0; o && done < uint64_t(record.length);) {
        const size_t n = size_t(std::min<uint64_t>(sizeof buf, uint64_t(record.length) - done));
        o = Recover(record.bodyOffset + done, buf, n);
        if (o && !WriteAll(fd, buf, n)) o = Outcome::Failed(ErrnoText("Cannot write the extracted file " + title));
        done += n;
    }
    if (fd >= 0 && ::close(fd) != 0 && o) o = Outcome::Failed(ErrnoText("Cannot write the extracted file " + title));
    if (!o && !path.empty()) RemoveTempFile(path);
    return o;
}

Outcome BlockReader::CheckedRecords(BlockHeader& header, std::vector<BlockRecord>& records) {
    Outcome o = WalkRecords(header, [&records](BlockRecord&& r) {
        records.push_back(std::move(r));
        return true;
    });
    if (o) o = CheckLockedCarrier(header, records, kDamaged,
                                  [this](uint64_t at, uint8_t* dst, size_t n) { return Recover(at, dst, n); });
    return o;
}

}  // namespace tovi
