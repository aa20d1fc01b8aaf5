#include "engine/carrier/BmpCarrier.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/Module.h"
#include "core/PosixIo.h"

namespace tovi {
namespace {

constexpr size_t kHeaders = 54;  // file header and info header
const char kIncomplete[] = "The selected bitmap is damaged: its header is incomplete";

std::string Disagrees(const std::string& what) {
    return "The picture's header does not agree with the file (" + what +
           "); hiding would damage it further.";
}

std::string CompressionName(uint32_t compression, uint32_t infoSize) {
    if (infoSize == 64) {  // OS/2 2.x reuses two numbers for its own codings
        if (compression == 3) return "Huffman 1D";
        if (compression == 4) return "RLE24";
    }
    switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 11: return "CMYK";
    case 12: return "CMYK RLE8";
    case 13: return "CMYK RLE4";
    default: return "compression " + std::to_string(compression);
    }
}

// Hiding rewrites the low bit of pixel bytes in place, which is only harmless
// when the pixels are stored plainly, row after row, where the header says.
// Returns why this bitmap is not such a picture (empty when it is) and, when it
// is, where its rows end.
std::string LayoutProblem(const uint8_t* h, uint64_t offBits, uint64_t declared, uint64_t& pixelEnd,
                          SampleLayout& samples) {
    const uint32_t infoSize = Le32(h + 14);
    const int32_t width = int32_t(Le32(h + 18));
    const int32_t height = int32_t(Le32(h + 22));
    const uint16_t planes = uint16_t(h[26] | h[27] << 8);
    const uint16_t bpp = uint16_t(h[28] | h[29] << 8);
    const uint32_t compression = Le32(h + 30);
    if (infoSize < 40)
        return "The picture has a " + std::to_string(infoSize) +
               "-byte info header (an OS/2 or unknown layout); hiding needs a Windows bitmap.";
    if (14 + uint64_t(infoSize) > offBits) return Disagrees("its info header runs into the pixels");
    if (width <= 0) return Disagrees("width " + std::to_string(width));
    if (height == 0 || height == INT32_MIN) return Disagrees("height " + std::to_string(height));
    if (planes != 1) return Disagrees(std::to_string(planes) + " colour planes");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return "The picture has " + std::to_string(bpp) +
               " bits per pixel, not a bitmap layout; hiding needs 1, 4, 8, 16, 24 or 32.";
    // Bit fields only say which bits of a plain 16- or 32-bit pixel hold
    // which colour: the pixels themselves are not compressed.
    const bool bitFields = (compression == 3 && infoSize != 64) || compression == 6;
    if (bitFields && bpp != 16 && bpp != 32)
        return Disagrees("bit fields with " + std::to_string(bpp) + " bits per pixel");
    if (compression != 0 && !bitFields)
        return "The picture's pixels are compressed (" + CompressionName(compression, infoSize) +
               "); hiding needs an uncompressed bitmap.";
    const uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
    const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    // Divided rather than multiplied: a hostile width and height overflow.
    // A bitmap's sizes are 32-bit fields: no bitmap file holds more.
    if (rows > (uint64_t(UINT32_MAX) - offBits) / stride)
        return "The picture is too large: " + std::to_string(width) + " x " + std::to_string(rows) + " pixels of " +
               std::to_string(bpp) + " bits need more bytes than any bitmap file holds.";
    if (rows > (declared - offBits) / stride)
        return Disagrees(std::to_string(width) + " x " + std::to_string(rows) + " pixels need more bytes than the file has");
    pixelEnd = offBits + stride * rows;
    // Bytes that are colour values: 8-bit pixels (palette indices, gray in a
    // gray palette), 24-bit blue-green-red, and 32-bit with its fourth byte
    // unused or alpha. Packed 1-, 4- and 16-bit pixels are not byte samples.
    if (bpp == 8 || bpp == 24 || bpp == 32) {
        samples.bytesPerSample = 1;
        samples.channels = bpp / 8;
        samples.alphaChannel = bpp == 32 ? 3 : -1;
        samples.width = uint64_t(width);
        samples.rows = rows;
        samples.rowStride = stride;
    }
    return {};
}

}  // namespace

int32_t BmpCarrier::Kind() const { return kCarrierBitmap; }

Outcome BmpCarrier::ReadHeader(int fd, uint64_t fileSize) {
    uint8_t h[kHeaders];
    if (fileSize < kHeaders || ReadAt(fd, h, kHeaders, 0) != int64_t(kHeaders)) return Outcome::Failed(kIncomplete);
    const uint32_t bfSize = Le32(h + 2);
    const uint32_t bfOffBits = Le32(h + 10);
    if (bfSize == 0 || bfSize > fileSize)
        return Outcome::Failed("The selected bitmap is damaged: its declared size does not match the file");
    if (bfOffBits < kHeaders || bfOffBits > bfSize)
        return Outcome::Failed("The selected bitmap is damaged: its pixel data offset lies outside the file");
    // Everything between the info header and the pixels (palette, masks, or
    // a gap of any size) stays in the file and is copied back byte for byte
    // when the picture is written.
    declaredSize_ = bfSize;
    dataOffset_ = bfOffBits;
    pixelEnd_ = 0;
    samples_ = {};
    notHideable_ = LayoutProblem(h, bfOffBits, bfSize, pixelEnd_, samples_);
    grayRamp_ = false;
    if (samples_.channels == 1) {
        const uint32_t infoSize = Le32(h + 14), used = Le32(h + 46);
        uint8_t palette[256 * 4];
        if ((used == 0 || used == 256) && 14 + uint64_t(infoSize) + sizeof palette <= bfOffBits &&
            ReadAt(fd, palette, sizeof palette, 14 + uint64_t(infoSize)) == int64_t(sizeof palette)) {
            grayRamp_ = true;
            for (int i = 0; i < 256 && grayRamp_; ++i)
                grayRamp_ = palette[4 * i] == i && palette[4 * i + 1] == i && palette[4 * i + 2] == i;
        }
    }
    return {};
}

std::string BmpCarrier::StealthProblem() const {
    if (samples_.channels == 1 && !grayRamp_)
        return "The stealth layout needs an 8-bit picture to be gray (its palette the gray ramp); this one's "
               "palette holds other colours, where one step of an index is another colour.";
    return Carrier::StealthProblem();
}

Outcome BmpCarrier::CheckHideable() const {
    if (!notHideable_.empty()) return Outcome::Failed(notHideable_);
    return {};
}

// What lies between the last row and the declared size (an ICC profile, for
// one) is not pixels.
Outcome BmpCarrier::CheckSpreadEnd(uint64_t spreadEnd) const {
    if (spreadEnd > pixelEnd_)
        return Outcome::Failed("The pixels of the selected picture are too few to hold the attached files");
    return {};
}

}  // namespace tovi
