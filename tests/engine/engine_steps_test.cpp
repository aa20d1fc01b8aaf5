// The engine's steps and their events: progress following the pump, failed
// encodings and saves that leave everything as it was, and saving the bytes
// Encodeit read.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <set>

#include "EngineHarness.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

// Runs the engine through join, save and read-back and checks the status events, errors and files
// that result. Hide attaches files and joins them with a carrier, saving too when given an output
// path, while the harness records events and errors in order. A join has to succeed before
// Save2File writes anything, and one join can be saved repeatedly under different names. The
// failure tests look at the attached records, the temp folder and the destination folder to show
// that a refused step left them as they were.
TEST(Engine, ProgressEventsFollowThePump) {
    std::string dir = Scratch("events");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 64, 64, 0, 81).bytes);
    std::vector<std::string> paths;
    // Each file's content is its own name, giving bodies of 7, 7 and 9 bytes. With 17 bytes per
    // record the charge is 23 + 51 = 74, which the event counts further down depend on.
    for (const char* n : {"one.txt", "two.txt", "three.txt"}) paths.push_back(NewFile(dir + "/" + n, n));
    // Stands in for pending window messages while it is in scope. The test after this one runs
    // without it and sees none of the step-by-step events.
    PumpScope pump([] { return true; });
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, paths)) << FirstError(h);
    // The percentages are rounded shares of the file count: one of three gives 33, two give 67.
    // Titles appear in their ten-character padded form, hence the spaces at the end.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {0, "Reading Header..."},
        {0, "Reading Image Data..."},
        {0, "Reading Data..."},
        {100, "Reading Data..."},
        {0, "Preparing data to be write..."},
        {0, "Please Wait..."},
        {0, "Reading file to attach..."},
        {33, "Reading file to attach...one.txt   "},
        {67, "Reading file to attach...two.txt   "},
        {100, "Reading file to attach...three.txt "},
        {100, "Encode done!"},
    };
    EXPECT_EQ(h.status, expected);

    h.status.clear();
    // No output name has been set yet, so the save ends with a status event; the join is kept and
    // can be saved once a name is given.
    h.eng.Save2File();
    EXPECT_EQ(h.status, (std::vector<std::pair<int32_t, std::string>>{{0, "Image to save not was found!"}}));
    h.eng.OutputImageFile(dir + "/out.bmp");
    h.eng.Save2File();
    h.eng.Save2File();  // the same bytes each time
    EXPECT_EQ(h.status.back(), (std::pair<int32_t, std::string>{100, "Files was saved!"}));

    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/out.bmp");
    ASSERT_TRUE(r.eng.Decodeit());
    ASSERT_GT(r.status.size(), 3u);
    EXPECT_EQ(r.status[0], (std::pair<int32_t, std::string>{0, "Searching header..."}));
    int converts = 0, lastConvert = -1, converting = 0, lastConverting = -1;
    for (auto& [p, s] : r.status) {
        if (s == "Convert Hex to Binary...") ++converts, lastConvert = p;
        if (s == "Converting...") ++converting, lastConverting = p;
    }
    // The header takes 29 * 8 = 232 carrier bytes, and one further event brings the count to 233.
    // They follow "Searching header...", which puts the next step at index 234.
    EXPECT_EQ(converts, 233);
    EXPECT_EQ(lastConvert, 100);
    // One event per byte of the head region, in which the 17 record bytes are counted a second
    // time: 29 + 74 + 51 = 154.
    EXPECT_EQ(converting, 29 + r.eng.BytesAdded() + 17 * 3);
    EXPECT_EQ(lastConverting, 100);
    EXPECT_EQ(r.status[1 + 233], (std::pair<int32_t, std::string>{0, "Reading Data..."}));
}

TEST(Engine, SilentWithoutPendingEvents) {
    std::string dir = Scratch("quiet");
    const int32_t carrierKind = kCarrierWave;
    std::string in = NewFile(dir + "/in.wav", Wave(1, 8, 8000, 91).bytes);
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, {}, dir + "/o.wav")) << FirstError(h);
    EXPECT_FALSE(h.Saw("Reading Data..."));
    EXPECT_TRUE(h.Saw("Encode done!"));
    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/o.wav");
    ASSERT_TRUE(r.eng.Decodeit());
    EXPECT_EQ(r.status, (std::vector<std::pair<int32_t, std::string>>{{0, "Searching header..."}}));
}

