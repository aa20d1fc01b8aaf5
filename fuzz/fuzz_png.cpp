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

namespace {
std::string g_dir, g_payload;
const char kPayload[] = "a hidden payload";

// A PNG's samples as stored, decoded without inflating any other chunk.
struct Raw {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colorType = -1, channels = 0;
    bool keyed = false;
    png_color_16 key{};
    Bytes samples;
};

Raw Decode(const Bytes& file) {
    struct Reader {
        const Bytes* file;
        size_t at;
    } reader{&file, 0};
    Raw raw;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Raw{};
    }
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep d, size_t n) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (n > r->file->size() - r->at) png_error(p, "short");
        std::memcpy(d, r->file->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    raw.width = png_get_image_width(png, info);
    raw.height = png_get_image_height(png, info);
    raw.colorType = png_get_color_type(png, info);
    raw.channels = png_get_channels(png, info);
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, nullptr, nullptr, &key) && key) {
        raw.keyed = true;
        raw.key = *key;
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    raw.samples.resize(rowBytes * raw.height);
    for (uint32_t y = 0; y < raw.height; ++y)
        png_read_row(png, reinterpret_cast<png_bytep>(&raw.samples[y * rowBytes]), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    raw.ok = true;
    return raw;
}

bool IsKey(const Raw& r, size_t px) {
    if (!r.keyed || (r.colorType != PNG_COLOR_TYPE_GRAY && r.colorType != PNG_COLOR_TYPE_RGB)) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(r.samples.data()) + px * size_t(r.channels);
    return r.channels == 1 ? s[0] == r.key.gray : s[0] == r.key.red && s[1] == r.key.green && s[2] == r.key.blue;
}

// The saved picture shows what the carrier showed.
void CheckNothingVisibleChanged(const Bytes& carrier, const Bytes& saved) {
    const Raw a = Decode(carrier), b = Decode(saved);
    if (!a.ok || !b.ok || a.width != b.width || a.height != b.height || a.colorType != b.colorType ||
        a.keyed != b.keyed || a.samples.size() != b.samples.size())
        std::abort();
    const bool alpha = (a.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    for (size_t px = 0; px < a.samples.size() / size_t(a.channels); ++px) {
        if (IsKey(a, px) != IsKey(b, px)) std::abort();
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
