// The detectors on real photographs (the mate-backgrounds package's nature
// pictures): clean crops look clean, low bits replaced in a fifth of the
// samples, at random places or by this program's visible block, are found
// and their share estimated, and the stealth layout's output at a fifth of a
// bit per sample stays within what the clean crops read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "support/Photos.h"

namespace fs = std::filesystem;
using namespace tovi::testing;
using namespace tovi::analysis;

namespace {

class Photos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto photos = PhotoPaths();
        // Two crops of 256 x 256 from each photograph: 24 pictures.
        crops_ = PhotoCrops(photos, 2, 256, 2026);
    }
    void SetUp() override {
        ASSERT_GE(crops_.size(), 20u) << "the photographs of " << kPhotoFolder
                                      << " are missing (scripts/install-deps installs mate-backgrounds)";
        dir_ = fs::temp_directory_path() / ("tovi-photos-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Analysis Of(const Rgb& p, const std::string& name) {
        const std::string path = (dir_ / name).string();
        WriteFile(path, BmpOf(p));
        return AnalyzeFile(path);
    }

    static std::vector<Rgb> crops_;
    fs::path dir_;
};
std::vector<Rgb> Photos::crops_;

TEST_F(Photos, CleanCropsLookClean) {
    for (size_t i = 0; i < crops_.size(); ++i) {
        const Analysis a = Of(crops_[i], "clean.bmp");
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(Judge(a).verdict, Verdict::CleanLooking)
            << "crop " << i << ": spa " << a.estimates.spa << " rs " << a.estimates.rs << " ws " << a.estimates.ws;
    }
}

TEST_F(Photos, RandomLowBitReplacementIsFoundAndMeasured) {
    Estimates sum;
    for (size_t i = 0; i < crops_.size(); ++i) {
        const Analysis a = Of(ReplaceLowBits(crops_[i], 0.2, uint32_t(700 + i)), "replaced.bmp");
        ASSERT_TRUE(a.ok) << a.error;
        const Judgement j = Judge(a);
        EXPECT_EQ(j.verdict, Verdict::LsbReplacementLikely) << "crop " << i << ": share " << j.share;
        sum.spa += a.estimates.spa;
        sum.rs += a.estimates.rs;
        sum.ws += a.estimates.ws;
    }
    // On average each estimator finds the fifth of the samples that carry
    // bits (SPA and RS read the clean crops about 0.02 high already).
    const double n = double(crops_.size());
    EXPECT_NEAR(sum.spa / n, 0.2, 0.04);
    EXPECT_NEAR(sum.rs / n, 0.2, 0.04);
    EXPECT_NEAR(sum.ws / n, 0.2, 0.02);
}

TEST_F(Photos, VisibleBlockAtAFifthOfTheSamplesIsFound) {
    double chi = 0;
    for (size_t i = 0; i < crops_.size(); ++i) {
        const std::string out = (dir_ / "out.bmp").string();
        std::string why;
        ASSERT_TRUE(HideInBitmap(crops_[i], 0.2, (dir_ / "in.bmp").string(), (dir_ / "secret.bin").string(), out,
                                 uint32_t(800 + i), why))
            << why;
        const Analysis a = AnalyzeFile(out);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(Judge(a).verdict, Verdict::LsbReplacementLikely) << "crop " << i;
        chi += a.estimates.chi;
    }
    // The block fills the first fifth of the samples in file order: the
    // chi-square test sees a well-fitting prefix there, on average.
    EXPECT_GE(chi / double(crops_.size()), 0.15);
}

