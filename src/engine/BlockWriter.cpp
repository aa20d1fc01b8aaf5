#include "engine/BlockWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cipher/Algorithms.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/PosixIo.h"
#include "engine/ExtractNames.h"
#include "engine/HiddenBlock.h"
#include "engine/LowBits.h"

namespace tovi {
namespace {

// The length of a file of the private folder, measured through its descriptor; -1 when it cannot be.
int64_t TempFileLength(const std::string& path) {
    const int fd = OpenTempFile(path, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    return ok ? int64_t(st.st_size) : -1;
}

}  // namespace

// Whether the block of `filesAdded` files charged `bytesAdded` bytes fits the
// carrier whose header was read last.
Outcome BlockWriter::FitsCarrier(int64_t bytesAdded, int64_t filesAdded) const {
    // Only hiding changes the carrier; reading a block stays possible.
    if (Outcome o = cf_.carrier->CheckHideable(); !o) return o;
    const uint64_t blockBytes = uint64_t(kBlockHeaderBytes + bytesAdded);
    if (cf_.DataArea() - int64_t(placement_.RegionBytes(blockBytes, filesAdded)) < 0)
        return Outcome::Failed("The selected image is too small to hold the attached files");
    return cf_.carrier->CheckSpreadEnd(cf_.dataOffset + placement_.ChangedBytes(blockBytes));
}

Outcome BlockWriter::ReadImage(const std::string& imageFile, int32_t kind) {
    headFilled_ = false;
    cf_.Close();
    const int fd = OpenForReading(imageFile);
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpen));
    Status(0, "Reading Header...");
    Outcome o = cf_.ReadHeader(fd, kind);
    const int64_t L =
        int64_t(placement_.RegionBytes(uint64_t(kBlockHeaderBytes + files_.BytesAdded()), files_.FilesAdded()));
    const int64_t T = cf_.declaredSize - int64_t(cf_.dataOffset) - L;
    if (o) o = FitsCarrier(files_.BytesAdded(), files_.FilesAdded());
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
    if (::fstat(fd, &cf_.st) != 0 || !cf_.carrier->HoldsData(uint64_t(cf_.st.st_size), uint64_t(L + T))) {
        o = Outcome::Failed("The selected image is shorter than its header states");
        ::close(fd);
        return o;
    }
    cf_.fd = fd;
    headLength_ = uint64_t(L);
    tailOffset_ = cf_.dataOffset + uint64_t(L);
    tailLength_ = uint64_t(T);
    headFilled_ = true;
    placement_.Begin(nullptr, 0, 0);
    return {};
}

Outcome BlockWriter::EncryptFiles() {
    // Always encipher the attached files themselves: a second join must not
    // encipher the copies of the first one again.
    files_.RestoreOriginals();
    // The cipher service reports each chunk; passed on as the engine's own
    // progress over all the files, they move the progress window's bar
    // through what is the longest step of an enciphered join.
    int64_t total = 0, before = 0;
    for (const auto& rec : files_.List()) total += rec->LenBytes;
    std::string title;
    std::function<void(int32_t, int32_t)> callers = cipher_.EncryptionFileStatus;
    cipher_.EncryptionFileStatus = [&](int32_t done, int32_t size) {
        if (callers) callers(done, size);
        if (total > 0) Status(int32_t((before + done) * 100 / total), "Enciphering " + title + "...");
    };
    struct Restore {
        clsEncryp& cipher;
        std::function<void(int32_t, int32_t)>& callers;
        ~Restore() { cipher.EncryptionFileStatus = std::move(callers); }
    } restore{cipher_, callers};
    // Each modern lock is bound to its record, so that bodies cannot be
    // dropped, repeated or moved unnoticed.
    struct PlaceReset {
        clsEncryp& cipher;
        ~PlaceReset() { cipher.ModernPlace(0, 0); }
    } placeReset{cipher_};
    int32_t number = 0;
    for (const auto& rec : files_.List()) {
        title = rec->FileTitle;
        cipher_.ModernPlace(++number, files_.FilesAdded());
        // The cipher service refuses an empty source with a bare "Subscript out
        // of range"; say what the user can do about it instead.
        if (rec->LenBytes == 0) {
            files_.RestoreOriginals();
            return Outcome::Failed("The file " + rec->FileTitle +
                                   " is empty, and an empty file cannot be hidden with a password. "
                                   "Remove it, or hide without a password.");
        }
        const std::string dest = CreateTempFile(rec->FileTitle, ".enc");
        if (dest.empty()) {
            Outcome o = Outcome::Failed(ErrnoText("Cannot create the enciphered copy of " + rec->FileTitle));
            files_.RestoreOriginals();
            return o;
        }
        const bool busy = cipher_.CipherState() == 1;
        if (!busy) cipher_.EncryptToDestFile(rec->filename, dest, 0);
        const int64_t len = TempFileLength(dest);
        // The cipher service ends a file operation in state 2 only when it
        // succeeded; otherwise it has raised its own error.
        const bool completed = !busy && cipher_.CipherState() == 2;
        if (!completed || len < 0 || len > INT32_MAX) {
            // Hiding the empty or partial copy would lose the user's file.
            Outcome o = completed || busy ? Outcome::Failed("Enciphering " + rec->FileTitle + " failed")
                                          : Outcome::FailedAndReported();
            RemoveTempFile(dest);
            files_.RestoreOriginals();
            return o;
        }
        before += rec->LenBytes;
        files_.UseEncipheredCopy(*rec, dest, int32_t(len));
    }
    return {};
}

