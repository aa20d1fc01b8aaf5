// The folder walk (links not followed, FIFOs not opened, unreadable folders
// reported), the workers, and the low-bit plane drawn from a photograph.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "analysis/LsbPlane.h"
#include "analysis/Tree.h"
#include "support/Carriers.h"
#include "support/Photos.h"

namespace fs = std::filesystem;
using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;

namespace {

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TempFolder()) / ("tovi-tree-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tree" / "sub");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_ / "tree" / "closed", fs::perms::owner_all, ec);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(Tree, WalksCarriersSkipsLinksFifosAndOthers) {
    const fs::path t = dir_ / "tree";
    WriteFile((t / "a.bmp").string(), Bitmap(40, 24, 8, 8, 0, 1).bytes);
    WriteFile((t / "sub" / "b.wav").string(), Wave(1, 16, 100, 2).bytes);
    WriteFile((t / "broken.bmp").string(), "BM broken");   // a carrier by its name; its analysis fails later
    WriteFile((t / "notes.txt").string(), "hello");
    WriteFile((dir_ / "outside.bmp").string(), Bitmap(40, 24, 8, 8, 0, 3).bytes);
    fs::create_symlink(dir_ / "outside.bmp", t / "out.bmp");
    fs::create_directory_symlink(dir_, t / "sub" / "up");   // a loop back over the tree
    ASSERT_EQ(::mkfifo((t / "pipe.wav").c_str(), 0600), 0);
    fs::create_directory(t / "closed");
    fs::permissions(t / "closed", fs::perms::none);

    const TreeListing l = ListTree(t.string());
    std::vector<std::string> names;
    for (const TreeFile& f : l.carriers) names.push_back(fs::relative(f.path, t).string());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bmp", "broken.bmp", "sub/b.wav"}));
    EXPECT_EQ(l.others, 1u);
    EXPECT_EQ(l.links, 2u);
    EXPECT_EQ(l.special, 1u);
    if (::geteuid() != 0) {   // root reads a folder whatever its mode
        ASSERT_EQ(l.unreadable.size(), 1u);
        EXPECT_NE(l.unreadable[0].find("closed: Permission denied"), std::string::npos) << l.unreadable[0];
    }
    // A file is a tree of one; a missing root is reported.
    EXPECT_EQ(ListTree((t / "a.bmp").string()).carriers.size(), 1u);
    EXPECT_EQ(ListTree((t / "missing").string()).unreadable.size(), 1u);
}

TEST(Workers, EveryItemOnceAndReportedOnTheCallingThread) {
    for (unsigned workers : {0u, 1u, 3u}) {
        std::vector<std::atomic<int>> ran(50);
        std::set<size_t> done;
        const auto caller = std::this_thread::get_id();
        RunOnWorkers(
            ran.size(), workers, [&](size_t i) { ++ran[i]; },
            [&](size_t i) {
                EXPECT_TRUE(std::this_thread::get_id() == caller);
                EXPECT_TRUE(done.insert(i).second);
            });
        EXPECT_EQ(done.size(), ran.size());
        for (const auto& r : ran) EXPECT_EQ(r.load(), 1);
    }
    RunOnWorkers(0, 0, [](size_t) { FAIL(); }, [](size_t) { FAIL(); });
}

// Each pixel of the plane is the low bit of the first colour sample of the
// bitmap's pixel in file order (bottom row first, blue first); a prefix of
// replaced low bits, as the visible block lays them, is an even noise over
// the head rows, while the clean rows keep the photograph's texture (runs of
// equal bits longer than noise has).
TEST_F(Tree, LowBitPlaneOfAPhotograph) {
    const std::vector<Rgb> crops = PhotoCrops(PhotoPaths(), 1, 256, 31);
    if (crops.empty()) GTEST_SKIP() << "the photographs of " << kPhotoFolder << " are missing";
    Rgb photo = crops[0];
    std::mt19937 gen(4);
    // The file's first quarter of samples: the bottom quarter of rows.
    const size_t rows = photo.height / 4;
    for (size_t r = photo.height - rows; r < photo.height; ++r)
        for (size_t i = r * photo.width * 3; i < (r + 1) * photo.width * 3; ++i)
            photo.px[i] = uint8_t((photo.px[i] & 0xFE) | (gen() & 1));
    const std::string bmp = (dir_ / "photo.bmp").string(), png = (dir_ / "plane.png").string();
    WriteFile(bmp, BmpOf(photo));
    const PlaneOutcome o = WriteLsbPlane(bmp, png);
    ASSERT_TRUE(o.ok) << o.error;
    const RawPng raw = DecodeRawPng(ReadFile(png));
    ASSERT_TRUE(raw.ok);
    ASSERT_EQ(raw.width, photo.width);
    ASSERT_EQ(raw.height, photo.height);
    const size_t rowBytes = (raw.width + 7) / 8;
    auto bit = [&](uint32_t y, uint32_t x) { return (uint8_t(raw.samples[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1; };
    size_t same[2] = {0, 0}, pairs[2] = {0, 0};
    for (uint32_t y = 0; y < raw.height; ++y)
        for (uint32_t x = 0; x < raw.width; ++x) {
            const uint32_t r = raw.height - 1 - y;
            ASSERT_EQ(bit(y, x), photo.px[(size_t(r) * photo.width + x) * 3 + 2] & 1) << y << "," << x;
            if (x == 0) continue;
            const int band = y < rows ? 0 : 1;
            ++pairs[band];
            same[band] += bit(y, x) == bit(y, x - 1);
        }
    const double noisy = double(same[0]) / pairs[0], clean = double(same[1]) / pairs[1];
    EXPECT_NEAR(noisy, 0.5, 0.02);
    EXPECT_GT(clean, noisy + 0.05) << "the clean rows' low bits look like noise";
    // What is not a carrier is refused, and nothing is written.
    WriteFile((dir_ / "notes.txt").string(), "hello");
    const PlaneOutcome refused = WriteLsbPlane((dir_ / "notes.txt").string(), (dir_ / "none.png").string());
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(fs::exists(dir_ / "none.png"));
}

}  // namespace
