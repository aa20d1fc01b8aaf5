#pragma once
// Shared by the fuzz targets, the seed writer and the reliability tests:
// small writers of carrier layouts, file helpers, and the engine's signature
// as the engine itself writes it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/MsgBox.h"
#include "engine/ClsStegano.h"
#include "core/Module.h"

namespace fuzzsup {

using Bytes = std::string;

inline void Put16(Bytes& b, uint16_t v) {
    b += char(v & 0xFF);
    b += char(v >> 8);
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

// Deterministic filler (xorshift), so seeds are the same on every run.
inline Bytes Filler(size_t n, uint32_t seed) {
    Bytes b(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return b;
}

// A bitmap with a 40-byte info header, `paletteEntries` 4-byte entries and
// `pixelBytes` bytes of pixels.
inline Bytes Bitmap(uint16_t bpp, uint32_t pixelBytes, uint32_t paletteEntries, uint32_t seed) {
    uint32_t off = 54 + 4 * paletteEntries;
    Bytes b = "BM";
    Put32(b, off + pixelBytes);
    Put32(b, 0);
    Put32(b, off);
    Put32(b, 40);
    Put32(b, pixelBytes / 3);  // width: a single row
    Put32(b, 1);
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, 0);
    Put32(b, pixelBytes);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, paletteEntries);
    Put32(b, 0);
    b += Filler(4 * paletteEntries, seed + 1);
    b += Filler(pixelBytes, seed);
    return b;
}

inline Bytes Chunk(const std::string& id, const Bytes& body) {
    Bytes c = id;
    Put32(c, uint32_t(body.size()));
    c += body;
    if (body.size() % 2) c += '\0';
    return c;
}

// A RIFF WAVE sound whose "data" chunk holds `dataBytes` bytes; `after` is
// appended inside the form after the data chunk.
inline Bytes Wave(uint16_t channels, uint16_t bits, uint32_t dataBytes, uint32_t seed, const Bytes& after = {}) {
    Bytes fmt;
    uint16_t align = uint16_t(channels * bits / 8);
    Put16(fmt, 1);
    Put16(fmt, channels);
    Put32(fmt, 8000);
    Put32(fmt, 8000u * align);
    Put16(fmt, align);
    Put16(fmt, bits);
    Bytes inner = "WAVE" + Chunk("fmt ", fmt) + Chunk("data", Filler(dataBytes, seed)) + after;
    Bytes b = "RIFF";
    Put32(b, uint32_t(inner.size()));
    return b + inner;
}

// Offset of the data area in a carrier made by Bitmap() or Wave().
inline size_t DataOffset(const Bytes& carrier) {
    if (carrier.size() >= 14 && carrier[0] == 'B' && carrier[1] == 'M')
        return size_t(uint8_t(carrier[10])) | size_t(uint8_t(carrier[11])) << 8 |
               size_t(uint8_t(carrier[12])) << 16 | size_t(uint8_t(carrier[13])) << 24;
    return 44;
}

inline void Spread(Bytes& carrier, size_t dataOffset, const Bytes& block) {
    for (size_t j = 0; j < block.size(); ++j)
        for (int k = 0; k < 8; ++k) {
            char& c = carrier[dataOffset + 8 * j + size_t(k)];
            c = char((uint8_t(c) & 0xFE) | ((uint8_t(block[j]) >> (7 - k)) & 1));
        }
}

inline Bytes Gather(const Bytes& carrier, size_t dataOffset, size_t count) {
    Bytes out;
    for (size_t j = 0; j < count && dataOffset + 8 * j + 8 <= carrier.size(); ++j) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k) v = uint8_t((v << 1) | (uint8_t(carrier[dataOffset + 8 * j + size_t(k)]) & 1));
        out += char(v);
    }
    return out;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return bool(out);
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    return WriteFile(path, Bytes(reinterpret_cast<const char*>(data), size));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Message boxes of the core go nowhere while fuzzing.
inline void Quiet() {
    tovi::SetMessageBoxHandler([](const std::string&, const std::string&, tovi::MsgIcon) {});
}

// Writes `carrier` through the engine with the given files attached and
// returns the output carrier ("" when the engine refused).
inline Bytes Encode(const Bytes& carrier, int32_t kind, const std::vector<std::string>& files,
                    const std::string& password = {}, int32_t cipher = 0, int32_t hash = 2) {
    const std::string dir = tovi::TempFolder();
    const std::string in = dir + "/seed-in", out = dir + "/seed-out";
    if (!WriteFile(in, carrier)) return {};
    tovi::CarrierKind = kind;
    Bytes result;
    {
        tovi::ClsStegano eng;
        eng.ImageFile(in);
        int n = 0;
        for (const auto& f : files)
            if (!eng.AddFile(f, f, "k" + std::to_string(++n))) return {};
        if (!password.empty()) {
            eng.EncryptionAlgorithm(cipher);
            eng.HashAlgorithm(hash);
            eng.Pwd(password);
            eng.EncrypMe(true);
        }
        eng.Encodeit();
        if (!eng.EncodeSucceeded()) return {};
        eng.OutputImageFile(out);
        eng.Save2File();
        if (eng.SaveSucceeded()) result = ReadFile(out);
        if (eng.EncrypMe())
            for (const auto& rec : eng) std::remove(rec->filename.c_str());
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

// The 9 signature bytes, read back from a carrier the engine wrote.
inline Bytes EngineSignature() {
    Bytes bmp = Bitmap(24, 240, 0, 7);
    Bytes out = Encode(bmp, tovi::kCarrierBitmap, {});
    return out.empty() ? Bytes() : Gather(out, 54, 9);
}

}  // namespace fuzzsup
