// JPEG coefficient access on a hostile file: reading it, laying bits in its
// usable coefficients by low-bit replacement and by steps, writing it and
// reading that back; then the same file as a carrier, read from a file
// descriptor as the engine reads it and written with bits spread in.
//
// Input: the JPEG file.
// Checks: no crash or undefined behaviour, and memory bounded by libFuzzer's
// limit whatever the header claims; a picture that was read is written, and
// the written one gives back the same usable set and the bits laid in it;
// the carrier takes exactly the pictures the coefficient reader takes, its
// data area reads the same bits in any chunking, and its output carries the
// spread bits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Module.h"
#include "core/OutputFile.h"
#include "engine/carrier/JpegCarrier.h"
#include "engine/carrier/JpegCoefficients.h"
#include "support/Carriers.h"

namespace {

// Slot and bit of every usable coefficient.
std::vector<uint64_t> Usable(tovi::JpegCoefficients& j) {
    std::vector<uint64_t> v;
    for (auto c = j.Usable(); c.Next();) v.push_back(c.Slot() << 1 | uint64_t(c.Bit()));
    return v;
}

// The data area's low bits read in pieces of `piece` bytes.
std::vector<uint8_t> AreaBits(tovi::JpegCarrier& c, int fd, size_t piece) {
    std::vector<uint8_t> bits(size_t(c.DeclaredSize()));
    for (size_t at = 0; at < bits.size(); at += piece) {
        const size_t n = std::min(piece, bits.size() - at);
        if (c.ReadData(fd, at, bits.data() + at, n) != int64_t(n)) std::abort();
    }
    for (uint8_t& b : bits) b &= 1;
    return bits;
}

void AsCarrier(const uint8_t* data, size_t size, bool taken) {
    static const std::string dir = tovi::TempFolder();
    const std::string in = dir + "/carrier.jpg", outPath = dir + "/output.jpg";
    if (!tovi::testing::WriteFile(in, data, size)) std::abort();
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    tovi::JpegCarrier c;
    const bool read = bool(c.ReadHeader(fd, size));
    if (read != taken) std::abort();
    if (read) {
        if (!c.CheckHideable() || !c.HoldsData(size, uint64_t(c.DeclaredSize()))) std::abort();
        const std::vector<uint8_t> whole = AreaBits(c, fd, size_t(c.DeclaredSize()) + 1);
        if (AreaBits(c, fd, 7) != whole) std::abort();
        // Every third bit flipped on the way out.
        std::vector<uint8_t> expected = whole;
        for (size_t i = 0; i < expected.size(); i += 3) expected[i] ^= 1;
        const tovi::Carrier::Spread spread = [](uint8_t* bytes, uint64_t start, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if ((start + i) % 3 == 0) bytes[i] ^= 1;
        };
        tovi::OutputFile out;
        if (!out.Open(outPath, {.replace = true}) || !c.WriteCarrier(out, fd, spread) || !out.Commit()) std::abort();
        const tovi::testing::Bytes written = tovi::testing::ReadFile(outPath);
        tovi::JpegCoefficients back;
        if (!back.Read(reinterpret_cast<const uint8_t*>(written.data()), written.size())) std::abort();
        std::vector<uint8_t> got;
        for (auto k = back.Usable(); k.Next();) got.push_back(uint8_t(k.Bit()));
        if (got != expected) std::abort();
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tovi::JpegCoefficients j;
    const bool taken = bool(j.Read(data, size));
    AsCarrier(data, size, taken);
    if (!taken) return 0;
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
