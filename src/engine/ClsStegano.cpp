#include "engine/ClsStegano.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include <map>

#include "cipher/Algorithms.h"
#include "cipher/WrongPassword.h"
#include "core/ByteBuffer.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/OutputFile.h"
#include "core/PosixIo.h"
#include "engine/AttachedFiles.h"
#include "engine/HiddenBlock.h"
#include "engine/LockedBodies.h"
#include "engine/LowBits.h"
#include "core/Outcome.h"
#include "engine/carrier/Carrier.h"

namespace tovi {
namespace {

// The block signature, kept enciphered (RC4, key from the MD5 digest of the
// empty password) and deciphered when an engine is created.
constexpr char kStoredSignature[] = "\x31\x03\xA5\x12\xE7\xED\x64\x43\x2C";

constexpr size_t kSearchBytes = 233;  // carrier bytes read by the header search

const char kDamaged[] = "The hidden data in the selected image is damaged";
const char kNoTovi[] = "The selected image no contain any data to extract or haven't a Tovi format";
const char kCannotOpen[] = "Cannot open the selected image";
const char kCannotRead[] = "Cannot read the selected image";
const char kChangedAfterRead[] = "the selected image changed after it was read";

// num * 100 / den rounded to the nearest whole number, halves to even.
int32_t PercentHalfEven(int64_t num, int64_t den) {
    if (den <= 0) return 0;
    int64_t p = num * 100;
    int64_t q = p / den, r = p % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return int32_t(q);
}

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// The length of a file of the private folder, measured through its descriptor; -1 when it cannot be.
int64_t TempFileLength(const std::string& path) {
    const int fd = OpenTempFile(path, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    return ok ? int64_t(st.st_size) : -1;
}

}  // namespace

struct ClsStegano::Impl {
    explicit Impl(ClsStegano& o) : self(o) {}
    ~Impl() { CloseCarrier(); }
    ClsStegano& self;

    std::string imageFile;
    int32_t carrierKind = kCarrierNone;
    std::string outputImageFile;
    bool replaceOutput = true;
    AttachedFiles files;
    bool encrypMe = false;
    bool areLock = false;
    clsEncryp myEncryp;
    std::string signatureBytes;  // Windows-1252 bytes

    // The carrier as its header was last read, and where its data area lies.
    std::unique_ptr<Carrier> carrier;
    int64_t declaredSize = 0;
    uint64_t dataOffset = 0;
    uint64_t headLength = 0;  // the head region, from dataOffset on
    bool joined = false;      // the block is to be spread over it
    // The tail is not copied into memory: it stays a range of the carrier,
    // kept open from ReadImage on, and goes to the output in the kernel. The
    // open descriptor keeps those bytes even when the carrier's name is
    // replaced (saving over the carrier itself); a carrier changed in place
    // is noticed through its size and modification time.
    int carrierFd = -1;
    struct stat carrierStat {};
    uint64_t tailOffset = 0;
    uint64_t tailLength = 0;
    bool headFilled = false;
    ByteBuffer hiddenData;

    bool encodeOk = false;
    bool saveOk = false;

    void Status(int32_t prc, const std::string& text) {
        if (self.StatusChanged) self.StatusChanged(prc, text);
    }
    void Error(const std::string& text) {
        if (self.SomeError) self.SomeError(text);
    }
    void Report(const Outcome& o) {
        if (!o.message.empty()) Error(o.message);
    }

    void CloseCarrier() {
        if (carrierFd >= 0) ::close(carrierFd);
        carrierFd = -1;
    }
    bool CarrierUnchanged() const {
        struct stat now {};
        return carrierFd >= 0 && ::fstat(carrierFd, &now) == 0 && now.st_size == carrierStat.st_size &&
               now.st_mtim.tv_sec == carrierStat.st_mtim.tv_sec && now.st_mtim.tv_nsec == carrierStat.st_mtim.tv_nsec;
    }

    Outcome ReadHeader(int fd);
    Outcome FitsCarrier(int64_t bytesAdded, int64_t filesAdded) const;
    Outcome ReadImage();
    Outcome EncryptFiles();
    Outcome WriteFilesData(size_t pos);
    Outcome BuildHiddenData();
    Outcome WriteOutputImage();
    std::string WriteHeadRegion(OutputFile& out);
    void SpreadOver(uint8_t* piece, uint64_t start, size_t want);
    std::vector<BitGroup> ConvertToBits(const std::vector<uint8_t>& bytes);
    Outcome SearchHeader(BlockHeader& header, bool& found);
    Outcome FindHeader(BlockHeader& header);
    Outcome OpenHeadRegion(const BlockHeader& header);
    Outcome Recover(uint64_t blockPos, uint8_t* dst, size_t n);
    Outcome WalkRecords(const BlockHeader& header, const std::function<bool(BlockRecord&&)>& each);
    Outcome WriteExtractedCopy(const BlockRecord& record, const std::string& title, std::string& path);
    Outcome CheckLockedBodies(BlockHeader& header, const std::vector<BlockRecord>& records) {
        return CheckLockedCarrier(header, records, kDamaged,
                                  [this](uint64_t at, uint8_t* dst, size_t n) { return Recover(at, dst, n); });
    }
    // The copies this engine made of locked bodies, by path: their record numbers.
    std::map<std::string, int32_t> copyRecords;

