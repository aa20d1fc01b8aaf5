/*
 * Lists the files hidden in a carrier, gives them names and writes them out one at a time. Find
 * fills the entries either from the engine's visible block or from a keyed layout, whose bodies
 * then stay in memory in Impl::found. That optional steers the later calls: while it holds a
 * value, Names and Write work from the keyed layout and leave the engine's lock state out of it.
 * Otherwise Write copies the body as stored, or deciphers it through the cipher service or the
 * modern lock. Find has to run first, and its entries are good until the next Find.
 */
#include "engine/Extraction.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "cipher/Algorithms.h"
#include "cipher/ModernLock.h"
#include "cipher/WrongPassword.h"
#include "core/CodePage.h"
#include "core/OutputFile.h"
#include "engine/BlockWriter.h"
#include "engine/ExtractNames.h"
#include "engine/Layout.h"

namespace tovi {
namespace {

using Kind = ExtractOutcome::Kind;
constexpr int32_t kRefusedDecipher = 1012;   // the cipher service's code for a refused decipher call

bool ModernCipher(int32_t index) { return algorithms::SealsNames(index); }

// For the length of one call, the engine's and the cipher's error events are
// caught here instead of reaching whoever listens to them.
class HeldEvents {
public:
    // Takes both handlers out of the engine and the cipher, then puts in lambdas that hold this
    // object's address, so the object has to stay where it is until its destructor has run.
    explicit HeldEvents(ClsStegano& e)
        : e_(e), engineError_(std::move(e.SomeError)), cipherError_(std::move(e.Cipher().SomeError)) {
        // The first non-empty text wins, so an error that follows from another cannot hide its
        // cause.
        e_.SomeError = [this](const std::string& text) {
            if (first_.empty()) first_ = text;
        };
        e_.Cipher().SomeError = [this](int32_t number, std::string& desc) {
            if (first_.empty()) first_ = DecipherFailureText(number, desc);
            // The cipher words a refused decipher call as a wrong password.
            refused_ = refused_ || RefusedDecipher(number);
        };
    }
    // Puts the listeners back on every way out of a call, early returns included, before the
    // captured address goes stale.
    ~HeldEvents() {
        e_.SomeError = std::move(engineError_);
        e_.Cipher().SomeError = std::move(cipherError_);
    }
    const std::string& First() const { return first_; }
    bool Any() const { return !first_.empty(); }
    bool Refused() const { return refused_; }

private:
    ClsStegano& e_;
    std::function<void(const std::string&)> engineError_;
    std::function<void(int32_t, std::string&)> cipherError_;
    std::string first_;
    bool refused_ = false;
};

ExtractOutcome Failed(Kind kind, std::string message, int error = 0) { return {kind, std::move(message), error}; }

}  // namespace

struct Extraction::Impl {
    explicit Impl(ClsStegano& e) : engine(e) {}
    ClsStegano& engine;
    modernlock::KeyCache keys;   // one key for all the bodies of one hide
    // What the stealth layout gave the last Look, bodies and all (they are
    // within the rate cap of the carrier, which bounds them).
    std::optional<std::vector<FoundFile>> found;
    ExtractOutcome FromFound(const ClsStegano::HiddenEntry& entry, const std::string& dest, bool replace,
                             const std::function<void(int64_t)>& progress);

