#pragma once
// Builds small WAV and BMP files for the tests (no Qt, header only).
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tovi::testing {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A "fmt " body: 16 bytes of PCM format.
inline Bytes FmtBody(uint16_t channels, uint16_t bits, uint32_t rate, uint16_t blockAlign) {
    Bytes b;
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * blockAlign);
    Put16(b, blockAlign);
    Put16(b, bits);
    return b;
}

// RIFF form of the given type holding the chunks in order; declaredSize
// overrides a chunk's size field when not -1.
struct Chunk {
    std::string id;
    Bytes body;
    int64_t declaredSize = -1;
};
inline Bytes Riff(const std::vector<Chunk>& chunks, const std::string& form = "WAVE") {
    Bytes inner(form.begin(), form.end());
    for (const Chunk& c : chunks) {
        inner.insert(inner.end(), c.id.begin(), c.id.end());
        Put32(inner, c.declaredSize >= 0 ? uint32_t(c.declaredSize) : uint32_t(c.body.size()));
        inner.insert(inner.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2) inner.push_back(0);
    }
    Bytes out{'R', 'I', 'F', 'F'};
    Put32(out, uint32_t(inner.size()));
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// A plain PCM wave file.
inline Bytes Wav(uint16_t channels, uint16_t bits, uint32_t rate, const Bytes& data) {
    const uint16_t align = uint16_t(channels * (bits / 8));
    return Riff({{"fmt ", FmtBody(channels, bits, rate, align)}, {"data", data}});
}

// An uncompressed bitmap; 8 bits per pixel get a grey palette. Negative
// height makes a top-down bitmap.
inline Bytes Bmp(int32_t width, int32_t height, uint16_t bits) {
    const uint32_t rows = uint32_t(height < 0 ? -height : height);
    const uint32_t stride = ((uint32_t(width) * bits + 31) / 32) * 4;
    const uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
    const uint32_t offBits = 54 + palette;
    const uint32_t image = stride * rows;
    Bytes b{'B', 'M'};
    Put32(b, offBits + image);
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, 0);
    Put32(b, image);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (uint32_t i = 0; i < palette / 4; ++i) {
        const uint8_t g = uint8_t(i * 255 / ((palette / 4) - 1));
        b.insert(b.end(), {g, g, g, 0});
    }
    for (uint32_t i = 0; i < image; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace tovi::testing
