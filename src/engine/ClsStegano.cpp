#include "engine/ClsStegano.h"

#include <sodium.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <optional>

#include "cipher/Algorithms.h"
#include "cipher/WrongPassword.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/Outcome.h"
#include "core/PosixIo.h"
#include "engine/AttachedFiles.h"
#include "engine/BlockReader.h"
#include "engine/BlockWriter.h"
#include "engine/CarrierFile.h"
#include "engine/ExtractNames.h"
#include "engine/HiddenBlock.h"
#include "engine/Layout.h"
#include "engine/Placement.h"
#include "engine/VisibleBlock.h"

namespace tovi {
namespace {

// The block signature, kept enciphered (RC4, key from the MD5 digest of the
// empty password) and deciphered when an engine is created.
constexpr char kStoredSignature[] = "\x31\x03\xA5\x12\xE7\xED\x64\x43\x2C";

}  // namespace

// The properties, and the two sides that share the carrier: the writer
// hides, the reader recovers.
struct ClsStegano::Impl {
    explicit Impl(ClsStegano& o)
        : self(o),
          placement(MakePlacement()),
          writer(files, myEncryp, cf, *placement, [this](int32_t p, const std::string& t) { Status(p, t); }),
          reader(cf, *placement, [this](int32_t p, const std::string& t) { Status(p, t); }),
          context{imageFile, carrierKind, files, allowDetectable, [this](int32_t p, const std::string& t) { Status(p, t); }},
          visible(context, writer, myEncryp, {signatureBytes, encrypMe, areLock}) {}
    ~Impl() { sodium_memzero(password.data(), password.size()); }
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

    CarrierFile cf;
    // The carrier as ImageFile opened it, kept for the read that follows so
    // that one command opens it once.
    CarrierFile chosen;
    std::unique_ptr<Placement> placement;
    BlockWriter writer;
    BlockReader reader;

    bool allowDetectable = false;
    bool addNoRoom = false;   // the last AddFile's refusal was for want of room
    // The password as given, for a keyed layout's hide; the cipher has its own.
    std::string password;

    LayoutContext context;
    VisibleBlock visible;
    // The keyed layouts made so far, by their row.
    std::map<const KeyedLayout*, std::unique_ptr<Layout>> keyed;
    Layout* hiding = nullptr;   // the layout of the last Encodeit
    bool joined = false;
    bool encodeOk = false;
    bool saveOk = false;
    // The copies this engine made of locked bodies, by path: their record numbers.
    std::map<std::string, int32_t> copyRecords;

    void Status(int32_t prc, const std::string& text) {
        if (self.StatusChanged) self.StatusChanged(prc, text);
    }
    void Error(const std::string& text) {
        if (self.SomeError) self.SomeError(text);
    }
    void Report(const Outcome& o) {
        if (!o.message.empty()) Error(o.message);
    }
    // The header parts are read again; an image read for hiding no longer
    // matches them.
    Outcome FindHeader(BlockHeader& header) {
        writer.Forget();
        cf.Close();
        if (chosen.StillAt(imageFile, carrierKind)) {
            cf.Take(chosen);
            cf.carrier.reset();   // its header is read anew, as the search reads it
        }
        chosen.Close();
        return reader.FindHeader(imageFile, carrierKind, signatureBytes, header);
    }
    // The layout chosen: a keyed one by its row for the cipher and the
    // carrier's kind when enciphering, else the visible block.
    Layout& Chosen() {
        const KeyedLayout* row = encrypMe ? KeyedLayoutFor(myEncryp.EncryptionAlgorithm(), carrierKind) : nullptr;
        if (!row) return visible;
        std::unique_ptr<Layout>& made = keyed[row];
        if (!made) made = row->make(context);
        return *made;
    }
    const Layout& Chosen() const { return const_cast<Impl*>(this)->Chosen(); }
    // The header's values, as Decodeit leaves them.
    void TakeHeader(const BlockHeader& header) {
        areLock = header.lockFlag != 0;
        myEncryp.EncryptionAlgorithm(header.encryption);
        myEncryp.HashAlgorithm(header.hash);
    }
};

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
    d_->chosen.Close();
    std::unique_ptr<Carrier> carrier = MakeCarrier(d_->carrierKind);
    uint64_t bits = uint64_t(size);   // with no kind chosen, the file's size
    const int fd = OpenForReading(vNewValue);
    const Outcome o = carrier ? carrier->Capacity(fd, uint64_t(size), bits) : Outcome{};
    // A carrier that reads stays open for the read that follows.
    if (fd >= 0 && carrier && o)
        d_->chosen.Hold(fd, vNewValue, d_->carrierKind);
    else if (fd >= 0)
        ::close(fd);
    d_->files.SetCapacityForCarrierSize(int64_t(std::min<uint64_t>(bits, INT64_MAX)));
    d_->Report(o);
}

