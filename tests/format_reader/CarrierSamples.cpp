/*
 * Turns the bytes of a BMP, PNG or WAV file into a flat list of sample values and a matching list
 * of use flags. ReadCarrierSamples loads the file and picks a parser by its leading bytes; the
 * parser checks the headers, then fills both lists in file order. BMP and WAV are parsed by hand,
 * PNG through libpng, whose errors come back to PngSamples by longjmp. Unusable samples stay in
 * the lists with flag 0, so an index still gives a position in the picture.
 */
#include "CarrierSamples.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tovi::format_reader {
namespace {

// Little-endian reads without a bounds check: callers must first prove that the bytes exist.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    // Each byte is widened before its shift, so a top byte of 128 or more cannot run into the sign
    // bit of an int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::nullopt_t Refuse(std::string* why, const char* text) {
    // The caller may pass a null why when it needs no reason.
    if (why) *why = text;
    return std::nullopt;
}

}  // namespace

std::optional<CarrierSamples> BmpSamples(const std::vector<uint8_t>& file, std::string* why) {
    // 54 is the 14-byte file header plus the 40-byte info header, so the fixed-offset reads below
    // stay in bounds.
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return Refuse(why, "not a bitmap");
    const uint64_t declared = U32(file, 2), offBits = U32(file, 10);
    if (declared == 0 || declared > file.size()) return Refuse(why, "bfSize is 0 or past the end of the file");
    // Together with the check above this gives 54 <= offBits <= declared <= file size, so declared
    // - offBits cannot wrap later.
    if (offBits < 54 || offBits > declared) return Refuse(why, "bfOffBits out of range");
    const uint32_t infoSize = U32(file, 14);
    const int32_t width = int32_t(U32(file, 18)), height = int32_t(U32(file, 22));
    const unsigned bits = U16(file, 28);
    const uint32_t compression = U32(file, 30);
    if (infoSize < 40 || width <= 0 || height == 0) return Refuse(why, "bad info header");
    if (bits != 8 && bits != 24 && bits != 32) return Refuse(why, "bit depth not taken");
    // BI_BITFIELDS only names where a 32-bit pixel's colours lie; the bytes
    // are formed the same way.
    if (!(compression == 0 || (bits == 32 && compression == 3))) return Refuse(why, "compressed bitmap");
    if (bits == 8) {
        // The palette follows the info header, whatever its length. Keeping its 1024 bytes below
        // offBits also keeps the loop's reads inside the file.
        const uint64_t palette = 14 + uint64_t(infoSize);
        const uint32_t used = U32(file, 46);
        if ((used != 0 && used != 256) || palette + 256 * 4 > offBits) return Refuse(why, "palette is not a gray ramp");
        for (unsigned i = 0; i < 256; ++i) {
            const uint8_t* e = &file[palette + 4 * i];
            // With entry i equal to gray i, a stored index is itself the gray level and can be
            // used as the sample value. The entry's fourth byte is not compared.
            if (e[0] != i || e[1] != i || e[2] != i) return Refuse(why, "palette is not a gray ramp");
        }
    }
    CarrierSamples s;
    s.picture = true;
    s.width = uint64_t(width);
    // A negative height marks top-down rows. It is negated in 64 bits because the lowest int32_t
    // has no positive counterpart; the rows stay in file order either way.
    s.height = uint64_t(height < 0 ? -int64_t(height) : height);
    s.perPixel = bits / 8;
    // Rows are rounded up to 4 bytes: 321 pixels of 24 bits are 7704 bits, which gives 964 bytes,
    // 963 of colour and 1 of padding.
    s.perRow = (s.width * bits + 31) / 32 * 4;
    const uint64_t total = s.perRow * s.height;
    // Must come before the resize, so that a huge declared picture is refused instead of
    // allocated.
    if (total > declared - offBits) return Refuse(why, "rows run past bfSize");
    s.values.resize(total);
    s.use.resize(total);
    const uint64_t colourBytes = s.width * s.perPixel;
    for (uint64_t i = 0; i < total; ++i) {
        s.values[i] = file[offBits + i];
        const uint64_t inRow = i % s.perRow;
        const bool padding = inRow >= colourBytes;
        // A 32-bit row starts on a multiple of 4, so position 3 of each group is the pixel's
        // fourth byte.
        const bool fourth = bits == 32 && inRow % 4 == 3;
        s.use[i] = padding || fourth ? 0 : 1;
    }
    return s;
}

