// The engine's visible block: its bytes, laid out in real carrier layouts
// (bitmaps, sounds of other writers), hidden and read back.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "engine/HiddenBlock.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

TEST(Engine, SignatureIsBuiltFromItsEncipheredForm) {
    // The 9 signature bytes travel in every carrier: hide an empty list and read them back.
    std::string dir = Scratch("sig");
    Carrier c = Bitmap(40, 24, 1, 58, 0, 7);  // 232-byte data area, exactly a bare header
    std::string carrier = NewFile(dir + "/c.bmp", c.bytes);
    const int32_t carrierKind = kCarrierBitmap;
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, carrier, {}, dir + "/o.bmp")) << FirstError(h);
    Bytes out = ReadFile(dir + "/o.bmp");
    EXPECT_EQ(Gather(out, 54, 9), "ToviSteg!");
    EXPECT_EQ(Gather(out, 54, 29).substr(9), Bytes(16, '\0') + Bytes("\2\0\0\0", 4));

    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/o.bmp");
    EXPECT_TRUE(r.eng.Decodeit());
    EXPECT_EQ(r.eng.FilesAdded(), 0);
    EXPECT_EQ(r.eng.begin(), r.eng.end());
}

TEST(Engine, WorkedExampleBlockAndHeadRegion) {
    std::string dir = Scratch("worked");
    std::string notes = NewFile(dir + "/NOTES.TXT", "hello");
    // A 24-bit bitmap whose data area is exactly the 544-byte head region.
    Carrier c = Bitmap(40, 24, 1, 136, 0, 11);
    ASSERT_EQ(c.dataEnd - c.dataOffset, 544u);
    std::string carrier = NewFile(dir + "/c.bmp", c.bytes);
    const int32_t carrierKind = kCarrierBitmap;

    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, carrier, {notes}, dir + "/out.bmp")) << FirstError(h);
    EXPECT_EQ(h.eng.GetFile("k0")->TypeFile, "TXT");
    EXPECT_EQ(h.eng.GetFile("k0")->FileTitle, "NOTES.TXT");
    EXPECT_EQ(h.eng.ImgSize(), std::to_string(c.dataEnd));

    const uint8_t expected[51] = {
        0x54, 0x6F, 0x76, 0x69, 0x53, 0x74, 0x65, 0x67, 0x21,  // signature
        0x01, 0x00, 0x00, 0x00,                                // one file
        0x16, 0x00, 0x00, 0x00,                                // 22 charged bytes
        0x00, 0x00, 0x00, 0x00,                                // not locked
        0x00, 0x00, 0x00, 0x00,                                // RC2
        0x02, 0x00, 0x00, 0x00,                                // MD5
        0x54, 0x58, 0x54,                                      // TXT
        0x05, 0x00, 0x00, 0x00,                                // body length
        0x4E, 0x4F, 0x54, 0x45, 0x53, 0x2E, 0x54, 0x58, 0x54, 0x20,  // "NOTES.TXT "
        0x68, 0x65, 0x6C, 0x6C, 0x6F,                          // hello
    };
    Bytes out = ReadFile(dir + "/out.bmp");
    EXPECT_EQ(Gather(out, 54, 51), Bytes(reinterpret_cast<const char*>(expected), 51));
    // The tests' own block builder lays the example out the same way.
    EXPECT_EQ(HiddenBlock(1, 22, 0, FileRecord("TXT", 5, "NOTES.TXT ", "hello")),
              Bytes(reinterpret_cast<const char*>(expected), 51));
    // Bit order inside one carrier byte group: 'T' = 0101 0100, most significant first.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[54 + k] & 1, (0x54 >> (7 - k)) & 1);
    ExpectOnlyLowBitsChanged(c, out, 408);

    // One row less of data area cannot hold the 544-byte head region.
    std::string smallPath = NewFile(dir + "/small.bmp", Bitmap(40, 24, 1, 135, 0, 11).bytes);
    Harness s(carrierKind);
    EXPECT_FALSE(Hide(s, smallPath, {notes}));
    EXPECT_EQ(s.eng.FilesAdded(), 1);   // attached, refused by the join
    EXPECT_TRUE(Contains(s.errors, "too small"));
    EXPECT_FALSE(s.Saw("Encode done!"));
}

