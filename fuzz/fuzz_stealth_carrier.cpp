// The stealth readers over a hostile carrier file with a fixed password: what
// `tovi-cli list -p` and the extract wizard's "Look with password" run.
//
// Input: one mode byte, then the carrier file.
//   bits 0-1  carrier kind: 0 bitmap, 1 wave, 2 PNG, 3 JPEG
//   bit 2     the layout: 0 the first stealth layout, 1 the adaptive one
// Key derivation runs at the lowest cost the key cache takes (set once, the
// same hook the tests use): at the full cost each input would take a third
// of a second and the fuzzer would learn nothing.
// Checks: no crash or undefined behaviour; what a look finds fits the carrier
// (at most one bit a sample, and a sample is a byte or more). A look that
// finds nothing gives the clean carrier's answer (no reason) or says why the
// file cannot be read: both are fine here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "cipher/ModernLock.h"
#include "engine/AdaptiveCarrier.h"
#include "engine/StealthCarrier.h"

using namespace fuzzsup;

namespace {
std::string g_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    tovi::modernlock::SetCostForTesting(tovi::modernlock::Cost{1, 64});
    g_dir = OwnFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int k = data[0] & 3;
    const int32_t kind = k == 0   ? tovi::kCarrierBitmap
                         : k == 1 ? tovi::kCarrierWave
                         : k == 2 ? tovi::kCarrierPng
                                  : tovi::kCarrierJpeg;
    const std::string path = g_dir + "/carrier";
    if (!WriteFile(path, data + 1, size - 1)) std::abort();
    std::string why;
    const auto files = (data[0] & 4) ? tovi::AdaptiveLook(path, kind, "fuzz", why)
                                     : tovi::StealthLook(path, kind, "fuzz", why);
    if (files) {
        uint64_t bytes = 0;
        for (const auto& f : *files) bytes += f.name.size() + f.body.size();
        // A PNG inflates and a JPEG's coefficients outnumber its bytes: bound
        // only the plain carriers by their size.
        if (kind != tovi::kCarrierPng && kind != tovi::kCarrierJpeg && bytes * 8 > size) std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
