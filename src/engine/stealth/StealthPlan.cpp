/*
 * Turns a size class and a count of usable samples into the layout of a hide, and tells what fits
 * under the rate cap. SealedBytes is the root: the stream arithmetic of StealthSeal derives the
 * plain bytes from it, PlanFor picks the code, and WithinCap adds the rate rule. The capacity
 * queries then walk the classes upwards from the smallest.
 */
#include "engine/stealth/StealthPlan.h"

#include "engine/stealth/StealthSeal.h"

namespace tovi::stealth {
namespace {

// 256 * 2^(k/4), rounded: four classes to each doubling.
constexpr uint64_t kClassBase[4] = {256, 304, 362, 431};

// The plain bytes a single-file payload spends besides the body: the file
// count, then the name length, the name and the size.

}  // namespace

// Takes cls as an index unchecked, so it must not be negative. Class 5 gives 304 << 1 = 608 bytes.
uint64_t SealedBytes(int cls) { return kClassBase[cls % 4] << (cls / 4); }

uint64_t MessageCount(int cls) { return StreamMessages(SealedBytes(cls)); }
uint64_t PlainBytes(int cls) { return StreamPlainBytes(SealedBytes(cls)); }
uint64_t MessagePlain(int cls, uint64_t k) { return StreamMessagePlain(SealedBytes(cls), k); }

std::optional<Plan> PlanFor(int cls, uint64_t usable) {
    if (cls < 0 || cls >= kClassCount || usable <= kPreambleSamples) return std::nullopt;
    Plan plan;
    plan.cls = cls;
    plan.sealedBytes = SealedBytes(cls);
    plan.bits = 8 * plan.sealedBytes;
    plan.bodySamples = usable - kPreambleSamples;
    // The longest code that still fits changes the fewest samples per bit.
    for (int p = kMaxCodeBits; p >= 1; --p) {
        // Rounded up, so the last block may be part filled. Class 0 has 2048 bits: of 10000 usable
        // samples 5665 remain, p = 4 needs 512 * 15 = 7680, and p = 3 fits with 683 * 7 = 4781.
        const uint64_t blocks = (plan.bits + uint64_t(p) - 1) / uint64_t(p);
        const uint64_t selected = blocks * ((uint64_t(1) << p) - 1);
        if (selected <= plan.bodySamples) {
            plan.codeBits = p;
            plan.blocks = blocks;
            plan.selected = selected;
            return plan;
        }
    }
    return std::nullopt;
}

bool WithinCap(int cls, uint64_t usable) {
    if (cls < 0 || cls >= kClassCount) return false;
    return PlanFor(cls, usable) && 8 * SealedBytes(cls) * kCapSamplesPerBit <= usable;
}

std::optional<int> ClassFor(uint64_t plain) {
    for (int c = 0; c < kClassCount; ++c)
        if (PlainBytes(c) >= plain) return c;
    return std::nullopt;
}

bool ExceedsCap(uint64_t plain, uint64_t usable) {
    const std::optional<int> cls = ClassFor(plain);
    return !cls || !WithinCap(*cls, usable);
}

std::optional<uint64_t> PlainCapacityAtCap(uint64_t usable) {
    std::optional<uint64_t> best;
    // Stopping at the first class over the cap is enough, because sealed sizes grow with the
    // class.
    for (int c = 0; c < kClassCount && WithinCap(c, usable); ++c) best = PlainBytes(c);
    return best;
}

std::optional<uint64_t> CapacityAtCap(uint64_t usable, uint64_t nameBytes) {
    const std::optional<uint64_t> plain = PlainCapacityAtCap(usable);
    const uint64_t overhead = kCountBytes + kPerFileBytes + nameBytes;
    // Compared before subtracting, since the unsigned difference would wrap. A result of 0 still
    // means that an empty file fits.
    if (!plain || *plain < overhead) return std::nullopt;
    return *plain - overhead;
}

}  // namespace tovi::stealth