namespace {

// A read cursor over the caller's vector, which it borrows and which must outlive the decode.
struct PngSource {
    const std::vector<uint8_t>* file;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // png_error does not return: it ends in PngFail's longjmp, so the copy below runs only when
    // all n bytes are there.
    if (src->at + n > src->file->size()) png_error(png, "cut short");
    std::memcpy(out, src->file->data() + src->at, n);
    src->at += n;
}

// Drops libpng's message and jumps to the setjmp in PngSamples, which must still be on the call
// stack.
void PngFail(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void PngQuiet(png_structp, png_const_charp) {}

// The use of colour sample s of a pixel that the tRNS key k leaves usable.
uint8_t KeyedUse(int s, int k) {
    // The flags keep a step of 1 from changing which samples count as usable. With k = 100, sample
    // 103 may only rise and 97 may only fall, so the distance stays at least 3. Near the ends,
    // with k = 2, sample 0 is unusable, so sample 1 may only rise; stepping to 0 would drop it
    // from the sequence.
    const int d = std::abs(s - k);
    if ((s == 0 || s == 255) && d <= 3) return 0;
    if (d == 3) return s > k ? 2 : 3;
    if (s == 1 && k <= 3) return 2;
    if (s == 254 && 255 - k <= 3) return 3;
    return 1;
}

}  // namespace

std::optional<CarrierSamples> PngSamples(const std::vector<uint8_t>& file, std::string* why) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return Refuse(why, "not a PNG");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    if (!png) return Refuse(why, "libpng failed");
    png_infop info = png_create_info_struct(png);
    PngSource src{&file, 0};
    // Everything a longjmp can skip past lives outside this frame's locals.
    auto* out = new CarrierSamples();
    std::vector<uint8_t>* row = new std::vector<uint8_t>();
    const char* reason = nullptr;
    // Returns 0 at first and 1 when PngFail jumps here. The four pointers freed below are not
    // reassigned in between, so they still hold their values after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete out;
        delete row;
        return Refuse(why, "PNG does not decode");
    }
    png_set_read_fn(png, &src, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // Checked before any row is read: the loop below takes one byte a sample and rows in a single
    // pass from top to bottom.
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) reason = "interlaced";
    else if (depth != 8) reason = "not 8 bits a sample";
    else if (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_GRAY_ALPHA && type != PNG_COLOR_TYPE_RGB &&
             type != PNG_COLOR_TYPE_RGBA)
        reason = "colour type not taken";
    if (reason) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete out;
        delete row;
        return Refuse(why, reason);
    }
    const unsigned channels = png_get_channels(png, info);
    const bool alpha = type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGBA;
    const unsigned colours = alpha ? channels - 1 : channels;
    bool keyed = false;
    int key[3] = {0, 0, 0};
    png_color_16p keyColour = nullptr;
    // A colour key is looked up only for the types without alpha; with no tRNS chunk, keyed stays
    // false and every colour sample is free.
    if (!alpha && png_get_tRNS(png, info, nullptr, nullptr, &keyColour) && keyColour) {
        keyed = true;
        if (type == PNG_COLOR_TYPE_GRAY) key[0] = keyColour->gray;
        else key[0] = keyColour->red, key[1] = keyColour->green, key[2] = keyColour->blue;
    }
    out->picture = true;
    out->width = width;
    out->height = height;
    out->perPixel = channels;
    out->perRow = uint64_t(width) * channels;
    out->values.resize(out->perRow * height);
    out->use.resize(out->perRow * height);
    row->resize(out->perRow);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row->data(), nullptr);
        for (png_uint_32 x = 0; x < width; ++x) {
            const uint8_t* px = row->data() + uint64_t(x) * channels;
            const uint64_t at = y * out->perRow + uint64_t(x) * channels;
            bool pixelUsable = true;
            if (keyed) {
                pixelUsable = false;
                // One colour at least 3 away from the key makes the whole pixel usable. With key
                // 100, 100, 100 the pixel 102, 101, 103 is usable and 102, 98, 100 is not.
                for (unsigned c = 0; c < colours; ++c)
                    if (std::abs(int(px[c]) - key[c]) >= 3) pixelUsable = true;
            }
            for (unsigned c = 0; c < channels; ++c) {
                out->values[at + c] = px[c];
                uint8_t use = 1;
                // Alpha samples are stored but flagged 0, which keeps perPixel equal to the file's
                // channel count.
                if (c >= colours || !pixelUsable) use = 0;
                else if (keyed) use = KeyedUse(px[c], key[c]);
                out->use[at + c] = use;
            }
        }
    }
    // Reads on to the end of the PNG, so a file cut short after its last row is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    CarrierSamples result = std::move(*out);
    delete out;
    delete row;
    return result;
}