    // After a decode or a listing: the carrier stays open, and the block's
    // bytes are recovered from it piece by piece, never whole.
    uint64_t blockBytes = 0;       // the block as the header sizes it: head region / 8
    // Decodeit's "Converting..." progress: one pump call per block byte in
    // order, the bytes never read (the record area's tail) included.
    bool convertProgress = false;
    uint64_t convertedTo = 0;
    void ConvertProgressUpTo(uint64_t end) {
        if (!convertProgress || !HasPumpHandler()) return;
        for (; convertedTo < end; ++convertedTo)
            if (PumpMessage()) Status(PercentHalfEven(int64_t(convertedTo), int64_t(blockBytes) - 1), "Converting...");
    }
    std::vector<uint8_t> spreadPiece;  // carrier bytes of one piece, reused
};

// ---------------------------------------------------------------- carrier access

// The engine follows its carrier kind, not the file's name.
Outcome ClsStegano::Impl::ReadHeader(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::Failed("The selected image is not a regular file");
    std::unique_ptr<Carrier> fresh = MakeCarrier(carrierKind);
    if (!fresh) return Outcome::Failed("The selected file is neither a bitmap picture nor a wave sound");
    if (Outcome o = fresh->ReadHeader(fd, uint64_t(st.st_size)); !o) return o;
    carrier = std::move(fresh);
    declaredSize = carrier->DeclaredSize();
    dataOffset = carrier->DataOffset();
    return {};
}

// Whether the block of `filesAdded` files charged `bytesAdded` bytes fits the
// carrier whose header was read last.
Outcome ClsStegano::Impl::FitsCarrier(int64_t bytesAdded, int64_t filesAdded) const {
    // Only hiding changes the carrier; reading a block stays possible.
    if (Outcome o = carrier->CheckHideable(); !o) return o;
    if (declaredSize - int64_t(dataOffset) - HeadRegionLength(bytesAdded, filesAdded) < 0)
        return Outcome::Failed("The selected image is too small to hold the attached files");
    return carrier->CheckSpreadEnd(dataOffset + 8 * uint64_t(kBlockHeaderBytes + bytesAdded));
}

Outcome ClsStegano::Impl::ReadImage() {
    headFilled = false;
    CloseCarrier();
    const int fd = OpenForReading(imageFile);
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpen));
    Status(0, "Reading Header...");
    Outcome o = ReadHeader(fd);
    const int64_t L = HeadRegionLength(files.BytesAdded(), files.FilesAdded());
    const int64_t T = declaredSize - int64_t(dataOffset) - L;
    if (o) o = FitsCarrier(files.BytesAdded(), files.FilesAdded());
    if (!o) {
        ::close(fd);
        return o;
    }
    // The head region stays in the carrier, kept open, until the output is
    // written: it is read and spread there piece by piece, so memory follows
    // the block, not the eight times larger region that carries it.
    Status(0, "Reading Image Data...");
    if (PumpMessage()) Status(0, "Reading Data...");
    if (PumpMessage()) Status(100, "Reading Data...");
    // The header checks make the whole data area part of the file.
    if (::fstat(fd, &carrierStat) != 0 || !carrier->HoldsData(uint64_t(carrierStat.st_size), uint64_t(L + T))) {
        o = Outcome::Failed("The selected image is shorter than its header states");
        ::close(fd);
        return o;
    }
    carrierFd = fd;
    headLength = uint64_t(L);
    tailOffset = dataOffset + uint64_t(L);
    tailLength = uint64_t(T);
    headFilled = true;
    joined = false;
    return {};
}

// ---------------------------------------------------------------- hiding

