/*
 * Answers the engine's size questions for hiding files in a carrier's samples, and drives the hide
 * itself. Charge and Room both start from the cached count UsableSamples returns, and both set
 * aside stealth::kCountBytes besides the files' streams. A hide goes through Prepare, Join and
 * Write in that order, with hide_ carrying the state from one to the next.
 */
#include <algorithm>
#include <climits>

#include "core/PosixIo.h"
#include "engine/StealthCarrier.h"
#include "engine/stealth/StealthPlan.h"

namespace tovi {

std::optional<uint64_t> StealthCarrierLayout::UsableSamples() const {
    const int64_t mtime = FileMtime(c_.image);
    // The count is kept until path, kind or modification time changes. A failed count is kept too,
    // as nullopt, so an unusable carrier is not examined again on each question.
    if (usableFor_ != c_.image || usableKind_ != c_.kind || usableMtime_ != mtime) {
        usableFor_ = c_.image;
        usableKind_ = c_.kind;
        usableMtime_ = mtime;
        uint64_t n = 0;
        usable_ = StealthUsable(c_.image, c_.kind, n) ? std::optional<uint64_t>(n) : std::nullopt;
    }
    return usable_;
}

// The same check as the hide's, on the sealed payload the files would make.
Outcome StealthCarrierLayout::Charge(int64_t length, const std::string& title) const {
    const std::optional<uint64_t> usable = UsableSamples();
    // A negative length must be turned away before the cast below, where -1 would become 2^64 - 1.
    if (length < 0 || !usable) return Outcome::NoRoom(AttachedFiles::kTooLong);
    const uint64_t plain = stealth::kCountBytes + StreamBytes(title, uint64_t(length)) + TakenBytes(c_.files);
    return StealthFits(plain, *usable, c_.allowDetectable, AttachedFiles::kTooLong);
}

// A carrier the stealth layout cannot use says why.
Outcome StealthCarrierLayout::Usable() {
    // Asks afresh instead of through UsableSamples, whose cache keeps the count but not the reason
    // for a failure.
    uint64_t usable = 0;
    return StealthUsable(c_.image, c_.kind, usable);
}

// Clamped before narrowing: 3,000,000,000 bytes are reported as 2,147,483,647, not as a negative
// number.
int32_t StealthCarrierLayout::Taken() const { return int32_t(std::min<uint64_t>(TakenBytes(c_.files), INT32_MAX)); }

int64_t StealthCarrierLayout::Takes(int64_t length, const std::string& title) const {
    return int64_t(StreamBytes(title, uint64_t(length)));
}

int32_t StealthCarrierLayout::Room() const {
    const std::optional<uint64_t> usable = UsableSamples();
    const std::optional<uint64_t> plain = usable ? stealth::PlainCapacityAtCap(*usable) : std::nullopt;
    // Without this test the unsigned subtraction below would wrap to a huge room when the capacity
    // is under the count's own bytes.
    if (!plain || *plain < stealth::kCountBytes) return 0;
    return int32_t(std::min<uint64_t>(*plain - stealth::kCountBytes, INT32_MAX));
}

Outcome StealthCarrierLayout::Prepare(const std::string& password) {
    c_.files.RestoreOriginals();   // an earlier enciphered join must not leave copies in the records
    AttachedBodies hidden;
    if (c_.status) c_.status(0, "Reading file to attach...");
    if (Outcome o = ReadAttached(c_.files, hidden); !o) return o;
    if (c_.status) c_.status(0, "Preparing data to be write...");
    return hide_.Begin(c_.image, c_.kind, hidden.files, password, c_.allowDetectable);
}

Outcome StealthCarrierLayout::Join() { return hide_.Embed(); }

Outcome StealthCarrierLayout::Write(const std::string& dest, bool replace) { return hide_.Write(dest, replace); }

}  // namespace tovi
