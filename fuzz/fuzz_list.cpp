// ListHidden on a hostile carrier file: what `tovi-cli list` runs.
//
// Input: one mode byte, then the carrier file.
//   bit 0     carrier kind: 0 bitmap, 1 wave
// Checks: no crash or undefined behaviour; a refusal lists nothing; a listing
// never claims more bytes than the carrier can hold; nothing is written to the
// private temp folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"

using namespace fuzzsup;

namespace {
std::string g_dir;

size_t Entries() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_dir)) {
        (void)e;
        ++n;
    }
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    g_dir = tovi::TempFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t kind = data[0] & 1 ? tovi::kCarrierWave : tovi::kCarrierBitmap;
    const std::string path = g_dir + "/carrier";
    if (!WriteFile(path, data + 1, size - 1)) std::abort();
    const size_t before = Entries();

    tovi::ClsStegano eng;
    eng.SomeError = [](const std::string&) {};
    eng.CarrierKind(kind);
    eng.ImageFile(path);
    std::vector<tovi::ClsStegano::HiddenEntry> entries;
    const bool ok = eng.ListHidden(entries);
    if (!ok && !entries.empty()) std::abort();
    uint64_t claimed = 0;
    for (const auto& e : entries) {
        if (e.length < 0) std::abort();
        claimed += 17 + uint64_t(e.length);
    }
    // Every hidden byte takes a carrier byte's low bit.
    if (claimed * 8 > size) std::abort();
    if (Entries() != before) std::abort();
    std::remove(path.c_str());
    return 0;
}