Outcome ClsStegano::Impl::EncryptFiles() {
    // Always encipher the attached files themselves: a second join must not
    // encipher the copies of the first one again.
    files.RestoreOriginals();
    // The cipher service reports each chunk; passed on as the engine's own
    // progress over all the files, they move the progress window's bar
    // through what is the longest step of an enciphered join.
    int64_t total = 0, before = 0;
    for (const auto& rec : files.List()) total += rec->LenBytes;
    std::string title;
    std::function<void(int32_t, int32_t)> callers = myEncryp.EncryptionFileStatus;
    myEncryp.EncryptionFileStatus = [&](int32_t done, int32_t size) {
        if (callers) callers(done, size);
        if (total > 0) Status(int32_t((before + done) * 100 / total), "Enciphering " + title + "...");
    };
    struct Restore {
        clsEncryp& cipher;
        std::function<void(int32_t, int32_t)>& callers;
        ~Restore() { cipher.EncryptionFileStatus = std::move(callers); }
    } restore{myEncryp, callers};
    // Each modern lock is bound to its record, so that bodies cannot be
    // dropped, repeated or moved unnoticed.
    struct PlaceReset {
        clsEncryp& cipher;
        ~PlaceReset() { cipher.ModernPlace(0, 0); }
    } placeReset{myEncryp};
    int32_t number = 0;
    for (const auto& rec : files.List()) {
        title = rec->FileTitle;
        myEncryp.ModernPlace(++number, files.FilesAdded());
        // The cipher service refuses an empty source with a bare "Subscript out
        // of range"; say what the user can do about it instead.
        if (rec->LenBytes == 0) {
            files.RestoreOriginals();
            return Outcome::Failed("The file " + rec->FileTitle +
                                   " is empty, and an empty file cannot be hidden with a password. "
                                   "Remove it, or hide without a password.");
        }
        const std::string dest = CreateTempFile(rec->FileTitle, ".enc");
        if (dest.empty()) {
            Outcome o = Outcome::Failed(ErrnoText("Cannot create the enciphered copy of " + rec->FileTitle));
            files.RestoreOriginals();
            return o;
        }
        const bool busy = myEncryp.CipherState() == 1;
        if (!busy) myEncryp.EncryptToDestFile(rec->filename, dest, 0);
        const int64_t len = TempFileLength(dest);
        // The cipher service ends a file operation in state 2 only when it
        // succeeded; otherwise it has raised its own error.
        const bool completed = !busy && myEncryp.CipherState() == 2;
        if (!completed || len < 0 || len > INT32_MAX) {
            // Hiding the empty or partial copy would lose the user's file.
            Outcome o = completed || busy ? Outcome::Failed("Enciphering " + rec->FileTitle + " failed")
                                          : Outcome::FailedAndReported();
            RemoveTempFile(dest);
            files.RestoreOriginals();
            return o;
        }
        before += rec->LenBytes;
        files.UseEncipheredCopy(*rec, dest, int32_t(len));
    }
    return {};
}

// "locked01", "locked02", ...: the title a modern lock's record carries.
static std::string NeutralTitle(int n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "locked%02d", n);
    return buf;
}

// Each attached file is read straight into its place in the block.
Outcome ClsStegano::Impl::WriteFilesData(size_t pos) {
    Status(0, "Reading file to attach...");
    int n = 0;
    for (const auto& rec : files.List()) {
        ++n;
        // An enciphered copy is read through the private folder's descriptor.
        const int fd = IsTempPath(rec->filename) ? OpenTempFile(rec->filename, O_RDONLY | O_NONBLOCK)
                                                 : ::open(rec->filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        const bool opened = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        int64_t got = -1;
        if (opened && st.st_size == rec->LenBytes && pos + size_t(rec->LenBytes) + kRecordBytes <= hiddenData.size())
            got = ReadAt(fd, hiddenData.data() + pos + kRecordBytes, size_t(rec->LenBytes), 0);
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        errno = saved;
        if (opened && st.st_size == rec->LenBytes && got < 0)
            return Outcome::Failed(ErrnoText("Cannot read the attached file " + rec->FileTitle));
        if (!opened && FileLength(rec->filename) == rec->LenBytes)
            return Outcome::Failed(ErrnoText("Cannot read the attached file " + rec->FileTitle));
        if (got != rec->LenBytes) {
            // Its length is already counted in the block header and the head
            // region; a changed file would corrupt every record after it.
            return Outcome::Failed("The attached file " + rec->FileTitle + " changed after it was added");
        }
        // A modern lock's record names neither the file nor its kind: the
        // real name travels inside the encryption.
        const bool neutral = encrypMe && algorithms::SealsNames(myEncryp.EncryptionAlgorithm());
        const std::string title =
            FixedWidth(neutral ? NeutralTitle(n) : Utf8ToCp1252(rec->FileTitle), kTitleBytes);
        if (PumpMessage())
            Status(PercentHalfEven(n, files.FilesAdded()), "Reading file to attach..." + Cp1252ToUtf8(title));
        const std::vector<uint8_t> record =
            BuildRecord(neutral ? std::string("dat") : Utf8ToCp1252(rec->TypeFile), rec->LenBytes, title);
        std::memcpy(hiddenData.data() + pos, record.data(), record.size());
        pos += record.size() + size_t(rec->LenBytes);
    }
    return {};
}

// The block is built in memory field by field; a data file between would
// only copy it twice more.
Outcome ClsStegano::Impl::BuildHiddenData() {
    BlockHeader header;
    header.signature = signatureBytes;
    header.fileCount = files.FilesAdded();
    header.chargedBytes = files.BytesAdded();
    header.lockFlag = areLock ? -1 : 0;
    header.encryption = myEncryp.EncryptionAlgorithm();
    header.hash = myEncryp.HashAlgorithm();
    const std::vector<uint8_t> head = BuildBlockHeader(header);
    if (!hiddenData.Allocate(head.size() + size_t(files.BytesAdded())))
        return Outcome::Failed("Not enough memory to hold the attached files");
    std::memcpy(hiddenData.data(), head.data(), head.size());
    Status(0, "Please Wait...");
    return WriteFilesData(head.size());
}

// Spreads the joined block over `want` bytes of the head region that start at
// its byte `start`, anywhere (a picture's rows need not end on a block byte).
// Every block byte is spread only while its eight carrier bytes lie in the
// head region.
void ClsStegano::Impl::SpreadOver(uint8_t* piece, uint64_t start, size_t want) {
    const uint64_t count = joined ? std::min<uint64_t>(hiddenData.size(), headLength / 8) : 0;
    const uint64_t end = std::min<uint64_t>(start + want, 8 * count);
    auto bit = [&](uint64_t i) {
        uint8_t& b = piece[i - start];
        b = uint8_t((b & 0xFE) | ((hiddenData[size_t(i / 8)] >> (7 - i % 8)) & 1));
    };
    uint64_t i = start;
    for (; i < end && i % 8 != 0; ++i) bit(i);
    for (; i + 8 <= end; i += 8) SpreadByte(piece + (i - start), hiddenData[size_t(i / 8)]);
    for (; i < end; ++i) bit(i);
}

// The head region from the carrier to the output in pieces, with the block
// spread over its low bits when it was joined. An empty text when all went well.
std::string ClsStegano::Impl::WriteHeadRegion(OutputFile& out) {
    constexpr size_t kPieceBytes = 64 * 1024;
    static_assert(kPieceBytes % 8 == 0);
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(kPieceBytes, std::max<uint64_t>(headLength, 8))));
    for (uint64_t start = 0; start < headLength; start += kPieceBytes) {
        const size_t want = size_t(std::min<uint64_t>(kPieceBytes, headLength - start));
        const int64_t got = carrier->ReadData(carrierFd, start, piece.data(), want);
        if (got < 0) return std::strerror(errno);
        if (got != int64_t(want)) return kChangedAfterRead;
        SpreadOver(piece.data(), start, want);
        if (OutputOutcome o = out.Write(piece.data(), want); !o) return o.message;
    }
    return {};
}

