// The engine reading carriers: malformed and damaged ones refused with clear
// texts, listing beside Decodeit, FIFOs, and each engine's own carrier kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineHarness.h"
#include "engine/HiddenBlock.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

// Checks what an engine reports and leaves behind when it reads a carrier, sound or damaged. The
// tests build a bitmap or wave in memory, put block bits into it with Spread where hidden data is
// wanted, write it to a scratch folder and give the path to a fresh harness. ImageFile comes
// before Decodeit or ListHidden, and the verdict is read from the return value, the harness's
// error list and the engine's counters. The temp folder is shared state: several tests compare its
// listing before and after a read, so extracted copies are removed once checked.
TEST(Engine, MalformedCarriersGiveClearErrors) {
    Carrier bmp = Bitmap(40, 24, 64, 64, 0, 61);
    // Works on a copy, so each case starts from the intact bitmap. The value goes in lowest byte
    // first: patched(10, 50) turns bytes 10 to 13 into 50, 0, 0, 0. In the bitmap file header
    // offset 2 is bfSize and offset 10 is bfOffBits.
    auto patched = [&](size_t at, uint32_t v) {
        Bytes b = bmp.bytes;
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
        return b;
    };
    Bytes fmtOnly = "RIFF";
    // The RIFF size is consistent with the contents: 4 bytes of "WAVE" plus a "fmt " chunk of 8
    // header and 16 body bytes. The missing "data" chunk is thus the one thing to complain about.
    Put32(fmtOnly, 4 + 24);
    fmtOnly += "WAVE" + RiffChunk("fmt ", Bytes(16, '\1'));
    // A chunk before "data" that claims more bytes than the file has; its
    // identifier is no text and must not reach the message as raw bytes.
    Bytes cutBeforeData = Wave(1, 8, 4000, 62, Bytes("\x01\xFFzz", 4) + Bytes("\0\0\1\0", 4)).bytes;
    struct Case {
        const char* name;
        Bytes bytes;
        // The kind the engine is told, which need not match the bytes: "not a wave" hands bitmap
        // bytes to an engine set to sounds.
        int32_t kind;
        std::string error;
    };
    // An offset of 50 falls inside the 14 + 40 = 54 header bytes, and a file cut to 40 bytes ends
    // before them. The cut wave chunk declares 65536 bytes where about 4000 follow. The two plain
    // entries are well formed and fail for want of a signature.
    const std::vector<Case> cases = {
        {"plain bitmap", bmp.bytes, kCarrierBitmap, kNoToviText},
        {"plain sound", Wave(2, 16, 4000, 63).bytes, kCarrierWave, kNoToviText},
        {"bfSize 0", patched(2, 0), kCarrierBitmap, "declared size"},
        {"bfSize beyond file", patched(2, uint32_t(bmp.bytes.size() + 1)), kCarrierBitmap, "declared size"},
        {"bfOffBits before 54", patched(10, 50), kCarrierBitmap, "pixel data offset"},
        {"bfOffBits beyond file", patched(10, uint32_t(bmp.bytes.size() + 10)), kCarrierBitmap, "pixel data offset"},
        {"truncated bitmap", bmp.bytes.substr(0, 40), kCarrierBitmap, "header is incomplete"},
        {"wave without data", fmtOnly, kCarrierWave, "no \"data\" chunk"},
        {"chunk beyond file", cutBeforeData, kCarrierWave, "chunk \"0x01FF7A7A\" runs past the end"},
        {"not a wave", bmp.bytes, kCarrierWave, "not a RIFF WAVE"},
        {"no carrier kind", bmp.bytes, kCarrierNone, "neither a bitmap"},
    };
    std::string dir = Scratch("malformed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t carrierKind = c.kind;
        std::string path = NewFile(dir + "/carrier", c.bytes);
        Harness d(carrierKind);
        d.eng.ImageFile(path);
        EXPECT_FALSE(d.eng.Decodeit());
        // One defect gives one message. This is an ASSERT because the next line indexes the list;
        // a failure here ends the whole test, later cases included.
        ASSERT_EQ(d.errors.size(), 1u);
        EXPECT_NE(d.errors[0].find(c.error), std::string::npos) << d.errors[0];
        EXPECT_EQ(d.eng.FilesAdded(), 0);
        // A plain carrier is a perfectly good place to hide files, so the join below is tried just
        // with the malformed ones, which it has to refuse with the same text.
        if (c.error == kNoToviText) continue;
        Harness e(carrierKind);
        EXPECT_FALSE(Hide(e, path, {}));
        ASSERT_EQ(e.errors.size(), 1u);
        EXPECT_NE(e.errors[0].find(c.error), std::string::npos) << e.errors[0];
        EXPECT_FALSE(e.Saw("Encode done!"));
    }
}

