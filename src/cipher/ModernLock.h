#pragma once
// The modern lock (encryption index 5, hash index 4): a file enciphered and
// authenticated with libsodium, for this program only. The key comes from
// Argon2id over the UTF-8 password and a random salt; the body is a
// secretstream of XChaCha20-Poly1305 chunks, so any change, cut or reordering
// is found and nothing is written. The file's full name and size travel
// inside the encryption. docs/format.md gives the layout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cipher/Algorithms.h"
#include "cipher/PasswordKey.h"

namespace tovi::modernlock {

// The lock's rows in the algorithm table: what a block header names for
// bodies it made.
inline constexpr int kCipherIndex = algorithms::kModernLock;
inline constexpr int kHashIndex = algorithms::kModernHash;

using passwordkey::kKeyBytes;
using passwordkey::kSaltBytes;
inline constexpr size_t kChunkBytes = 64 * 1024;   // plain bytes a stream message carries
inline constexpr size_t kNameAreaBytes = 1024;     // the first message: size, name length, name, zeros
inline constexpr size_t kMaxNameBytes = kNameAreaBytes - 10;
// Version 2 binds a body to its place; version 1 (60 header bytes) is still
// read. See docs/format.md.
inline constexpr uint8_t kVersion = 2;
inline constexpr size_t kHeaderBytes = 68;         // version 2
inline constexpr size_t kHeaderBytesV1 = 60;
inline constexpr size_t kMagicBytes = 8;
using passwordkey::kMaxPasswordBytes;

// The key derivation's cost and cache (PasswordKey.h), as the lock names them.
using passwordkey::Cost;
using passwordkey::CostAccepted;
using passwordkey::DefaultCost;
using passwordkey::KeyCache;
using passwordkey::kMaxCost;
using passwordkey::SetCostForTesting;

// Where a body sits: record `number` (from 1) of the `count` records of one
// hide. A file locked on its own has 0 of 0.
struct Place {
    uint32_t number = 0;
    uint32_t count = 0;
    bool operator==(const Place&) const = default;
};

// What a body's header says in the clear, read before any key is derived.
struct Params {
    uint8_t version = 0;
    Cost cost{};
    std::array<uint8_t, kSaltBytes> salt{};
    Place place;   // version 2 only; authenticated when the body is opened
};
// The header at the start of `data`, or nothing when the bytes do not start
// like a body (magic, version and key derivation) or are too short for it.
std::optional<Params> ReadParams(const uint8_t* data, size_t n);
// Whether the bytes start with the magic, whatever follows.
bool StartsWithMagic(const uint8_t* data, size_t n);

enum class Failure { kNone, kWrongOrDamaged, kCannotOpen, kCannotRead, kCannotWrite, kNoKey, kTooLarge };

struct Result {
    Failure failure = Failure::kNone;
    std::string message;   // for kCannotWrite: the output writer's sentence
    int error = 0;         // for kCannotWrite: its errno value
    explicit operator bool() const { return failure == Failure::kNone; }
};

using Progress = std::function<void(int64_t done, int64_t total)>;

// Enciphers `source` into `dest` with the name `name` (UTF-8, cut to
// kMaxNameBytes on a character boundary), bound to `place`. A file of the
// private temporary folder is read and written through its descriptor; any
// other destination through the one output writer.
Result Lock(const std::string& source, const std::string& name, const std::string& dest,
            const std::string& password, KeyCache& keys, bool replace, Place place = {},
            const Progress& progress = {});

// Deciphers `source` into `dest`; on any failure nothing is written.
// `name`, when given, gets the name that travelled inside.
Result Unlock(const std::string& source, const std::string& dest, const std::string& password, KeyCache& keys,
              bool replace, std::string* name = nullptr, const Progress& progress = {});

// The name and size that travelled inside, without deciphering the content.
Result PeekName(const std::string& source, const std::string& password, KeyCache& keys, std::string& name,
                uint64_t& size);

// The same two for locked bytes that are not a file of their own (a body
// recovered from a carrier): `read` gives the next n bytes in order, false
// at an error (errno set) or when they end (errno 0); `total` is how many
// there are. PeekName reads the header and the sealed name message only.
using LockedReader = std::function<bool(uint8_t* dst, size_t n)>;
Result Unlock(const LockedReader& read, int64_t total, const std::string& dest, const std::string& password,
              KeyCache& keys, bool replace, std::string* name = nullptr, const Progress& progress = {});
Result PeekName(const LockedReader& read, const std::string& password, KeyCache& keys, std::string& name,
                uint64_t& size);

// Whether the bytes start like a modern lock's body.
bool LooksLocked(const uint8_t* data, size_t n);

}  // namespace tovi::modernlock
