// Carriers hidden into by tovi-cli, as a user makes them, opened by the
// independent reader: the names and bytes must come back exactly, and a wrong
// password, or a carrier that was never hidden into, must give nothing.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AdaptiveReader.h"
#include "support/Shell.h"

namespace tovi::format_reader {
namespace {

namespace fs = std::filesystem;
using tovi::testing::ShellOutput;

const char* const kPhotos = "/usr/share/backgrounds/mate/nature/";
const char* const kSound = "/usr/share/sounds/alsa/Front_Center.wav";
// The password's first line, as --password-file reads it: UTF-8, not ASCII.
const std::string kPassword = "Pässwört am Fluss Ω 7";

// Stealth hides into BMP, PNG and WAV carriers use the adaptive layout.
const char* const kAdaptiveHide = "--cipher stealth";

std::vector<uint8_t> Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// An 8-bit bitmap, bottom-up, whose palette is the gray ramp (entry i is
// gray i), of the gray samples of a picture; rows padded to 4 bytes.
std::vector<uint8_t> GrayRampBitmap(const CarrierSamples& gray) {
    const uint32_t w = uint32_t(gray.width), h = uint32_t(gray.height), stride = (w + 3) / 4 * 4;
    const uint32_t offBits = 14 + 40 + 1024, size = offBits + stride * h;
    std::vector<uint8_t> b;
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> 8 * i));
    };
    b.push_back('B'), b.push_back('M'), le(size, 4), le(0, 4), le(offBits, 4);
    le(40, 4), le(w, 4), le(h, 4), le(1, 2), le(8, 2), le(0, 4), le(stride * h, 4), le(2835, 4), le(2835, 4);
    le(256, 4), le(0, 4);
    for (uint32_t i = 0; i < 256; ++i) le(i | i << 8 | i << 16, 4);
    for (uint32_t y = h; y-- > 0;) {
        for (uint32_t x = 0; x < w; ++x) b.push_back(uint8_t(gray.values[y * gray.perRow + x]));
        for (uint32_t x = w; x < stride; ++x) b.push_back(0);
    }
    return b;
}

// A gray PNG with a tRNS colour key inserted before its first IDAT.
std::vector<uint8_t> WithGrayKey(const std::vector<uint8_t>& png, uint8_t key) {
    const uint8_t body[] = {'t', 'R', 'N', 'S', 0, key};
    const uLong crc = crc32(0, body, sizeof body);
    const std::vector<uint8_t> chunk = {0,       0,       0,       2,         't', 'R', 'N', 'S', 0, key,
                                        uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    const uint8_t idat[] = {'I', 'D', 'A', 'T'};
    const auto at = std::search(png.begin(), png.end(), idat, idat + 4) - 4;
    std::vector<uint8_t> out(png.begin(), at);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), at, png.end());
    return out;
}

enum class Files { One, Several, Larger };
// How the carrier comes from the photograph that ImageMagick scaled.
enum class Make { AsConverted, GrayRampBitmap, GrayKeyedPng, Sound };

struct Case {
    const char* name;
    const char* photo;
    // The ImageMagick arguments after the photograph, the output last; for a
    // sound, sox's arguments (none: the recording as it is).
    const char* convert;
    Make make;
    Files files;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

#define GRAY_PNG "-colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:"
#define RGB_PNG "-define png:color-type=2 -define png:bit-depth=8 PNG24:"
#define SMALL "-strip -resize 321x240^ -gravity center -extent 321x240 "

const Case kCases[] = {
    {"BmpRgbOneFile", "Storm.jpg", SMALL "-type TrueColor BMP3:carrier.bmp", Make::AsConverted, Files::One},
    // 32 bits a pixel: each pixel's fourth byte is no sample to use; with the
    // 40-byte header and with the 124-byte one that names its masks.
    {"Bmp32SeveralFiles", "Blinds.jpg", SMALL "-alpha set -define bmp3:alpha=true BMP3:carrier.bmp",
     Make::AsConverted, Files::Several},
    {"Bmp32MasksOneFile", "TwoWings.jpg", SMALL "-alpha set BMP:carrier.bmp", Make::AsConverted, Files::One},
    // ImageMagick writes no 8-bit bitmap whose palette is the gray ramp, so
    // its gray PNG is laid into one.
    {"BmpGraySeveralFiles", "Garden.jpg", SMALL GRAY_PNG "gray.png", Make::GrayRampBitmap, Files::Several},
    {"PngRgbSeveralFiles", "LadyBird.jpg", SMALL RGB_PNG "carrier.png", Make::AsConverted, Files::Several},
    {"PngGrayOneFile", "Wood.jpg", SMALL GRAY_PNG "carrier.png", Make::AsConverted, Files::One},
    // Keyed on the picture's most common gray level, so that many pixels
    // are transparent or near the key.
    {"PngGrayKeyedSeveralFiles", "Dune.jpg", SMALL GRAY_PNG "gray.png", Make::GrayKeyedPng, Files::Several},
    // Over 2^20 candidates after the class's 1024: the adaptive payload's
    // code is cut into two segments.
    {"PngRgbLarge", "Aqua.jpg", "-strip -resize 720x500^ -gravity center -extent 720x500 " RGB_PNG "carrier.png",
     Make::AsConverted, Files::Larger},
    {"WavSeveralFiles", nullptr, nullptr, Make::Sound, Files::Several},
    // Two recordings as the channels of one 24-bit sound (sox writes it as
    // WAVE_FORMAT_EXTENSIBLE), and one as 8-bit unsigned samples.
    {"Wav24StereoSeveralFiles", nullptr,
     "-M /usr/share/sounds/alsa/Front_Left.wav /usr/share/sounds/alsa/Front_Right.wav -b 24 carrier.wav", Make::Sound,
     Files::Several},
    {"Wav8OneFile", nullptr, "/usr/share/sounds/alsa/Rear_Center.wav -b 8 carrier.wav", Make::Sound, Files::One},
};

class CliRoundTrip : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/format_reader.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The carrier, made from real content.
    fs::path MakeCarrier(const Case& c) {
        bool ok = false;
        if (c.make == Make::Sound) {
            const fs::path out = dir_ / "carrier.wav";
            if (!c.convert) {
                fs::copy_file(kSound, out);
            } else {
                const std::string said = ShellOutput("cd " + Quote(dir_) + " && sox " + c.convert + " 2>&1", &ok);
                EXPECT_TRUE(ok) << said;
            }
            return out;
        }
        const std::string said = ShellOutput(
            "cd " + Quote(dir_) + " && convert " + Quote(fs::path(kPhotos) / c.photo) + " " + c.convert + " 2>&1", &ok);
        EXPECT_TRUE(ok) << said;
        const std::string conv = c.convert;
        const fs::path made = dir_ / conv.substr(conv.rfind(':') + 1);
        if (c.make == Make::AsConverted) return made;
        std::string why;
        const auto gray = ReadCarrierSamples(made.string(), &why);
        EXPECT_TRUE(gray.has_value()) << why;
        if (!gray) return {};
        if (c.make == Make::GrayRampBitmap) {
            Write(dir_ / "carrier.bmp", GrayRampBitmap(*gray));
            return dir_ / "carrier.bmp";
        }
        size_t count[256] = {};
        for (int32_t v : gray->values) ++count[v];
        const uint8_t key = uint8_t(std::max_element(count, count + 256) - count);
        Write(dir_ / "carrier.png", WithGrayKey(Slurp(made), key));
        const auto keyed = ReadCarrierSamples((dir_ / "carrier.png").string(), &why);
        EXPECT_TRUE(keyed.has_value()) << why;
        if (keyed) {
            EXPECT_GT(std::count(keyed->use.begin(), keyed->use.end(), 0), 100) << "the key leaves out no pixel";
        }
        return dir_ / "carrier.png";
    }

