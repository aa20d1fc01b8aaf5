// The engine enciphering what it hides: every cipher of the table, unlocking
// the copies, joining again, and the progress of an enciphered join.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>

#include "EngineHarness.h"
#include "core/CodePage.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

TEST(Engine, EncipheredWithEachCipherAndUnlocked) {
    std::string dir = Scratch("cipher");
    mkdir((dir + "/a").c_str(), 0700);
    mkdir((dir + "/b").c_str(), 0700);
    // Two files with the same title, one larger than a cipher chunk.
    const Bytes bodyA = Noise(150000, 41), bodyB = Noise(777, 42);
    std::string pa = NewFile(dir + "/a/same.txt", bodyA);
    std::string pb = NewFile(dir + "/b/same.txt", bodyB);
    Carrier c = Bitmap(40, 24, 700, 600, 0, 43);
    std::string in = NewFile(dir + "/in.bmp", c.bytes);
    const std::string pwd = Utf8ToCp1252("p\xC3\xA4sswort");
    const std::pair<int, int> settings[] = {{0, 2}, {1, 0}, {2, 1}, {3, 3}, {4, 2}};
    for (auto [enc, hash] : settings) {
        SCOPED_TRACE(enc);
        const int32_t carrierKind = kCarrierBitmap;
        std::string out = dir + "/out" + std::to_string(enc) + ".bmp";
        {
            Harness h(carrierKind);
            ASSERT_TRUE(Hide(h, in, {pa, pb}, out, {.password = pwd, .cipher = enc, .hash = hash})) << FirstError(h);
            const ClsFile* a = h.eng.GetFile("k0");
            const ClsFile* b = h.eng.GetFile("k1");
            EXPECT_NE(a->filename, b->filename);  // each file its own enciphered copy
            EXPECT_EQ(a->filename.rfind(TempFolder() + "/", 0), 0u);
            EXPECT_EQ(ReadFile(a->filename).size(), size_t(a->LenBytes));
            EXPECT_NE(ReadFile(a->filename).substr(0, 100), bodyA.substr(0, 100));
            EXPECT_EQ(h.eng.BytesAdded(), a->LenBytes + b->LenBytes + 34);
            if (enc == 1) EXPECT_EQ(a->LenBytes, 150000);
            else EXPECT_EQ(a->LenBytes, 150008);  // one full chunk, then 50000 padded to 50008
            std::remove(a->filename.c_str());
            std::remove(b->filename.c_str());
        }
        Harness r(carrierKind);
        r.eng.ImageFile(out);
        ASSERT_TRUE(r.eng.Decodeit());
        EXPECT_TRUE(r.eng.areLock());
        EXPECT_EQ(r.eng.EncryptionAlgorithm(), enc);
        EXPECT_EQ(r.eng.HashAlgorithm(), hash);
        r.eng.Pwd(pwd);
        const Bytes want[] = {bodyA, bodyB};
        int i = 0;
        for (const auto& rec : r.eng) {
            std::string dest = dir + "/plain" + std::to_string(i);
            r.eng.UnLockMe(rec->filename, dest);
            EXPECT_EQ(ReadFile(dest), want[i]) << i;
            std::remove(dest.c_str());
            std::remove(rec->filename.c_str());
            ++i;
        }
        EXPECT_EQ(i, 2);
        EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    }
}

TEST(Engine, UnlockOfAnUnlockedCarrierWritesNothing) {
    std::string dir = Scratch("unlocked");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 64, 64, 0, 51).bytes);
    std::string f = NewFile(dir + "/f.txt", "plain text");
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, {f}, in)) << FirstError(h);   // saved over the carrier itself
    EXPECT_EQ(h.eng.GetFile("k0")->filename, f);          // not enciphered: records untouched
    Harness r(carrierKind);
    r.eng.ImageFile(in);
    ASSERT_TRUE(r.eng.Decodeit());
    EXPECT_FALSE(r.eng.areLock());
    r.eng.UnLockMe(r.eng.GetFile("c01")->filename, dir + "/dest");
    EXPECT_FALSE(FileExists(dir + "/dest"));
    EXPECT_EQ(ReadFile(r.eng.GetFile("c01")->filename), "plain text");
}

TEST(Engine, JoiningAgainStartsFromTheAttachedFiles) {
    std::string dir = Scratch("rejoin");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 128, 128, 0, 131).bytes);
    const Bytes body = Noise(3000, 132);
    std::string f = NewFile(dir + "/f.bin", body);
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, {f}, {}, {.password = "pw", .cipher = 2})) << FirstError(h);
    h.eng.Encodeit();  // a second join enciphers the file itself again, not its copy
    ASSERT_TRUE(h.eng.EncodeSucceeded());
    EXPECT_EQ(h.eng.GetFile("k0")->LenBytes, 3008);
    EXPECT_EQ(h.eng.BytesAdded(), 3008 + 17);
    h.eng.OutputImageFile(dir + "/locked.bmp");
    h.eng.Save2File();

    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/locked.bmp");
    ASSERT_TRUE(r.eng.Decodeit());
    r.eng.Pwd("pw");
    r.eng.UnLockMe(r.eng.GetFile("c01")->filename, dir + "/plain");
    EXPECT_EQ(ReadFile(dir + "/plain"), body);

    // Joining without enciphering afterwards hides the file itself, unlocked.
    std::string copy = h.eng.GetFile("k0")->filename;
    h.eng.EncrypMe(false);
    h.eng.Encodeit();
    EXPECT_EQ(h.eng.GetFile("k0")->filename, f);
    EXPECT_EQ(h.eng.BytesAdded(), 3000 + 17);
    EXPECT_FALSE(FileExists(copy));
    h.eng.OutputImageFile(dir + "/open.bmp");
    h.eng.Save2File();
    Harness o(carrierKind);
    o.eng.ImageFile(dir + "/open.bmp");
    ASSERT_TRUE(o.eng.Decodeit());
    EXPECT_FALSE(o.eng.areLock());
    EXPECT_EQ(ReadFile(o.eng.GetFile("c01")->filename), body);
}

// The cipher service's chunks move the progress of an enciphered join, over
// all the attached files together, whether or not window messages arrive.
TEST(Engine, EncipheredJoinReportsProgressWhileEnciphering) {
    std::string dir = Scratch("encprogress");
    std::string in = NewFile(dir + "/in.wav", Wave(2, 16, 1 << 20, 5).bytes);
    std::string a = NewFile(dir + "/a.bin", Noise(200000, 1)), b = NewFile(dir + "/b.bin", Noise(150000, 2));
    Harness h(kCarrierWave);
    int callerEvents = 0;
    h.eng.Cipher().EncryptionFileStatus = [&](int32_t, int32_t) { ++callerEvents; };
    ASSERT_TRUE(Hide(h, in, {a, b}, {}, {.password = "pw", .cipher = 3})) << FirstError(h);   // Triple DES
    std::vector<int32_t> seen;
    for (auto& [p, s] : h.status)
        if (s.rfind("Enciphering ", 0) == 0) seen.push_back(p);
    // 100000-byte chunks: two for a, one and a part for b.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(seen.front(), 50);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(h.Saw("Enciphering a.bin..."));
    EXPECT_TRUE(h.Saw("Enciphering b.bin..."));
    // Whoever listened to the cipher service still hears it.
    EXPECT_EQ(callerEvents, int(seen.size()));
    std::remove(h.eng.GetFile("k0")->filename.c_str());
    std::remove(h.eng.GetFile("k1")->filename.c_str());
}