Outcome ClsStegano::Impl::WriteOutputImage() {
    if (!headFilled) return Outcome::Failed("No image has been read to be saved");
    const std::string kCannotWrite = "Cannot write the new image: ";
    // Written beside the destination and moved into place only when whole:
    // a failed save never damages an existing file (the carrier included).
    OutputFile out;
    if (OutputOutcome o = out.Open(outputImageFile, {.replace = replaceOutput}); !o)
        return Outcome::Failed(kCannotWrite + o.message);

    std::string why;
    if (!CarrierUnchanged()) why = kChangedAfterRead;
    if (why.empty() && carrier->Reencodes()) {
        const Carrier::Spread spread = [this](uint8_t* piece, uint64_t start, size_t want) {
            SpreadOver(piece, start, want);
        };
        if (OutputOutcome o = carrier->WriteCarrier(out, carrierFd, spread); !o) why = o.message;
    } else if (why.empty()) {
        if (OutputOutcome o = carrier->WriteHeader(carrierFd, out); !o)
            why = o.error == ESTALE ? kChangedAfterRead : o.message;
        if (why.empty()) why = WriteHeadRegion(out);
        if (why.empty() && !CopyRange(carrierFd, tailOffset, tailLength, out.Fd()))
            why = errno == ESTALE ? kChangedAfterRead : std::strerror(errno);
    }
    if (why.empty())
        if (OutputOutcome o = out.Commit(); !o) why = o.message;
    if (!why.empty()) {
        out.Abandon();
        return Outcome::Failed(kCannotWrite + why);
    }
    return {};
}

// ---------------------------------------------------------------- extraction

std::vector<BitGroup> ClsStegano::Impl::ConvertToBits(const std::vector<uint8_t>& bytes) {
    std::vector<BitGroup> groups;
    groups.reserve(bytes.size());
    const int64_t last = int64_t(bytes.size()) - 1;
    for (size_t i = 0; i < bytes.size(); ++i) {
        groups.push_back(ByteToBits(bytes[i]));
        if (PumpMessage()) Status(PercentHalfEven(int64_t(i), last), "Convert Hex to Binary...");
    }
    return groups;
}

// `found` tells whether the carrier carries the signature; the header is
// filled only then.
Outcome ClsStegano::Impl::SearchHeader(BlockHeader& header, bool& found) {
    found = false;
    Status(0, "Searching header...");
    // The header parts are read again below; an image read for hiding no longer
    // matches them.
    headFilled = false;
    CloseCarrier();
    const int fd = OpenForReading(imageFile);
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpen));
    if (Outcome o = ReadHeader(fd); !o) {
        ::close(fd);
        return o;
    }
    std::vector<uint8_t> first(kSearchBytes, 0);
    const int64_t got = carrier->ReadData(fd, 0, first.data(), first.size());
    Outcome o = got < 0 ? Outcome::Failed(ErrnoText(kCannotRead)) : Outcome{};
    ::close(fd);
    if (!o) return o;
    const std::vector<BitGroup> bits = ConvertToBits(first);
    uint8_t head[kBlockHeaderBytes];
    for (size_t j = 0; j < size_t(kBlockHeaderBytes); ++j) {
        BitGroup g;
        for (int k = 0; k < 8; ++k) g[k] = bits[8 * j + k][7];
        head[j] = BitsToByte(g);
    }
    BlockHeader read;
    ParseBlockHeader(head, sizeof head, read);
    if (read.signature != signatureBytes) return {};
    header = read;
    found = true;
    return {};
}