TEST(Engine, DamagedHiddenDataIsRefusedAndNamesStayInside) {
    Carrier bmp = Bitmap(40, 24, 64, 64, 0, 71);  // 12288-byte data area
    auto block = [](int32_t count, int32_t charged, int32_t enc, const Bytes& records) {
        return HiddenBlock(count, charged, enc, records);
    };
    // The length argument is written as given and is independent of the body, which lets a record
    // claim 5000 bytes while carrying 4.
    const auto record = FileRecord;
    struct Case {
        const char* name;
        Bytes block;
    };
    // The smallest possible charge is 17 bytes per record, so three records need 51 and a charge
    // of 20 cannot be true. The charge 0x7FFFFFF0 no longer fits 32 bits once multiplied by the 8
    // carrier bytes that a block byte takes.
    const std::vector<Case> damaged = {
        {"huge count", block(1000000, 0, 0, "")},
        {"negative count", block(-1, 0, 0, "")},
        {"huge charge", block(1, 0x7FFFFFF0, 0, "")},
        {"charge below records", block(3, 20, 0, "")},
        {"algorithm out of range", block(0, 0, 9, "")},
        {"body past the end", block(1, 17 + 4, 0, record("txt", 5000, "a         ", "abcd"))},
        {"negative body", block(1, 17, 0, record("txt", -5, "a         ", ""))},
    };
    std::string dir = Scratch("damaged");
    const int32_t carrierKind = kCarrierBitmap;
    const auto before = ListTemp().size();
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        Bytes bytes = bmp.bytes;
        Spread(bytes, 54, c.block);
        std::string path = NewFile(dir + "/c.bmp", bytes);
        Harness h(carrierKind);
        h.eng.ImageFile(path);
        EXPECT_FALSE(h.eng.Decodeit());
        EXPECT_EQ(h.errors, std::vector<std::string>{kDamagedText});
        EXPECT_EQ(h.eng.FilesAdded(), 0);
        // The charge read from a refused header must not stay in the counters, or a later attach
        // would count against it.
        EXPECT_EQ(h.eng.BytesAdded(), 0);
        EXPECT_EQ(ListTemp().size(), before);  // nothing extracted, no data file left
    }

    // Hostile type and title never steer the path of an extracted copy.
    Bytes recs = record("/..", 1, "../../evil", "x") + record(Bytes("\0\n.", 3), 2, "..        ", "yz");
    Bytes bytes = bmp.bytes;
    // The charge is consistent, two records of 17 bytes plus bodies of 1 and 2, so that the read
    // succeeds and the odd names reach the code that builds the paths.
    Spread(bytes, 54, block(2, 2 * 17 + 3, 0, recs));
    std::string path = NewFile(dir + "/hostile.bmp", bytes);
    Harness h(carrierKind);
    h.eng.ImageFile(path);
    ASSERT_TRUE(h.eng.Decodeit());
    ASSERT_EQ(h.eng.FilesAdded(), 2);
    const Bytes bodies[] = {"x", "yz"};
    int i = 0;
    for (const auto& rec : h.eng) {
        // rfind with position 0 matches at the start or nowhere, which makes it a prefix test: the
        // copy has to lie under the temp folder. The slash check below then rules out a subfolder.
        EXPECT_EQ(rec->filename.rfind(TempFolder() + "/", 0), 0u);
        std::string name = rec->filename.substr(TempFolder().size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        // The cast matters where char is signed: a byte above 0x7F would compare as negative and
        // fail. The zero byte and line feed of the second record's type must not survive into the
        // name.
        for (char ch : name) EXPECT_GE(uint8_t(ch), 0x20);
        EXPECT_EQ(ReadFile(rec->filename), bodies[i++]);
        std::remove(rec->filename.c_str());
    }
}

