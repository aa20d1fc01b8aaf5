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

// Known shares on real recordings: each clean, with the low bits of a random
// 5 % and 30 % of its samples replaced, in 16 and 24 bits. Every figure is
// within [0, 1] or not given. The bounds are the widest seen over all the
// speech recordings, not one file's: their quiet stretches hold values near
// zero unevenly (a rounding offset: -1 twice as often as +1 in
// Rear_Center), which the pair model reads as fewer changes than there are,
// so at 30 % the pair analysis reads as low as 0.09. Weighted stego is given
// only where its standard error allows, and then must be close. The noise
// recording's neighbouring samples lie hundreds of steps apart: its low
// bits are noise, and no estimator that looks at neighbours may give it a
// figure.
TEST(Sounds, RecordingsAgainstKnownShares) {
    const std::vector<std::string> files = Recordings();
    if (files.empty()) GTEST_SKIP() << "no recordings in " << kRecordings << " (the alsa-utils package)";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const bool noise = fs::path(file).filename() == "Noise.wav";
        const Bytes clean = ReadFile(file);
        ASSERT_EQ(WavLayoutOf(clean).bits, 16);
        for (bool wide : {false, true}) {
            const Bytes base = wide ? Widened24(clean) : clean;
            std::vector<Analysis> seen;
            for (double share : {0.0, 0.05, 0.30}) {
                SCOPED_TRACE(std::string(wide ? "24-bit" : "16-bit") + " share " + std::to_string(share));
                seen.push_back(AnalyzeBytes(share ? ReplaceSoundLowBits(base, share, 17) : base, "sound.wav"));
                const Analysis& a = seen.back();
                ASSERT_TRUE(a.ok) << a.error;
                std::printf("%-16s %d-bit share %.2f:", fs::path(file).filename().c_str(), wide ? 24 : 16, share);
                for (const Figure& f : kFigures) {
                    const double v = a.estimates.*f.value;
                    EXPECT_GE(v, 0) << f.name;
                    EXPECT_LE(v, 1) << f.name;
                    if (!(a.estimates.*f.given)) EXPECT_EQ(v, 0) << f.name;
                    if (a.estimates.*f.given)
                        std::printf(" %s %.3f", f.name, v);
                    else
                        std::printf(" %s -", f.name);
                }
                std::printf("\n");
                const Estimates& e = a.estimates;
                if (e.wsGiven) EXPECT_NEAR(e.ws, share, 0.08);
                if (noise) {
                    EXPECT_FALSE(e.spaGiven);
                    EXPECT_FALSE(e.wsGiven);
                    EXPECT_FALSE(e.rsGiven);
                    continue;
                }
                ASSERT_TRUE(e.spaGiven);
                if (share == 0) EXPECT_LE(e.spa, 0.05);
                if (share == 0.05) EXPECT_LE(e.spa, 0.10);
                if (share == 0.30) EXPECT_NEAR(e.spa, share, 0.22);
            }
            if (noise) continue;
            for (const Figure& f : kFigures) {
                const Estimates &c = seen[0].estimates, &few = seen[1].estimates, &many = seen[2].estimates;
                if (!(c.*f.given) || !(few.*f.given) || !(many.*f.given)) continue;
                EXPECT_LE(c.*f.value, few.*f.value) << f.name;
                EXPECT_LT(c.*f.value, many.*f.value) << f.name;
                EXPECT_LT(few.*f.value, many.*f.value) << f.name;
            }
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
