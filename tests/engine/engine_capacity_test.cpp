// The engine's capacity: the attached file list, its charge against the
// carrier, and LargestFile against what a join takes.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "engine/AttachedFiles.h"
#include "engine/HiddenBlock.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

// No more files are attached than a reader takes from one carrier.
TEST(Engine, AttachedFilesStopAtTheMostACarrierHolds) {
    const std::string file = NewFile(Scratch("most") + "/empty.txt", "");
    struct Case {
        int32_t attached;
        bool takes;
    };
    for (const Case c : {Case{0, true}, Case{kMaxHiddenFiles - 1, true}, Case{kMaxHiddenFiles, false}}) {
        SCOPED_TRACE(c.attached);
        AttachedFiles files;
        files.SetCapacityForCarrierSize(int64_t(1) << 30);
        files.SetCounters(c.attached, 17 * c.attached);
        const Outcome o = files.Add(file, "k");
        EXPECT_EQ(o.ok, c.takes) << o.message;
        EXPECT_EQ(files.FilesAdded(), c.attached + (c.takes ? 1 : 0));
        if (!c.takes) EXPECT_EQ(o.message, "A carrier holds at most 65536 hidden files");
    }
}

TEST(Engine, CapacityAndFileList) {
    std::string dir = Scratch("capacity");
    std::string carrier = NewFile(dir + "/c.bmp", Bytes(1000054, 'x'));
    Harness h;
    h.eng.ImageFile(carrier);
    EXPECT_EQ(h.eng.BytesTotal(), 124965);
    EXPECT_EQ(h.eng.ImgSize(), "0");
    std::string fit = NewFile(dir + "/fit.bin", Bytes(124965 - 17, 'f'));
    std::string empty = NewFile(dir + "/empty.txt", "");
    std::string one = NewFile(dir + "/one.txt", "1");
    ASSERT_TRUE(h.eng.AddFile(one, "", "one"));
    EXPECT_FALSE(h.eng.AddFile(fit, "", "fit"));  // one byte too many
    EXPECT_EQ(h.errors, std::vector<std::string>{kTooLongText});
    EXPECT_TRUE(h.eng.AddRefusedForRoom());
    EXPECT_EQ(h.eng.BytesAdded(), 18);
    EXPECT_EQ(h.eng.FilesAdded(), 1);
    ASSERT_TRUE(h.eng.RemoveFile("ONE"));  // keys ignore letter case
    EXPECT_EQ(h.eng.BytesAdded(), 0);
    EXPECT_EQ(h.eng.FilesAdded(), 0);
    ASSERT_TRUE(h.eng.AddFile(fit, "", "fit"));
    EXPECT_EQ(h.eng.BytesAdded(), h.eng.BytesTotal());
    // Both a taken key and over capacity: the capacity is reported.
    h.errors.clear();
    EXPECT_FALSE(h.eng.AddFile(one, "", "fit"));
    EXPECT_EQ(h.errors, std::vector<std::string>{kTooLongText});
    EXPECT_FALSE(h.eng.AddFile(empty, "", "e"));
    EXPECT_EQ(h.eng.BytesAdded(), 124965);

    // Keys: cut or padded to three characters in KeyFile, kept whole in the list.
    Harness k;
    k.eng.ImageFile(carrier);
    std::string jpeg = NewFile(dir + "/photo.jpeg", "j");
    std::string ac = NewFile(dir + "/a.c", "c");
    ASSERT_TRUE(k.eng.AddFile(jpeg, "ignored", "abcd"));
    ASSERT_TRUE(k.eng.AddFile(ac, "", "ab"));
    EXPECT_FALSE(k.eng.AddFile(ac, "", "ABCD"));
    EXPECT_EQ(k.errors.size(), 1u);
    EXPECT_FALSE(k.eng.AddRefusedForRoom());   // the key was taken
    EXPECT_EQ(k.eng.FilesAdded(), 2);
    ASSERT_NE(k.eng.GetFile("abcd"), nullptr);
    EXPECT_EQ(k.eng.GetFile("abcd")->KeyFile, "abc");
    EXPECT_EQ(k.eng.GetFile("abcd")->TypeFile, "peg");
    EXPECT_EQ(k.eng.GetFile("abcd")->FileTitle, "photo.jpeg");
    EXPECT_EQ(k.eng.GetFile("ab")->KeyFile, "ab ");
    EXPECT_EQ(k.eng.GetFile("ab")->TypeFile, "a.c");
    EXPECT_EQ(k.eng.GetFile("abc"), nullptr);
    EXPECT_EQ(k.errors.size(), 2u);
    EXPECT_FALSE(k.eng.RemoveFile("zz"));
    EXPECT_EQ(k.errors.back(), "Invalid procedure call or argument");
    EXPECT_FALSE(k.eng.AddFile(dir + "/missing", "", "m"));
    EXPECT_FALSE(k.eng.AddRefusedForRoom());
    EXPECT_EQ(k.eng.FilesAdded(), 2);
    EXPECT_EQ(k.eng.BytesAdded(), 2 + 34);

    // Carriers below 464 bytes take nothing, not even an empty file.
    for (auto [size, ok] : {std::pair{463, false}, std::pair{464, true}}) {
        Harness t;
        t.eng.ImageFile(NewFile(dir + "/tiny", Bytes(size_t(size), 't')));
        EXPECT_EQ(t.eng.AddFile(empty, "", "e"), ok) << size;
    }
    // A path that cannot be measured leaves the capacity as it was.
    h.eng.ImageFile(dir + "/nothing-here");
    EXPECT_EQ(h.eng.BytesTotal(), 124965);
    EXPECT_EQ(h.eng.ImageFile(), dir + "/nothing-here");
}

