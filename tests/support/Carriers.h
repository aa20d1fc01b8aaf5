#pragma once
// Carriers and files for the tests, the fuzz targets and their seed writer:
// bitmaps and RIFF WAVE sounds laid out byte by byte, PNG pictures written
// with libpng, a hidden block written
// by hand and spread over a data area, deterministic noise, and whole-file
// reads and writes. Header only and free of any test framework, so that the
// fuzz targets can use it too.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Module.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::testing {

using Bytes = std::string;

// Little-endian fields.
inline void Put16(Bytes& b, uint16_t v) {
    b += char(v & 0xFF);
    b += char(v >> 8);
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
inline void Set16(Bytes& b, size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
inline uint32_t Get32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// The same bytes for the same seed on every run and every standard library
// (std::mt19937's output is fixed by the standard).
inline Bytes Noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n, '\0');
    for (auto& c : b) c = char(gen());
    return b;
}

// A carrier file and where its data area lies.
struct Carrier {
    Bytes bytes;
    size_t dataOffset;  // first byte of the data area
    size_t dataEnd;     // end of the data area (bfSize, or the end of the sound)
    int32_t kind;       // kCarrierBitmap or kCarrierWave
};

// ---------------------------------------------------------------- RIFF

// One chunk: id, size, body and the pad byte of an odd body. declaredSize
// overrides the size field when not -1.
inline Bytes RiffChunk(const std::string& id, const Bytes& body, int64_t declaredSize = -1) {
    Bytes c = id;
    Put32(c, declaredSize >= 0 ? uint32_t(declaredSize) : uint32_t(body.size()));
    c += body;
    if (body.size() % 2) c += '\0';
    return c;
}

// "RIFF", the size, then the form type and its chunks as given.
inline Bytes RiffForm(const Bytes& formAndChunks) {
    Bytes b = "RIFF";
    Put32(b, uint32_t(formAndChunks.size()));
    return b + formAndChunks;
}

struct Chunk {
    std::string id;
    Bytes body;
    int64_t declaredSize = -1;
};

// A RIFF form of the given type holding the chunks in order.
inline Bytes Riff(const std::vector<Chunk>& chunks, const std::string& form = "WAVE") {
    Bytes inner = form;
    for (const Chunk& c : chunks) inner += RiffChunk(c.id, c.body, c.declaredSize);
    return RiffForm(inner);
}

// A "fmt " body: 16 bytes of PCM format (or of another format tag).
inline Bytes FmtBody(uint16_t channels, uint16_t bits, uint32_t rate, uint16_t blockAlign, uint16_t tag = 1) {
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * blockAlign);
    Put16(b, blockAlign);
    Put16(b, bits);
    return b;
}