// Listing reads the records in place: the same records as Decodeit, and
// nothing written or attached.
TEST(Engine, ListHiddenMatchesDecodeitAndWritesNothing) {
    std::string dir = Scratch("list");
    const int32_t carrierKind = kCarrierWave;
    Carrier c = Wave(1, 16, 40000, 37);
    std::string in = NewFile(dir + "/in.wav", c.bytes);
    const char* names[] = {"notes.txt", "photo.jpg", "a.bin", "empty.dat"};
    const size_t sizes[] = {300, 1201, 1, 0};
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) files.push_back(NewFile(dir + "/" + names[i], Noise(sizes[i], uint32_t(i + 5))));
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, files, dir + "/out.wav")) << FirstError(h);

    // Taken after the join and before the listing, so files left by the join count on both sides
    // and the comparison shows what ListHidden itself did.
    const auto before = ListTemp();
    Harness l(carrierKind);
    l.eng.ImageFile(dir + "/out.wav");
    std::vector<ClsStegano::HiddenEntry> listed;
    ASSERT_TRUE(l.eng.ListHidden(listed)) << (l.errors.empty() ? "" : l.errors[0]);
    EXPECT_TRUE(l.errors.empty());
    EXPECT_EQ(ListTemp(), before);
    EXPECT_EQ(l.eng.FilesAdded(), 0);
    EXPECT_FALSE(l.eng.areLock());

    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/out.wav");
    ASSERT_TRUE(r.eng.Decodeit());
    ASSERT_EQ(listed.size(), 4u);
    ASSERT_EQ(r.eng.FilesAdded(), 4);
    size_t i = 0;
    for (const auto& rec : r.eng) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(listed[i].type, rec->TypeFile);
        EXPECT_EQ(listed[i].length, rec->LenBytes);
        // Listing and extraction agreeing could still mean both are wrong, so the length is also
        // held against the size of the file that was hidden, down to the empty one.
        EXPECT_EQ(listed[i].length, int32_t(sizes[i]));
        EXPECT_EQ(listed[i].title, rec->CarriedTitle);
        std::remove(rec->filename.c_str());
        ++i;
    }
}

