#include "engine/ClsStegano.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <map>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/ByteBuffer.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/OutputFile.h"
#include "core/PosixIo.h"
#include "engine/carrier/Riff.h"

namespace tovi {
namespace {

// The block signature, kept enciphered (RC4, key from the MD5 digest of the
// empty password) and deciphered when an engine is created.
constexpr char kStoredSignature[] = "\x31\x03\xA5\x12\xE7\xED\x64\x43\x2C";
constexpr size_t kSignatureLength = 9;

constexpr int64_t kBlockHeaderBytes = 29;
constexpr int64_t kRecordBytes = 17;
constexpr size_t kSearchBytes = 233;  // carrier bytes read by the header search

const char kDamaged[] = "The hidden data in the selected image is damaged";
const char kNoTovi[] = "The selected image no contain any data to extract or haven't a Tovi format";

// Spread masks: entry b holds the eight bits of b, most significant first, in
// the low bit of eight consecutive bytes (in memory order).
struct SpreadTable {
    uint64_t mask[256];
    SpreadTable() {
        for (int b = 0; b < 256; ++b) {
            uint8_t bytes[8];
            for (int k = 0; k < 8; ++k) bytes[k] = uint8_t((b >> (7 - k)) & 1);
            std::memcpy(&mask[b], bytes, 8);
        }
    }
};
const SpreadTable kSpread;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

inline void SpreadByte(uint8_t* dst, uint8_t b) {
    uint64_t w;
    std::memcpy(&w, dst, 8);
    w = (w & ~kLowBits) | kSpread.mask[b];
    std::memcpy(dst, &w, 8);
}

// The low bits of eight consecutive bytes, the first one most significant.
inline uint8_t GatherByte(const uint8_t* src) {
    uint64_t w;
    std::memcpy(&w, src, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return uint8_t(((w & kLowBits) * 0x8040201008040201ull) >> 56);
}

// num * 100 / den rounded to the nearest whole number, halves to even.
int32_t PercentHalfEven(int64_t num, int64_t den) {
    if (den <= 0) return 0;
    int64_t p = num * 100;
    int64_t q = p / den, r = p % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return int32_t(q);
}

// Pads with spaces or cuts to exactly n bytes.
std::string Fixed(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

std::string RTrimSpaces(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool KeysEqual(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lx = (x >= 'A' && x <= 'Z') ? char(x + 32) : x;
               auto ly = (y >= 'A' && y <= 'Z') ? char(y + 32) : y;
               return lx == ly;
           });
}

}  // namespace

struct ClsStegano::Impl {
    explicit Impl(ClsStegano& o) : self(o) {}
    ~Impl() { CloseCarrier(); }
    ClsStegano& self;

    std::string imageFile;
    std::string outputImageFile;
    bool replaceOutput = true;
    std::vector<std::shared_ptr<ClsFile>> files;  // FileList, insertion order
    std::vector<std::string> keys;                // key of each record, as given
    int32_t filesAdded = 0;
    int32_t bytesAdded = 0;
    int32_t capacity = 0;
    bool encrypMe = false;
    bool areLock = false;
    clsEncryp myEncryp;
    std::string signatureBytes;  // Windows-1252 bytes
    int cipherErrors = 0;

    // Carrier as read.
    int64_t declaredSize = 0;
    uint64_t dataOffset = 0;
    uint64_t soundEnd = 0;  // end of a wave's "data" chunk
    std::array<uint8_t, 14> bmpFileHeader{};
    std::array<uint8_t, 40> bmpInfoHeader{};
    std::vector<uint8_t> palette;  // every byte between the info header and the pixels
    std::vector<uint8_t> waveHead;
    ByteBuffer imageHead;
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
    int32_t headerKind = kCarrierNone;  // the kind whose header parts were read
    ByteBuffer hiddenData;
    // Records whose filename names an enciphered copy made by this engine,
    // with the file and length they had before.
    struct Original {
        std::string filename;
        int32_t len;
    };
    std::map<const ClsFile*, Original> originals;

    bool encodeOk = false;
    bool saveOk = false;

    void Status(int32_t prc, const std::string& text) {
        if (self.StatusChanged) self.StatusChanged(prc, text);
    }
    void Error(const std::string& text) {
        if (self.SomeError) self.SomeError(text);
    }

