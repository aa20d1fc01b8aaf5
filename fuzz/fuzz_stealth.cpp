// The stealth reader with a fixed password over any samples, and a hide into
// the same samples read back.
//
// Input: byte 0 picks the chunk length and byte 1 which samples are usable
// (all, every fourth not, or those whose byte is odd); the rest are 8-bit
// samples.
// Checks: no crash or undefined behaviour; where the samples hold the layout
// (at any rate), hiding a file finishes, changes only usable samples by one
// within 0..255, and the reader gets the file back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/stealth/StealthLayout.h"

namespace st = tovi::stealth;
namespace ml = tovi::passwordkey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const bool cheap = (ml::SetCostForTesting(ml::Cost{1, 64}), true);
    (void)cheap;
    const size_t chunk = 1 + data[0] * 37u;
    const int maskMode = data[1] % 3;
    std::vector<int32_t> samples(data + 2, data + size);
    std::vector<uint8_t> usable(samples.size(), 1);
    for (size_t i = 0; i < samples.size(); ++i)
        usable[i] = maskMode == 0 ? 1 : maskMode == 1 ? i % 4 != 3 : samples[i] & 1;
    uint64_t count = 0;
    for (uint8_t u : usable) count += u;
    const uint8_t* mask = maskMode == 0 ? nullptr : usable.data();

    auto read = [&](const std::vector<int32_t>& s) {
        ml::KeyCache keys;
        st::Extractor x(count, "fuzz", keys);
        for (size_t i = 0; i < s.size(); i += chunk)
            x.Push(s.data() + i, mask ? mask + i : nullptr, std::min(chunk, s.size() - i));
        return x.Finish();
    };
    (void)read(samples);

    // Flags that hang on the low bit would move under the changes: only the
    // other two ways round-trip.
    if (maskMode == 2) return 0;
    const std::vector<st::HiddenFile> files{{"f", std::vector<uint8_t>(data, data + std::min<size_t>(size, 64))}};
    ml::KeyCache keys;
    st::Embedder e(st::SampleRange{0, 255}, count);
    if (e.Begin(files, "fuzz", keys, true) != st::Embedder::Failure::kNone) return 0;
    std::vector<int32_t> out(samples.size());
    size_t pulled = 0;
    for (size_t i = 0; i < samples.size(); i += chunk) {
        e.Push(samples.data() + i, mask ? mask + i : nullptr, std::min(chunk, samples.size() - i));
        pulled += e.Pull(out.data() + pulled, out.size() - pulled);
    }
    if (!e.Finish()) std::abort();
    pulled += e.Pull(out.data() + pulled, out.size() - pulled);
    if (pulled != out.size()) std::abort();
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] < 0 || out[i] > 255 || std::abs(out[i] - samples[i]) > 1) std::abort();
        if (!usable[i] && out[i] != samples[i]) std::abort();
    }
    const auto got = read(out);
    if (!got || *got != files) std::abort();
    return 0;
}
