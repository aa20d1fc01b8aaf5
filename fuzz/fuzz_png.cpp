// PNG carriers: the engine on a hostile PNG file, measuring, listing and
// decoding it, then hiding a small file in it and reading that back.
//
// Input: the PNG file.
// Checks: no crash or undefined behaviour, and memory bounded by libFuzzer's
// limit whatever the header or the chunks claim (text and other chunks are
// never inflated, and libpng's allocations have one budget); a carrier the
// engine hid in and saved is a PNG from which the hidden file comes back
// unchanged, with the same size and colour type, every alpha sample and every
// pixel's match with the tRNS colour key unchanged, and only low bits changed;
// an animated PNG is never saved.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "FuzzSupport.h"
#include "engine/carrier/PngCarrier.h"

using namespace fuzzsup;

using tovi::testing::DecodeRawPng;
using tovi::testing::IsKeyPixel;
using tovi::testing::RawPng;

namespace {
std::string g_dir, g_payload;
const char kPayload[] = "a hidden payload";


// The saved picture shows what the carrier showed.
void CheckNothingVisibleChanged(const Bytes& carrier, const Bytes& saved) {
    const RawPng a = DecodeRawPng(carrier), b = DecodeRawPng(saved);
    if (!a.ok || !b.ok || a.width != b.width || a.height != b.height || a.colorType != b.colorType ||
        a.keyed != b.keyed || a.samples.size() != b.samples.size())
        std::abort();
    const bool alpha = (a.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    for (size_t px = 0; px < a.samples.size() / size_t(a.channels); ++px) {
        if (IsKeyPixel(a, px) != IsKeyPixel(b, px)) std::abort();
        for (int c = 0; c < a.channels; ++c) {
            const size_t i = px * size_t(a.channels) + size_t(c);
            const uint8_t x = uint8_t(a.samples[i] ^ b.samples[i]);
            if ((x & 0xFE) || (x && alpha && c == a.channels - 1)) std::abort();
        }
    }
    if (saved.find("acTL") != Bytes::npos && carrier.find("acTL") == Bytes::npos) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    g_dir = tovi::TempFolder();
    g_payload = g_dir + "/payload.txt";
    if (!WriteFile(g_payload, kPayload)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = g_dir + "/carrier.png", out = g_dir + "/out.png";
    if (!WriteFile(path, data, size)) std::abort();
    {
        tovi::ClsStegano eng;
        eng.CarrierKind(tovi::kCarrierPng);
        eng.SomeError = [](const std::string&) {};
        eng.ImageFile(path);
        int64_t largest = 0;
        if (eng.LargestFile(largest) && (largest < 0 || largest > int64_t(tovi::PngCarrier::kMaxSamples / 8)))
            std::abort();
        std::vector<tovi::ClsStegano::HiddenEntry> entries;
        if (!eng.ListHidden(entries) && !entries.empty()) std::abort();
        eng.Decodeit();
    }
    bool saved = false;
    {
        tovi::ClsStegano eng;
        eng.CarrierKind(tovi::kCarrierPng);
        eng.SomeError = [](const std::string&) {};
        eng.ImageFile(path);
        if (eng.AddFile(g_payload, "payload.txt", "p")) {
            eng.Encodeit();
            if (eng.EncodeSucceeded()) {
                eng.OutputImageFile(out);
                eng.Save2File();
                saved = eng.SaveSucceeded();
            }
        }
    }
    if (saved) {
        CheckNothingVisibleChanged(Bytes(reinterpret_cast<const char*>(data), size), ReadFile(out));
        tovi::ClsStegano back;
        back.CarrierKind(tovi::kCarrierPng);
        back.SomeError = [](const std::string&) {};
        back.ImageFile(out);
        if (!back.Decodeit() || back.FilesAdded() != 1) std::abort();
        for (const auto& rec : back)
            if (ReadFile(rec->filename) != kPayload) std::abort();
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec))
        if (e.path() != g_payload) std::filesystem::remove_all(e.path(), ec);
    return 0;
}