    void CloseCarrier() {
        if (carrierFd >= 0) ::close(carrierFd);
        carrierFd = -1;
    }
    bool CarrierUnchanged() const {
        struct stat now{};
        return carrierFd >= 0 && ::fstat(carrierFd, &now) == 0 && now.st_size == carrierStat.st_size &&
               now.st_mtim.tv_sec == carrierStat.st_mtim.tv_sec && now.st_mtim.tv_nsec == carrierStat.st_mtim.tv_nsec;
    }

    int Find(const std::string& key) const {
        for (size_t i = 0; i < keys.size(); ++i)
            if (KeysEqual(keys[i], key)) return int(i);
        return -1;
    }

    int64_t HeadLength(int64_t bytes, int64_t count) const {
        return 232 + 8 * (bytes + kRecordBytes * count);
    }

    bool ReadBmpHeader(int fd, uint64_t fileSize, std::string& err);
    bool ReadWaveHeader(int fd, uint64_t fileSize, std::string& err);
    bool ReadHeader(int fd, std::string& err);
    bool ReadImage(std::string& err);
    bool EncryptFiles();
    void RestoreOriginals();
    bool WriteFilesData(int fd, std::string& err);
    bool WriteOutputImage();
    std::vector<BitGroup> ConvertToBits(const std::vector<uint8_t>& bytes);
    enum class Search { Found, NoSignature, Failed };
    Search SearchHeader(int32_t& count, int32_t& charged, int32_t& lock, int32_t& enc, int32_t& hash);
    bool ExtractFiles(int32_t count, int32_t charged);
};

// ---------------------------------------------------------------- carrier access

bool ClsStegano::Impl::ReadBmpHeader(int fd, uint64_t fileSize, std::string& err) {
    uint8_t h[54];
    if (fileSize < 54 || ReadAt(fd, h, 54, 0) != 54) {
        err = "The selected bitmap is damaged: its header is incomplete";
        return false;
    }
    uint32_t bfSize = uint32_t(Le32(h + 2));
    uint32_t bfOffBits = uint32_t(Le32(h + 10));
    if (bfSize == 0 || bfSize > fileSize) {
        err = "The selected bitmap is damaged: its declared size does not match the file";
        return false;
    }
    if (bfOffBits < 54 || bfOffBits > bfSize) {
        err = "The selected bitmap is damaged: its pixel data offset lies outside the file";
        return false;
    }
    // Whatever lies between the 40-byte info header and the pixels (palette,
    // the rest of a larger info header, masks) is kept byte for byte, so that
    // the picture is written back exactly even when it is not whole entries.
    std::vector<uint8_t> pal(bfOffBits - 54);
    if (!pal.empty() && ReadAt(fd, pal.data(), pal.size(), 54) != int64_t(pal.size())) {
        err = "The selected bitmap is damaged: its header is incomplete";
        return false;
    }
    std::memcpy(bmpFileHeader.data(), h, 14);
    std::memcpy(bmpInfoHeader.data(), h + 14, 40);
    palette = std::move(pal);
    waveHead.clear();
    declaredSize = bfSize;
    dataOffset = bfOffBits;
    return true;
}

bool ClsStegano::Impl::ReadWaveHeader(int fd, uint64_t fileSize, std::string& err) {
    WaveChunks wave;
    std::string why;
    switch (WalkWaveFd(fd, fileSize, DataSearch::First, wave, why)) {
    case WaveWalk::Ok:
        break;
    case WaveWalk::NoData:
        err = "The selected sound is damaged: it has no \"data\" chunk";
        return false;
    default:
        err = "The selected sound is damaged or not a RIFF WAVE file (" + why + ")";
        return false;
    }
    std::vector<uint8_t> head(wave.dataOffset);
    if (ReadAt(fd, head.data(), head.size(), 0) != int64_t(head.size())) {
        err = "The selected sound could not be read";
        return false;
    }
    waveHead = std::move(head);
    palette.clear();
    dataOffset = wave.dataOffset;
    // A streamed or cut "data" size has been brought back to the end of the file.
    soundEnd = wave.dataOffset + wave.dataSize;
    declaredSize = int64_t(fileSize);
    return true;
}

bool ClsStegano::Impl::ReadHeader(int fd, std::string& err) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = "The selected image is not a regular file";
        return false;
    }
    headerKind = CarrierKind;
    if (CarrierKind == kCarrierBitmap) return ReadBmpHeader(fd, uint64_t(st.st_size), err);
    if (CarrierKind == kCarrierWave) return ReadWaveHeader(fd, uint64_t(st.st_size), err);
    err = "The selected file is neither a bitmap picture nor a wave sound";
    return false;
}