// A 40-byte WAVE_FORMAT_EXTENSIBLE "fmt " body whose subformat GUID carries
// `subformat` (1 PCM, 3 float); `guidTail` false spoils the GUID's fixed part.
inline Bytes FmtExtensible(uint16_t channels, uint16_t bits, uint16_t subformat, bool guidTail = true) {
    const uint16_t align = uint16_t(channels * ((bits + 7) / 8));
    Bytes b = FmtBody(channels, bits, 44100, align, 0xFFFE);
    Put16(b, 22);        // cbSize
    Put16(b, bits);      // valid bits
    Put32(b, channels == 1 ? 0x4 : 0x3);
    Put16(b, subformat);
    b += guidTail ? Bytes("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14) : Bytes(14, 'x');
    return b;
}

// A plain PCM wave file holding `data`.
inline Bytes Wav(uint16_t channels, uint16_t bits, uint32_t rate, const Bytes& data) {
    const uint16_t align = uint16_t(channels * (bits / 8));
    return Riff({{"fmt ", FmtBody(channels, bits, rate, align)}, {"data", data}});
}

// A 44100 Hz sound of `frames` frames of noise; `before` and `after` are
// written as given between "fmt " and "data" and after "data".
inline Carrier Wave(uint16_t channels, uint16_t bits, uint32_t frames, uint32_t seed, const Bytes& before = {},
                    const Bytes& after = {}) {
    const uint16_t align = uint16_t(channels * bits / 8);
    const Bytes head = "WAVE" + RiffChunk("fmt ", FmtBody(channels, bits, 44100, align)) + before;
    const Bytes file = RiffForm(head + RiffChunk("data", Noise(size_t(frames) * align, seed)) + after);
    return {file, 8 + head.size() + 8, file.size(), kCarrierWave};
}

// A sound of `dataBytes` bytes of noise whose "fmt " chunk has the given
// body, whatever format that describes.
inline Carrier WaveOfFormat(const Bytes& fmt, uint32_t dataBytes, uint32_t seed) {
    const Bytes head = "WAVE" + RiffChunk("fmt ", fmt);
    const Bytes file = RiffForm(head + RiffChunk("data", Noise(dataBytes, seed)));
    return {file, 8 + head.size() + 8, file.size(), kCarrierWave};
}

// ---------------------------------------------------------------- bitmaps

// Offsets of the bitmap header fields, from the start of the file.
namespace bmp {
inline constexpr size_t kFileSize = 2, kOffBits = 10, kInfoSize = 14, kWidth = 18, kHeight = 22, kPlanes = 26,
                        kBitCount = 28, kCompression = 30;
}  // namespace bmp

// The carrier with one 32-bit (or 16-bit) header field changed.
inline Carrier With32(Carrier c, size_t at, uint32_t v) {
    Set32(c.bytes, at, v);
    return c;
}
inline Carrier With16(Carrier c, size_t at, uint16_t v) {
    Set16(c.bytes, at, v);
    return c;
}

// The 14-byte file header and the first 40 bytes of the info header.
inline Bytes BitmapHeaders(uint32_t offBits, uint32_t imageBytes, uint32_t infoSize, int32_t width, int32_t height,
                           uint16_t bpp, uint32_t colorsUsed) {
    Bytes b = "BM";
    Put32(b, offBits + imageBytes);
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, infoSize);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, 0);
    Put32(b, imageBytes);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, colorsUsed);
    Put32(b, 0);
    return b;
}

// A bitmap of noise: an info header of infoSize bytes, `extra` bytes (palette
// or masks), then the pixels with rows padded to 4 bytes. `trailing` bytes
// after bfSize are not part of the picture. Negative height: top-down.
inline Carrier Bitmap(uint32_t infoSize, uint16_t bpp, int32_t width, int32_t height, size_t extra, uint32_t seed,
                      size_t trailing = 0) {
    const size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
    const size_t pixelBytes = stride * size_t(height < 0 ? -height : height);
    const uint32_t off = 14 + infoSize + uint32_t(extra);
    Bytes b = BitmapHeaders(off, uint32_t(pixelBytes), infoSize, width, height, bpp, bpp <= 8 ? (1u << bpp) : 0);
    b += Noise(infoSize - 40, seed + 1);  // rest of a larger info header
    b += Noise(extra, seed + 2);
    b += Noise(pixelBytes, seed);
    b += Noise(trailing, seed + 3);
    return {b, off, off + pixelBytes, kCarrierBitmap};
}

// An 8-bit bitmap of noise whose palette is the gray ramp (entry i is gray i).
inline Carrier GrayBitmap(int32_t width, int32_t height, uint32_t seed) {
    Carrier c = Bitmap(40, 8, width, height, 256 * 4, seed);
    for (size_t i = 0; i < 256; ++i) c.bytes.replace(54 + 4 * i, 4, Bytes{char(i), char(i), char(i), '\0'});
    return c;
}

// A 24-bit bitmap of one row whose data area is `dataBytes` long (rounded up
// to whole 4 bytes).
inline Carrier Bitmap24(uint32_t dataBytes, uint32_t seed) {
    return Bitmap(40, 24, int32_t(dataBytes / 3), 1, 0, seed);
}

// A small picture to look at: 8 bits per pixel or less get a grey palette,
// the pixels are a ramp. Negative height: top-down.
inline Bytes Bmp(int32_t width, int32_t height, uint16_t bits) {
    const uint32_t rows = uint32_t(height < 0 ? -height : height);
    const uint32_t stride = ((uint32_t(width) * bits + 31) / 32) * 4;
    const uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
    const uint32_t image = stride * rows;
    Bytes b = BitmapHeaders(54 + palette, image, 40, width, height, bits, 0);
    for (uint32_t i = 0; i < palette / 4; ++i) {
        const char g = char(i * 255 / ((palette / 4) - 1));
        b += {g, g, g, '\0'};
    }
    for (uint32_t i = 0; i < image; ++i) b += char(i * 7);
    return b;
}

