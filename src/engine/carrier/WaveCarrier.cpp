#include "engine/carrier/WaveCarrier.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Module.h"
#include "core/PosixIo.h"
#include "core/Riff.h"

namespace tovi {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

std::string FormatName(uint16_t tag) {
    switch (tag) {
    case 2: return "Microsoft ADPCM";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x50: return "MPEG";
    case 0x55: return "MP3";
    default: {
        char text[24];
        std::snprintf(text, sizeof text, "format 0x%04X", unsigned(tag));
        return text;
    }
    }
}

std::string NotIntegerPcm(const std::string& layout) {
    return "The sound's samples are " + layout + "; hiding needs integer PCM samples.";
}

// Changing the low bit of a byte is a tiny change to an integer PCM sample
// (or to its unused low bits), but turns a float's or a coded stream's byte
// into a click or noise. Returns why this sound is not integer PCM, empty when
// it is. `fmt` holds the "fmt " chunk's `size` bytes (or the part of them
// before the samples).
std::string FormatProblem(const uint8_t* fmt, size_t size) {
    if (size < 16) return "The sound's format chunk is too short to tell its sample layout; hiding needs integer PCM samples.";
    uint16_t tag = uint16_t(fmt[0] | fmt[1] << 8);
    const uint16_t bits = uint16_t(fmt[14] | fmt[15] << 8);
    const uint16_t align = uint16_t(fmt[12] | fmt[13] << 8);
    if (tag == kFormatExtensible) {
        // The subformat GUID: the format tag in its first two bytes, then the
        // fixed tail every WAVE subformat shares.
        static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        const uint16_t extra = size >= 18 ? uint16_t(fmt[16] | fmt[17] << 8) : 0;
        if (size < 40 || extra < 22) return NotIntegerPcm("in an extensible format without its subformat");
        if (std::memcmp(fmt + 26, kTail, sizeof kTail) != 0) return NotIntegerPcm("in an unknown extensible subformat");
        tag = uint16_t(fmt[24] | fmt[25] << 8);
    }
    if (tag == kFormatFloat) return NotIntegerPcm(std::to_string(bits) + "-bit floating point");
    if (tag != kFormatPcm) return NotIntegerPcm("coded (" + FormatName(tag) + ")");
    if (bits == 0 || bits > 32 || align == 0)
        return "The sound's format chunk does not agree with its samples (" + std::to_string(bits) +
               " bits, blocks of " + std::to_string(align) + " bytes); hiding would damage it.";
    return {};
}

// Integer PCM frames of `channels` samples, each sample in blockAlign /
// channels bytes: unsigned at 8 bits, signed above.
SampleLayout PcmLayout(const uint8_t* fmt, uint64_t dataSize) {
    SampleLayout s;
    const uint16_t channels = uint16_t(fmt[2] | fmt[3] << 8);
    const uint16_t align = uint16_t(fmt[12] | fmt[13] << 8);
    if (channels == 0 || align % channels != 0) return s;
    const uint32_t bytes = align / channels;
    if (bytes == 0 || bytes > 4) return s;
    s.bytesPerSample = bytes;
    s.channels = channels;
    s.isSigned = bytes > 1;
    s.isSound = true;
    s.width = dataSize / align;
    s.rows = 1;
    s.rowStride = s.width * align;
    return s;
}

}  // namespace

int32_t WaveCarrier::Kind() const { return kCarrierWave; }

Outcome WaveCarrier::ReadHeader(int fd, uint64_t fileSize) {
    WaveChunks wave;
    std::string why;
    switch (WalkWaveFd(fd, fileSize, DataSearch::First, wave, why)) {
    case WaveWalk::Ok:
        break;
    case WaveWalk::NoData:
        return Outcome::Failed("The selected sound is damaged: it has no \"data\" chunk");
    default:
        return Outcome::Failed("The selected sound is damaged or not a RIFF WAVE file (" + why + ")");
    }
    dataOffset_ = wave.dataOffset;
    // A streamed or cut "data" size has been brought back to the end of the file.
    soundEnd_ = wave.dataOffset + wave.dataSize;
    declaredSize_ = int64_t(fileSize);
    samples_ = {};
    if (!wave.hasFmt)
        notHideable_ = "The sound has no format chunk before its samples; hiding needs integer PCM samples.";
    else {
        // The first 40 bytes tell the layout (the size of an extensible format).
        uint8_t fmt[40] = {};
        const size_t n = size_t(std::min<uint64_t>({wave.fmtSize, sizeof fmt, wave.dataOffset - wave.fmtOffset}));
        notHideable_ = ReadAt(fd, fmt, n, wave.fmtOffset) == int64_t(n) ? FormatProblem(fmt, n)
                                                                         : "The selected sound could not be read";
        if (notHideable_.empty()) samples_ = PcmLayout(fmt, wave.dataSize);
    }
    return {};
}

Outcome WaveCarrier::CheckHideable() const {
    if (!notHideable_.empty()) return Outcome::Failed(notHideable_);
    return {};
}

// Spread over the chunks after "data", the block would garble their headers
// for every other program that reads the sound. (Reading such a carrier
// works all the same.)
Outcome WaveCarrier::CheckSpreadEnd(uint64_t spreadEnd) const {
    if (spreadEnd > soundEnd_)
        return Outcome::Failed("The sound data of the selected sound is too small to hold the attached files");
    return {};
}

}  // namespace tovi
