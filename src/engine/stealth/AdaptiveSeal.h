#pragma once
// What the adaptive stealth layout carries, sealed, and its size classes.
// The plain bytes are the stealth layout's file list (count, each file's
// name and size, then the bodies), filled with zeros to the class; the
// sealed bytes one secretstream under the stream key, whose random header
// makes every hide's stream new even under the same key. The sealing is the
// one both stealth layouts share (SealStream in StealthSeal.h); only the
// classes' sizes are this layout's own.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/stealth/StealthSeal.h"

namespace tovi::stealth::adaptive {

// Sealed sizes: S(0) = 64 bytes, S(c+1) = floor(S(c) * 106 / 100), so that
// filling to a class adds at most 6 %.
inline constexpr int kClassCount = 256;
uint64_t SealedBytes(int cls);
uint64_t PlainBytes(int cls);
// The smallest class whose plain bytes hold `plain`; nothing when none does.
std::optional<int> ClassFor(uint64_t plain);

using Key = std::array<uint8_t, 32>;

// Seals the files into exactly SealedBytes(cls) bytes, the class byte bound
// as the first message's additional data; false when they do not fit.
bool Seal(const std::vector<HiddenFile>& files, int cls, const Key& key, std::vector<uint8_t>& sealed);
// Opens what Seal made; nothing on any damage, a wrong key or a wrong class.
std::optional<std::vector<HiddenFile>> Open(const std::vector<uint8_t>& sealed, int cls, const Key& key);

}  // namespace tovi::stealth::adaptive
