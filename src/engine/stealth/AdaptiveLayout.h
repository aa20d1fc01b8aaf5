#pragma once
// The adaptive stealth layout: files hidden in a carrier's samples with
// content-adaptive costs (Costs.h) and syndrome-trellis codes (Stc.h), so
// that changes go where the content is noisy and never into flat runs,
// range ends or unusable samples.
//
// Nothing sits at a fixed place and nothing in the carrier reads as a
// header: the reader takes the low bits of every candidate sample in a keyed
// order and computes syndromes. The salt is a hash of a fixed set of
// candidate samples that the hide never changes, so the reader recomputes
// it and no two different carriers share it. docs/format.md describes the
// layout in full.
//
// Candidates are the samples whose use flag is nonzero (and, in pictures,
// that are not row padding); flags must not depend on anything a ±1 change
// can alter. A candidate's flag also gives the directions it may move in:
// 2 only up, 3 only down, any other nonzero value either.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cipher/PasswordKey.h"
#include "engine/stealth/AdaptiveSeal.h"
#include "engine/stealth/Costs.h"

namespace tovi::stealth::adaptive {

// The keyed order's first kHeaderSamples positions carry the masked class
// byte; the rest carry the sealed bytes.
inline constexpr uint64_t kHeaderSamples = 1024;
inline constexpr int kHeaderBits = 8;
// Salt: one candidate in every kSaltStride (at least kMinSaltStride) takes part.
inline constexpr uint64_t kSaltSamples = 4096;
inline constexpr uint64_t kMinSaltStride = 16;
// At most one sealed bit for every two body samples and for every two dry
// samples (those a hide may change), whatever the user accepts.
inline constexpr uint64_t kMaxSamplesPerBit = 2;
// The default cap: one sealed bit for every twenty dry samples (0.05 bits a
// dry sample: about 0.05 bits a pixel in gray, 0.15 in colour, 0.05 a sound
// sample), the largest payload at which bench_features' rich-model ensemble
// stays at an AUC of 0.60 on held-out photographs.
inline constexpr uint64_t kCapSamplesPerBit = 20;
// A JPEG picture's cap counts its nonzero AC coefficients instead: 0.15 bits
// each, the largest payload at which bench_jpeg_features' calibrated-feature
// ensembles stay at an AUC of 0.60.
inline constexpr uint64_t kJpegCapBitsPerHundred = 15;

// The samples of one carrier, in file order.
struct Samples {
    const int32_t* values = nullptr;
    const uint8_t* use = nullptr;   // nullptr: every sample usable
    Shape shape;
    int32_t lo = 0, hi = 255;       // the range of values
    // The hider's costs, one a sample in sample order (+infinity: wet), from
    // a carrier that knows its own; nullptr: the layout's costs (Costs.h).
    // Shape kCoefficients always brings them to a hide. The reader needs none.
    const float* costs = nullptr;
    // Set for a JPEG picture: its nonzero AC coefficients, the cap's measure.
    std::optional<uint64_t> nonzeroAc;
};

// How many candidate samples the carrier has, and how many of them are dry
// (of finite cost: not in a flat run, at a range end or in the salt); for a
// JPEG picture also its nonzero AC coefficients, which its cap counts.
struct Count {
    uint64_t candidates = 0, dry = 0;
    std::optional<uint64_t> nonzeroAc;
};
Count CountSamples(const Samples& s);
uint64_t CandidateCount(const Samples& s);

// The largest plain payload (see PlainBytesFor) that hides in such a
// carrier, within the default cap or, with `aboveCap`, at the most; nothing
// when not even the smallest class fits.
std::optional<uint64_t> PlainCapacity(Count count, bool aboveCap);

enum class Failure { kNone, kTooLarge, kAboveCap, kBadFiles, kNoKey, kNoRoom };

struct HideReport {
    Failure failure = Failure::kNone;
    int cls = -1;
    uint64_t changes = 0;      // samples changed
    double distortion = 0;     // their summed cost
};

// Hides the files in `values` (the carrier's samples, changed in place; the
// rest of `s` describes them). The master key lives in a key cache of its
// own that is wiped before this returns. kNoRoom: the carrier's changeable
// samples are too few or too clustered for the payload; `values` is then
// unchanged.
HideReport Hide(std::vector<int32_t>& values, const Samples& s, const std::vector<HiddenFile>& files,
                const std::string& password, bool allowAboveCap);

// The files hidden in the samples with this password; nothing for a wrong
// password, a carrier without files and a damaged one alike.
std::optional<std::vector<HiddenFile>> Look(const Samples& s, const std::string& password,
                                            passwordkey::KeyCache& keys);

// The salt the carrier's samples give (16 bytes); the same before and after a hide.
std::array<uint8_t, 16> SaltOf(const Samples& s);

// Carriers whose samples are 8 or 16 bits wide hand them over as they are,
// with no 32-bit copy; everything else as for Samples. Hide's `values` are
// the samples themselves, changed in place (the struct's pointer is not read).
struct Samples8 {
    const uint8_t* values = nullptr;
    const uint8_t* use = nullptr;
    Shape shape;
    int32_t lo = 0, hi = 255;
};
struct Samples16 {
    const int16_t* values = nullptr;
    const uint8_t* use = nullptr;
    Shape shape;
    int32_t lo = -32768, hi = 32767;
};
Count CountSamples(const Samples8& s);
Count CountSamples(const Samples16& s);
HideReport Hide(uint8_t* values, const Samples8& s, const std::vector<HiddenFile>& files, const std::string& password,
                bool allowAboveCap);
HideReport Hide(int16_t* values, const Samples16& s, const std::vector<HiddenFile>& files,
                const std::string& password, bool allowAboveCap);
std::optional<std::vector<HiddenFile>> Look(const Samples8& s, const std::string& password,
                                            passwordkey::KeyCache& keys);
std::optional<std::vector<HiddenFile>> Look(const Samples16& s, const std::string& password,
                                            passwordkey::KeyCache& keys);

}  // namespace tovi::stealth::adaptive
