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
#include "engine/stealth/StealthSeal.h"

namespace tovi {

inline constexpr char kNoHiddenFiles[] = "No hidden files found";

// The usable samples of the carrier `path` read as `kind`; a failure says
// why the stealth layout cannot use it.
Outcome StealthUsable(const std::string& path, int32_t kind, uint64_t& usable);

// The sentence a hide above the default rate cap is refused with: the rate
// of the size class the payload of `plainBytes` is filled to, since that is
// what the carrier would carry.
std::string AboveCapText(uint64_t plainBytes, uint64_t usable);

class StealthHide {
public:
    StealthHide();
    ~StealthHide();
    StealthHide(const StealthHide&) = delete;
    StealthHide& operator=(const StealthHide&) = delete;

    // Opens the carrier, counts its usable samples and seals the files.
    Outcome Begin(const std::string& path, int32_t kind, const std::vector<stealth::HiddenFile>& files,
                  const std::string& password, bool allowAboveCap);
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
// wrong password or any damage alike. `why` is the carrier's own failure
// (cannot be read, not a layout the stealth layout takes), else kNoHiddenFiles.
std::optional<std::vector<stealth::HiddenFile>> StealthLook(const std::string& path, int32_t kind,
                                                            const std::string& password, std::string& why);

}  // namespace tovi
