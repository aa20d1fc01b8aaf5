#pragma once
// Small writers of real carrier layouts and a harness that records the
// engine's events.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ClsStegano.h"
#include "core/Module.h"

namespace fx {

using Bytes = std::string;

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
inline uint32_t Get32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

inline Bytes Noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n, '\0');
    for (auto& c : b) c = char(gen());
    return b;
}

struct Carrier {
    Bytes bytes;
    size_t dataOffset;  // first byte of the data area
    size_t dataEnd;     // end of the data area (bfSize / file length)
    int32_t kind;
};

// A bitmap: 14-byte file header, an info header of infoSize bytes, `extra`
// bytes (palette or masks), then `pixelBytes` of pixels. `trailing` bytes
// after bfSize are not part of the picture.
inline Carrier Bitmap(uint32_t infoSize, uint16_t bpp, int32_t width, int32_t height, size_t extra,
                      uint32_t seed, size_t trailing = 0) {
    size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
    size_t pixelBytes = stride * size_t(height < 0 ? -height : height);
    uint32_t off = 14 + infoSize + uint32_t(extra);
    Bytes b = "BM";
    Put32(b, uint32_t(off + pixelBytes));
    Put32(b, 0);
    Put32(b, off);
    Put32(b, infoSize);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, 0);
    Put32(b, uint32_t(pixelBytes));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, bpp <= 8 ? (1u << bpp) : 0);
    Put32(b, 0);
    b += Noise(infoSize - 40, seed + 1);  // rest of a larger info header
    b += Noise(extra, seed + 2);          // palette entries
    b += Noise(pixelBytes, seed);
    b += Noise(trailing, seed + 3);
    return {b, off, off + pixelBytes, tovi::kCarrierBitmap};
}

inline Bytes RiffChunk(const std::string& id, const Bytes& body) {
    Bytes c = id;
    Put32(c, uint32_t(body.size()));
    c += body;
    if (body.size() % 2) c += '\0';
    return c;
}

// A wave sound with `frames` frames; optional chunks before and after "data".
inline Carrier Wave(uint16_t channels, uint16_t bits, uint32_t frames, uint32_t seed, const Bytes& before = {},
                    const Bytes& after = {}) {
    Bytes fmt;
    uint16_t align = uint16_t(channels * bits / 8);
    Put16(fmt, 1);
    Put16(fmt, channels);
    Put32(fmt, 44100);
    Put32(fmt, 44100u * align);
    Put16(fmt, align);
    Put16(fmt, bits);
    Bytes data = Noise(size_t(frames) * align, seed);
    Bytes inner = "WAVE" + RiffChunk("fmt ", fmt) + before;
    size_t dataOffset = 12 + inner.size() - 4 + 8;
    inner += RiffChunk("data", data) + after;
    Bytes b = "RIFF";
    Put32(b, uint32_t(inner.size()));
    b += inner;
    return {b, dataOffset, b.size(), tovi::kCarrierWave};
}

inline std::string WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder for one test, inside the process's private temp folder.
inline std::string Scratch(const std::string& name) {
    std::string dir = tovi::TempFolder() + "/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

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
            char& c = carrier[dataOffset + 8 * j + k];
            c = char((uint8_t(c) & 0xFE) | ((uint8_t(block[j]) >> (7 - k)) & 1));
        }
}

inline Bytes Gather(const Bytes& carrier, size_t dataOffset, size_t count) {
    Bytes out;
    for (size_t j = 0; j < count; ++j) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k) v = uint8_t((v << 1) | (uint8_t(carrier[dataOffset + 8 * j + k]) & 1));
        out += char(v);
    }
    return out;
}

// Records every event of an engine.
struct Harness {
    tovi::ClsStegano eng;
    std::vector<std::pair<int32_t, std::string>> status;
    std::vector<std::string> errors;
    Harness() {
        eng.StatusChanged = [this](int32_t p, const std::string& s) { status.emplace_back(p, s); };
        eng.SomeError = [this](const std::string& s) { errors.push_back(s); };
    }
    bool Saw(const std::string& text) const {
        for (auto& s : status)
            if (s.second == text) return true;
        return false;
    }
};

// Installs a pump handler for the life of the object.
struct PumpScope {
    tovi::PumpHandler old;
    explicit PumpScope(tovi::PumpHandler h) : old(tovi::SetPumpHandler(std::move(h))) {}
    ~PumpScope() { tovi::SetPumpHandler(std::move(old)); }
};

}  // namespace fx