bool ClsStegano::Impl::ReadImage(std::string& err) {
    headFilled = false;
    CloseCarrier();
    int fd = ::open(imageFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = ErrnoText("Cannot open the selected image");
        return false;
    }
    Status(0, "Reading Header...");
    if (!ReadHeader(fd, err)) {
        ::close(fd);
        return false;
    }
    const int64_t L = HeadLength(bytesAdded, filesAdded);
    const int64_t T = declaredSize - int64_t(dataOffset) - L;
    if (T < 0) {
        ::close(fd);
        err = "The selected image is too small to hold the attached files";
        return false;
    }
    // The block must stay inside a wave's "data" chunk: spread over the
    // chunks after it, it would garble their headers for every other program
    // that reads the sound. (Reading such a carrier works all the same.)
    if (headerKind == kCarrierWave && dataOffset + 8 * uint64_t(kBlockHeaderBytes + bytesAdded) > soundEnd) {
        ::close(fd);
        err = "The sound data of the selected sound is too small to hold the attached files";
        return false;
    }
    if (!imageHead.Allocate(size_t(L))) {
        ::close(fd);
        err = "Not enough memory to hold the selected image";
        return false;
    }
    Status(0, "Reading Image Data...");
    if (PumpMessage()) Status(0, "Reading Data...");
    int64_t got = ReadAt(fd, imageHead.data(), imageHead.size(), dataOffset);
    if (PumpMessage()) Status(100, "Reading Data...");
    // The header checks make the whole data area part of the file.
    if (got != L || ::fstat(fd, &carrierStat) != 0 || uint64_t(carrierStat.st_size) < dataOffset + uint64_t(L + T)) {
        ::close(fd);
        err = got < 0 ? ErrnoText("Cannot read the selected image") : "The selected image is shorter than its header states";
        return false;
    }
    carrierFd = fd;
    tailOffset = dataOffset + uint64_t(L);
    tailLength = uint64_t(T);
    headFilled = true;
    return true;
}

// ---------------------------------------------------------------- hiding

void ClsStegano::Impl::RestoreOriginals() {
    for (auto& rec : files) {
        auto it = originals.find(rec.get());
        if (it == originals.end()) continue;
        ::unlink(rec->filename.c_str());
        bytesAdded = int32_t(int64_t(bytesAdded) - rec->LenBytes + it->second.len);
        rec->filename = it->second.filename;
        rec->LenBytes = it->second.len;
    }
    originals.clear();
}

bool ClsStegano::Impl::EncryptFiles() {
    // Always encipher the attached files themselves: a second join must not
    // encipher the copies of the first one again.
    RestoreOriginals();
    for (auto& rec : files) {
        std::string dest = CreateTempFile(rec->FileTitle, ".enc");
        if (dest.empty()) {
            Error(ErrnoText("Cannot create the enciphered copy of " + rec->FileTitle));
            RestoreOriginals();
            return false;
        }
        int errorsBefore = cipherErrors;
        bool busy = myEncryp.CipherState() == 1;
        if (!busy) myEncryp.EncryptToDestFile(rec->filename, dest, 0);
        int64_t len = FileLength(dest);
        if (busy || cipherErrors != errorsBefore || myEncryp.CipherState() != 2 || len < 0 || len > INT32_MAX) {
            // The cipher service has reported its own failure; hiding the empty
            // or partial copy would lose the user's file.
            if (busy || cipherErrors == errorsBefore) Error("Enciphering " + rec->FileTitle + " failed");
            ::unlink(dest.c_str());
            RestoreOriginals();
            return false;
        }
        originals[rec.get()] = {rec->filename, rec->LenBytes};
        rec->filename = dest;
        bytesAdded = int32_t(int64_t(bytesAdded) - rec->LenBytes + len);
        rec->LenBytes = int32_t(len);
    }
    return true;
}