int32_t ClsStegano::CarrierKind() const { return d_->carrierKind; }
void ClsStegano::CarrierKind(int32_t kind) { d_->carrierKind = kind; }
std::string ClsStegano::OutputImageFile() const { return d_->outputImageFile; }
void ClsStegano::OutputImageFile(const std::string& sNewFile) { d_->outputImageFile = sNewFile; }
bool ClsStegano::ReplaceOutput() const { return d_->replaceOutput; }
void ClsStegano::ReplaceOutput(bool bReplace) { d_->replaceOutput = bReplace; }
int32_t ClsStegano::FilesAdded() const { return d_->files.FilesAdded(); }
// What the chosen layout charges the files against what it holds.
int32_t ClsStegano::BytesAdded() const { return d_->Chosen().Taken(); }
int32_t ClsStegano::BytesTotal() const { return d_->Chosen().Room(); }
int64_t ClsStegano::BytesFor(int64_t length, const std::string& title) const {
    return d_->Chosen().Takes(length, title);
}
std::string ClsStegano::ImgSize() const { return std::to_string(d_->cf.declaredSize); }
bool ClsStegano::EncrypMe() const { return d_->encrypMe; }
void ClsStegano::EncrypMe(bool bNewEncryp) { d_->encrypMe = d_->areLock = bNewEncryp; }
bool ClsStegano::areLock() const { return d_->areLock; }
void ClsStegano::areLock(bool bNewLock) { d_->areLock = bNewLock; }
int32_t ClsStegano::EncryptionAlgorithm() const { return d_->myEncryp.EncryptionAlgorithm(); }
void ClsStegano::EncryptionAlgorithm(int32_t v) { d_->myEncryp.EncryptionAlgorithm(v); }
int32_t ClsStegano::HashAlgorithm() const { return d_->myEncryp.HashAlgorithm(); }
void ClsStegano::HashAlgorithm(int32_t v) { d_->myEncryp.HashAlgorithm(v); }
std::string ClsStegano::Pwd() const { return d_->password; }
void ClsStegano::Pwd(const std::string& v) {
    sodium_memzero(d_->password.data(), d_->password.size());
    d_->password = v;
    d_->myEncryp.Password(v);
}

bool ClsStegano::AddFile(const std::string& strFile, const std::string& /*strTitle*/, const std::string& Key) {
    const Layout& layout = d_->Chosen();
    const Outcome o = d_->files.Add(strFile, Key, [&layout](int64_t length, const std::string& title) {
        return layout.Charge(length, title);
    });
    d_->addNoRoom = !o.ok && o.noRoom;
    d_->Report(o);
    return o.ok;
}

bool ClsStegano::AddRefusedForRoom() const { return d_->addNoRoom; }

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

bool ClsStegano::AllowDetectable() const { return d_->allowDetectable; }
void ClsStegano::AllowDetectable(bool allow) { d_->allowDetectable = allow; }
bool ClsStegano::VisibleBlockChosen() const { return &d_->Chosen() == &d_->visible; }

void ClsStegano::Encodeit() {
    Impl& d = *d_;
    d.encodeOk = false;
    d.hiding = nullptr;
    if (!FileExists(d.imageFile)) {
        d.Error("File doesn't exist");
        return;
    }
    // An image read for an earlier hide is not this hide's; the hide reads
    // the carrier its own way.
    d.writer.Forget();
    d.chosen.Close();
    d.hiding = &d.Chosen();
    if (Outcome o = d.hiding->Prepare(d.password); !o) {
        d.Report(o);
        return;
    }
    Join_Data_Files_();
    if (!d.joined) return;
    d.Status(100, "Encode done!");
    d.encodeOk = true;
}

void ClsStegano::Join_Data_Files_() {
    Layout& layout = d_->hiding ? *d_->hiding : d_->visible;
    const Outcome o = layout.Join();
    d_->joined = o.ok;
    d_->Report(o);
}