struct Layout {
    const char* name;
    Carrier carrier;
};

TEST(Engine, RoundTripsThroughCarrierLayouts) {
    const Bytes listBody = "INFOISFT" + Bytes("\x0b\0\0\0", 4) + "Lavf58.76.0";
    const std::vector<Layout> layouts = {
        {"bmp24", Bitmap(40, 24, 100, 200, 0, 1)},
        {"bmp8pal", Bitmap(40, 8, 256, 240, 1024, 2)},
        {"bmp32v5", Bitmap(124, 32, 128, 120, 0, 3)},
        {"bmpTopDown", Bitmap(40, 24, 100, -200, 0, 4)},
        {"bmpTrailing", Bitmap(40, 24, 100, 200, 0, 5, 333)},
        {"bmpOddGap", Bitmap(40, 24, 100, 200, 2, 6)},
        {"wav16stereo", Wave(2, 16, 16000, 7)},
        {"wav8mono", Wave(1, 8, 64000, 8)},
        {"wavListAfter", Wave(2, 16, 16000, 9, RiffChunk("junk", "abc"), RiffChunk("LIST", listBody))},
    };
    std::string dir = Scratch("layouts");
    struct Src {
        std::string path, title, type;
        Bytes body;
    };
    const std::vector<Src> srcs = {
        {dir + "/alpha.txt", "alpha.txt", "txt", Noise(1000, 21)},
        {dir + "/empty.dat", "empty.dat", "dat", ""},
        {dir + "/photo.jpeg", "photo.jpeg", "peg", Noise(3000, 22)},
        {dir + "/Verylongname.bin", "Verylongna", "bin", Noise(300, 23)},
    };
    std::vector<std::string> paths;
    for (auto& s : srcs) {
        WriteFile(s.path, s.body);
        paths.push_back(s.path);
    }

    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const int32_t carrierKind = l.carrier.kind;
        std::string in = NewFile(dir + "/in-" + l.name, l.carrier.bytes);
        std::string out = dir + "/out-" + l.name;
        {
            Harness h(carrierKind);
            ASSERT_TRUE(Hide(h, in, paths, out)) << FirstError(h);
            EXPECT_TRUE(h.errors.empty());
            ExpectOnlyLowBitsChanged(l.carrier, ReadFile(out), 8 * (29 + size_t(h.eng.BytesAdded())));
        }
        Harness r(carrierKind);
        r.eng.ImageFile(out);
        ASSERT_TRUE(r.eng.Decodeit()) << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_FALSE(r.eng.areLock());
        EXPECT_EQ(r.eng.FilesAdded(), 4);
        size_t n = 0;
        for (const auto& rec : r.eng) {
            ASSERT_LT(n, srcs.size());
            const Src& s = srcs[n++];
            EXPECT_EQ(rec->KeyFile, "c0" + std::to_string(n));
            EXPECT_EQ(rec->TypeFile, s.type);
            EXPECT_EQ(ReadFile(rec->filename), s.body);
            EXPECT_EQ(rec->LenBytes, int32_t(s.body.size()));
            // Extracted copy: title, 8 random characters, "." and the type, in the private folder.
            EXPECT_EQ(rec->filename.rfind(TempFolder() + "/" + s.title, 0), 0u) << rec->filename;
            EXPECT_EQ(rec->FileTitle.size(), s.title.size() + 8 + 4);
            EXPECT_EQ(rec->FileTitle.substr(rec->FileTitle.size() - 4), "." + s.type);
            EXPECT_EQ(rec->CarriedTitle, s.title);
            std::remove(rec->filename.c_str());
        }
        EXPECT_EQ(n, srcs.size());
    }
}

