// JPEG coefficient access on a hostile file: reading it, laying bits in its
// usable coefficients by low-bit replacement and by steps, writing it and
// reading that back.
//
// Input: the JPEG file.
// Checks: no crash or undefined behaviour, and memory bounded by libFuzzer's
// limit whatever the header claims; a picture that was read is written, and
// the written one gives back the same usable set and the bits laid in it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/carrier/JpegCoefficients.h"

namespace {

// Slot and bit of every usable coefficient.
std::vector<uint64_t> Usable(tovi::JpegCoefficients& j) {
    std::vector<uint64_t> v;
    for (auto c = j.Usable(); c.Next();) v.push_back(c.Slot() << 1 | uint64_t(c.Bit()));
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tovi::JpegCoefficients j;
    if (!j.Read(data, size)) return 0;
    if (j.Usable().Next() != (j.UsableCount() > 0)) std::abort();
    for (const bool steps : {false, true}) {
        // Bits from the input itself, so that the fuzzer steers them too.
        size_t i = 0;
        for (auto c = j.Usable(); c.Next(); ++i) {
            const int bit = (data[i % size] >> (i % 8)) & 1;
            if (!steps)
                c.SetBit(bit);
            else if (c.Bit() != bit)
                c.Step(i & 1 ? 1 : -1);
        }
        const std::vector<uint64_t> laid = Usable(j);
        if (laid.size() != j.UsableCount()) std::abort();
        std::string written;
        if (!j.Write(written)) std::abort();
        tovi::JpegCoefficients back;
        if (!back.Read(reinterpret_cast<const uint8_t*>(written.data()), written.size())) std::abort();
        if (back.UsableCount() != j.UsableCount() || Usable(back) != laid) std::abort();
        if (back.Width() != j.Width() || back.Height() != j.Height() || back.Components() != j.Components() ||
            back.Progressive() != j.Progressive())
            std::abort();
    }
    return 0;
}