// The signature and a header that fits the data area, or the reason why not.
// The header comes from an untrusted file.
Outcome ClsStegano::Impl::FindHeader(BlockHeader& header) {
    bool found = false;
    if (Outcome o = SearchHeader(header, found); !o) return o;
    if (!found) return Outcome::Failed(kNoTovi);
    if (!HeaderFitsDataArea(header, declaredSize - int64_t(dataOffset))) return Outcome::Failed(kDamaged);
    return {};
}

// Opens the carrier for recovering the block the header describes. Every
// size the header claims is measured against the file as it is before
// anything is read, allocated or written.
Outcome ClsStegano::Impl::OpenHeadRegion(const BlockHeader& header) {
    CloseCarrier();
    const int64_t L = HeadRegionLength(header.chargedBytes, header.fileCount);
    const int fd = OpenForReading(imageFile);
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpen));
    if (::fstat(fd, &carrierStat) != 0) {
        Outcome o = Outcome::Failed(ErrnoText(kCannotRead));
        ::close(fd);
        return o;
    }
    // A whole-region read would come up short on such a file.
    if (!carrier->HoldsData(uint64_t(carrierStat.st_size), uint64_t(L))) {
        ::close(fd);
        return Outcome::Failed(kDamaged);
    }
    carrierFd = fd;
    blockBytes = uint64_t(L / 8);
    return {};
}

// n block bytes from block byte `blockPos` on, gathered from the open
// carrier through one piece of carrier bytes that stays in cache.
Outcome ClsStegano::Impl::Recover(uint64_t blockPos, uint8_t* dst, size_t n) {
    constexpr size_t kPieceBytes = 64 * 1024;
    static_assert(kPieceBytes % 8 == 0);
    if (blockPos > blockBytes || n > blockBytes - blockPos) return Outcome::Failed(kDamaged);
    if (spreadPiece.size() < kPieceBytes) spreadPiece.resize(kPieceBytes);
    const bool pump = convertProgress && HasPumpHandler();
    if (pump) ConvertProgressUpTo(blockPos);
    const int64_t last = int64_t(blockBytes) - 1;
    while (n > 0) {
        const size_t count = std::min(n, kPieceBytes / 8);
        const int64_t got = carrier->ReadData(carrierFd, 8 * blockPos, spreadPiece.data(), 8 * count);
        if (got < 0) return Outcome::Failed(ErrnoText(kCannotRead));
        if (got != int64_t(8 * count)) return Outcome::Failed(kDamaged);
        if (pump) {
            for (size_t k = 0; k < count; ++k) {
                dst[k] = GatherByte(spreadPiece.data() + 8 * k);
                if (PumpMessage()) Status(PercentHalfEven(int64_t(blockPos + k), last), "Converting...");
            }
            convertedTo = blockPos + count;
        } else {
            for (size_t k = 0; k < count; ++k) dst[k] = GatherByte(spreadPiece.data() + 8 * k);
        }
        dst += count;
        n -= count;
        blockPos += count;
    }
    return {};
}

// The records of the block the header describes, read one by one from the
// open carrier and handed to `each` as they come (false from it stops the
// walk): only the 17 bytes of each record are read, so the work follows the
// records that are really there, never the sizes they claim.
Outcome ClsStegano::Impl::WalkRecords(const BlockHeader& header, const std::function<bool(BlockRecord&&)>& each) {
    uint64_t pos = uint64_t(kBlockHeaderBytes);
    uint8_t record[kRecordBytes];
    for (int32_t i = 0; i < header.fileCount; ++i) {
        if (blockBytes - pos < uint64_t(kRecordBytes)) return Outcome::Failed(kDamaged);
        if (Outcome o = Recover(pos, record, sizeof record); !o) return o;
        BlockRecord r;
        r.type.assign(reinterpret_cast<const char*>(record), kTypeBytes);
        r.length = int32_t(Le32(record + kTypeBytes));
        r.title.assign(reinterpret_cast<const char*>(record + kTypeBytes + 4), kTitleBytes);
        pos += uint64_t(kRecordBytes);
        if (r.length < 0 || uint64_t(r.length) > blockBytes - pos) return Outcome::Failed(kDamaged);
        r.bodyOffset = size_t(pos);
        pos += uint64_t(r.length);
        if (!each(std::move(r))) break;
        PumpMessage();
    }
    return {};
}