TEST(Engine, FailedEncodingsStopBeforeEncodeDone) {
    std::string dir = Scratch("failures");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 64, 64, 0, 101).bytes);

    Harness missing(carrierKind);
    EXPECT_FALSE(Hide(missing, dir + "/nope.bmp", {}));
    EXPECT_EQ(missing.errors.back(), "File doesn't exist");
    // Not even "Reading Header..." may be sent when the carrier does not exist.
    EXPECT_TRUE(missing.status.empty());

    // A file that vanished after it was attached cannot be enciphered: the join
    // must stop and leave the records as they were, with no enciphered copy behind.
    std::string good = NewFile(dir + "/good.txt", "enough bytes here");
    std::string tiny = NewFile(dir + "/tiny.txt", "ab");
    auto tempBefore = ListTemp();
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    // The good file is attached first, so it may already have its enciphered copy when the second
    // one fails. That copy has to go again, which the temp folder comparison below checks.
    ASSERT_TRUE(h.eng.AddFile(good, "", "g"));
    ASSERT_TRUE(h.eng.AddFile(tiny, "", "t"));
    const int32_t charged = h.eng.BytesAdded();
    std::remove(tiny.c_str());
    h.eng.Pwd("pw");
    h.eng.EncrypMe(true);
    h.eng.Encodeit();
    EXPECT_FALSE(h.eng.EncodeSucceeded());
    EXPECT_FALSE(h.Saw("Encode done!"));
    EXPECT_EQ(h.errors, std::vector<std::string>{"File not found"});
    EXPECT_EQ(h.eng.GetFile("g")->filename, good);
    EXPECT_EQ(h.eng.GetFile("t")->filename, tiny);
    EXPECT_EQ(h.eng.BytesAdded(), charged);
    EXPECT_EQ(ListTemp(), tempBefore);
    h.eng.OutputImageFile(dir + "/never.bmp");
    h.eng.Save2File();  // nothing was read: nothing is written
    EXPECT_FALSE(FileExists(dir + "/never.bmp"));
    EXPECT_EQ(h.status.back(), (std::pair<int32_t, std::string>{100, "Some error saving to new image"}));

    // An empty file cannot be enciphered: the join says so in words, before
    // any copy is made.
    std::string empty = NewFile(dir + "/empty.txt", "");
    Harness e(carrierKind);
    EXPECT_FALSE(Hide(e, in, {good, empty}, {}, {.password = "pw"}));
    EXPECT_EQ(e.eng.FilesAdded(), 2);
    EXPECT_EQ(e.errors, std::vector<std::string>{"The file empty.txt is empty, and an empty file cannot be hidden "
                                                 "with a password. Remove it, or hide without a password."});
    EXPECT_EQ(e.eng.GetFile("k0")->filename, good);
    EXPECT_EQ(ListTemp(), tempBefore);

    // A file that grew after it was attached would shift every later record.
    Harness g(carrierKind);
    g.eng.ImageFile(in);
    ASSERT_TRUE(g.eng.AddFile(good, "", "g"));
    // Grows the file from 17 to 27 bytes while its record still says 17. The header and the
    // following records would be laid out by the old length.
    WriteFile(good, "enough bytes here, and more");
    g.eng.Encodeit();
    EXPECT_FALSE(g.eng.EncodeSucceeded());
    EXPECT_TRUE(Contains(g.errors, "changed after it was added"));
}

TEST(Engine, FailedSaveLeavesTheDestinationAlone) {
    std::string dir = Scratch("save");
    const int32_t carrierKind = kCarrierBitmap;
    Bytes original = Bitmap(40, 24, 64, 64, 0, 111).bytes;
    std::string in = NewFile(dir + "/in.bmp", original);
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, {})) << FirstError(h);
    // A destination that cannot be replaced (a folder) and one in a missing folder.
    mkdir((dir + "/taken").c_str(), 0700);
    for (const std::string& dest : {dir + "/taken", dir + "/missing/out.bmp"}) {
        // Clears the previous destination's error, so the count of one below belongs to this save
        // alone.
        h.errors.clear();
        h.eng.OutputImageFile(dest);
        h.eng.Save2File();
        EXPECT_FALSE(h.eng.SaveSucceeded());
        EXPECT_EQ(h.errors.size(), 1u);
        EXPECT_EQ(h.status.back(), (std::pair<int32_t, std::string>{100, "Some error saving to new image"}));
    }
    struct stat st{};
    ASSERT_EQ(stat((dir + "/taken").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No half-written file is left beside the destination.
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    // Covers temporary files under whatever name, and shows that the missing folder was not
    // created either.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "in.bmp", "taken"}));
    EXPECT_EQ(ReadFile(in), original);
}

TEST(Engine, SavedBytesAreTheOnesReadByEncodeit) {
    std::string dir = Scratch("resave");
    const int32_t carrierKind = kCarrierWave;
    Carrier c = Wave(2, 16, 30000, 121);
    std::string in = NewFile(dir + "/in.wav", c.bytes);
    std::string f = NewFile(dir + "/f.txt", "payload");
    Harness h(carrierKind);
    // Saving over the carrier itself, then elsewhere: both outputs are the same.
    ASSERT_TRUE(Hide(h, in, {f}, in)) << FirstError(h);
    // By now the carrier's path holds the first output. The second save must still come from what
    // the join read, not from a fresh look at that path.
    h.eng.OutputImageFile(dir + "/again.wav");
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());
    Bytes first = ReadFile(in);
    EXPECT_EQ(ReadFile(dir + "/again.wav"), first);
    ExpectOnlyLowBitsChanged(c, first, 8 * (29 + 24));

    // A carrier changed in place after it was read is not silently mixed in.
    Harness g(carrierKind);
    std::string other = NewFile(dir + "/other.wav", c.bytes);
    ASSERT_TRUE(Hide(g, other, {})) << FirstError(g);
    // The temporary stream is closed at the end of the statement, so the four extra bytes are in
    // the file before the save starts.
    std::ofstream(other, std::ios::binary | std::ios::app) << "more";
    g.eng.OutputImageFile(dir + "/mixed.wav");
    g.eng.Save2File();
    EXPECT_FALSE(g.eng.SaveSucceeded());
    EXPECT_TRUE(Contains(g.errors, "changed after it was read"));
    EXPECT_FALSE(FileExists(dir + "/mixed.wav"));
}
