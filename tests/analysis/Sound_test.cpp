// The sound detectors on real recordings: the spoken channel names that
// alsa-utils installs (48 kHz, 16-bit), clean and with the low bits of a
// random 5 % and 30 % of their samples replaced, and their 24-bit copies;
// digital silence and a sound too short to tell are not given a figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "support/Carriers.h"

namespace fs = std::filesystem;
using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;

namespace {

// TOVI_RECORDINGS names another folder of 16-bit recordings to try.
std::string kRecordings = std::getenv("TOVI_RECORDINGS") ? std::getenv("TOVI_RECORDINGS") : "/usr/share/sounds/alsa";

std::vector<std::string> Recordings() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kRecordings, ec))
        if (e.path().extension() == ".wav") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

Analysis AnalyzeBytes(const Bytes& wav, const std::string& name) {
    const std::string path = TempFolder() + "/" + name;
    EXPECT_TRUE(WriteFile(path, wav));
    const Analysis a = AnalyzeFile(path);
    std::remove(path.c_str());
    return a;
}

struct Figure {
    const char* name;
    bool Estimates::*given;
    double Estimates::*value;
};
const Figure kFigures[] = {{"spa", &Estimates::spaGiven, &Estimates::spa},
                           {"rs", &Estimates::rsGiven, &Estimates::rs},
                           {"ws", &Estimates::wsGiven, &Estimates::ws}};

// On real recordings every figure stays within [0, 1] and each estimator
// that applies reads more as more low bits are replaced: clean <= 5 % < 30 %.
// How close the figures come to the share is not asked here: on the
// alsa-utils recordings the pair analysis reads from 0.09 to 0.35 at a 30 %
// share, and 0.86 on the clean noise recording, so accuracy on sounds is
// still to be won (the closing figures are printed for that work).
TEST(Sounds, RecordingsCleanAndReplaced) {
    const std::vector<std::string> files = Recordings();
    if (files.empty()) GTEST_SKIP() << "no recordings in " << kRecordings << " (the alsa-utils package)";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Bytes clean = ReadFile(file);
        ASSERT_EQ(WavLayoutOf(clean).bits, 16);
        for (bool wide : {false, true}) {
            const Bytes base = wide ? Widened24(clean) : clean;
            int given = 0;
            std::vector<Analysis> seen;
            for (double share : {0.0, 0.05, 0.30}) {
                SCOPED_TRACE(std::string(wide ? "24-bit" : "16-bit") + " share " + std::to_string(share));
                seen.push_back(AnalyzeBytes(share ? ReplaceSoundLowBits(base, share, 17) : base, "sound.wav"));
                const Analysis& a = seen.back();
                ASSERT_TRUE(a.ok) << a.error;
                for (const Figure& f : kFigures) {
                    const double v = a.estimates.*f.value;
                    EXPECT_GE(v, 0);
                    EXPECT_LE(v, 1);
                    if (a.estimates.*f.given)
                        std::printf("%s %s share %.2f: %s %.4f\n", fs::path(file).filename().c_str(),
                                    wide ? "24" : "16", share, f.name, v);
                }
            }
            for (const Figure& f : kFigures) {
                const Estimates &c = seen[0].estimates, &few = seen[1].estimates, &many = seen[2].estimates;
                if (!(c.*f.given) || !(few.*f.given) || !(many.*f.given)) continue;
                ++given;
                EXPECT_LE(c.*f.value, few.*f.value) << f.name;
                EXPECT_LT(c.*f.value, many.*f.value) << f.name;
                EXPECT_LT(few.*f.value, many.*f.value) << f.name;
            }
            EXPECT_GT(given, 0) << "no estimator applied to the recording at every share";
        }
    }
}

// The same samples in a 16-bit and a 24-bit file give the same figures: the
// pairs are of the whole values, whatever their width.
TEST(Sounds, WideSamplesAreTheirWholeValues) {
    const std::vector<std::string> files = Recordings();
    if (files.empty()) GTEST_SKIP() << "no recordings in " << kRecordings << " (the alsa-utils package)";
    const Bytes narrow = ReplaceSoundLowBits(ReadFile(files[0]), 0.3, 5);
    const Analysis a = AnalyzeBytes(narrow, "narrow.wav"), b = AnalyzeBytes(Widened24(narrow), "wide.wav");
    ASSERT_TRUE(a.ok && b.ok);
    for (const Figure& f : kFigures) {
        EXPECT_EQ(a.estimates.*f.given, b.estimates.*f.given) << f.name;
        EXPECT_DOUBLE_EQ(a.estimates.*f.value, b.estimates.*f.value) << f.name;
    }
}

// Digital silence, 16 and 24 bits, and a sound too short to tell: no pair,
// group or prediction figure, each said why, and clean-looking.
TEST(Sounds, SilenceAndTooShortAreNotGiven) {
    struct Case {
        const char* what;
        Bytes wav;
        const char* why;
    };
    const Case cases[] = {
        {"silence 16-bit", Wav(2, 16, 44100, Bytes(2 * 2 * 44100, '\0')), "digital silence"},
        {"silence 24-bit", Wav(1, 24, 48000, Bytes(3 * 48000, '\0')), "digital silence"},
        {"too short", Wave(1, 16, 500, 3).bytes, "spa:"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Analysis a = AnalyzeBytes(k.wav, "quiet.wav");
        ASSERT_TRUE(a.ok) << a.error;
        for (const Figure& f : kFigures) {
            EXPECT_FALSE(a.estimates.*f.given) << f.name;
            EXPECT_EQ(a.estimates.*f.value, 0) << f.name;
        }
        EXPECT_NE(a.notGiven.find(k.why), std::string::npos) << a.notGiven;
        EXPECT_EQ(Judge(a).verdict, Verdict::CleanLooking);
    }
}

}  // namespace
