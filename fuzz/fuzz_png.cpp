// PNG carriers: the engine on a hostile PNG file, listing and decoding it,
// then hiding a small file in it and reading that back.
//
// Input: the PNG file.
// Checks: no crash or undefined behaviour, and memory bounded by libFuzzer's
// limit whatever the header claims; a carrier the engine hid in and saved is
// a PNG from which the hidden file comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "FuzzSupport.h"

using namespace fuzzsup;

namespace {
std::string g_dir, g_payload;
const char kPayload[] = "a hidden payload";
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
                saved = eng.SaveSucceeded();   // a picture damaged after its first rows is refused here
            }
        }
    }
    if (saved) {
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
