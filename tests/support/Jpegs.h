#pragma once
// JPEG pictures for the tests and the fuzz seeds: small copies of the
// photographs (support/Photos.h) encoded with chosen settings, pictures laid
// out segment by segment (for headers that lie), and a reader of a file's
// segments. Header only and free of any
// test framework. The copies are made by decoding to pixels with libjpeg,
// which the program itself never does.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/Carriers.h"
#include "support/Photos.h"

namespace tovi::testing {

// One of the photographs of support/Photos.h, by file name.
inline std::string Photo(const std::string& name) { return std::string(kPhotoFolder) + "/" + name; }

// ---------------------------------------------------------------- segments

struct JpegSegment {
    uint8_t marker;   // the byte after 0xFF
    Bytes payload;    // without the length field; empty for SOI, EOI, RSTn
};

// The segments of a JPEG file in order, from SOI up to EOI (or the end of
// the file); the entropy-coded data after each SOS is left out.
inline std::vector<JpegSegment> Segments(const Bytes& jpeg) {
    std::vector<JpegSegment> out;
    size_t at = 0;
    auto byte = [&](size_t i) { return uint8_t(jpeg[i]); };
    while (at + 1 < jpeg.size()) {
        if (byte(at) != 0xFF) break;
        while (at + 1 < jpeg.size() && byte(at + 1) == 0xFF) ++at;   // fill bytes
        const uint8_t m = byte(at + 1);
        at += 2;
        if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7)) {
            out.push_back({m, {}});
            if (m == 0xD9) break;
            continue;
        }
        if (at + 2 > jpeg.size()) break;
        const size_t len = size_t(byte(at)) << 8 | byte(at + 1);
        if (len < 2 || at + len > jpeg.size()) break;
        out.push_back({m, jpeg.substr(at + 2, len - 2)});
        at += len;
        if (m == 0xDA)   // entropy-coded data runs to the next marker that is not a stuffed byte or RSTn
            while (at + 1 < jpeg.size() &&
                   !(byte(at) == 0xFF && byte(at + 1) != 0 && !(byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7)))
                ++at;
    }
    return out;
}

// Whether two lists of segments have the same markers with the same payloads.
inline bool SamePayloads(const std::vector<JpegSegment>& a, const std::vector<JpegSegment>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].marker != b[i].marker || a[i].payload != b[i].payload) return false;
    return true;
}

inline Bytes Segment(uint8_t marker, const Bytes& payload) {
    Bytes b = {char(0xFF), char(marker), char((payload.size() + 2) >> 8), char((payload.size() + 2) & 0xFF)};
    return b + payload;
}

inline Bytes InsertAfterSoi(const Bytes& jpeg, const Bytes& segments) { return jpeg.substr(0, 2) + segments + jpeg.substr(2); }

// ---------------------------------------------------------------- copies of photographs

struct JpegOptions {
    int scaleDenom = 4;     // 1, 2, 4 or 8: the copy is this many times smaller a side
    int quality = 85;
    bool progressive = false;
    unsigned restartInterval = 0;   // in MCUs
    bool gray = false;
    // A progression of one's own instead of libjpeg's usual one.
    const jpeg_scan_info* scans = nullptr;
    int scanCount = 0;
    bool optimize = false;   // Huffman tables made for the picture, with only the symbols it uses
    bool fullChroma = false; // colour at 4:4:4 instead of libjpeg's 4:2:0
};

// A progression for three components that libjpeg does not make itself:
// the DC of all, then each component's AC in two bands.
inline const jpeg_scan_info kOwnProgression[] = {
    {3, {0, 1, 2}, 0, 0, 0, 0},  {1, {0}, 1, 9, 0, 0},  {1, {0}, 10, 63, 0, 0}, {1, {1}, 1, 9, 0, 0},
    {1, {1}, 10, 63, 0, 0}, {1, {2}, 1, 9, 0, 0}, {1, {2}, 10, 63, 0, 0},
};

// A progression that stops early: the luminance's AC without their low bit
// (the refinement scan that would send it never comes).
inline const jpeg_scan_info kShortProgression[] = {
    {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 1}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0},
};

// The photograph decoded with libjpeg and encoded again with `o`.
inline Bytes SmallCopy(const Bytes& photo, const JpegOptions& o) {
    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(photo.data()), photo.size());
    jpeg_read_header(&d, TRUE);
    d.scale_num = 1;
    d.scale_denom = unsigned(o.scaleDenom);
    d.out_color_space = o.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    const size_t stride = size_t(d.output_width) * d.output_components;
    std::vector<unsigned char> pixels(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels.data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = d.output_width;
    c.image_height = d.output_height;
    c.input_components = d.output_components;
    c.in_color_space = o.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.fullChroma && !o.gray) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (o.scans) {
        c.scan_info = o.scans;
        c.num_scans = o.scanCount;
    } else if (o.progressive) {
        jpeg_simple_progression(&c);
    }
    c.restart_interval = o.restartInterval;
    c.optimize_coding = o.optimize ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = pixels.data() + stride * c.next_scanline;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Gray samples (rows top down) encoded by libjpeg at `quality`, baseline.
