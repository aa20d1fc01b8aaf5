#pragma once
// The carrier an engine works on: its header as last read, and the
// descriptor kept open on it between reading and writing. The hide side and
// the block reader share it; only one of them holds the file open at a time.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/Outcome.h"
#include "engine/carrier/Carrier.h"

namespace tovi {

inline constexpr char kDamaged[] = "The hidden data in the selected image is damaged";
inline constexpr char kNoTovi[] = "The selected image no contain any data to extract or haven't a Tovi format";
inline constexpr const char* kCannotOpen = kCannotOpenCarrier;
inline constexpr char kCannotRead[] = "Cannot read the selected image";
inline constexpr char kChangedAfterRead[] = "the selected image changed after it was read";

int OpenForReading(const std::string& path);

// num * 100 / den rounded to the nearest whole number, halves to even.
int32_t PercentHalfEven(int64_t num, int64_t den);

struct CarrierFile {
    CarrierFile() = default;
    CarrierFile(const CarrierFile&) = delete;
    CarrierFile& operator=(const CarrierFile&) = delete;
    ~CarrierFile() { Close(); }

    std::unique_ptr<Carrier> carrier;
    int64_t declaredSize = 0;
    uint64_t dataOffset = 0;
    // The open descriptor keeps the carrier's bytes even when its name is
    // replaced (saving over the carrier itself); a carrier changed in place
    // is noticed through its size and modification time.
    int fd = -1;
    struct stat st {};
    std::string path;            // what Open was given
    int32_t kind = 0;
    // Opens `path` and reads its header as a carrier of `kind`, keeping the
    // descriptor with the size and time it had then: every read of one
    // command goes through it. Nothing stays open when either step fails.
    Outcome Open(const std::string& path, int32_t kind);
    // Keeps `file`, open on `path` to be read as `kind`, with its size and
    // time, leaving the header unread (`carrier` is not touched).
    Outcome Hold(int file, const std::string& path, int32_t kind);
    // Reads the header of the carrier open on `file` as a carrier of `kind`;
    // the engine follows its carrier kind, not the file's name.
    Outcome ReadHeader(int file, int32_t kind);
    void Close();
    bool Unchanged() const;
    // Whether this is open on the file `path` names now, read as `kind`, and
    // that file is unchanged since (neither replaced under its name nor
    // written in place) and may still be read.
    bool StillAt(const std::string& path, int32_t kind) const;
    // What `other` holds, moved here; `other` is left closed.
    void Take(CarrierFile& other);
    int64_t DataArea() const { return declaredSize - int64_t(dataOffset); }
};

}  // namespace tovi
