#pragma once
// What the stealth layout carries, sealed: one secretstream holding the file
// count, each file's full UTF-8 name and size, then the bodies, filled with
// zeros to the size class. The keys all come from one Argon2id derivation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cipher/PasswordKey.h"

namespace tovi::stealth {

struct HiddenFile {
    std::string name;   // UTF-8, as given; making it a safe file name is the extractor's job
    std::vector<uint8_t> body;
    bool operator==(const HiddenFile&) const = default;
};

inline constexpr size_t kMaxFiles = 65535;
inline constexpr size_t kMaxNameBytes = 4096;
inline constexpr size_t kSaltBytes = passwordkey::kSaltBytes;

// Plain bytes these files take before filling; nothing when a name is too
// long or there are too many files.
std::optional<uint64_t> PlainBytesFor(const std::vector<HiddenFile>& files);

// The keys of one carrier. Wiped when they go.
struct Keys {
    std::array<uint8_t, 32> stream{};   // the secretstream
    std::array<uint8_t, 32> select{};   // which samples carry bits
    std::array<uint8_t, 32> mask{};     // the class byte's mask, then the tail bits
    ~Keys();
};

// Argon2id over the password and salt at the modern lock's cost for new
// locks (nothing in the carrier records a cost), then one subkey per use.
// False when no key could be made (password too long, out of memory).
bool DeriveKeys(const std::string& password, const uint8_t* salt, passwordkey::KeyCache& cache, Keys& keys);

// The sealing both stealth layouts share: the file list filled with zeros
// and sealed as one secretstream of exactly `sealedBytes` bytes under `key`
// (its random header makes every hide's stream new even under one key),
// the plain bytes shared evenly among messages of at most 64 KiB, the class
// byte bound as the first message's additional data.
using StreamKey = std::array<uint8_t, 32>;
uint64_t StreamMessages(uint64_t sealedBytes);
uint64_t StreamPlainBytes(uint64_t sealedBytes);
uint64_t StreamMessagePlain(uint64_t sealedBytes, uint64_t k);
// False when the files do not fit the stream's plain bytes.
bool SealStream(const std::vector<HiddenFile>& files, uint64_t sealedBytes, uint8_t classByte, const StreamKey& key,
                std::vector<uint8_t>& sealed);
// Opens what SealStream made; nothing on any damage, a wrong key or a wrong
// class byte, or filling that is not zeros.
std::optional<std::vector<HiddenFile>> OpenStream(const std::vector<uint8_t>& sealed, uint8_t classByte,
                                                  const StreamKey& key);

// The first stealth layout's sealing: SealStream at the class's sealed size.
// Seals the files into exactly SealedBytes(cls) bytes; false when they do
// not fit the class.
bool Seal(const std::vector<HiddenFile>& files, int cls, const Keys& keys, std::vector<uint8_t>& sealed);

// Opens what Seal made; nothing on any damage or a wrong key.
std::optional<std::vector<HiddenFile>> Open(const std::vector<uint8_t>& sealed, int cls, const Keys& keys);

}  // namespace tovi::stealth