    // The body of `entry` in order, for the modern lock.
    modernlock::LockedReader BodyReader(const ClsStegano::HiddenEntry& entry, int64_t& done,
                                        const std::function<void(int64_t)>& progress) {
        // The reader keeps references to the entry and to `done`, so both must outlive it;
        // `progress` is copied.
        return [this, &entry, &done, progress](uint8_t* dst, size_t n) {
            // Cleared so that a request past the end of the body leaves errno at 0, while a failed
            // carrier read leaves EIO.
            errno = 0;
            // Compared by subtraction, so a huge `n` cannot overflow a sum: with a length of 100
            // and 90 done, a request for 20 is more than the 10 left and is refused before the
            // engine is asked.
            if (n > uint64_t(entry.length) - uint64_t(done)) return false;
            if (!engine.ReadHidden(entry, done, dst, n)) {
                errno = EIO;
                return false;
            }
            done += int64_t(n);
            if (progress) progress(done);
            return true;
        };
    }
    // Turns the modern lock's result into an outcome. The held event text serves just the default
    // case, where the carrier's own reason says more than the general sentence.
    ExtractOutcome FromLock(const modernlock::Result& r, const std::string& held) {
        switch (r.failure) {
            case modernlock::Failure::kNone: return {};
            // Worded as the cipher service words a refused decipher call.
            case modernlock::Failure::kWrongOrDamaged:
                return Failed(Kind::kWrongPassword,
                              DecipherFailureText(clsEncryp::kErrBase + kRefusedDecipher, "Error decrypting File"));
            case modernlock::Failure::kCannotWrite:
                return Failed(Kind::kCannotWrite, "Error writing to File" + (r.message.empty() ? "" : ": " + r.message),
                              r.error);
            case modernlock::Failure::kNoKey: return Failed(Kind::kDamaged, "Error to derive a key for decryption");
            default: return Failed(Kind::kDamaged, held.empty() ? std::string("Cannot read the hidden file") : held);
        }
    }
    ExtractOutcome Plain(const ClsStegano::HiddenEntry& entry, const std::string& dest, bool replace,
                         const std::function<void(int64_t)>& progress, const HeldEvents& held);
    ExtractOutcome Classic(const ClsStegano::HiddenEntry& entry, const std::string& password,
                           const std::string& dest, bool replace, const std::function<void(int64_t)>& progress,
                           const HeldEvents& held);
};

Extraction::Extraction(ClsStegano& engine) : d_(std::make_unique<Impl>(engine)) {}
Extraction::~Extraction() = default;

Found Extraction::Find(const std::string& password, std::vector<ClsStegano::HiddenEntry>& out) {
    out.clear();
    // Dropped before anything can return, so a failed or visible result never leaves Stealth true
    // with bodies of an earlier carrier.
    d_->found.reset();
    HeldEvents held(d_->engine);
    if (d_->engine.ListHidden(out)) return {Found::Kind::kVisibleBlock, {}};
    // A visible block that cannot be read says why; only its absence leads on.
    if (!d_->engine.NoVisibleBlock()) return {Found::Kind::kFailed, held.First()};
    if (password.empty()) return {};
    for (const KeyedLayout& row : KeyedLayouts()) {
        if (!row.Serves(d_->engine.CarrierKind())) continue;
        std::string why;
        auto files = row.look(d_->engine.ImageFile(), d_->engine.CarrierKind(), password, why);
        // No files and a reason ends the search as a failure; no files and no reason means this
        // layout did not open, and the next one is tried.
        if (!files) {
            if (!why.empty()) return {Found::Kind::kFailed, why};
            continue;
        }
        int32_t number = 0;
        for (const FoundFile& f : *files) {
            ClsStegano::HiddenEntry h;
            h.title = f.name;
            // The entry's length is 32 bits wide, so a larger body is listed as INT32_MAX;
            // FromFound goes by the body's own size instead.
            h.length = int32_t(std::min<size_t>(f.body.size(), INT32_MAX));
            // Here the offset is just the index in `found`, not a place in the carrier: the first
            // file gets offset 0 and number 1.
            h.bodyOffset = uint64_t(number);
            h.number = ++number;
            out.push_back(std::move(h));
        }
        // Moved last, because the loop above still reads the files; from here on Stealth is true.
        d_->found = std::move(files);
        return {Found::Kind::kKeyed, {}};
    }
    return {};
}

bool Extraction::Stealth() const { return d_->found.has_value(); }

ExtractOutcome Extraction::Impl::FromFound(const ClsStegano::HiddenEntry& entry, const std::string& dest, bool replace,
                                           const std::function<void(int64_t)>& progress) {
    // Numbers count from 1. The check catches a number outside the list, but not an entry kept
    // from an earlier Find, which would get the body now at that number.
    if (!found || entry.number < 1 || size_t(entry.number) > found->size())
        return Failed(Kind::kDamaged, "No hidden file has been listed to be read");
    const std::vector<uint8_t>& body = (*found)[size_t(entry.number - 1)].body;
    OutputFile out;
    OutputOutcome r = out.Open(dest, {.replace = replace});
    if (!r) return Failed(Kind::kCannotWrite, r.message, r.error);
    constexpr size_t kPiece = size_t(1) << 20;
    // An empty body skips the loop and still reaches Commit, so it too gives a file.
    for (size_t done = 0; done < body.size();) {
        const size_t n = std::min(kPiece, body.size() - done);
        if (r = out.Write(body.data() + done, n); !r) return Failed(Kind::kCannotWrite, r.message, r.error);
        done += n;
        if (progress) progress(int64_t(done));
    }
    if (r = out.Commit(); !r) return Failed(Kind::kCannotWrite, r.message, r.error);
    return {};
}

bool Extraction::Locked() const { return d_->engine.areLock(); }
bool Extraction::Modern() const { return Locked() && ModernCipher(d_->engine.EncryptionAlgorithm()); }

std::vector<std::string> Extraction::Names(const std::vector<ClsStegano::HiddenEntry>& entries,
                                           const std::string& password, ExtractOutcome& failure,
                                           std::vector<std::string>& notes, std::vector<int64_t>* sizes) {
    failure = {};
    // One place for each entry, set up first because the loops below index it by names.size(),
    // which is the position of the entry in hand.
    notes.assign(entries.size(), std::string());
    if (sizes) {
        sizes->clear();
        for (const ClsStegano::HiddenEntry& h : entries) sizes->push_back(h.length);
    }
    // Lives for one call, so names are kept apart within one list and numbering starts afresh with
    // the next.
    ExtractNames taken;
    std::vector<std::string> names;
    // A keyed layout's names are the real ones already.
    if (Stealth()) {
        for (const ClsStegano::HiddenEntry& h : entries) {
            std::string name = h.title;
            if (name.empty()) name = UnnamedFileName(h.number, notes[names.size()]);
            // The type is empty because the name already carries its extension.
            names.push_back(taken.Take(ExtractName(name, "")));
        }
        return names;
    }
    const bool real = Modern() && !password.empty();
    for (const ClsStegano::HiddenEntry& h : entries) {
        if (!real) {
            names.push_back(taken.Take(ExtractName(h.title, h.type)));
            continue;
        }
        std::string name;
        uint64_t size = 0;
        int64_t done = 0;
        // Made anew for each entry, so the text reported belongs to this body and not to one
        // before it.
        HeldEvents held(d_->engine);
        const modernlock::Result r = modernlock::PeekName(d_->BodyReader(h, done, {}), password, d_->keys, name, size);
        if (!r) {
            // `failure` still counts as written until the first failure is stored, which keeps
            // later ones from replacing it.
            if (failure.Written()) failure = d_->FromLock(r, held.First());
            // The empty name holds the place, so names, notes and sizes stay in step with the
            // entries; it is not passed to `taken`.
            names.emplace_back();
            continue;
        }
        if (sizes) (*sizes)[names.size()] = int64_t(size);
        if (name.empty()) name = UnnamedFileName(h.number, notes[names.size()]);
        names.push_back(taken.Take(ExtractName(name, "")));
    }
    return names;
}

ExtractOutcome Extraction::Impl::Plain(const ClsStegano::HiddenEntry& entry, const std::string& dest, bool replace,
                                       const std::function<void(int64_t)>& progress, const HeldEvents& held) {
    OutputFile out;
    OutputOutcome r = out.Open(dest, {.replace = replace});
    if (!r) return Failed(Kind::kCannotWrite, r.message, r.error);
    uint8_t buf[64 * 1024];
    // A body of 150000 bytes goes in pieces of 65536, 65536 and 18928.
    for (int64_t done = 0; done < entry.length;) {
        const size_t n = size_t(std::min<int64_t>(sizeof buf, entry.length - done));
        if (!engine.ReadHidden(entry, done, buf, n)) return Failed(Kind::kDamaged, held.First());
        if (r = out.Write(buf, n); !r) return Failed(Kind::kCannotWrite, r.message, r.error);
        done += int64_t(n);
        if (progress) progress(done);
    }
    if (r = out.Commit(); !r) return Failed(Kind::kCannotWrite, r.message, r.error);
    return {};
}

ExtractOutcome Extraction::Impl::Classic(const ClsStegano::HiddenEntry& entry, const std::string& password,
                                         const std::string& dest, bool replace,
                                         const std::function<void(int64_t)>& progress, const HeldEvents& held) {
    const std::optional<std::string> bytes = PasswordBytes(password);
    // A password that has no single-byte form is turned down before the cipher or the destination
    // is touched.
    if (!bytes) return Failed(Kind::kWrongPassword, kPasswordNotCp1252);
    engine.Pwd(*bytes);
    clsEncryp& cipher = engine.Cipher();
    // Only for this call: what the caller chose for its destinations.
    const bool before = cipher.ReplaceDestination();
    cipher.ReplaceDestination(replace);
    int64_t done = 0;
    // The cipher pulls the body through the callback; what went wrong is learned from the events
    // in `held`, not from this call.
    cipher.DecryptStreamToDestFile(
        [&](uint8_t* buf, size_t n) {
            if (!engine.ReadHidden(entry, done, buf, n)) return false;
            done += int64_t(n);
            if (progress) progress(done);
            return true;
        },
        entry.length, dest);
    // Restored before the outcome is judged, since each of the returns below would otherwise skip
    // it.
    cipher.ReplaceDestination(before);
    // Asked before Any, because a refused call normally leaves a text as well and would be taken
    // for damage or a write error.
    if (held.Refused()) return Failed(Kind::kWrongPassword, held.First());
    // The count of bytes read decides: an error before the whole body was read is kDamaged, one
    // after it kCannotWrite. An empty body therefore gives kCannotWrite.
    if (held.Any()) return Failed(done < entry.length ? Kind::kDamaged : Kind::kCannotWrite, held.First());
    // The file is in place here, and Written() is true for kCannotTell too; the message warns that
    // the password was not proved.
    if (!CanTellWrongPassword(engine.EncryptionAlgorithm(), entry.length, cipher.ChunkSize()))
        return Failed(Kind::kCannotTell, kCannotTellWrongPassword);
    return {};
}

ExtractOutcome Extraction::Write(const ClsStegano::HiddenEntry& entry, const std::string& password,
                                 const std::string& dest, bool replace, const std::function<void(int64_t)>& progress) {
    // Comes first because these bodies are already in memory in plain form and need neither
    // password nor engine.
    if (Stealth()) return d_->FromFound(entry, dest, replace, progress);
    HeldEvents held(d_->engine);
    // A locked entry without a password is written as stored, still enciphered.
    if (!Locked() || password.empty()) return d_->Plain(entry, dest, replace, progress, held);
    if (!Modern()) return d_->Classic(entry, password, dest, replace, progress, held);
    int64_t done = 0;
    // `progress` counts the stored bytes read, not the bytes written. The key cache is the one
    // Names used.
    const modernlock::Result r = modernlock::Unlock(d_->BodyReader(entry, done, progress), entry.length, dest,
                                                    password, d_->keys, replace);
    return d_->FromLock(r, held.First());
}

}  // namespace tovi