inline Bytes GrayJpeg(const uint8_t* px, uint32_t width, uint32_t height, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(px + size_t(width) * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// A picture of one flat gray encoded by libjpeg at its defaults (quality
// 75): every AC coefficient is zero, so it has no usable coefficient to hide in.
inline Bytes FlatJpeg(unsigned width, unsigned height) {
    const std::vector<uint8_t> px(size_t(width) * height, 128);
    return GrayJpeg(px.data(), width, height, 75);
}

// ---------------------------------------------------------------- pictures by hand

// A quantization table 0 of all ones.
inline Bytes DqtOnes() { return Segment(0xDB, Bytes(1, '\0') + Bytes(64, '\1')); }

// A frame of `components` components, each sampled 1x1 with table 0, but
// the first sampled `firstSampling` (0x22: twice as finely both ways).
inline Bytes Sof(uint8_t marker, uint16_t width, uint16_t height, int components, uint8_t firstSampling = 0x11) {
    Bytes p = {8, char(height >> 8), char(height & 0xFF), char(width >> 8), char(width & 0xFF), char(components)};
    for (int i = 0; i < components; ++i) p += Bytes{char(i + 1), char(i == 0 ? firstSampling : 0x11), 0};
    return Segment(marker, p);
}

// A scan of the given component indices (tables 0 and 0).
inline Bytes Sos(const std::vector<int>& components, int ss, int se, int ah, int al) {
    Bytes p(1, char(components.size()));
    for (int c : components) p += Bytes{char(c + 1), 0};
    p += Bytes{char(ss), char(se), char(ah << 4 | al)};
    return Segment(0xDA, p);
}

// Huffman tables 0: DC with the one symbol 0 ("no difference") coded as
// the bit 0; AC with the symbols EOB0..EOB14 (0x00, 0x10, ... 0xE0) coded as
// four bits each, the symbol's run class n as the code.
inline Bytes DhtRuns() {
    Bytes dc = {0x00, 1};
    dc += Bytes(15, '\0');
    dc += Bytes(1, '\0');
    Bytes ac = {0x10, 0, 0, 0, 15};
    ac += Bytes(12, '\0');
    for (int n = 0; n < 15; ++n) ac += char(n << 4);
    return Segment(0xC4, dc + ac);
}

// Bits into entropy-coded bytes (0xFF stuffed), padded with ones.
struct BitWriter {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    void Put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc = acc << 1 | ((bits >> i) & 1);
            if (++n == 8) Emit();
        }
    }
    void Emit() {
        out += char(acc);
        if (acc == 0xFF) out += '\0';
        acc = 0;
        n = 0;
    }
    Bytes Finish() {
        while (n) Put(1, 1);
        return out;
    }
};

// The entropy-coded data of a progressive AC scan that runs `blocks` blocks
// to end-of-band, in runs of at most 32767 (tables of DhtRuns).
inline Bytes EndOfBandRuns(uint64_t blocks) {
    BitWriter ac;
    for (uint64_t left = blocks; left > 0;) {
        const uint64_t run = std::min<uint64_t>(left, 32767);
        int n = 0;
        while ((uint64_t(2) << n) <= run) ++n;
        ac.Put(uint32_t(n), 4);
        if (n) ac.Put(uint32_t(run - (uint64_t(1) << n)), n);
        left -= run;
    }
    return ac.Finish();
}

// A DC scan's data that codes "no difference" in one bit for `blocks` blocks.
inline Bytes FlatDc(uint64_t blocks) {
    BitWriter dc;
    for (uint64_t i = 0; i < blocks; ++i) dc.Put(0, 1);
    return dc.Finish();
}

// A complete progressive gray picture with every coefficient zero: a DC scan
// of one bit a block, then `acScans` scans that each run the AC coefficients
// of every block to end-of-band. Each scan walks the whole picture; its
// bytes grow with the blocks only by a few bits per 32767.
inline Bytes ManyScans(uint16_t width, uint16_t height, int acScans) {
    const uint64_t blocks = uint64_t((width + 7) / 8) * ((height + 7) / 8);
    Bytes b = {char(0xFF), char(0xD8)};
    b += DqtOnes() + Sof(0xC2, width, height, 1) + DhtRuns();
    b += Sos({0}, 0, 0, 0, 0) + FlatDc(blocks);
    const Bytes acData = EndOfBandRuns(blocks);
    for (int s = 0; s < acScans; ++s) b += Sos({0}, 1, 63, 0, 0) + acData;
    return b + Bytes{char(0xFF), char(0xD9)};
}

// The same flat picture in colour, the luminance sampled 2x2 and the two
// chroma components 1x1 (4:2:0), with one AC scan a component: a complete,
// valid picture at the least a DC scan can spend, one bit a block.
inline Bytes FlatColour420(uint16_t width, uint16_t height) {
    const uint64_t mcus = uint64_t((width + 15) / 16) * ((height + 15) / 16);
    const uint64_t luma = uint64_t((width + 7) / 8) * ((height + 7) / 8);
    const uint64_t chroma = uint64_t((width + 15) / 16) * ((height + 15) / 16);
    Bytes b = {char(0xFF), char(0xD8)};
    b += DqtOnes() + Sof(0xC2, width, height, 3, 0x22) + DhtRuns();
    b += Sos({0, 1, 2}, 0, 0, 0, 0) + FlatDc(mcus * 6);
    b += Sos({0}, 1, 63, 0, 0) + EndOfBandRuns(luma);
    b += Sos({1}, 1, 63, 0, 0) + EndOfBandRuns(chroma);
    b += Sos({2}, 1, 63, 0, 0) + EndOfBandRuns(chroma);
    return b + Bytes{char(0xFF), char(0xD9)};
}

// The header of a picture up to its first scan and a few bytes of data, as
// a short file that claims a large frame would be.
inline Bytes HeaderOnly(uint8_t sofMarker, uint16_t width, uint16_t height, int components) {
    Bytes b = {char(0xFF), char(0xD8)};
    b += DqtOnes() + Sof(sofMarker, width, height, components) + DhtRuns();
    return b + Sos({0}, 0, sofMarker == 0xC2 ? 0 : 63, 0, 0) + Bytes(16, '\0');
}

}  // namespace tovi::testing