// ---------------------------------------------------------------- PNG

// The chunks a PNG may carry besides its pixels.
struct PngExtras {
    bool text = false;      // a tEXt, a zTXt and an iTXt chunk before the pixels, a tEXt after them
    bool profile = false;   // an iCCP chunk
    bool physical = false;  // a pHYs chunk (2835 pixels a metre)
    // A tRNS colour key of this value in every colour sample (gray and RGB
    // only); about a quarter of the pixels are then the key, a quarter the
    // key with one colour sample's low bit flipped, the rest noise.
    int key = -1;
};

// A PNG of noise (or of the samples given, rows top down), written with
// libpng at its default settings. Bit depths below 8 and palettes are allowed
// (for pictures to refuse); samples of 16 bits are noise too.
inline Bytes Png(uint32_t width, uint32_t height, int colorType, int bitDepth, uint32_t seed,
                 const PngExtras& extras = {}, bool interlaced = false, const Bytes* samples = nullptr) {
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    png_set_write_fn(
        png, &file, [](png_structp p, png_bytep d, size_t n) {
            static_cast<Bytes*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        for (int i = 0; i < 16; ++i) palette[i] = {png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 8)};
        png_set_PLTE(png, info, palette, 16);
    }
    char k1[] = "Title", t1[] = "A picture to hide things in", k2[] = "Comment", t2[] = "zipped words, zipped words",
         k3[] = "Description", t3[] = "international text", k4[] = "Author", t4[] = "after the pixels";
    png_text before[3] = {};
    before[0] = {PNG_TEXT_COMPRESSION_NONE, k1, t1, 0, 0, nullptr, nullptr};
    before[1] = {PNG_TEXT_COMPRESSION_zTXt, k2, t2, 0, 0, nullptr, nullptr};
    before[2] = {PNG_ITXT_COMPRESSION_NONE, k3, t3, 0, 0, nullptr, nullptr};
    png_text after = {PNG_TEXT_COMPRESSION_NONE, k4, t4, 0, 0, nullptr, nullptr};
    if (extras.text) {
        png_set_text(png, info, before, 3);
        png_set_text(png, end, &after, 1);
    }
    // A profile header and one tag: enough for any reader to keep it. (libpng
    // drops an iCCP chunk under about 92 bytes when reading, so the tag is
    // noise that does not compress.)
    const bool gray = !(colorType & PNG_COLOR_MASK_COLOR);
    Bytes icc(272, '\0');
    auto be32 = [&icc](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) icc[at + size_t(i)] = char(v >> (8 * (3 - i)));
    };
    be32(0, 272);
    be32(128, 1);   // one tag: "cprt", 128 bytes at 144
    icc.replace(132, 4, "cprt");
    be32(136, 144);
    be32(140, 128);
    icc.replace(144, 128, "text" + Bytes(4, '\0') + Noise(120, seed + 7));
    icc.replace(12, 4, "mntr");
    icc.replace(16, 4, gray ? "GRAY" : "RGB ");
    icc.replace(20, 4, "XYZ ");
    icc.replace(36, 4, "acsp");
    icc[8] = 2;     // version 2.1
    icc[9] = 0x10;
    icc[68] = 0; icc[69] = 0; icc[70] = char(0xF6); icc[71] = char(0xD6);   // D50 illuminant
    icc[72] = 0; icc[73] = 1; icc[74] = 0; icc[75] = 0;
    icc[76] = 0; icc[77] = 0; icc[78] = char(0xD3); icc[79] = 0x2D;
    if (extras.profile)
        png_set_iCCP(png, info, "tovi test", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc.data()),
                     png_uint_32(icc.size()));
    if (extras.physical) png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    const bool keyed = extras.key >= 0 && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB);
    if (keyed) {
        png_color_16 key{};
        key.gray = key.red = key.green = key.blue = png_uint_16(extras.key);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = (size_t(width) * size_t(channels) * size_t(bitDepth) + 7) / 8;
    Bytes pixels = samples ? *samples : Noise(rowBytes * height, seed);
    if (colorType == PNG_COLOR_TYPE_PALETTE && bitDepth == 8)
        for (char& c : pixels) c = char(uint8_t(c) % 16);
    if (keyed && bitDepth == 8)
        for (size_t at = 0; at + size_t(channels) <= pixels.size(); at += size_t(channels)) {
            const uint8_t pick = uint8_t(pixels[at]) % 4;
            if (pick < 2)
                for (int c = 0; c < channels; ++c) pixels[at + size_t(c)] = char(extras.key);
            if (pick == 1) pixels[at + size_t(channels) - 1] ^= 1;
        }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = reinterpret_cast<png_bytep>(&pixels[size_t(y) * rowBytes]);
    png_write_image(png, rows.data());
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    return file;
}