TEST(Engine, ListHiddenRefusesWhatDecodeitRefuses) {
    Carrier bmp = Bitmap(40, 24, 64, 64, 0, 71);  // 12288-byte data area
    const auto record = FileRecord;
    struct Case {
        const char* name;
        Bytes block;
    };
    // 0x7FFFFFF records of 17 bytes make 2281701359, more than a signed 32-bit number holds; a
    // wrapped product would be negative and slip under the charge. In the last case the first
    // record uses up the whole charge of 21, leaving nothing for the second.
    const std::vector<Case> damaged = {
        {"huge count", HiddenBlock(1000000, 0, 0, "")},
        {"huge count with charge", HiddenBlock(0x7FFFFFF, 0x7FFFFFFF, 0, "")},
        {"huge charge", HiddenBlock(1, 0x7FFFFFF0, 0, "")},
        {"negative count", HiddenBlock(-1, 0, 0, "")},
        {"charge below records", HiddenBlock(3, 20, 0, "")},
        {"body past the end", HiddenBlock(1, 17 + 4, 0, record("txt", 5000, "a         ", "abcd"))},
        {"negative body", HiddenBlock(1, 17, 0, record("txt", -5, "a         ", ""))},
        {"second record past the charge", HiddenBlock(2, 17 + 4, 0, record("txt", 4, "a         ", "abcd"))},
    };
    std::string dir = Scratch("list-damaged");
    const int32_t carrierKind = kCarrierBitmap;
    const auto before = ListTemp();
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        Bytes bytes = bmp.bytes;
        Spread(bytes, 54, c.block);
        std::string path = NewFile(dir + "/c.bmp", bytes);
        Harness h(carrierKind);
        h.eng.ImageFile(path);
        // Starts with one entry, so that finding the list empty afterwards proves the failed call
        // cleared it.
        std::vector<ClsStegano::HiddenEntry> listed(1);
        EXPECT_FALSE(h.eng.ListHidden(listed));
        EXPECT_EQ(h.errors, std::vector<std::string>{kDamagedText});
        EXPECT_TRUE(listed.empty());
        EXPECT_EQ(ListTemp(), before);

        Harness d(carrierKind);
        d.eng.ImageFile(path);
        EXPECT_FALSE(d.eng.Decodeit());
        EXPECT_EQ(d.errors, h.errors);
    }

    // A carrier without the signature.
    std::string plain = NewFile(dir + "/plain.bmp", bmp.bytes);
    Harness h(carrierKind);
    h.eng.ImageFile(plain);
    std::vector<ClsStegano::HiddenEntry> listed;
    EXPECT_FALSE(h.eng.ListHidden(listed));
    EXPECT_EQ(h.errors, std::vector<std::string>{kNoToviText});

    // The head region the header describes must be in the file, as for Decodeit.
    Bytes bytes = bmp.bytes;
    Spread(bytes, 54, HiddenBlock(1, 17 + 600, 0, record("txt", 600, "a         ", Bytes(600, 'q'))));
    // Keeps 300 of the 600 body bytes: 54 + 8 * 346 = 2822 bytes remain, while the head region
    // needs 232 + 8 * (617 + 17) = 5304 after the 54 header bytes.
    bytes.resize(54 + 8 * (29 + 17 + 300));
    std::string cut = NewFile(dir + "/cut.bmp", bytes);
    Harness t(carrierKind);
    t.eng.ImageFile(cut);
    const bool listedCut = t.eng.ListHidden(listed);
    Harness td(carrierKind);
    td.eng.ImageFile(cut);
    // No particular text is expected here; what counts is that both ways of reading give the same
    // verdict and the same errors.
    EXPECT_EQ(listedCut, td.eng.Decodeit());
    EXPECT_EQ(t.errors, td.errors);
    EXPECT_FALSE(listedCut);
    EXPECT_TRUE(listed.empty());
}

TEST(Engine, FifosAreRefusedWithoutWaiting) {
    std::string dir = Scratch("fifo");
    const int32_t carrierKind = kCarrierWave;
    std::string in = NewFile(dir + "/in.wav", Wave(1, 8, 8000, 141).bytes);
    std::string f = NewFile(dir + "/f.txt", "twelve bytes");
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(f, "", "f"));
    // AddFile has measured a regular file of 12 bytes. The FIFO then takes over its name, so the
    // join is the step that has to notice the change of file type.
    std::remove(f.c_str());
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);  // an open for reading would wait for a writer
    h.eng.Encodeit();
    EXPECT_FALSE(h.eng.EncodeSucceeded());
    EXPECT_EQ(h.errors.size(), 1u);

    std::string carrier = dir + "/carrier.wav";
    ASSERT_EQ(mkfifo(carrier.c_str(), 0600), 0);
    Harness d(carrierKind);
    d.eng.ImageFile(carrier);
    EXPECT_FALSE(d.eng.Decodeit());
    EXPECT_TRUE(Contains(d.errors, "not a regular file"));
}