    // The files to hide, with the names the list should carry; an empty one
    // among several, and a name that is not ASCII.
    std::vector<HiddenFile> MakeFiles(Files kind) {
        std::vector<HiddenFile> files;
        const std::string notes = "Meet at the old mill at nine.\nBring the lantern; the path floods.\n";
        files.push_back({"notes.txt", std::vector<uint8_t>(notes.begin(), notes.end())});
        if (kind != Files::One) {
            files.push_back({"empty.dat", {}});
            // Bytes of a real recording, not of a generator.
            std::vector<uint8_t> sound = Slurp("/usr/share/sounds/alsa/Noise.wav");
            sound.resize(kind == Files::Larger ? 4000 : 100);
            files.push_back({"Grüße-Ω.bin", sound});
        }
        fs::create_directory(dir_ / "in");
        for (const auto& f : files) Write(dir_ / "in" / f.name, f.bytes);
        return files;
    }

    fs::path dir_;
};

// Hides the case's files, reads them back and compares; then reads with a
// wrong password, and the carrier as it was before the hide.
TEST_P(CliRoundTrip, TheAdaptiveLayoutReadsAsDocumented) {
    const Case& c = GetParam();
    const fs::path carrier = MakeCarrier(c);
    ASSERT_TRUE(fs::exists(carrier));
    const std::vector<HiddenFile> files = MakeFiles(c.files);
    const fs::path pw = dir_ / "pw";
    Write(pw, std::vector<uint8_t>(kPassword.begin(), kPassword.end()));
    std::ofstream(pw, std::ios::app) << "\n";

    const fs::path out = dir_ / ("hidden" + carrier.extension().string());
    std::string cmd = std::string(TOVI_CLI_PATH) + " hide -q " + kAdaptiveHide + " --password-file " + Quote(pw) +
                      " -o " + Quote(out) + " " + Quote(carrier);
    for (const auto& f : files) cmd += " " + Quote(dir_ / "in" / f.name);
    bool ok = false;
    const std::string said = ShellOutput(cmd + " 2>&1", &ok);
    ASSERT_TRUE(ok) << cmd << "\n" << said;

    std::string why;
    const auto samples = ReadCarrierSamples(out.string(), &why);
    ASSERT_TRUE(samples.has_value()) << why;
    const auto found = ReadAdaptive(*samples, kPassword, &why);
    ASSERT_TRUE(found.has_value()) << "the reader found nothing: " << why;
    ASSERT_EQ(found->size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*found)[i].name, files[i].name) << "file " << i;
        EXPECT_EQ((*found)[i].bytes, files[i].bytes) << files[i].name;
    }

    EXPECT_FALSE(ReadAdaptive(*samples, kPassword + "!").has_value()) << "a wrong password found files";
    const auto clean = ReadCarrierSamples(carrier.string(), &why);
    ASSERT_TRUE(clean.has_value()) << why;
    EXPECT_FALSE(ReadAdaptive(*clean, kPassword).has_value()) << "the untouched carrier gave files";
}

INSTANTIATE_TEST_SUITE_P(Carriers, CliRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovi::format_reader
