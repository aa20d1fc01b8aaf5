#pragma once
// The stealth layout over a carrier file: counting its usable samples,
// hiding (one read pass that decides the changes, then one write pass that
// makes them on the way to the output) and looking with a password (one read
// pass). The engine and the extraction service both go through here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Outcome.h"
#include "engine/CarrierFile.h"
#include "engine/Layout.h"
#include "engine/stealth/StealthSeal.h"

namespace tovi {

// A keyed layout's refusals of files it cannot take at all.
inline constexpr char kStealthTooLarge[] = "The attached files are too large for this carrier, at any rate";
inline constexpr char kStealthBadFiles[] = "The attached files cannot be hidden (too many, or a name too long)";

// Opens the carrier `path` as `kind` for a keyed layout's pass or two:
// its header read, the descriptor kept in `cf`.
Outcome OpenKeyedCarrier(CarrierFile& cf, const std::string& path, int32_t kind);

// When a file last changed (nanoseconds), or -1: a carrier saved anew is
// counted again.
int64_t FileMtime(const std::string& path);

// The attached files' names and bodies, read whole for a keyed hide and
// wiped when the hide is done with them.
struct AttachedBodies {
    std::vector<stealth::HiddenFile> files;
    AttachedBodies() = default;
    AttachedBodies(const AttachedBodies&) = delete;
    AttachedBodies& operator=(const AttachedBodies&) = delete;
    ~AttachedBodies() { Wipe(); }
    void Wipe();
};
// Reads them; fails when one cannot be read or changed after it was added.
Outcome ReadAttached(const AttachedFiles& attached, AttachedBodies& out);

// What one attached file takes in a keyed layout's sealed file list: its
// name and size, then its body; what the attached files take together.
uint64_t StreamBytes(const std::string& title, uint64_t length);
uint64_t TakenBytes(const AttachedFiles& attached);

// The first layout's default rate cap in hidden bits per usable sample.
double StealthCapRate();

// The refusal of a payload above a keyed layout's rate cap: the rate the
// carrier would carry and the cap, in bits per usable sample or per `per`.
std::string AboveCapText(double rate, double cap, const char* per = "usable sample");

// The usable samples of the carrier `path` read as `kind`; a failure says
// why the stealth layout cannot use it.
Outcome StealthUsable(const std::string& path, int32_t kind, uint64_t& usable);

// The one decision on what the stealth layout hides: whether a payload of
// `plainBytes` (see stealth::PlainBytesFor) fits a carrier of `usable`
// samples at all, and within the default rate cap unless a detectable
// carrier is allowed. Refused above the cap with the rate of the size class
// the payload is filled to, since that is what the carrier would carry;
// with `tooLarge` when it does not fit at any rate.
Outcome StealthFits(uint64_t plainBytes, uint64_t usable, bool allowDetectable, const char* tooLarge);

class StealthHide {
public:
    StealthHide();
    ~StealthHide();
    StealthHide(const StealthHide&) = delete;
    StealthHide& operator=(const StealthHide&) = delete;

    // Opens the carrier, counts its usable samples and seals the files. The
    // key derived from the password is wiped once they are sealed.
    Outcome Begin(const std::string& path, int32_t kind, const std::vector<stealth::HiddenFile>& files,
                  const std::string& password, bool allowAboveCap);
    // How many password keys the hide holds (none once Begin is done).
    size_t KeysHeld() const;
    // The read pass: decides every change. For a bitmap or a sound it only
    // gets ready: Write decides the changes as it goes.
    Outcome Embed();
    // The write pass: the carrier read again, changed, through the one
    // output writer (for a bitmap or a sound the first Write is the only
    // pass; a Write after it applies the changes it made).
    Outcome Write(const std::string& dest, bool replace);
    bool Embedded() const { return embedded_; }
    uint64_t Usable() const { return usable_; }
    // Which samples (counting every sample in file order) carry bits, when
    // `record` before Embed; for tests that damage one.
    void RecordUsed(bool record) { recordUsed_ = record; }
    const std::vector<uint64_t>& Used() const { return used_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    uint64_t usable_ = 0;
    bool embedded_ = false, recordUsed_ = false, onePass_ = false, replay_ = false;
    std::vector<uint64_t> used_;
};

// The files the carrier holds for `password`; nothing for a clean carrier, a
// wrong password or any damage alike. `why` is then the carrier's own
// failure when it cannot be read, else empty.
std::optional<std::vector<stealth::HiddenFile>> StealthLook(const std::string& path, int32_t kind,
                                                            const std::string& password, std::string& why);

// The stealth layout as the engine's layout: its charge is the sealed
// stream's (a name and a size with each file) against the usable samples.
class StealthCarrierLayout final : public Layout {
public:
    explicit StealthCarrierLayout(const LayoutContext& context) : c_(context) {}

    Outcome Charge(int64_t length, const std::string& title) const override;
    Outcome Usable() override;
    Outcome Fits(int64_t length) const override { return Charge(length, std::string()); }
    int32_t Taken() const override;
    // Its name and size in the sealed stream, then its body.
    int64_t Takes(int64_t length, const std::string& title) const override;
    int32_t Room() const override;
    Outcome Prepare(const std::string& password) override;
    Outcome Join() override;
    Outcome Write(const std::string& dest, bool replace) override;
    const StealthHide& Hide() const { return hide_; }

private:
    // The usable samples of the carrier last asked about (a keyed PNG needs
    // a pass to count them); counted again when it is saved anew.
    std::optional<uint64_t> UsableSamples() const;

    LayoutContext c_;
    StealthHide hide_;
    mutable std::string usableFor_;
    mutable int32_t usableKind_ = kCarrierNone;
    mutable int64_t usableMtime_ = -1;
    mutable std::optional<uint64_t> usable_;
};

}  // namespace tovi
