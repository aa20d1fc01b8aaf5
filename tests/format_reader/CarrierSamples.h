#pragma once
// The samples a BMP, PNG or WAV carrier hands the stealth layouts, formed
// straight from the file: each sample's value and use flag (0 unusable,
// 1 free, 2 only +1, 3 only -1), and the picture's geometry or the sound's
// channel count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovi::format_reader {

struct CarrierSamples {
    std::vector<int32_t> values;
    std::vector<uint8_t> use;
    bool picture = false;
    // Pictures: width and height in pixels, samples a pixel, samples a row
    // (at least width * perPixel; the rest of a row is padding).
    uint64_t width = 0, height = 0, perPixel = 0, perRow = 0;
    // Sounds: interleaved channels.
    unsigned channels = 0;
};

// Each returns nothing, with the reason in *why, for a file its carrier kind
// refuses.
std::optional<CarrierSamples> BmpSamples(const std::vector<uint8_t>& file, std::string* why);
std::optional<CarrierSamples> PngSamples(const std::vector<uint8_t>& file, std::string* why);
std::optional<CarrierSamples> WavSamples(const std::vector<uint8_t>& file, std::string* why);

// The kind is told by content: "BM", the PNG signature, "RIFF"..."WAVE".
std::optional<CarrierSamples> ReadCarrierSamples(const std::string& path, std::string* why);

}  // namespace tovi::format_reader
