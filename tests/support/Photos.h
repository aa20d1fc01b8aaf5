#pragma once
// Real photographs for the detectability tests and bench: the JPEG pictures
// of the mate-backgrounds package's nature folder, decoded with libjpeg, cut
// into crops and written as 24-bit bitmaps or 8-bit PNG (gray or RGB); the
// two simulated embeddings the detectors are measured against; and the
// stealth layout run over a crop's samples. Header only, no test framework.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cipher/PasswordKey.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "engine/stealth/StealthLayout.h"
#include "support/Carriers.h"

namespace tovi::testing {

inline const char kPhotoFolder[] = "/usr/share/backgrounds/mate/nature";

// The photographs, sorted by name; empty when the package is missing.
inline std::vector<std::string> PhotoPaths() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kPhotoFolder, ec))
        if (e.path().extension() == ".jpg") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// An RGB picture, rows top down, three bytes a pixel.
struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
};

namespace detail {
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
inline void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
}  // namespace detail

// Decodes a JPEG file to RGB; an empty picture when it cannot.
inline Rgb LoadJpeg(const std::string& path) {
    Rgb out;
    const Bytes file = ReadFile(path);
    if (file.empty()) return out;
    jpeg_decompress_struct info;
    detail::JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::OnJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return Rgb{};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.px.resize(size_t(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.px.data() + size_t(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

inline Rgb Crop(const Rgb& from, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    Rgb out{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (uint32_t r = 0; r < h; ++r)
        std::copy_n(&from.px[(size_t(y + r) * from.width + x) * 3], size_t(w) * 3, &out.px[size_t(r) * w * 3]);
    return out;
}

// `count` crops of side `side` from each photograph, at places spread over
// the picture by a fixed seed.
inline std::vector<Rgb> PhotoCrops(const std::vector<std::string>& photos, int count, uint32_t side, uint32_t seed) {
    std::vector<Rgb> out;
    std::mt19937 gen(seed);
    for (const std::string& p : photos) {
        const Rgb whole = LoadJpeg(p);
        if (whole.width < side || whole.height < side) continue;
        for (int i = 0; i < count; ++i) {
            const uint32_t x = gen() % (whole.width - side + 1), y = gen() % (whole.height - side + 1);
            out.push_back(Crop(whole, x, y, side, side));
        }
    }
    return out;
}

// A 24-bit bitmap of the picture (bottom-up rows of blue, green, red).
inline Bytes BmpOf(const Rgb& p) {
    const uint32_t stride = (p.width * 3 + 3) / 4 * 4;
    const uint32_t image = stride * p.height;
    Bytes b = BitmapHeaders(54, image, 40, int32_t(p.width), int32_t(p.height), 24, 0);
    for (uint32_t r = p.height; r-- > 0;) {
        Bytes row(stride, '\0');
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = char(p.px[(size_t(r) * p.width + x) * 3 + (2 - c)]);
        b += row;
    }
    return b;
}

// Low-bit replacement: each sample carries a random bit with probability
// `rate`, put in place of its low bit.
inline Rgb ReplaceLowBits(Rgb p, double rate, uint32_t seed) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution carries(rate);
    for (auto& s : p.px)
        if (carries(gen)) s = uint8_t((s & 0xFE) | (gen() & 1));
    return p;
}

// +-1 embedding: each sample carries a random bit with probability `rate`;
// where its low bit differs, it moves one up or down at random (inwards at 0
// and 255).
inline Rgb PlusMinusOne(Rgb p, double rate, uint32_t seed) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution carries(rate);
    for (auto& s : p.px) {
        if (!carries(gen)) continue;
        const unsigned bit = gen() & 1, up = gen() & 1;
        if ((s & 1u) == bit) continue;
        if (s == 0 || (s != 255 && up)) ++s;
        else --s;
    }
    return p;
}

// The picture as a bitmap `carrier` with a file of noise hidden in it by the
// engine (no password: the visible block), the block's header and record
// included, so that `rate` of its samples carry a hidden bit. Written to
// `out`; false after an engine error, which `why` then holds.
inline bool HideInBitmap(const Rgb& p, double rate, const std::string& carrier, const std::string& secret,
                         const std::string& out, uint32_t seed, std::string& why) {
    WriteFile(carrier, BmpOf(p));
    const int64_t blockBytes = int64_t(rate * double(p.px.size()) / 8);
    WriteFile(secret, Noise(size_t(std::max<int64_t>(blockBytes - 29 - 17, 0)), seed));
    ClsStegano e;
    why.clear();
    e.SomeError = [&why](const std::string& text) { why = text; };
    e.CarrierKind(kCarrierBitmap);
    e.ImageFile(carrier);
    e.AddFile(secret, "", "s01");
    e.Encodeit();
    e.OutputImageFile(out);
    e.Save2File();
    return why.empty();
}

// A picture of `channels` 8-bit samples a pixel (1 gray, 3 red, green,
// blue), rows top down.
struct Samples {
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> px;
};

inline Samples RgbSamples(const Rgb& p) { return {p.width, p.height, 3, p.px}; }

// The crop in gray, as a gray PNG of the photograph would hold it (ITU-R
// BT.601 luma, rounded).
inline Samples GraySamples(const Rgb& p) {
    Samples g{p.width, p.height, 1, std::vector<uint8_t>(size_t(p.width) * p.height)};
    for (size_t i = 0; i < g.px.size(); ++i) {
        const uint8_t* rgb = &p.px[3 * i];
        g.px[i] = uint8_t((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
    }
    return g;
}

// An 8-bit gray or RGB PNG of the samples; its data area holds them in the
// same order.
inline Bytes PngOf(const Samples& s) {
    const Bytes px(s.px.begin(), s.px.end());
    return Png(s.width, s.height, s.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, 8, 0, {}, false, &px);
}

// The stealth layout's real output over a picture's samples, taken in
// order, every one usable: one file of noise sealed with `password` under a
// fresh salt from `keys`, sized to fill size class `cls` (see StealthPlan.h:
// the class, not the file, sets how many samples carry bits). Above the rate
// cap too, since the measurements need that. False when the class does not
// fit the picture; `changes` gets how many samples moved.
inline bool HideStealth(Samples& s, int cls, const std::string& password, passwordkey::KeyCache& keys, uint32_t seed,
                        uint64_t* changes = nullptr) {
    std::vector<stealth::HiddenFile> files{{"photo notes.bin", {}}};
    const std::optional<uint64_t> overhead = stealth::PlainBytesFor(files);
    if (!overhead || stealth::PlainBytes(cls) < *overhead) return false;
    const Bytes body = Noise(size_t(stealth::PlainBytes(cls) - *overhead), seed);
    files[0].body.assign(body.begin(), body.end());
    stealth::Embedder e(stealth::SampleRange{0, 255}, s.px.size());
    if (e.Begin(files, password, keys, true) != stealth::Embedder::Failure::kNone || e.plan().cls != cls) return false;
    std::vector<int32_t> in(s.px.begin(), s.px.end()), out(in.size());
    e.Push(in.data(), nullptr, in.size());
    const bool placed = e.Finish();
    size_t got = 0;
    while (got < out.size()) {
        const size_t n = e.Pull(out.data() + got, out.size() - got);
        if (n == 0) break;
        got += n;
    }
    if (!placed || got != out.size()) return false;
    for (size_t i = 0; i < out.size(); ++i) s.px[i] = uint8_t(out[i]);
    if (changes) *changes = e.Changes();
    return true;
}

// The size class whose sealed bits are the fewest at or above `rate` bits
// per sample over `samples` samples; with `withinCap`, the largest within the
// default rate cap instead. -1 when none.
inline int StealthClass(double rate, uint64_t samples, bool withinCap) {
    int best = -1;
    for (int c = 0; c < stealth::kClassCount; ++c) {
        if (!stealth::PlanFor(c, samples)) break;
        if (withinCap) {
            if (stealth::WithinCap(c, samples)) best = c;
        } else if (8.0 * double(stealth::SealedBytes(c)) >= rate * double(samples)) {
            return c;
        }
    }
    return best;
}

}  // namespace tovi::testing