bool ClsStegano::Impl::WriteFilesData(int fd, std::string& err) {
    Status(0, "Reading file to attach...");
    int n = 0;
    ByteBuffer content;
    for (auto& rec : files) {
        ++n;
        bool read = ReadWholeFile(rec->filename, content);
        if (!read && FileLength(rec->filename) == rec->LenBytes) {
            err = ErrnoText("Cannot read the attached file " + rec->FileTitle);
            return false;
        }
        if (!read || int64_t(content.size()) != rec->LenBytes) {
            // Its length is already counted in the block header and the head
            // region; a changed file would corrupt every record after it.
            err = "The attached file " + rec->FileTitle + " changed after it was added";
            return false;
        }
        std::string type = Fixed(Utf8ToCp1252(rec->TypeFile), 3);
        std::string title = Fixed(Utf8ToCp1252(rec->FileTitle), 10);
        if (PumpMessage())
            Status(PercentHalfEven(n, filesAdded), "Reading file to attach..." + Cp1252ToUtf8(title));
        std::vector<uint8_t> record(type.begin(), type.end());
        PutLe32(record, uint32_t(rec->LenBytes));
        record.insert(record.end(), title.begin(), title.end());
        if (!WriteAll(fd, record.data(), record.size()) || !WriteAll(fd, content.data(), content.size())) {
            err = ErrnoText("Cannot write the temporary data file");
            return false;
        }
    }
    return true;
}