// The CRC-32 that ends every PNG chunk, over its type and data.
inline uint32_t PngCrc(const Bytes& typeAndData) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : typeAndData) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// One PNG chunk as raw bytes: length, type, data, CRC (spoiled when asked).
inline Bytes PngChunkBytes(const std::string& type, const Bytes& data, bool badCrc = false) {
    auto be32 = [](uint32_t v) {
        return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return be32(uint32_t(data.size())) + type + data + be32(PngCrc(type + data) ^ (badCrc ? 1u : 0u));
}

// A PNG written by Png() with raw chunks put right after IHDR and right
// before IEND.
inline Bytes WithPngChunks(const Bytes& png, const Bytes& afterIhdr, const Bytes& beforeIend) {
    constexpr size_t kAfterIhdr = 8 + 12 + 13, kIend = 12;
    return png.substr(0, kAfterIhdr) + afterIhdr + png.substr(kAfterIhdr, png.size() - kAfterIhdr - kIend) +
           beforeIend + png.substr(png.size() - kIend);
}

// One text chunk of `bytes` letters compressed the way libpng writes it:
// zTXt, or a compressed iTXt.
inline Bytes CompressedTextChunk(bool international, size_t bytes) {
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &file, [](png_structp p, png_bytep d, size_t n) {
            static_cast<Bytes*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::string text(bytes, 'A');
    char key[] = "Comment";
    png_text t{};
    t.compression = international ? PNG_ITXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_zTXt;
    t.key = key;
    t.text = text.data();
    t.text_length = international ? 0 : text.size();
    t.itxt_length = international ? text.size() : 0;
    png_set_text(png, info, &t, 1);
    png_write_info(png, info);
    png_byte row = 0;
    png_write_row(png, &row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const std::string type = international ? "iTXt" : "zTXt";
    const size_t at = file.find(type) - 4;
    const uint32_t len = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                         uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
    return file.substr(at, 12 + len);
}

// A carrier of a PNG written by Png(): the data area is the decoded samples,
// which only a decoder sees, so dataOffset and dataEnd count samples.
inline Carrier PngCarrierOf(const Bytes& file, uint32_t width, uint32_t height, int channels) {
    return {file, 0, size_t(width) * height * size_t(channels), kCarrierPng};
}

// ---------------------------------------------------------------- hidden block

// A hidden block written byte by byte, the way any writer of the format lays
// it out: signature, file count, charged bytes, lock flag, cipher and hash
// numbers, then the file records.
inline Bytes HiddenBlock(int32_t count, int32_t charged, int32_t enc, const Bytes& records, int32_t lock = 0,
                         int32_t hash = 2) {
    Bytes b = "ToviSteg!";
    Put32(b, uint32_t(count));
    Put32(b, uint32_t(charged));
    Put32(b, uint32_t(lock));
    Put32(b, uint32_t(enc));
    Put32(b, uint32_t(hash));
    return b + records;
}

// One file record: 3-character type, body length, 10-character title, body.
inline Bytes FileRecord(const Bytes& type, int32_t len, const Bytes& title, const Bytes& body) {
    Bytes r = type;
    Put32(r, uint32_t(len));
    return r + title + body;
}

// Spreads `block` over the low bits of the data area, most significant bit first.
inline void Spread(Bytes& carrier, size_t dataOffset, const Bytes& block) {
    for (size_t j = 0; j < block.size(); ++j)
        for (int k = 0; k < 8; ++k) {
            char& c = carrier[dataOffset + 8 * j + size_t(k)];
            c = char((uint8_t(c) & 0xFE) | ((uint8_t(block[j]) >> (7 - k)) & 1));
        }
}

// Reads `count` bytes back from the low bits, fewer when the carrier ends first.
inline Bytes Gather(const Bytes& carrier, size_t dataOffset, size_t count) {
    Bytes out;
    for (size_t j = 0; j < count && dataOffset + 8 * j + 8 <= carrier.size(); ++j) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k) v = uint8_t((v << 1) | (uint8_t(carrier[dataOffset + 8 * j + size_t(k)]) & 1));
        out += char(v);
    }
    return out;
}

// ---------------------------------------------------------------- files

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return bool(out);
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    return WriteFile(path, Bytes(reinterpret_cast<const char*>(data), size));
}