// LargestFile is the edge of what AddFile and the join take together, with
// files already attached too.
TEST(Engine, LargestFileIsWhatAJoinTakes) {
    std::string dir = Scratch("largest");
    const std::vector<Carrier> carriers = {Bitmap(40, 8, 300, 20, 1024, 3), Wave(1, 16, 1500, 4),
                                           Wave(2, 16, 900, 5, {}, RiffChunk("LIST", Noise(900, 6)))};
    for (size_t ci = 0; ci < carriers.size(); ++ci) {
        const Carrier& c = carriers[ci];
        for (int attached : {0, 2}) {
            SCOPED_TRACE(std::to_string(ci) + " with " + std::to_string(attached) + " attached");
            const std::string path =
                NewFile(dir + "/c" + std::to_string(ci) + (c.kind == kCarrierBitmap ? ".bmp" : ".wav"), c.bytes);
            int64_t n = -1;
            {
                Harness h(c.kind);
                h.eng.ImageFile(path);
                for (int a = 0; a < attached; ++a)
                    ASSERT_TRUE(h.eng.AddFile(NewFile(dir + "/a" + std::to_string(a), "attached"), "", "a" + std::to_string(a)));
                ASSERT_TRUE(h.eng.LargestFile(n)) << ::testing::PrintToString(h.errors);
                ASSERT_GT(n, 0);
            }
            for (int64_t len : {n, n + 1}) {
                std::vector<std::string> files;
                for (int a = 0; a < attached; ++a) files.push_back(dir + "/a" + std::to_string(a));
                files.push_back(NewFile(dir + "/body", Noise(size_t(len), 7)));
                Harness h(c.kind);
                EXPECT_EQ(Hide(h, path, files), len == n) << len << " " << ::testing::PrintToString(h.errors);
            }
        }
    }
    // A file that is no carrier tells why, as the join would.
    Harness h(kCarrierBitmap);
    h.eng.ImageFile(NewFile(dir + "/junk.bmp", Noise(5000, 8)));
    int64_t n = -1;
    EXPECT_FALSE(h.eng.LargestFile(n));
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_NE(h.errors[0].find("bitmap"), std::string::npos) << h.errors[0];
}