// Each engine reads its carrier by its own kind: a sound read by one engine
// between another's reading of a picture and its join changes nothing.
TEST(Engine, EachEngineFollowsItsOwnCarrierKind) {
    std::string dir = Scratch("ownkind");
    const std::string secret = NewFile(dir + "/s.txt", "picture secret");
    const Carrier wave = Wave(1, 16, 4000, 171);
    const Bytes block = HiddenBlock(1, 22, 0, FileRecord("TXT", 5, "NOTES.TXT ", "hello"));
    Bytes sound = wave.bytes;
    Spread(sound, wave.dataOffset, block);

    Harness picture(kCarrierBitmap);
    picture.eng.ImageFile(NewFile(dir + "/in.bmp", Bitmap24(3000, 172).bytes));
    ASSERT_TRUE(picture.eng.AddFile(secret, "", "s"));
    {
        Harness reader(kCarrierWave);
        reader.eng.ImageFile(NewFile(dir + "/in.wav", sound));
        ASSERT_TRUE(reader.eng.Decodeit());
        EXPECT_EQ(ReadFile(reader.eng.GetFile("c01")->filename), "hello");
        std::remove(reader.eng.GetFile("c01")->filename.c_str());
        // The reader is still alive at this point and has just finished with a sound, which is
        // when a carrier kind shared between engines would spoil this join.
        picture.eng.Encodeit();
        ASSERT_TRUE(picture.eng.EncodeSucceeded()) << (picture.errors.empty() ? "" : picture.errors[0]);
    }
    picture.eng.OutputImageFile(dir + "/out.bmp");
    picture.eng.Save2File();
    ASSERT_TRUE(picture.eng.SaveSucceeded());
    Harness back(kCarrierBitmap);
    back.eng.ImageFile(dir + "/out.bmp");
    ASSERT_TRUE(back.eng.Decodeit());
    EXPECT_EQ(ReadFile(back.eng.GetFile("c01")->filename), "picture secret");
    std::remove(back.eng.GetFile("c01")->filename.c_str());
    EXPECT_EQ(back.eng.CarrierKind(), kCarrierBitmap);
}

// ImageFile keeps the carrier open for the read that follows, but only while
// its name leads to the same unchanged file: a carrier replaced under its
// name or written in place in between is read as it is now.
TEST(Engine, ReadFollowsTheCarrierAsItIsNow) {
    std::string dir = Scratch("replaced");
    const Carrier c = Bitmap(40, 24, 64, 64, 0, 181);
    Bytes hidden = c.bytes;
    Spread(hidden, 54, HiddenBlock(1, 22, 0, FileRecord("TXT", 5, "NOTES.TXT ", "hello")));
    const std::string path = dir + "/c.bmp";
    struct Case {
        const char* name;
        bool inPlace;      // written in place rather than replaced by a rename
        bool blockAfter;   // the carrier holds the block after the change
    };
    for (const Case k : {Case{"replaced by one with a block", false, true}, Case{"replaced by a clean one", false, false},
                         Case{"written in place", true, true}}) {
        SCOPED_TRACE(k.name);
        // The file first holds the opposite of what is expected after the change, so an engine
        // that answered from the earlier state would fail in all three cases. Both versions have
        // the same length, so the size gives no hint.
        NewFile(path, k.blockAfter ? c.bytes : hidden);
        Harness h(kCarrierBitmap);
        h.eng.ImageFile(path);
        if (k.inPlace)
            WriteFile(path, hidden);
        else
            ASSERT_EQ(std::rename(NewFile(dir + "/next.bmp", k.blockAfter ? hidden : c.bytes).c_str(), path.c_str()), 0);
        std::vector<ClsStegano::HiddenEntry> listed;
        EXPECT_EQ(h.eng.ListHidden(listed), k.blockAfter) << FirstError(h);
        // Guards the index below and, for the clean carrier, shows that nothing was listed from
        // the block that was there before.
        ASSERT_EQ(listed.size(), k.blockAfter ? 1u : 0u);
        if (k.blockAfter) EXPECT_EQ(listed[0].title, "NOTES.TXT");
        else EXPECT_EQ(h.errors, std::vector<std::string>{kNoToviText});
    }
}
