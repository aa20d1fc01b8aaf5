#include "engine/StealthCarrier.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "cipher/PasswordKey.h"
#include "core/OutputFile.h"
#include "core/PosixIo.h"
#include "engine/stealth/StealthLayout.h"
#include "engine/stealth/StealthPlan.h"

namespace tovi {
namespace {

// The carrier open for one pass or two, closed when done.
struct Opened {
    CarrierFile cf;
    Outcome Open(const std::string& path, int32_t kind) { return OpenKeyedCarrier(cf, path, kind); }
};

constexpr const char* kTooLarge = kStealthTooLarge;
constexpr const char* kBadFiles = kStealthBadFiles;

std::string Percent(double v, int digits = 2) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

Outcome OpenKeyedCarrier(CarrierFile& cf, const std::string& path, int32_t kind) {
    return cf.Open(path, kind);
}

int64_t FileMtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void AttachedBodies::Wipe() {
    for (auto& f : files) sodium_memzero(f.body.data(), f.body.size());
    files.clear();
}

Outcome ReadAttached(const AttachedFiles& attached, AttachedBodies& out) {
    out.Wipe();
    for (const auto& rec : attached.List()) {
        stealth::HiddenFile& f = out.files.emplace_back();
        f.name = rec->FileTitle;
        f.body.resize(size_t(rec->LenBytes));
        const int fd = OpenForReading(rec->filename);
        const int64_t got = fd >= 0 ? ReadAt(fd, f.body.data(), f.body.size(), 0) : -1;
        const int64_t now = fd >= 0 ? FileLength(rec->filename) : -1;
        if (fd >= 0) ::close(fd);
        if (got < 0) return Outcome::Failed(ErrnoText("Cannot read the attached file " + rec->FileTitle));
        if (got != rec->LenBytes || now != rec->LenBytes)
            return Outcome::Failed("The attached file " + rec->FileTitle + " changed after it was added");
    }
    return {};
}

uint64_t StreamBytes(const std::string& title, uint64_t length) { return stealth::kPerFileBytes + title.size() + length; }

uint64_t TakenBytes(const AttachedFiles& attached) {
    uint64_t n = 0;
    for (const auto& rec : attached.List()) n += StreamBytes(rec->FileTitle, uint64_t(rec->LenBytes));
    return n;
}

std::string AboveCapText(double rate, double cap, const char* per) {
    // Just above the cap, two decimals would print the two rates alike:
    // add decimals until the rate reads as more than the cap.
    int digits = 2;
    while (digits < 6 && Percent(rate, digits) == Percent(cap, digits)) ++digits;
    return "The files would take " + Percent(rate, digits) +
           " bits per " + per + " of this carrier, above the safe rate of " + Percent(cap) +
           ": at that rate detectors can tell the carrier holds hidden data. Attach less, choose a "
           "larger carrier, or allow a detectable carrier.";
}

Outcome StealthUsable(const std::string& path, int32_t kind, uint64_t& usable) {
    usable = 0;
    Opened c;
    if (Outcome o = c.Open(path, kind); !o) return o;
    return c.cf.carrier->CountStealth(c.cf.fd, usable);
}

Outcome StealthFits(uint64_t plainBytes, uint64_t usable, bool allowDetectable, const char* tooLarge) {
    const std::optional<int> cls = stealth::ClassFor(plainBytes);
    if (!cls) return Outcome::NoRoom(tooLarge);
    // Under the cap the rate is what refuses, even where no rate would take
    // the files: the cap is the limit the user can act on.
    if (allowDetectable || stealth::WithinCap(*cls, usable)) {
        if (!stealth::PlanFor(*cls, usable)) return Outcome::NoRoom(tooLarge);
        return {};
    }
    const double rate = usable ? 8.0 * double(stealth::SealedBytes(*cls)) / double(usable) : 0;
    return Outcome::Failed(AboveCapText(rate, StealthCapRate()));
}

double StealthCapRate() { return 1.0 / double(stealth::kCapSamplesPerBit); }

struct StealthHide::Impl {
    Opened carrier;
    passwordkey::KeyCache keys;
    std::unique_ptr<stealth::Embedder> embedder;
    std::vector<uint64_t> changes;   // a one-pass hide's, once written
};

StealthHide::StealthHide() : d_(std::make_unique<Impl>()) {}
StealthHide::~StealthHide() = default;

Outcome StealthHide::Begin(const std::string& path, int32_t kind, const std::vector<stealth::HiddenFile>& files,
                           const std::string& password, bool allowAboveCap) {
    embedded_ = onePass_ = replay_ = false;
    used_.clear();
    d_->changes.clear();
    d_->embedder.reset();
    if (Outcome o = d_->carrier.Open(path, kind); !o) return o;
    Carrier& c = *d_->carrier.cf.carrier;
    if (Outcome o = c.CountStealth(d_->carrier.cf.fd, usable_); !o) return o;
    d_->embedder = std::make_unique<stealth::Embedder>(c.StealthRange(), usable_);
    const std::optional<uint64_t> plain = stealth::PlainBytesFor(files);
    if (!plain) return Outcome::Failed(kBadFiles);
    if (Outcome o = StealthFits(*plain, usable_, allowAboveCap, kTooLarge); !o) return o;
    using F = stealth::Embedder::Failure;
    const F f = d_->embedder->Begin(files, password, d_->keys, true);
    // The master key has made the subkeys the passes use; it goes now, as
    // the visible block's keys go after its hide.
    d_->keys.Clear();
    switch (f) {
    case F::kNone: return {};
    case F::kTooLarge: return Outcome::Failed(kTooLarge);
    case F::kNoKey: return Outcome::Failed("Error to derive a key for encryption");
    default: return Outcome::Failed(kBadFiles);
    }
}

size_t StealthHide::KeysHeld() const { return d_->keys.Held(); }

Outcome StealthHide::Embed() {
    if (!d_->embedder) return Outcome::Failed("No image has been read to be saved");
    stealth::Embedder& e = *d_->embedder;
    e.RecordChanges();
    e.Discard();
    if (recordUsed_) e.RecordUsed();
    CarrierFile& cf = d_->carrier.cf;
    // A bitmap or a sound is hidden in while it is written: one pass over
    // its bytes, not a pass to decide the changes and another to make them.
    if (cf.carrier->StealthByteWidth()) {
        onePass_ = true;
        embedded_ = true;
        return {};
    }
    const Outcome o = cf.carrier->ReadStealth(cf.fd, [&e](const int32_t* v, const uint8_t* uses, size_t n) {
        e.Push(v, uses, n);
        return true;
    });
    if (!o) return o;
    if (!e.Finish()) return Outcome::Failed(std::string("Cannot hide: ") + kChangedAfterRead);
    if (recordUsed_) used_ = e.Used();
    embedded_ = true;
    return {};
}

Outcome StealthHide::Write(const std::string& dest, bool replace) {
    const std::string kCannotWrite = "Cannot write the new image: ";
    if (!embedded_) return Outcome::Failed("No image has been read to be saved");
    CarrierFile& cf = d_->carrier.cf;
    if (!cf.Unchanged()) return Outcome::Failed(kCannotWrite + kChangedAfterRead);
    OutputFile out;
    if (OutputOutcome o = out.Open(dest, {.replace = replace}); !o) return Outcome::Failed(kCannotWrite + o.message);
    stealth::Embedder& e = *d_->embedder;
    const uint32_t width = cf.carrier->StealthByteWidth();
    // The changes made in one pass are kept, so that the same hide can be
    // written again (to another name) from the list, as a two-pass hide is.
    std::vector<uint64_t>& kept = d_->changes;
    OutputOutcome o =
        onePass_ ? cf.carrier->WriteStealthBytes(
                       out, cf.fd,
                       [&e, &kept, width](const uint8_t* b, size_t n, std::vector<uint64_t>& changes) {
                           e.PushBytes(b, width, n);
                           e.TakeChanged(changes);
                           kept.insert(kept.end(), changes.begin(), changes.end());
                           return e.Settled();
                       },
                       [&e, &kept](std::vector<uint64_t>& changes) {
                           const bool placed = e.Finish();
                           e.TakeChanged(changes);
                           kept.insert(kept.end(), changes.begin(), changes.end());
                           return placed;
                       })
                 : cf.carrier->WriteStealthChanges(out, cf.fd, replay_ ? kept : e.Changed());
    if (onePass_) {
        onePass_ = false;
        // A pass cut short has spent the layout's state: nothing to write again from.
        replay_ = bool(o);
        embedded_ = bool(o);
        if (o && recordUsed_) used_ = e.Used();
    }
    if (o) o = out.Commit();
    if (!o) {
        out.Abandon();
        return Outcome::Failed(kCannotWrite + o.message);
    }
    return {};
}

std::optional<std::vector<stealth::HiddenFile>> StealthLook(const std::string& path, int32_t kind,
                                                            const std::string& password, std::string& why) {
    why.clear();
    Opened c;
    if (Outcome o = c.Open(path, kind); !o) {
        // Only a file that cannot be read says so; any other carrier holds nothing.
        if (c.cf.carrier == nullptr && FileLength(path) < 0) why = o.message;
        return std::nullopt;
    }
    Carrier& carrier = *c.cf.carrier;
    uint64_t usable = 0;
    if (!carrier.CountStealth(c.cf.fd, usable)) return std::nullopt;
    passwordkey::KeyCache keys;
    stealth::Extractor x(usable, password, keys);
    const uint32_t width = carrier.StealthByteWidth();
    const Outcome read = width ? carrier.ReadStealthBytes(c.cf.fd, [&x, width](uint8_t* b, size_t n) {
        x.PushBytes(b, width, n);
        return true;
    })
                               : carrier.ReadStealth(c.cf.fd, [&x](const int32_t* v, const uint8_t* uses, size_t n) {
                                     x.Push(v, uses, n);
                                     return true;
                                 });
    if (!read) return std::nullopt;
    return x.Finish();
}

}  // namespace tovi