// Sounds as other programs write them: streamed recordings whose "data" size
// is a placeholder or runs past the end, chunks cut short after the sound,
// an odd-sized chunk before it. Each is hidden into and read back.
TEST(Engine, WaveLayoutsOfOtherWritersRoundTrip) {
    struct Case {
        const char* name;
        Carrier carrier;
        size_t fileBytes;  // size of the file to hide
    };
    auto streamed = [](uint32_t dataSize, uint32_t formSize, const Bytes& after = {}) {
        Carrier c = Wave(1, 16, 3000, 151, {}, after);
        Set32(c.bytes, c.dataOffset - 4, dataSize);
        Set32(c.bytes, 4, formSize);
        return c;
    };
    const Bytes list = RiffChunk("LIST", "INFOISFT" + Bytes("\x0b\0\0\0", 4) + "Lavf58.76.0" + Bytes(200, ' '));
    // 6000 bytes of sound. A 600-byte file makes a 5168-byte block in a
    // 5304-byte head region; a 700-byte one a 5968-byte block in 6104 bytes.
    const std::vector<Case> cases = {
        {"odd chunk before data", Wave(1, 16, 3000, 152, RiffChunk("bext", "odd")), 600},
        {"size 0", streamed(0, 0), 600},
        {"size 0xFFFFFFFF", streamed(0xFFFFFFFFu, 0xFFFFFFFFu), 600},
        {"size 0x7FFFF000 (sox to a pipe)", streamed(0x7FFFF000u, 0x7FFFF024u), 600},
        {"size past the end", streamed(6000 + 5000, 0), 600},
        {"streamed with a LIST after", streamed(0xFFFFFFFFu, 0, list), 600},
        {"cut LIST after", Wave(1, 16, 3000, 153, {}, "LIST" + Bytes("\x10\x27\0\0", 4) + "INFOIS"), 600},
        // The block fits the sound; the last 104 bytes of the head region lie in the LIST.
        {"head region into LIST", Wave(1, 16, 3000, 154, {}, list), 700},
    };
    std::string dir = Scratch("otherwaves");
    const int32_t carrierKind = kCarrierWave;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes body = Noise(c.fileBytes, 155);
        std::string file = NewFile(dir + "/file.bin", body);
        std::string in = NewFile(dir + "/in.wav", c.carrier.bytes);
        std::string out = dir + "/out.wav";
        {
            Harness h(carrierKind);
            ASSERT_TRUE(Hide(h, in, {file}, out)) << FirstError(h);
            ExpectOnlyLowBitsChanged(c.carrier, ReadFile(out), 8 * (29 + 17 + c.fileBytes));
        }
        Harness r(carrierKind);
        r.eng.ImageFile(out);
        ASSERT_TRUE(r.eng.Decodeit()) << (r.errors.empty() ? "" : r.errors[0]);
        ASSERT_EQ(r.eng.FilesAdded(), 1);
        EXPECT_EQ(ReadFile(r.eng.GetFile("c01")->filename), body);
        std::remove(r.eng.GetFile("c01")->filename.c_str());
    }

    // Our own writer still keeps the block inside "data": one byte more than
    // the sound holds is refused, though the LIST after it would have room.
    Carrier c = Wave(1, 16, 3000, 156, {}, list);
    std::string in = NewFile(dir + "/full.wav", c.bytes);
    for (auto [size, fits] : {std::pair{size_t(6000 / 8 - 46), true}, std::pair{size_t(6000 / 8 - 45), false}}) {
        SCOPED_TRACE(size);
        Harness h(carrierKind);
        EXPECT_EQ(Hide(h, in, {NewFile(dir + "/f" + std::to_string(size), Noise(size, 157))}), fits);
        EXPECT_EQ(h.eng.FilesAdded(), 1);
        if (!fits) {
            EXPECT_TRUE(Contains(h.errors, "too small"));
        }
    }
}

