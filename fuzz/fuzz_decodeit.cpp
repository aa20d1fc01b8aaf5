// Decodeit end to end on a hostile carrier, then UnLockMe on whatever it
// extracted.
//
// Input: one mode byte, then the payload.
//   bit 0     carrier kind: 0 bitmap, 1 wave
//   bit 1     0: the payload is the whole carrier file
//             1: the payload is the hidden block after the signature; the
//                harness spreads signature + payload over a plain carrier,
//                so that mutations reach the block parser directly
//   bits 2-7  spare data-area bytes (x 8) after the block in mode 1
// Checks: no crash or undefined behaviour; a true result lists only records
// whose extracted copy exists with the recorded length; nothing is written
// outside the private temp folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"

using namespace fuzzsup;
using namespace tovi::testing;

namespace {
Bytes g_signature;
std::string g_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    g_signature = EngineSignature();
    if (g_signature.size() != 9) {
        std::fprintf(stderr, "fuzz_decodeit: the engine wrote no signature\n");
        std::abort();
    }
    g_dir = tovi::TempFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool wave = mode & 1;
    Bytes payload(reinterpret_cast<const char*>(data + 1), size - 1);
    Bytes carrier;
    if (mode & 2) {
        Bytes block = g_signature + payload;
        uint32_t area = uint32_t(8 * block.size() + 8 * (mode >> 2));
        Carrier plain = wave ? Wave(1, 8, area, 3) : Bitmap24(area, 3);
        Spread(plain.bytes, plain.dataOffset, block);
        carrier = plain.bytes;
    } else {
        carrier = payload;
    }
    const std::string path = g_dir + "/carrier";
    if (!WriteFile(path, carrier)) std::abort();
    tovi::ClsStegano eng;
    eng.CarrierKind(wave ? tovi::kCarrierWave : tovi::kCarrierBitmap);
    eng.SomeError = [](const std::string&) {};
    eng.ImageFile(path);
    const bool ok = eng.Decodeit();
    if (!ok && eng.FilesAdded() != 0) std::abort();  // a refused carrier lists nothing
    int listed = 0;
    for (const auto& rec : eng) {
        ++listed;
        // Every extracted copy lives in the private folder and has its length.
        if (rec->filename.compare(0, g_dir.size() + 1, g_dir + "/") != 0) std::abort();
        Bytes body = ReadFile(rec->filename);
        if (int64_t(body.size()) != rec->LenBytes) std::abort();
        if (eng.areLock()) {
            const std::string dest = g_dir + "/unlocked";
            eng.Pwd(payload.substr(0, 8));
            eng.UnLockMe(rec->filename, dest);
            std::remove(dest.c_str());
        }
        std::remove(rec->filename.c_str());
    }
    if (listed != eng.FilesAdded()) std::abort();
    // Copies the engine refused to list stay on disk by design; clear them.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec)) std::filesystem::remove_all(e.path(), ec);
    return 0;
}
