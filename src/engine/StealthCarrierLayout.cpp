#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "core/PosixIo.h"
#include "engine/StealthCarrier.h"
#include "engine/stealth/StealthPlan.h"

namespace tovi {
namespace {

// When a file last changed (nanoseconds), or -1: a carrier saved anew is counted again.
int64_t FileMtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// What one attached file takes in the sealed stream: its name and size, then its body.
uint64_t StreamBytes(const std::string& title, uint64_t length) { return stealth::kPerFileBytes + title.size() + length; }

// The bodies read for one hide, wiped when it is done with them.
struct Bodies {
    std::vector<stealth::HiddenFile> files;
    ~Bodies() {
        for (auto& f : files) sodium_memzero(f.body.data(), f.body.size());
    }
};

}  // namespace

std::optional<uint64_t> StealthCarrierLayout::UsableSamples() const {
    const int64_t mtime = FileMtime(c_.image);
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
    if (length < 0 || !usable) return Outcome::NoRoom(AttachedFiles::kTooLong);
    uint64_t plain = stealth::kCountBytes + StreamBytes(title, uint64_t(length));
    for (const auto& rec : c_.files.List()) plain += StreamBytes(rec->FileTitle, uint64_t(rec->LenBytes));
    return StealthFits(plain, *usable, c_.allowDetectable, AttachedFiles::kTooLong);
}

// A carrier the stealth layout cannot use says why.
Outcome StealthCarrierLayout::Usable() {
    uint64_t usable = 0;
    return StealthUsable(c_.image, c_.kind, usable);
}

int32_t StealthCarrierLayout::Taken() const {
    uint64_t n = 0;
    for (const auto& rec : c_.files.List()) n += StreamBytes(rec->FileTitle, uint64_t(rec->LenBytes));
    return int32_t(std::min<uint64_t>(n, INT32_MAX));
}

int64_t StealthCarrierLayout::Takes(int64_t length, const std::string& title) const {
    return int64_t(StreamBytes(title, uint64_t(length)));
}

int32_t StealthCarrierLayout::Room() const {
    const std::optional<uint64_t> usable = UsableSamples();
    const std::optional<uint64_t> plain = usable ? stealth::PlainCapacityAtCap(*usable) : std::nullopt;
    if (!plain || *plain < stealth::kCountBytes) return 0;
    return int32_t(std::min<uint64_t>(*plain - stealth::kCountBytes, INT32_MAX));
}

Outcome StealthCarrierLayout::Prepare(const std::string& password) {
    c_.files.RestoreOriginals();   // an earlier enciphered join must not leave copies in the records
    Bodies hidden;
    if (c_.status) c_.status(0, "Reading file to attach...");
    for (const auto& rec : c_.files.List()) {
        stealth::HiddenFile& f = hidden.files.emplace_back();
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
    if (c_.status) c_.status(0, "Preparing data to be write...");
    return hide_.Begin(c_.image, c_.kind, hidden.files, password, c_.allowDetectable);
}

Outcome StealthCarrierLayout::Join() { return hide_.Embed(); }

Outcome StealthCarrierLayout::Write(const std::string& dest, bool replace) { return hide_.Write(dest, replace); }

}  // namespace tovi