// Each attached file is read straight into its place in the block.
Outcome BlockWriter::WriteFilesData(size_t pos, bool encrypMe) {
    Status(0, "Reading file to attach...");
    int n = 0;
    for (const auto& rec : files_.List()) {
        ++n;
        // An enciphered copy is read through the private folder's descriptor.
        const int fd = IsTempPath(rec->filename) ? OpenTempFile(rec->filename, O_RDONLY | O_NONBLOCK)
                                                 : ::open(rec->filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        const bool opened = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        int64_t got = -1;
        if (opened && st.st_size == rec->LenBytes && pos + size_t(rec->LenBytes) + kRecordBytes <= hiddenData_.size())
            got = ReadAt(fd, hiddenData_.data() + pos + kRecordBytes, size_t(rec->LenBytes), 0);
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
        const bool neutral = encrypMe && algorithms::SealsNames(cipher_.EncryptionAlgorithm());
        const std::string title =
            FixedWidth(neutral ? NeutralTitle(n) : Utf8ToCp1252(rec->FileTitle), kTitleBytes);
        if (PumpMessage())
            Status(PercentHalfEven(n, files_.FilesAdded()), "Reading file to attach..." + Cp1252ToUtf8(title));
        const std::vector<uint8_t> record =
            BuildRecord(neutral ? std::string("dat") : Utf8ToCp1252(rec->TypeFile), rec->LenBytes, title);
        std::memcpy(hiddenData_.data() + pos, record.data(), record.size());
        pos += record.size() + size_t(rec->LenBytes);
    }
    return {};
}

// The block is built in memory field by field; a data file between would
// only copy it twice more.
Outcome BlockWriter::BuildHiddenData(const std::string& signature, bool encrypMe, bool areLock) {
    BlockHeader header;
    header.signature = signature;
    header.fileCount = files_.FilesAdded();
    header.chargedBytes = files_.BytesAdded();
    header.lockFlag = areLock ? -1 : 0;
    // No visible header names the stealth layout (a reader takes that for
    // damage); files hidden without a password while it is chosen get the
    // modern lock's row, which with the lock flag clear says nothing.
    const int32_t cipher = cipher_.EncryptionAlgorithm();
    header.encryption = algorithms::InVisibleBlock(cipher) ? cipher : algorithms::kModernLock;
    header.hash = cipher_.HashAlgorithm();
    const std::vector<uint8_t> head = BuildBlockHeader(header);
    if (!hiddenData_.Allocate(head.size() + size_t(files_.BytesAdded())))
        return Outcome::Failed("Not enough memory to hold the attached files");
    std::memcpy(hiddenData_.data(), head.data(), head.size());
    Status(0, "Please Wait...");
    return WriteFilesData(head.size(), encrypMe);
}

// The placement's region from the carrier to the output in pieces, through
// the placement. An empty text when all went well.
std::string BlockWriter::WriteHeadRegion(OutputFile& out) {
    constexpr size_t kPieceBytes = 64 * 1024;
    static_assert(kPieceBytes % 8 == 0);
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(kPieceBytes, std::max<uint64_t>(headLength_, 8))));
    for (uint64_t start = 0; start < headLength_; start += kPieceBytes) {
        const size_t want = size_t(std::min<uint64_t>(kPieceBytes, headLength_ - start));
        const int64_t got = cf_.carrier->ReadData(cf_.fd, start, piece.data(), want);
        if (got < 0) return std::strerror(errno);
        if (got != int64_t(want)) return kChangedAfterRead;
        placement_.Place(piece.data(), start, want);
        if (OutputOutcome o = out.Write(piece.data(), want); !o) return o.message;
    }
    return {};
}

Outcome BlockWriter::WriteOutputImage(const std::string& path, bool replace) {
    if (!headFilled_) return Outcome::Failed("No image has been read to be saved");
    const std::string kCannotWrite = "Cannot write the new image: ";
    // Written beside the destination and moved into place only when whole:
    // a failed save never damages an existing file (the carrier included).
    OutputFile out;
    if (OutputOutcome o = out.Open(path, {.replace = replace}); !o)
        return Outcome::Failed(kCannotWrite + o.message);

    std::string why;
    if (!cf_.Unchanged()) why = kChangedAfterRead;
    if (why.empty() && cf_.carrier->Reencodes()) {
        const Carrier::Spread spread = [this](uint8_t* piece, uint64_t start, size_t want) {
            placement_.Place(piece, start, want);
        };
        if (OutputOutcome o = cf_.carrier->WriteCarrier(out, cf_.fd, spread); !o) why = o.message;
    } else if (why.empty()) {
        if (OutputOutcome o = cf_.carrier->WriteHeader(cf_.fd, out); !o)
            why = o.error == ESTALE ? kChangedAfterRead : o.message;
        if (why.empty()) why = WriteHeadRegion(out);
        if (why.empty() && !CopyRange(cf_.fd, tailOffset_, tailLength_, out.Fd()))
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

void BlockWriter::Join() {
    // The block is placed when the output is written, from the carrier's
    // region in pieces; here it is marked to be, with the pump called after
    // each block byte unless the region is full, as the placing itself would.
    const uint64_t L = headLength_;
    const uint64_t count = std::min<uint64_t>(hiddenData_.size(), placement_.BlockBytesIn(L));
    if (HasPumpHandler())
        for (uint64_t j = 0; j < count; ++j)
            if (placement_.ChangedBytes(j + 1) < L) PumpMessage();
    if (headFilled_) placement_.Begin(hiddenData_.data(), hiddenData_.size(), L);
}

}  // namespace tovi