// The body goes from the carrier to the copy in pieces.
Outcome ClsStegano::Impl::WriteExtractedCopy(const BlockRecord& record, const std::string& title, std::string& path) {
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

// ---------------------------------------------------------------- public members

ClsStegano::ClsStegano() : d_(std::make_unique<Impl>(*this)) {
    d_->myEncryp.SomeError = [this](int32_t number, std::string& desc) {
        d_->Error(DecipherFailureText(number, desc));
    };
    d_->myEncryp.DoEvents = [] { PumpMessage(); };
    d_->myEncryp.EncryptionAlgorithm(0);
    d_->myEncryp.HashAlgorithm(2);
    d_->myEncryp.Speed(10);

    clsEncryp builder;
    builder.EncryptionAlgorithm(1);
    builder.HashAlgorithm(2);
    d_->signatureBytes = builder.DecryptData(std::string(kStoredSignature, kSignatureBytes));
}

ClsStegano::~ClsStegano() = default;

std::string ClsStegano::ImageFile() const { return d_->imageFile; }

void ClsStegano::ImageFile(const std::string& vNewValue) {
    d_->imageFile = vNewValue;
    const int64_t size = FileLength(vNewValue);
    if (size < 0) {
        d_->Error("File not found");
        return;
    }
    if (d_->carrierKind != kCarrierPng) {
        d_->files.SetCapacityForCarrierSize(size);
        return;
    }
    // A compressed picture holds as many bits as it has samples, not bytes.
    std::unique_ptr<Carrier> png = MakeCarrier(kCarrierPng);
    const int fd = OpenForReading(vNewValue);
    Outcome o = fd < 0 ? Outcome::Failed(ErrnoText(kCannotOpen)) : png->ReadHeader(fd, uint64_t(size));
    if (fd >= 0) ::close(fd);
    d_->files.SetCapacityForCarrierSize(o ? png->DeclaredSize() : 0);
    d_->Report(o);
}

int32_t ClsStegano::CarrierKind() const { return d_->carrierKind; }
void ClsStegano::CarrierKind(int32_t kind) { d_->carrierKind = kind; }
std::string ClsStegano::OutputImageFile() const { return d_->outputImageFile; }
void ClsStegano::OutputImageFile(const std::string& sNewFile) { d_->outputImageFile = sNewFile; }
bool ClsStegano::ReplaceOutput() const { return d_->replaceOutput; }
void ClsStegano::ReplaceOutput(bool bReplace) { d_->replaceOutput = bReplace; }
int32_t ClsStegano::FilesAdded() const { return d_->files.FilesAdded(); }
int32_t ClsStegano::BytesAdded() const { return d_->files.BytesAdded(); }
int32_t ClsStegano::BytesTotal() const { return d_->files.Capacity(); }
std::string ClsStegano::ImgSize() const { return std::to_string(d_->declaredSize); }
bool ClsStegano::EncrypMe() const { return d_->encrypMe; }
void ClsStegano::EncrypMe(bool bNewEncryp) { d_->encrypMe = d_->areLock = bNewEncryp; }
bool ClsStegano::areLock() const { return d_->areLock; }
void ClsStegano::areLock(bool bNewLock) { d_->areLock = bNewLock; }
int32_t ClsStegano::EncryptionAlgorithm() const { return d_->myEncryp.EncryptionAlgorithm(); }
void ClsStegano::EncryptionAlgorithm(int32_t v) { d_->myEncryp.EncryptionAlgorithm(v); }
int32_t ClsStegano::HashAlgorithm() const { return d_->myEncryp.HashAlgorithm(); }
void ClsStegano::HashAlgorithm(int32_t v) { d_->myEncryp.HashAlgorithm(v); }
std::string ClsStegano::Pwd() const { return d_->myEncryp.Password(); }
void ClsStegano::Pwd(const std::string& v) { d_->myEncryp.Password(v); }

bool ClsStegano::AddFile(const std::string& strFile, const std::string& /*strTitle*/, const std::string& Key) {
    const Outcome o = d_->files.Add(strFile, Key);
    d_->Report(o);
    return o.ok;
}

bool ClsStegano::RemoveFile(const std::string& Key) {
    const Outcome o = d_->files.Remove(Key);
    d_->Report(o);
    return o.ok;
}

ClsFile* ClsStegano::GetFile(const std::string& Key) {
    ClsFile* rec = d_->files.Find(Key);
    if (!rec) d_->Error(AttachedFiles::kNoSuchKey);
    return rec;
}

ClsStegano::iterator ClsStegano::begin() const { return d_->files.List().cbegin(); }
ClsStegano::iterator ClsStegano::end() const { return d_->files.List().cend(); }

void ClsStegano::Encodeit() {
    Impl& d = *d_;
    d.encodeOk = false;
    if (!FileExists(d.imageFile)) {
        d.Error("File doesn't exist");
        return;
    }
    if (d.signatureBytes.size() != kSignatureBytes) {
        d.Error("The cipher service could not build the signature");
        return;
    }
    Outcome o;
    // All files of one hide share one salt and one key, wiped afterwards.
    struct KeysForgotten {
        clsEncryp& c;
        ~KeysForgotten() { c.ForgetKeys(); }
    } forget{d.myEncryp};
    if (d.encrypMe)
        o = d.EncryptFiles();
    else
        d.files.RestoreOriginals();  // an earlier enciphered join must not leave copies in the records
    if (o) o = d.ReadImage();
    if (o) {
        d.Status(0, "Preparing data to be write...");
        o = d.BuildHiddenData();
    }
    if (!o) {
        d.Report(o);
        return;
    }
    Join_Data_Files_();
    d.Status(100, "Encode done!");
    d.encodeOk = true;
}

void ClsStegano::Join_Data_Files_() {
    Impl& d = *d_;
    // The block is spread when the output is written, from the carrier's
    // head region in pieces; here it is marked to be, with the pump called
    // after each block byte unless the region is full, as the spreading
    // itself would.
    const uint64_t L = d.headLength;
    const uint64_t count = std::min<uint64_t>(d.hiddenData.size(), L / 8);
    if (HasPumpHandler())
        for (uint64_t j = 0; j < count; ++j)
            if (8 * (j + 1) < L) PumpMessage();
    d.joined = d.headFilled;
}

void ClsStegano::Save2File() {
    Impl& d = *d_;
    d.saveOk = false;
    if (d.outputImageFile.empty()) {
        d.Status(0, "Image to save not was found!");
        return;
    }
    d.Status(0, "Saving file...");
    const Outcome o = d.WriteOutputImage();
    d.Report(o);
    d.Status(100, o ? "Files was saved!" : "Some error saving to new image");
    d.saveOk = o.ok;
}

bool ClsStegano::Decodeit() {
    Impl& d = *d_;
    const int32_t oldFiles = d.files.FilesAdded(), oldBytes = d.files.BytesAdded();
    BlockHeader header;
    if (Outcome o = d.FindHeader(header); !o) {
        d.Report(o);
        return false;
    }
    d.files.SetCounters(header.fileCount, header.chargedBytes);
    d.areLock = header.lockFlag != 0;
    d.myEncryp.EncryptionAlgorithm(header.encryption);
    d.myEncryp.HashAlgorithm(header.hash);

    // The block is recovered from the carrier record by record and body by
    // body straight into the extracted copies; no data file sits between.
    std::vector<BlockRecord> records;
    Outcome o = d.OpenHeadRegion(header);
    if (o && PumpMessage()) d.Status(0, "Reading Data...");
    // Every record is checked against the head region before anything is written.
    if (o) o = d.WalkRecords(header, [&records](BlockRecord&& r) {
        records.push_back(std::move(r));
        return true;
    });
    if (o) o = d.CheckLockedBodies(header, records);
    if (o) {
        d.myEncryp.EncryptionAlgorithm(header.encryption);
        d.myEncryp.HashAlgorithm(header.hash);
    }
    if (!o) {
        d.CloseCarrier();
        d.Report(o);
        d.files.SetCounters(oldFiles, oldBytes);
        return false;
    }

    d.files.SetCounters(0, 0);
    d.convertProgress = true;
    d.convertedTo = 0;
    int32_t fileNo = 0;
    for (const BlockRecord& r : records) {
        ++fileNo;
        const std::string title = Cp1252ToUtf8(TrimTrailingSpaces(r.title));
        std::string path;
        if (Outcome w = d.WriteExtractedCopy(r, title, path); !w) {
            d.Report(w);
            continue;
        }
        d.copyRecords[path] = fileNo;
        if (AddFile(path, title, "c0" + std::to_string(fileNo))) {
            d.files.List().back()->CarriedTitle = title;
            d.files.List().back()->CarriedType = Cp1252ToUtf8(r.type);
        }
        d.ConvertProgressUpTo(r.bodyOffset + uint64_t(r.length));
    }
    d.ConvertProgressUpTo(d.blockBytes);
    d.convertProgress = false;
    d.CloseCarrier();
    return true;
}

bool ClsStegano::ListHidden(std::vector<HiddenEntry>& out) {
    out.clear();
    std::vector<HiddenEntry> all;
    // Every record is checked before any is given.
    const bool ok = WalkHidden([&all](int32_t files) { all.reserve(size_t(files)); },
                               [&all](const HiddenEntry& h) {
                                   all.push_back(h);
                                   return true;
                               });
    if (ok) out = std::move(all);
    return ok;
}

bool ClsStegano::WalkHidden(const std::function<void(int32_t files)>& found,
                            const std::function<bool(const HiddenEntry&)>& each) {
    Impl& d = *d_;
    BlockHeader header;
    if (Outcome o = d.FindHeader(header); !o) {
        d.Report(o);
        return false;
    }
    d.areLock = header.lockFlag != 0;
    d.myEncryp.EncryptionAlgorithm(header.encryption);
    d.myEncryp.HashAlgorithm(header.hash);

    Outcome o = d.OpenHeadRegion(header);
    int32_t number = 0;
    const auto give = [&each, &number](const BlockRecord& r) {
        return each(HiddenEntry{.type = Cp1252ToUtf8(r.type),
                                .length = r.length,
                                .title = Cp1252ToUtf8(TrimTrailingSpaces(r.title)),
                                .bodyOffset = uint64_t(r.bodyOffset),
                                .number = ++number});
    };
    if (header.lockFlag != 0) {
        // Locked bodies are judged together (one hide, one cost, each in its
        // place) before any is given; the record cap bounds what is kept.
        std::vector<BlockRecord> records;
        if (o) o = d.WalkRecords(header, [&records](BlockRecord&& r) {
            records.push_back(std::move(r));
            return true;
        });
        if (o) o = d.CheckLockedBodies(header, records);
        if (o) {
            d.myEncryp.EncryptionAlgorithm(header.encryption);
            d.myEncryp.HashAlgorithm(header.hash);
            if (found) found(header.fileCount);
            for (const BlockRecord& r : records)
                if (!give(r)) break;
        }
    } else {
        if (o && found) found(header.fileCount);
        if (o) o = d.WalkRecords(header, [&give](BlockRecord&& r) { return give(r); });
    }
    if (!o) {
        d.CloseCarrier();
        d.Report(o);
        return false;
    }
    return true;
}

bool ClsStegano::ReadHidden(const HiddenEntry& entry, int64_t offset, uint8_t* dst, size_t n) {
    Impl& d = *d_;
    Outcome o;
    if (d.carrierFd < 0 || d.headFilled || offset < 0 || uint64_t(offset) > uint64_t(entry.length) ||
        n > uint64_t(entry.length) - uint64_t(offset))
        o = Outcome::Failed("No hidden file has been listed to be read");
    else if (!d.CarrierUnchanged())
        o = Outcome::Failed(std::string("Cannot read the hidden file: ") + kChangedAfterRead);
    else
        o = d.Recover(entry.bodyOffset + uint64_t(offset), dst, n);
    d.Report(o);
    return o.ok;
}

std::string ClsStegano::UnlockedName(const std::string& strLockFile) {
    if (!d_->areLock || !algorithms::SealsNames(d_->myEncryp.EncryptionAlgorithm())) return {};
    std::string name;
    if (!d_->myEncryp.LockedFileName(strLockFile, name) || !name.empty()) return name;
    // Nothing to name the file by would make it impossible to save.
    const auto at = d_->copyRecords.find(strLockFile);
    name = NeutralTitle(at == d_->copyRecords.end() ? 1 : at->second) + ".dat";
    d_->Error("The hidden file " + name + " carries no name of its own; it is named " + name);
    return name;
}

std::string ClsStegano::SpoolHidden(const HiddenEntry& entry) {
    Impl& d = *d_;
    int fd = -1;
    const std::string path = CreateTempFile("locked" + RandomName(8), ".dat", &fd);
    if (fd < 0) {
        d.Error(ErrnoText("Cannot write in the temporary folder"));
        return {};
    }
    bool ok = true;
    uint8_t buf[64 * 1024];
    for (int64_t done = 0; ok && done < entry.length;) {
        const size_t n = size_t(std::min<int64_t>(sizeof buf, entry.length - done));
        ok = ReadHidden(entry, done, buf, n);   // it says why not
        if (ok && !WriteAll(fd, buf, n)) {
            d.Error(ErrnoText("Cannot write in the temporary folder"));
            ok = false;
        }
        done += int64_t(n);
    }
    if (::close(fd) != 0 && ok) {
        d.Error(ErrnoText("Cannot write in the temporary folder"));
        ok = false;
    }
    if (!ok) {
        RemoveTempFile(path);
        return {};
    }
    d.copyRecords[path] = entry.number;
    return path;
}

void ClsStegano::UnLockMe(const std::string& strLockFile, const std::string& DestFile) {
    if (!d_->areLock) return;
    // Only for this call: the engine's own enciphered copies are always replaced.
    d_->myEncryp.ReplaceDestination(d_->replaceOutput);
    d_->myEncryp.DecryptToDestFile(strLockFile, DestFile, 0);
    d_->myEncryp.ReplaceDestination(true);
}

bool ClsStegano::LargestFile(int64_t& bytes) {
    Impl& d = *d_;
    bytes = 0;
    // The header parts are read again below; an image read for hiding no
    // longer matches them.
    d.headFilled = false;
    d.CloseCarrier();
    const int fd = OpenForReading(d.imageFile);
    if (fd < 0) {
        d.Report(Outcome::Failed(ErrnoText(kCannotOpen)));
        return false;
    }
    Outcome o = d.ReadHeader(fd);
    ::close(fd);
    // The very checks AddFile and the join make, for one more file of n bytes;
    // the carrier's own first, so that one too small for any file says so.
    auto fit = [&d](int64_t n) {
        Outcome o = d.FitsCarrier(int64_t(d.files.BytesAdded()) + n + kRecordBytes, int64_t(d.files.FilesAdded()) + 1);
        if (o && !d.files.Takes(n)) o = Outcome::Failed(AttachedFiles::kTooLong);
        return o;
    };
    if (o) o = fit(0);
    if (!o) {
        d.Report(o);
        return false;
    }
    // Each check holds for every length below one that passes it.
    int64_t lo = 0, hi = INT32_MAX;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (fit(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    bytes = lo;
    return true;
}

bool ClsStegano::EncodeSucceeded() const { return d_->encodeOk; }
bool ClsStegano::SaveSucceeded() const { return d_->saveOk; }

clsEncryp& ClsStegano::Cipher() { return d_->myEncryp; }

}  // namespace tovi
