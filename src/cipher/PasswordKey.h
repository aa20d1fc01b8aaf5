#pragma once
// Keys made from a password: Argon2id at a stated cost over a random salt,
// kept in a cache for the length of one operation. The modern lock and the
// stealth layout both derive their keys here and need nothing else of each
// other.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovi::passwordkey {

inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kKeyBytes = 32;
// A sane cap on what a password may be (the CLI reads at most 1 KiB anyway).
inline constexpr size_t kMaxPasswordBytes = 4096;

// Argon2id cost, as stored with the data.
struct Cost {
    uint32_t opslimit;
    uint32_t memlimitKiB;
    bool operator==(const Cost&) const = default;
};
// The cost of new keys: about half a second to a second on a current desktop.
Cost DefaultCost();
// The most an unlock spends on one key, whatever a carrier claims: four
// times the default passes over twice its memory.
inline constexpr Cost kMaxCost{12, 256 * 1024};
bool CostAccepted(Cost cost);
// Tests make many keys: they lower the cost of new keys. An unlock always
// takes the cost stored with the data.
void SetCostForTesting(std::optional<Cost> cost);

// Keys derived during one operation, by password, salt and cost, so that one
// hide derives once and an extract once. Each key lives in memory of its own
// that is kept out of swap and core dumps and wiped when the cache is
// cleared or goes; the cache holds no copy of the password, only its digest.
class KeyCache {
public:
    KeyCache() = default;
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;
    void Clear();
    // The key for these inputs, derived when not held yet; nullptr when
    // derivation fails (out of memory, or a cost out of range).
    const uint8_t* Key(const std::string& password, const uint8_t* salt, Cost cost);
    // The salt new keys of this operation share (made at the first call).
    const uint8_t* HideSalt();
    // How many keys are held (wiped ones are gone).
    size_t Held() const { return entries_.size(); }

private:
    struct Entry;
    std::vector<Entry*> entries_;   // pointers: growing the list copies no key
    std::optional<std::array<uint8_t, kSaltBytes>> hideSalt_;
};

}  // namespace tovi::passwordkey
