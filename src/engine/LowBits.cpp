#include "engine/LowBits.h"

namespace tovi {
namespace {

constexpr std::array<uint64_t, 256> MakeSpreadMasks() {
    std::array<uint64_t, 256> masks{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) {
            // Byte k of the word in memory holds bit 7 - k of b.
            const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (7 - k);
            masks[size_t(b)] |= uint64_t((b >> (7 - k)) & 1) << shift;
        }
    return masks;
}

}  // namespace

constinit const std::array<uint64_t, 256> kSpreadMasks = MakeSpreadMasks();

}  // namespace tovi