bool ClsStegano::Impl::WriteOutputImage() {
    if (!headFilled) {
        Error("No image has been read to be saved");
        return false;
    }
    // Written beside the destination and moved into place only when whole:
    // a failed save never damages an existing file (the carrier included).
    OutputFile out;
    if (OutputOutcome o = out.Open(outputImageFile, {.replace = replaceOutput}); !o) {
        Error("Cannot write the new image: " + o.message);
        return false;
    }

    std::vector<iovec> parts;
    auto add = [&](const void* p, size_t n) {
        if (n) parts.push_back({const_cast<void*>(p), n});
    };
    if (headerKind == kCarrierBitmap) {
        add(bmpFileHeader.data(), bmpFileHeader.size());
        add(bmpInfoHeader.data(), bmpInfoHeader.size());
        add(palette.data(), palette.size());
    } else if (headerKind == kCarrierWave) {
        add(waveHead.data(), waveHead.size());
    }
    add(imageHead.data(), imageHead.size());

    std::string why;
    for (auto& part : parts)
        if (OutputOutcome o = out.Write(part.iov_base, part.iov_len); !o) {
            why = o.message;
            break;
        }
    if (why.empty() && !CarrierUnchanged()) why = "the selected image changed after it was read";
    if (why.empty() && !CopyRange(carrierFd, tailOffset, tailLength, out.Fd()))
        why = errno == ESTALE ? "the selected image changed after it was read" : std::strerror(errno);
    if (why.empty())
        if (OutputOutcome o = out.Commit(); !o) why = o.message;
    if (!why.empty()) {
        out.Abandon();
        Error("Cannot write the new image: " + why);
        return false;
    }
    return true;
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

ClsStegano::Impl::Search ClsStegano::Impl::SearchHeader(int32_t& count, int32_t& charged, int32_t& lock,
                                                       int32_t& enc, int32_t& hash) {
    Status(0, "Searching header...");
    // The header parts are read again below; an image read for hiding no longer
    // matches them.
    headFilled = false;
    CloseCarrier();
    int fd = ::open(imageFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Error(ErrnoText("Cannot open the selected image"));
        return Search::Failed;
    }
    std::string err;
    if (!ReadHeader(fd, err)) {
        ::close(fd);
        Error(err);
        return Search::Failed;
    }
    std::vector<uint8_t> first(kSearchBytes, 0);
    int64_t got = ReadAt(fd, first.data(), first.size(), dataOffset);
    ::close(fd);
    if (got < 0) {
        Error(ErrnoText("Cannot read the selected image"));
        return Search::Failed;
    }
    std::vector<BitGroup> bits = ConvertToBits(first);
    auto byteAt = [&](size_t j) {
        BitGroup g;
        for (int k = 0; k < 8; ++k) g[k] = bits[8 * j + k][7];
        return BitsToByte(g);
    };
    uint8_t head[kBlockHeaderBytes];
    for (size_t j = 0; j < size_t(kBlockHeaderBytes); ++j) head[j] = byteAt(j);
    if (signatureBytes.size() != kSignatureLength ||
        std::memcmp(head, signatureBytes.data(), kSignatureLength) != 0)
        return Search::NoSignature;
    count = int32_t(Le32(head + 9));
    charged = int32_t(Le32(head + 13));
    lock = int32_t(Le32(head + 17));
    enc = int32_t(Le32(head + 21));
    hash = int32_t(Le32(head + 25));
    return Search::Found;
}

bool ClsStegano::Impl::ExtractFiles(int32_t count, int32_t charged) {
    const int64_t L = HeadLength(charged, count);
    ByteBuffer head;
    if (!head.Allocate(size_t(L))) {
        Error("Not enough memory to read the hidden data");
        return false;
    }
    int fd = ::open(imageFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Error(ErrnoText("Cannot open the selected image"));
        return false;
    }
    if (PumpMessage()) Status(0, "Reading Data...");
    int64_t got = ReadAt(fd, head.data(), head.size(), dataOffset);
    ::close(fd);
    if (got < L) {
        Error(got < 0 ? ErrnoText("Cannot read the selected image") : std::string(kDamaged));
        return false;
    }

    const int64_t n = L / 8;
    ByteBuffer recovered;
    if (!recovered.Allocate(size_t(n))) {
        Error("Not enough memory to read the hidden data");
        return false;
    }
    if (HasPumpHandler()) {
        for (int64_t j = 0; j < n; ++j) {
            recovered[size_t(j)] = GatherByte(head.data() + 8 * j);
            if (PumpMessage()) Status(PercentHalfEven(j, n - 1), "Converting...");
        }
    } else {
        for (int64_t j = 0; j < n; ++j) recovered[size_t(j)] = GatherByte(head.data() + 8 * j);
    }
    head.Clear();

    // The recovered bytes go through a temporary data file, parsed from its start.
    std::string datPath = CreateTempFile(RandomName(8), ".dat");
    if (datPath.empty() || !WriteWholeFile(datPath, recovered.data(), recovered.size())) {
        Error(ErrnoText("Cannot write the temporary data file"));
        if (!datPath.empty()) ::unlink(datPath.c_str());
        return false;
    }
    ByteBuffer block;
    bool loaded = ReadWholeFile(datPath, block);
    ::unlink(datPath.c_str());
    if (!loaded || block.size() != recovered.size()) {
        Error(ErrnoText("Cannot read the temporary data file"));
        return false;
    }

    // Check every record against the recovered bytes before anything is written.
    struct Record {
        std::string type, title;
        size_t body;
        int32_t len;
    };
    std::vector<Record> records;
    size_t pos = size_t(kBlockHeaderBytes);
    for (int32_t i = 0; i < count; ++i) {
        if (block.size() - pos < size_t(kRecordBytes)) {
            Error(kDamaged);
            return false;
        }
        Record r;
        r.type.assign(reinterpret_cast<const char*>(&block[pos]), 3);
        r.len = int32_t(Le32(&block[pos + 3]));
        r.title.assign(reinterpret_cast<const char*>(&block[pos + 7]), 10);
        pos += size_t(kRecordBytes);
        if (r.len < 0 || uint64_t(r.len) > block.size() - pos) {
            Error(kDamaged);
            return false;
        }
        r.body = pos;
        pos += size_t(r.len);
        records.push_back(std::move(r));
    }

    bytesAdded = 0;
    filesAdded = 0;
    int32_t fileNo = 0;
    for (const Record& r : records) {
        ++fileNo;
        std::string title = Cp1252ToUtf8(RTrimSpaces(r.title));
        std::string path = CreateTempFile(title + RandomName(8), "." + Cp1252ToUtf8(r.type));
        if (path.empty() || !WriteWholeFile(path, block.data() + r.body, size_t(r.len))) {
            Error(ErrnoText("Cannot write the extracted file " + title));
            if (!path.empty()) ::unlink(path.c_str());
            continue;
        }
        if (self.AddFile(path, title, "c0" + std::to_string(fileNo))) files.back()->CarriedTitle = title;
    }
    return true;
}

// ---------------------------------------------------------------- public members

ClsStegano::ClsStegano() : d_(std::make_unique<Impl>(*this)) {
    d_->myEncryp.SomeError = [this](int32_t, std::string& desc) {
        ++d_->cipherErrors;
        d_->Error(desc);
    };
    d_->myEncryp.DoEvents = [] { PumpMessage(); };
    d_->myEncryp.EncryptionAlgorithm(0);
    d_->myEncryp.HashAlgorithm(2);
    d_->myEncryp.Speed(10);

    clsEncryp builder;
    builder.EncryptionAlgorithm(1);
    builder.HashAlgorithm(2);
    d_->signatureBytes = builder.DecryptData(std::string(kStoredSignature, kSignatureLength));
}

ClsStegano::~ClsStegano() = default;

std::string ClsStegano::ImageFile() const { return d_->imageFile; }

void ClsStegano::ImageFile(const std::string& vNewValue) {
    d_->imageFile = vNewValue;
    struct stat st{};
    if (::stat(vNewValue.c_str(), &st) != 0) {
        d_->Error("File not found");
        return;
    }
    int64_t cap = int64_t(st.st_size) / 8 - 41;
    d_->capacity = int32_t(std::min<int64_t>(cap, INT32_MAX));
}

std::string ClsStegano::OutputImageFile() const { return d_->outputImageFile; }
void ClsStegano::OutputImageFile(const std::string& sNewFile) { d_->outputImageFile = sNewFile; }
bool ClsStegano::ReplaceOutput() const { return d_->replaceOutput; }
void ClsStegano::ReplaceOutput(bool bReplace) { d_->replaceOutput = bReplace; }
int32_t ClsStegano::FilesAdded() const { return d_->filesAdded; }
int32_t ClsStegano::BytesAdded() const { return d_->bytesAdded; }
int32_t ClsStegano::BytesTotal() const { return d_->capacity; }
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
    struct stat st{};
    if (::stat(strFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        d_->Error("File not found in AddFile");
        return false;
    }
    if (!FileExists(strFile)) {
        d_->Error("Permission denied in AddFile");
        return false;
    }
    const int64_t charge = int64_t(st.st_size) + kRecordBytes;
    if (int64_t(d_->bytesAdded) + charge > d_->capacity) {
        d_->Error("The File can't be add. Too long to be attach! in AddFile");
        return false;
    }
    // The key is checked last, as the list insertion that refuses it comes
    // after the capacity charge.
    if (d_->Find(Key) >= 0) {
        d_->Error("This key is already associated with an element of this collection in Tovi");
        return false;
    }
    auto rec = std::make_shared<ClsFile>();
    rec->KeyFile = Utf8Left(Key, 3);
    rec->KeyFile.append(3 - std::min<size_t>(3, Utf8Length(rec->KeyFile)), ' ');
    rec->filename = strFile;
    rec->FileTitle = GetFileTitle(GetShortName(strFile));
    rec->LenBytes = int32_t(st.st_size);
    rec->TypeFile = Utf8Right(strFile, 3);
    d_->files.push_back(rec);
    d_->keys.push_back(Key);
    d_->bytesAdded += int32_t(charge);
    d_->filesAdded += 1;
    return true;
}

bool ClsStegano::RemoveFile(const std::string& Key) {
    int i = d_->Find(Key);
    if (i < 0) {
        d_->Error("Invalid procedure call or argument");
        return false;
    }
    const ClsFile* rec = d_->files[size_t(i)].get();
    if (auto it = d_->originals.find(rec); it != d_->originals.end()) {
        ::unlink(rec->filename.c_str());  // our enciphered copy of it
        d_->originals.erase(it);
    }
    d_->bytesAdded -= rec->LenBytes + int32_t(kRecordBytes);
    d_->files.erase(d_->files.begin() + i);
    d_->keys.erase(d_->keys.begin() + i);
    d_->filesAdded -= 1;
    return true;
}

ClsFile* ClsStegano::GetFile(const std::string& Key) {
    int i = d_->Find(Key);
    if (i < 0) {
        d_->Error("Invalid procedure call or argument");
        return nullptr;
    }
    return d_->files[size_t(i)].get();
}

ClsStegano::iterator ClsStegano::begin() const { return d_->files.cbegin(); }
ClsStegano::iterator ClsStegano::end() const { return d_->files.cend(); }

void ClsStegano::Encodeit() {
    Impl& d = *d_;
    d.encodeOk = false;
    if (!FileExists(d.imageFile)) {
        d.Error("File doesn't exist");
        return;
    }
    if (d.signatureBytes.size() != kSignatureLength) {
        d.Error("The cipher service could not build the signature");
        return;
    }
    if (d.encrypMe) {
        if (!d.EncryptFiles()) return;
    } else {
        d.RestoreOriginals();  // an earlier enciphered join must not leave copies in the records
    }

    std::string err;
    if (!d.ReadImage(err)) {
        d.Error(err);
        return;
    }
    d.Status(0, "Preparing data to be write...");
    std::string datPath = CreateTempFile(RandomName(8), ".dat");
    int fd = datPath.empty() ? -1 : ::open(datPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        d.Error(ErrnoText("Cannot create the temporary data file"));
        if (!datPath.empty()) ::unlink(datPath.c_str());
        return;
    }
    std::vector<uint8_t> header(d.signatureBytes.begin(), d.signatureBytes.end());
    PutLe32(header, uint32_t(d.filesAdded));
    PutLe32(header, uint32_t(d.bytesAdded));
    PutLe32(header, uint32_t(d.areLock ? -1 : 0));
    PutLe32(header, uint32_t(d.myEncryp.EncryptionAlgorithm()));
    PutLe32(header, uint32_t(d.myEncryp.HashAlgorithm()));
    bool ok = WriteAll(fd, header.data(), header.size());
    if (!ok) err = ErrnoText("Cannot write the temporary data file");
    if (ok) {
        d.Status(0, "Please Wait...");
        ok = d.WriteFilesData(fd, err);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = ErrnoText("Cannot write the temporary data file");
    }
    if (ok && !ReadWholeFile(datPath, d.hiddenData)) {
        ok = false;
        err = ErrnoText("Cannot read the temporary data file");
    }
    ::unlink(datPath.c_str());
    if (!ok) {
        d.Error(err);
        return;
    }
    Join_Data_Files_();
    d.Status(100, "Encode done!");
    d.encodeOk = true;
}

void ClsStegano::Join_Data_Files_() {
    Impl& d = *d_;
    uint8_t* head = d.imageHead.data();
    // Every block byte is spread only while its eight carrier bytes lie in the
    // head region; the pump runs after each byte unless the region is full.
    const size_t L = d.imageHead.size();
    const size_t count = std::min(d.hiddenData.size(), L / 8);
    const bool pump = HasPumpHandler();
    for (size_t j = 0; j < count; ++j) {
        SpreadByte(head + 8 * j, d.hiddenData[j]);
        if (pump && 8 * (j + 1) < L) PumpMessage();
    }
}

void ClsStegano::Save2File() {
    Impl& d = *d_;
    d.saveOk = false;
    if (d.outputImageFile.empty()) {
        d.Status(0, "Image to save not was found!");
        return;
    }
    d.Status(0, "Saving file...");
    bool ok = d.WriteOutputImage();
    d.Status(100, ok ? "Files was saved!" : "Some error saving to new image");
    d.saveOk = ok;
}

bool ClsStegano::Decodeit() {
    Impl& d = *d_;
    const int32_t oldFiles = d.filesAdded, oldBytes = d.bytesAdded;
    int32_t count = 0, charged = 0, lock = 0, enc = 0, hash = 0;
    auto found = d.SearchHeader(count, charged, lock, enc, hash);
    if (found == Impl::Search::Failed) return false;
    if (found == Impl::Search::NoSignature) {
        d.Error(kNoTovi);
        return false;
    }
    // The header comes from an untrusted file: it must describe a head region
    // that lies inside the carrier's data area and valid algorithm indices.
    const int64_t area = d.declaredSize - int64_t(d.dataOffset);
    if (count < 0 || charged < 0 || int64_t(charged) < kRecordBytes * count || enc < 0 || enc > 4 ||
        hash < 0 || hash > 3 || d.HeadLength(charged, count) > area) {
        d.Error(kDamaged);
        return false;
    }
    d.filesAdded = count;
    d.bytesAdded = charged;
    d.areLock = lock != 0;
    d.myEncryp.EncryptionAlgorithm(enc);
    d.myEncryp.HashAlgorithm(hash);
    if (!d.ExtractFiles(count, charged)) {
        d.filesAdded = oldFiles;
        d.bytesAdded = oldBytes;
        return false;
    }
    return true;
}

void ClsStegano::UnLockMe(const std::string& strLockFile, const std::string& DestFile) {
    if (!d_->areLock) return;
    // Only for this call: the engine's own enciphered copies are always replaced.
    d_->myEncryp.ReplaceDestination(d_->replaceOutput);
    d_->myEncryp.DecryptToDestFile(strLockFile, DestFile, 0);
    d_->myEncryp.ReplaceDestination(true);
}

bool ClsStegano::EncodeSucceeded() const { return d_->encodeOk; }
bool ClsStegano::SaveSucceeded() const { return d_->saveOk; }

clsEncryp& ClsStegano::Cipher() { return d_->myEncryp; }

}  // namespace tovi