// Writes the file and returns its path, for tests that name a file where they make it.
inline std::string NewFile(const std::string& path, const Bytes& bytes) {
    WriteFile(path, bytes);
    return path;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// ---------------------------------------------------------------- sounds read back

// Where a WAV file's samples lie and how they are laid: the data chunk's
// offset and size, channels, bits and rate from its fmt chunk; bits is 0 when
// either chunk is missing.
struct WavLayout {
    size_t offset = 0, bytes = 0;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
};
inline WavLayout WavLayoutOf(const Bytes& wav) {
    WavLayout l;
    bool data = false;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const size_t size = Get32(wav, at + 4);
        if (id == "fmt " && at + 24 <= wav.size()) {
            l.channels = uint16_t(uint8_t(wav[at + 10]) | uint8_t(wav[at + 11]) << 8);
            l.rate = Get32(wav, at + 12);
            l.bits = uint16_t(uint8_t(wav[at + 22]) | uint8_t(wav[at + 23]) << 8);
        } else if (id == "data") {
            l.offset = at + 8;
            l.bytes = std::min(size, wav.size() - l.offset);
            data = true;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (!data) l.bits = 0;
    return l;
}

// Low-bit replacement in a sound: each sample carries a random bit with
// probability `share`, put in place of its low bit (in its first,
// least significant byte).
inline Bytes ReplaceSoundLowBits(Bytes wav, double share, uint32_t seed) {
    const WavLayout l = WavLayoutOf(wav);
    const size_t step = l.bits / 8;
    std::mt19937 gen(seed);
    std::bernoulli_distribution carries(share);
    for (size_t at = l.offset; step && at + step <= l.offset + l.bytes; at += step)
        if (carries(gen)) wav[at] = char((uint8_t(wav[at]) & 0xFE) | (gen() & 1));
    return wav;
}

// A 16-bit sound's samples, the same values, in a 24-bit file.
inline Bytes Widened24(const Bytes& wav16) {
    const WavLayout l = WavLayoutOf(wav16);
    Bytes data;
    for (size_t at = l.offset; at + 2 <= l.offset + l.bytes; at += 2) {
        const int16_t v = int16_t(uint8_t(wav16[at]) | uint8_t(wav16[at + 1]) << 8);
        for (int b = 0; b < 3; ++b) data += char(uint32_t(int32_t(v)) >> (8 * b));
    }
    return Wav(l.channels, 24, l.rate, data);
}


// A PNG's samples as stored, decoded by libpng with no transformation and
// without inflating any other chunk; ok is false when libpng refuses it.
struct RawPng {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colorType = -1, channels = 0;
    bool keyed = false;
    png_color_16 key{};
    Bytes samples;
};

inline RawPng DecodeRawPng(const Bytes& file) {
    struct Reader {
        const Bytes* file;
        size_t at;
    } reader{&file, 0};
    RawPng raw;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return RawPng{};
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

// Whether pixel `px` has the tRNS colour key's colour.
inline bool IsKeyPixel(const RawPng& r, size_t px) {
    if (!r.keyed || (r.colorType != PNG_COLOR_TYPE_GRAY && r.colorType != PNG_COLOR_TYPE_RGB)) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(r.samples.data()) + px * size_t(r.channels);
    return r.channels == 1 ? s[0] == r.key.gray : s[0] == r.key.red && s[1] == r.key.green && s[2] == r.key.blue;
}

}  // namespace tovi::testing
