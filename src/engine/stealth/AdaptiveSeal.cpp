/*
 * Maps a size class to byte counts and hands sealing and opening to the shared stream code,
 * passing the class along as one byte.
 */
#include "engine/stealth/AdaptiveSeal.h"

namespace tovi::stealth::adaptive {

uint64_t SealedBytes(int cls) {
    uint64_t s = 64;
    // Rounds down at each step (64, 67, 71, 75), so a closed-form power would give different
    // sizes.
    for (int c = 0; c < cls; ++c) s = s * 106 / 100;
    return s;
}

uint64_t PlainBytes(int cls) { return StreamPlainBytes(SealedBytes(cls)); }

std::optional<int> ClassFor(uint64_t plain) {
    for (int c = 0; c < kClassCount; ++c)
        if (PlainBytes(c) >= plain) return c;
    return std::nullopt;
}

bool Seal(const std::vector<HiddenFile>& files, int cls, const Key& key, std::vector<uint8_t>& sealed) {
    // With kClassCount at 256, a class passing this check survives the uint8_t cast unchanged.
    if (cls < 0 || cls >= kClassCount) return false;
    return SealStream(files, SealedBytes(cls), uint8_t(cls), key, sealed);
}

std::optional<std::vector<HiddenFile>> Open(const std::vector<uint8_t>& sealed, int cls, const Key& key) {
    if (cls < 0 || cls >= kClassCount || sealed.size() != SealedBytes(cls)) return std::nullopt;
    return OpenStream(sealed, uint8_t(cls), key);
}

}  // namespace tovi::stealth::adaptive