// Another copy of the program spreads the block from the first byte of the
// sound on and lets it run past the end of "data" into the chunks after it,
// garbling their headers. Such a carrier, built here byte by byte, must give
// up its files.
TEST(Engine, BlocksRunningPastTheDataChunkAreRead) {
    const Bytes notes = "hello", data = Noise(300, 161);
    const Bytes records = FileRecord("TXT", 5, "NOTES.TXT ", notes) + FileRecord("BIN", 300, "DATA.BIN  ", data);
    const int32_t charged = 5 + 17 + 300 + 17;
    const Bytes block = HiddenBlock(2, charged, 0, records);
    const size_t headRegion = 232 + 8 * (size_t(charged) + 17 * 2);
    ASSERT_EQ(block.size() * 8, 2944u);
    ASSERT_EQ(headRegion, 3216u);

    struct Case {
        const char* name;
        Bytes before;       // chunks before "data"
        uint32_t sound;     // bytes in the "data" chunk, all less than the block needs
        size_t listBody;    // declared body of the LIST chunk after "data"
        size_t fileEnd;     // 0: the whole LIST is there; else the file is cut here (after the data area start)
    };
    const std::vector<Case> cases = {
        {"LIST after data", {}, 1000, 2400, 0},
        {"cut LIST after data", {}, 1000, 4000, 3216},
        {"odd chunk before, short data", RiffChunk("odd ", "abc"), 232, 3000, 0},
    };
    std::string dir = Scratch("windowswaves");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Carrier carrier = Wave(2, 16, c.sound / 4, 162, c.before,
                               RiffChunk("LIST", "INFO" + Noise(c.listBody - 4, 163)));
        Bytes bytes = carrier.bytes;
        if (c.fileEnd) bytes.resize(carrier.dataOffset + c.fileEnd);
        Spread(bytes, carrier.dataOffset, block);
        // The LIST header now carries block bits: it is no longer what was written.
        const size_t listAt = carrier.dataOffset + c.sound;
        ASSERT_LT(listAt + 8, carrier.dataOffset + block.size() * 8);
        EXPECT_NE(bytes.substr(listAt, 8), carrier.bytes.substr(listAt, 8));

        const int32_t carrierKind = kCarrierWave;
        Harness r(carrierKind);
        r.eng.ImageFile(NewFile(dir + "/c.wav", bytes));
        ASSERT_TRUE(r.eng.Decodeit()) << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_FALSE(r.eng.areLock());
        ASSERT_EQ(r.eng.FilesAdded(), 2);
        const ClsFile* a = r.eng.GetFile("c01");
        const ClsFile* b = r.eng.GetFile("c02");
        EXPECT_EQ(a->TypeFile, "TXT");
        EXPECT_EQ(a->CarriedTitle, "NOTES.TXT");
        EXPECT_EQ(ReadFile(a->filename), notes);
        EXPECT_EQ(b->TypeFile, "BIN");
        EXPECT_EQ(b->CarriedTitle, "DATA.BIN");
        EXPECT_EQ(ReadFile(b->filename), data);
        std::remove(a->filename.c_str());
        std::remove(b->filename.c_str());
    }
}

TEST(Engine, TenAndMoreFilesKeepTheirOrderAndKeys) {
    std::string dir = Scratch("many");
    const int32_t carrierKind = kCarrierWave;
    Carrier c = Wave(1, 16, 40000, 31);
    std::string in = NewFile(dir + "/in.wav", c.bytes);
    std::vector<std::string> files;
    for (int i = 1; i <= 12; ++i)
        files.push_back(NewFile(dir + "/f" + std::to_string(i) + ".txt", Noise(size_t(i * 37), uint32_t(i))));
    Harness h(carrierKind);
    ASSERT_TRUE(Hide(h, in, files, dir + "/out.wav")) << FirstError(h);

    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/out.wav");
    ASSERT_TRUE(r.eng.Decodeit());
    ASSERT_EQ(r.eng.FilesAdded(), 12);
    int i = 0;
    for (const auto& rec : r.eng) {
        ++i;
        EXPECT_EQ(ReadFile(rec->filename), Noise(size_t(i * 37), uint32_t(i)));
        EXPECT_EQ(rec->FileTitle.rfind("f" + std::to_string(i) + ".txt", 0), 0u);
    }
    // The tenth record is keyed "c010" and its 3-character KeyFile reads like the first's.
    ASSERT_NE(r.eng.GetFile("c010"), nullptr);
    EXPECT_EQ(r.eng.GetFile("c010")->KeyFile, "c01");
    EXPECT_EQ(ReadFile(r.eng.GetFile("c010")->filename), Noise(370, 10));
    int64_t charged = 0;
    for (const auto& rec : r.eng) charged += rec->LenBytes + 17;
    EXPECT_EQ(r.eng.BytesAdded(), charged);
}