void ClsStegano::Save2File() {
    Impl& d = *d_;
    d.saveOk = false;
    if (d.outputImageFile.empty()) {
        d.Status(0, "Image to save not was found!");
        return;
    }
    d.Status(0, "Saving file...");
    Layout& layout = d.hiding ? *d.hiding : d.visible;
    const Outcome o = layout.Write(d.outputImageFile, d.replaceOutput);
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
    d.TakeHeader(header);

    // The block is recovered from the carrier record by record and body by
    // body straight into the extracted copies; no data file sits between.
    std::vector<BlockRecord> records;
    Outcome o = d.reader.OpenHeadRegion(header);
    if (o && PumpMessage()) d.Status(0, "Reading Data...");
    // Every record is checked against the head region before anything is written.
    if (o) o = d.reader.CheckedRecords(header, records);
    if (o) d.TakeHeader(header);
    if (!o) {
        d.cf.Close();
        d.Report(o);
        d.files.SetCounters(oldFiles, oldBytes);
        return false;
    }

    d.files.SetCounters(0, 0);
    d.reader.StartConvertProgress();
    int32_t fileNo = 0;
    for (const BlockRecord& r : records) {
        ++fileNo;
        const std::string title = Cp1252ToUtf8(TrimTrailingSpaces(r.title));
        std::string path;
        if (Outcome w = d.reader.WriteExtractedCopy(r, title, path); !w) {
            d.Report(w);
            continue;
        }
        d.copyRecords[path] = fileNo;
        if (AddFile(path, title, "c0" + std::to_string(fileNo))) {
            d.files.List().back()->CarriedTitle = title;
            d.files.List().back()->CarriedType = Cp1252ToUtf8(r.type);
        }
        d.reader.ConvertProgressUpTo(r.bodyOffset + uint64_t(r.length));
    }
    d.reader.ConvertProgressUpTo(d.reader.BlockBytes());
    d.reader.StopConvertProgress();
    d.cf.Close();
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

bool ClsStegano::NoVisibleBlock() const { return d_->reader.NoBlock(); }

bool ClsStegano::WalkHidden(const std::function<void(int32_t files)>& found,
                            const std::function<bool(const HiddenEntry&)>& each) {
    Impl& d = *d_;
    BlockHeader header;
    if (Outcome o = d.FindHeader(header); !o) {
        d.Report(o);
        return false;
    }
    d.TakeHeader(header);

    Outcome o = d.reader.OpenHeadRegion(header);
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
        if (o) o = d.reader.CheckedRecords(header, records);
        if (o) {
            d.TakeHeader(header);
            if (found) found(header.fileCount);
            for (const BlockRecord& r : records)
                if (!give(r)) break;
        }
    } else {
        if (o && found) found(header.fileCount);
        if (o) o = d.reader.WalkRecords(header, [&give](BlockRecord&& r) { return give(r); });
    }
    if (!o) {
        d.cf.Close();
        d.Report(o);
        return false;
    }
    return true;
}

bool ClsStegano::ReadHidden(const HiddenEntry& entry, int64_t offset, uint8_t* dst, size_t n) {
    Impl& d = *d_;
    Outcome o;
    if (d.cf.fd < 0 || d.writer.Filled() || offset < 0 || uint64_t(offset) > uint64_t(entry.length) ||
        n > uint64_t(entry.length) - uint64_t(offset))
        o = Outcome::Failed("No hidden file has been listed to be read");
    else if (!d.cf.Unchanged())
        o = Outcome::Failed(std::string("Cannot read the hidden file: ") + kChangedAfterRead);
    else
        o = d.reader.Recover(entry.bodyOffset + uint64_t(offset), dst, n);
    d.Report(o);
    return o.ok;
}

std::string ClsStegano::UnlockedName(const std::string& strLockFile) {
    if (!d_->areLock || !algorithms::SealsNames(d_->myEncryp.EncryptionAlgorithm())) return {};
    std::string name;
    if (!d_->myEncryp.LockedFileName(strLockFile, name) || !name.empty()) return name;
    const auto at = d_->copyRecords.find(strLockFile);
    std::string note;
    name = UnnamedFileName(at == d_->copyRecords.end() ? 1 : at->second, note);
    d_->Error(note);
    return name;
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
    d.writer.Forget();
    d.cf.Close();
    d.chosen.Close();
    const int fd = OpenForReading(d.imageFile);
    if (fd < 0) {
        d.Report(Outcome::Failed(ErrnoText(kCannotOpen)));
        return false;
    }
    Outcome o = d.cf.ReadHeader(fd, d.carrierKind);
    ::close(fd);
    Layout& layout = d.Chosen();
    if (o) o = layout.Usable();
    const auto fit = [&layout](int64_t n) { return layout.Fits(n); };
    // A carrier that reads and may be changed, but has no room for even an
    // empty file, says so by -1 as well as by its message.
    const bool changeable = o && (!VisibleBlockChosen() || (d.cf.carrier && d.cf.carrier->CheckHideable()));
    if (o) o = fit(0);
    if (!o) {
        if (changeable) bytes = -1;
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
