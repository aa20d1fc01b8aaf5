// tovi-cli and the adaptive stealth layout on real content, end to end: the
// capacity figure is exactly what hide takes, extract gives the files back,
// and a carrier of the first stealth layout still extracts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "engine/StealthCarrier.h"
#include "support/Photos.h"

namespace fs = std::filesystem;
using namespace tovi::testing;

namespace {

class Adaptive : public Cli {};

long long Figure(const Result& r) { return std::atoll(r.out.c_str()); }

// A crop of a photograph as a bitmap and as a PNG, and a recording: a file
// of exactly the stealth figure (its name counted in) hides with --cipher
// stealth and comes back whole; one byte more is refused.
TEST_F(Adaptive, CapacityHideAndExtractOnPhotographsAndARecording) {
    const Rgb storm = LoadJpeg(std::string(kPhotoFolder) + "/Storm.jpg");
    ASSERT_GT(storm.width, 0u) << "the photographs are missing";
    const Bytes recording = ReadFile("/usr/share/sounds/alsa/Front_Center.wav");
    ASSERT_FALSE(recording.empty()) << "the alsa-utils recordings are missing";
    const Rgb crop = Crop(storm, 300, 300, 203, 160);
    WriteFile(P("photo.bmp"), BmpOf(crop));
    WriteFile(P("photo.png"), PngOf(RgbSamples(crop)));
    WriteFile(P("speech.wav"), recording);
    WriteFile(P("pw"), "a long pass phrase\n");
    for (const std::string carrier : {"photo.bmp", "photo.png", "speech.wav"}) {
        SCOPED_TRACE(carrier);
        const Result cap = Run({"capacity", "--stealth", carrier});
        ASSERT_EQ(cap.rc, 0) << Describe(cap);
        const long long figure = Figure(cap);
        ASSERT_GT(figure, 200);  // room for a real file, even in the short recording
        const std::string name = "notes.bin";
        WriteFile(P(name), Noise(size_t(figure) - name.size(), 3));
        const std::string out = "out-" + carrier;
        const Result h = Run({"hide", "-q", "--password-file", "pw", "--cipher", "stealth", "-o", out, carrier, name});
        ASSERT_EQ(h.rc, 0) << Describe(h);
        EXPECT_EQ(Run({"list", out}).err, "No hidden files found\n");
        fs::create_directory(P("x"));
        const Result x = Run({"extract", "-q", "--password-file", "pw", "-d", "x", out});
        ASSERT_EQ(x.rc, 0) << Describe(x);
        EXPECT_EQ(ReadFile(P("x/" + name)), ReadFile(P(name)));
        fs::remove_all(P("x"));

        WriteFile(P(name), Noise(size_t(figure) - name.size() + 1, 3));
        const Result over = Run({"hide", "-q", "--password-file", "pw", "-o", "over-" + carrier, carrier, name});
        EXPECT_EQ(over.rc, 1);
        EXPECT_NE(over.err.find("above the safe rate"), std::string::npos) << over.err;
        EXPECT_FALSE(fs::exists(P("over-" + carrier)));
    }
}

// A bitmap hidden in by the first stealth layout extracts as it always did.
TEST_F(Adaptive, ACarrierOfTheFirstLayoutStillExtracts) {
    const Rgb storm = LoadJpeg(std::string(kPhotoFolder) + "/Storm.jpg");
    ASSERT_GT(storm.width, 0u) << "the photographs are missing";
    WriteFile(P("photo.bmp"), BmpOf(Crop(storm, 900, 500, 160, 160)));
    WriteFile(P("pw"), "old secret\n");
    tovi::StealthHide first;
    const std::vector<tovi::stealth::HiddenFile> files{{"old.txt", {'k', 'e', 'p', 't'}}};
    ASSERT_TRUE(first.Begin(P("photo.bmp").string(), tovi::kCarrierBitmap, files, "old secret", false).ok);
    ASSERT_TRUE(first.Embed().ok);
    ASSERT_TRUE(first.Write(P("old.bmp").string(), true).ok);
    fs::create_directory(P("x"));
    const Result x = Run({"extract", "-q", "--password-file", "pw", "-d", "x", "old.bmp"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(ReadFile(P("x/old.txt")), "kept");
}

}  // namespace
