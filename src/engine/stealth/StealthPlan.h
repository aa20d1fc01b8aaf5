#pragma once
// The stealth layout's sizes: which size class a payload is filled to, how
// many samples carry it and with which Hamming code, and what fits under the
// rate cap. Pure arithmetic: the same numbers on the hiding and the reading
// side, since nothing in the carrier records them.
#include <cstdint>
#include <optional>

namespace tovi::stealth {

// The salt and the masked size class ride in the first usable samples, in
// 17 Hamming blocks of 255 samples (8 bits each): 128 salt bits, 8 class bits.
inline constexpr int kPreambleCodeBits = 8;
inline constexpr uint64_t kPreambleBlocks = 17;
inline constexpr uint64_t kPreambleSamples = kPreambleBlocks * ((1u << kPreambleCodeBits) - 1);

// Largest Hamming code of the body, [4095, 12]: it bounds how many samples a
// hide holds back while a block is open.
inline constexpr int kMaxCodeBits = 12;

// The default rate cap: at most one hidden bit per five usable samples.
inline constexpr uint64_t kCapSamplesPerBit = 5;

// Size classes: sealed sizes of 256 bytes times 2^(c/4), c = 0..kClassCount-1.
// Only the class shows in how many samples change, never the exact length.
inline constexpr int kClassCount = 128;

// The sealed file list: a count, then a name length and a size with each file.
inline constexpr uint64_t kCountBytes = 4;
inline constexpr uint64_t kPerFileBytes = 2 + 8;

// Secretstream framing of the sealed payload.
inline constexpr uint64_t kStreamHeaderBytes = 24;
inline constexpr uint64_t kMessageOverhead = 17;
inline constexpr uint64_t kMessagePlainBytes = 64 * 1024;

uint64_t SealedBytes(int cls);
// The plain bytes a class carries (file list, bodies and zero filling).
uint64_t PlainBytes(int cls);
// How many stream messages a class has; message k carries MessagePlain(cls, k).
uint64_t MessageCount(int cls);
uint64_t MessagePlain(int cls, uint64_t k);

struct Plan {
    int cls = 0;
    uint64_t sealedBytes = 0;
    uint64_t bits = 0;        // 8 * sealedBytes
    int codeBits = 0;         // p of the Hamming code [2^p - 1, p]
    uint64_t blocks = 0;      // ceil(bits / p)
    uint64_t selected = 0;    // blocks * (2^p - 1) samples after the preamble
    uint64_t bodySamples = 0; // usable samples after the preamble
    uint64_t TailBits() const { return blocks * uint64_t(codeBits) - bits; }
};

// The layout of class `cls` over a carrier with `usable` usable samples;
// nothing when it does not fit at any rate.
std::optional<Plan> PlanFor(int cls, uint64_t usable);

// Whether class `cls` stays within the default rate cap on `usable` samples.
bool WithinCap(int cls, uint64_t usable);

// The smallest class whose plain bytes hold `plain`; nothing when none does.
std::optional<int> ClassFor(uint64_t plain);

// Whether a payload of `plain` bytes (see PlainBytesFor in StealthSeal.h)
// hides above the default rate cap (or not at all) on `usable` samples.
bool ExceedsCap(uint64_t plain, uint64_t usable);

// The most plain bytes that hide within the cap; nothing when even the
// smallest class does not.
std::optional<uint64_t> PlainCapacityAtCap(uint64_t usable);

// The largest single file, with a name of `nameBytes` UTF-8 bytes, that hides
// within the cap.
std::optional<uint64_t> CapacityAtCap(uint64_t usable, uint64_t nameBytes);

}  // namespace tovi::stealth
