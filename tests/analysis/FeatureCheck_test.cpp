// The feature-based check: the built-in detector survives its text form,
// tiles are spread over a picture within it, and on photographs the
// detector never saw in training (every third of the mate-backgrounds
// nature pictures by name, as tools/train_detector holds them out) it tells
// +-1 embedding from clean pictures while keeping clean ones clean. It is
// not given where it does not apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "analysis/Auc.h"
#include "analysis/FeatureCheck.h"
#include "support/Photos.h"

namespace fs = std::filesystem;
using namespace tovi::testing;
using namespace tovi::analysis;

TEST(FeatureCheck, BuiltInDetectorSurvivesItsText) {
    const LinearDetector& d = BuiltInDetector();
    ASSERT_EQ(d.weights.size(), kSpamFeatures);
    const std::string text = d.Serialize();
    const auto back = LinearDetector::Parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Serialize(), text);
    std::vector<double> f(kSpamFeatures);
    for (size_t i = 0; i < f.size(); ++i) f[i] = double(i % 7) / 50;
    EXPECT_EQ(back->Score(f), d.Score(f));
    EXPECT_FALSE(LinearDetector::Parse(text.substr(0, text.rfind('\n', text.size() - 2))));   // weights lost
    EXPECT_FALSE(LinearDetector::Parse(text + " 1"));
    EXPECT_FALSE(LinearDetector::Parse("tovi-spam-detector 1\nthreshold 0\nbias 0\nweights 1\n0.5\n"));
}

TEST(FeatureCheck, TilesSpreadOverThePictureWithinIt) {
    struct Case {
        uint64_t width, height;
        size_t tiles;
    };
    for (const Case& k : {Case{255, 4000, 0}, Case{256, 256, 1}, Case{600, 300, 2}, Case{4000, 3000, 16},
                          Case{100000, 300, 16}}) {
        SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height));
        const auto spots = TileSpots(k.width, k.height);
        ASSERT_EQ(spots.size(), k.tiles);
        for (auto [x, y] : spots) {
            EXPECT_LE(x + kTileSide, k.width);
            EXPECT_LE(y + kTileSide, k.height);
        }
        if (k.tiles > 1) {   // from one edge to the other
            EXPECT_EQ(spots.front().first, 0u);
            EXPECT_EQ(spots.back().first + kTileSide, k.width);
        }
    }
}

namespace {

class FeaturePhotos : public ::testing::Test {
protected:
    void SetUp() override {
        const auto all = PhotoPaths();
        std::vector<std::string> heldOut;
        for (size_t i = 0; i < all.size(); ++i)
            if (i % 3 == 2) heldOut.push_back(all[i]);
        ASSERT_GE(heldOut.size(), 4u) << "the photographs of " << kPhotoFolder << " are missing";
        crops_ = PhotoCrops(heldOut, 8, 256, 4242);
        dir_ = fs::temp_directory_path() / ("tovi-features-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Analysis Of(const Bytes& file, const std::string& name) {
        const std::string path = (dir_ / name).string();
        WriteFile(path, file);
        return AnalyzeFile(path);
    }

    std::vector<Rgb> crops_;
    fs::path dir_;
};

}  // namespace

// Colour crops as BMP, through the whole analysis: +-1 at 0.4 bits per
// sample (above the trainer's held-out goal of 0.80 on gray and colour
// planes), and few clean crops over the threshold, set for 2 % of clean tiles.
TEST_F(FeaturePhotos, TellsPlusMinusOneFromCleanOnPhotographsItNeverSaw) {
    std::vector<double> clean, pm1;
    int cleanFlagged = 0;
    for (size_t i = 0; i < crops_.size(); ++i) {
        const Analysis c = Of(BmpOf(crops_[i]), "c.bmp");
        const Analysis s = Of(BmpOf(PlusMinusOne(crops_[i], 0.4, uint32_t(i))), "s.bmp");
        ASSERT_TRUE(c.features && s.features) << c.featuresNotGiven;
        clean.push_back(c.features->score);
        pm1.push_back(s.features->score);
        cleanFlagged += c.features->verdict == kPm1Likely;
        EXPECT_EQ(c.features->verdict, c.features->score > 0 ? kPm1Likely : "clean-looking");
    }
    EXPECT_GE(Auc(clean, pm1), 0.85);
    EXPECT_LE(cleanFlagged, 2) << "of " << crops_.size();
}

TEST_F(FeaturePhotos, NotGivenWhereItDoesNotApply) {
    struct Case {
        const char* name;
        Bytes file;
        const char* why;
    };
    const Samples small = RgbSamples(Crop(crops_[0], 0, 0, 200, 256));
    const Case cases[] = {
        {"small.png", PngOf(small), "at least 256 x 256"},
        {"sound.wav", Wave(2, 16, 40000, 3).bytes, "not sounds"},
        {"photo.jpg", ReadFile(std::string(kPhotoFolder) + "/Storm.jpg"), "not at JPEG coefficients"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Analysis a = Of(k.file, k.name);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_FALSE(a.features);
        EXPECT_NE(a.featuresNotGiven.find(k.why), std::string::npos) << a.featuresNotGiven;
    }
}