// The stealth layout hides 0.2 bits per sample or a little more (its size
// class rounds up) in colour and gray crops. Every output must look clean,
// and weighted stego, the sharpest of the four on photographs, must read it
// as it reads clean crops: no output above the highest clean crop by more
// than a margin, and on average no higher than its own clean crop by more
// than a small bias. The hides are random (salt, directions): one crop's
// figure scatters by up to about 0.015 (gray crops a little more), the mean
// of 24 by well under 0.001 around a bias of 0.001 to 0.002. Replacing low
// bits instead of moving them by one lifts the mean by about 0.09, plain
// +-1 without matrix embedding by about 0.01. Crops with a tenth or more of
// their samples saturated (0 or 255, where the one move is the low bit's
// flip) are checked on their own: moving those samples lifted them by 0.027
// on average, leaving them alone by 0.009.
TEST_F(Photos, StealthOutputsStayWithinTheCleanCropsRange) {
    tovi::passwordkey::SetCostForTesting(tovi::passwordkey::Cost{1, 64});
    struct ResetCost {
        ~ResetCost() { tovi::passwordkey::SetCostForTesting(std::nullopt); }
    } reset;
    constexpr double kAboveHighestClean = 0.03, kMeanBias = 0.004, kSaturatedBias = 0.015;
    for (const bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "gray" : "colour");
        double highestClean = -1, sumShift = 0, saturatedShift = 0;
        int saturated = 0;
        std::vector<double> stego;
        for (size_t i = 0; i < crops_.size(); ++i) {
            Samples s = gray ? GraySamples(crops_[i]) : RgbSamples(crops_[i]);
            const std::string path = (dir_ / "crop.png").string();
            WriteFile(path, PngOf(s));
            const Analysis clean = AnalyzeFile(path);
            ASSERT_TRUE(clean.ok) << clean.error;
            const size_t atEnds = size_t(std::count_if(s.px.begin(), s.px.end(), [](uint8_t v) { return v == 0 || v == 255; }));
            const int cls = StealthClass(0.2, s.px.size(), false);
            ASSERT_GE(cls, 0);
            ASSERT_GE(8.0 * double(tovi::stealth::SealedBytes(cls)) / double(s.px.size()), 0.2);
            tovi::passwordkey::KeyCache keys;
            ASSERT_TRUE(HideStealth(s, cls, "a password", keys, uint32_t(900 + i)));
            WriteFile(path, PngOf(s));
            const Analysis a = AnalyzeFile(path);
            ASSERT_TRUE(a.ok) << a.error;
            EXPECT_EQ(Judge(a).verdict, Verdict::CleanLooking) << "crop " << i << ": share " << Judge(a).share;
            highestClean = std::max(highestClean, clean.estimates.ws);
            const double shift = a.estimates.ws - clean.estimates.ws;
            sumShift += shift;
            if (atEnds * 10 >= s.px.size()) {
                ++saturated;
                saturatedShift += shift;
            }
            stego.push_back(a.estimates.ws);
        }
        for (size_t i = 0; i < stego.size(); ++i)
            EXPECT_LE(stego[i], highestClean + kAboveHighestClean) << "crop " << i;
        EXPECT_LE(sumShift / double(stego.size()), kMeanBias);
        if (!gray) {
            ASSERT_GE(saturated, 2) << "the colour crops should include saturated ones";
            EXPECT_LE(saturatedShift / saturated, kSaturatedBias);
        }
    }
}

}  // namespace

namespace {

TEST(Judge, EveryChannelMustAgree) {
    struct Case {
        const char* what;
        Estimates whole;
        std::vector<Estimates> channels;
        Verdict verdict;
        double share;
    };
    const Estimates high{0, 0.2, 0.22, 0.19}, low{0, 0.01, 0.02, 0.0};
    const Case cases[] = {
        {"every channel high", high, {high, high, high}, Verdict::LsbReplacementLikely, 0.2},
        {"one channel clean", {0, 0.13, 0.15, 0.12}, {high, low, high}, Verdict::CleanLooking, 0.13},
        {"weighted stego disagrees", {0, 0.2, 0.2, 0.03}, {{0, 0.2, 0.2, 0.03}}, Verdict::CleanLooking, 0.2},
        {"one estimator alone", {0, 0.3, 0.01, 0.02}, {{0, 0.3, 0.01, 0.02}}, Verdict::CleanLooking, 0.02},
        {"just at the mark", {0, 0.05, 0.06, 0.05}, {{0, 0.05, 0.06, 0.05}}, Verdict::LsbReplacementLikely, 0.05},
        {"negative share", {0, -0.02, -0.01, -0.03}, {{0, -0.02, -0.01, -0.03}}, Verdict::CleanLooking, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Analysis a;
        a.ok = true;
        a.estimates = k.whole;
        a.channels = k.channels;
        const Judgement j = Judge(a);
        EXPECT_EQ(j.verdict, k.verdict);
        EXPECT_DOUBLE_EQ(j.share, k.share);
    }
}

// A whole photograph of the package whose red and blue channels read as if
// a tenth of their low bits were replaced (its green does not): clean.
TEST(WholePhotograph, RainDropsLooksClean) {
    const Rgb photo = LoadJpeg(std::string(kPhotoFolder) + "/RainDrops.jpg");
    ASSERT_GT(photo.width, 0u) << "the photographs of " << kPhotoFolder << " are missing";
    const std::string path = (fs::temp_directory_path() / ("tovi-raindrops-" + std::to_string(::getpid()) + ".bmp")).string();
    WriteFile(path, BmpOf(photo));
    const Analysis a = AnalyzeFile(path);
    fs::remove(path);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_GE(a.estimates.spa, 0.1);   // the pooled figure alone would flag it
    EXPECT_EQ(Judge(a).verdict, Verdict::CleanLooking);
}

}  // namespace