std::optional<CarrierSamples> WavSamples(const std::vector<uint8_t>& file, std::string* why) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return Refuse(why, "no RIFF/WAVE form");
    bool haveFormat = false;
    unsigned channels = 0, bits = 0;
    uint64_t at = 12;
    while (true) {
        if (at + 8 > file.size()) return Refuse(why, "no data chunk");
        const uint64_t size = U32(file, at + 4);
        // Handled before the general size check, because a data chunk's declared size may be
        // unusable and is then replaced.
        if (std::memcmp(file.data() + at, "data", 4) == 0) {
            if (!haveFormat) return Refuse(why, "data before fmt");
            const uint64_t start = at + 8;
            uint64_t length = size;
            // For these sizes, or one past the end, the data is taken to be the rest of the file.
            if (size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFF000u || start + size > file.size())
                length = file.size() - start;
            const unsigned width = bits / 8;
            CarrierSamples s;
            s.channels = channels;
            // Drops an incomplete last frame: 100 bytes of 24-bit stereo give 100 / 6 * 2 = 32
            // samples, leaving 4 bytes out. The fmt checks keep the divisor above zero.
            const uint64_t count = length / (uint64_t(width) * channels) * channels;
            s.values.resize(count);
            s.use.assign(count, 1);
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* p = &file[start + i * width];
                int32_t v;
                if (width == 1) v = p[0];
                else if (width == 2) v = int16_t(uint16_t(p[0] | p[1] << 8));
                else v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
                s.values[i] = v;
            }
            return s;
        }
        if (at + 8 + size > file.size()) return Refuse(why, "a chunk runs past the end");
        // A shorter fmt chunk is skipped like an unknown one, so a later data chunk is refused.
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16) {
            unsigned tag = U16(file, at + 8);
            channels = U16(file, at + 10);
            bits = U16(file, at + 22);
            // WAVE_FORMAT_EXTENSIBLE names its real format in the first two
            // bytes of the sub-format GUID.
            if (tag == 0xFFFE && size >= 40) tag = U16(file, at + 32);
            if (tag != 1) return Refuse(why, "not integer PCM");
            if ((bits != 8 && bits != 16 && bits != 24) || channels == 0) return Refuse(why, "sample width not taken");
            haveFormat = true;
        }
        // Chunks are padded to even length: a size of 5 moves on by 14 bytes.
        at += 8 + size + (size & 1);
    }
}

std::optional<CarrierSamples> ReadCarrierSamples(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Refuse(why, "cannot open the file");
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return BmpSamples(file, why);
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) return PngSamples(file, why);
    // WAV is the fallback, so an empty or unknown file is refused with its reason.
    return WavSamples(file, why);
}

}  // namespace tovi::format_reader
