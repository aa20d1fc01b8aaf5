// The engine: hidden block layout, round trips through real carrier layouts,
// enciphered hiding, damaged carriers, capacity and events.
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <sys/stat.h>

#include "EngineHarness.h"
#include "engine/AttachedFiles.h"
#include "engine/HiddenBlock.h"
#include "core/CodePage.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

namespace {

// Exercises the engine from attaching files to reading them back: one engine joins and saves, a
// second one reads the result. Where the layout itself matters, Gather lifts the block out of the
// low bits or Spread puts a hand-made one in, so that writer and reader are also checked apart. A
// block is a 29-byte header plus 17 bytes and the body for each file, at eight carrier bytes per
// block byte, and the sizes below rest on that. ImageFile precedes the other steps, and tests
// compare the shared temp folder through ListTemp.
const char kNoTovi[] = "The selected image no contain any data to extract or haven't a Tovi format";
const char kDamaged[] = "The hidden data in the selected image is damaged";
const char kTooLong[] = "The File can't be add. Too long to be attach! in AddFile";

// A message passes when it contains the part, so a test can pin down the telling words without
// repeating the full text. An empty list gives false.
bool Contains(const std::vector<std::string>& v, const std::string& part) {
    for (auto& s : v)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

// Lists regular files alone, which leaves out ".", ".." and subfolders. A temp folder that cannot
// be opened gives an empty list, so a test comparing before and after still works when nothing has
// been written yet.
std::vector<std::string> ListTemp() {
    std::vector<std::string> names;
    if (DIR* d = opendir(TempFolder().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_type == DT_REG) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Checks that `out` is `in` with only the low bits of the first `spread`
// data-area bytes allowed to differ, and that it ends at the data area's end.
void ExpectOnlyLowBitsChanged(const Carrier& in, const Bytes& out, size_t spread) {
    // The output stops at the end of the data area: bytes that followed it in the carrier are not
    // carried over. The loop below indexes both buffers up to dataEnd, so a size mismatch has to
    // end the helper here.
    ASSERT_EQ(out.size(), in.dataEnd);
    EXPECT_EQ(out.substr(0, in.dataOffset), in.bytes.substr(0, in.dataOffset));
    // Differences are counted and checked once after the loop, which keeps a badly damaged output
    // from printing thousands of failures.
    size_t diffHigh = 0, diffAfter = 0;
    for (size_t i = in.dataOffset; i < in.dataEnd; ++i) {
        // The exclusive or leaves the changed bits set. With the mask 0xFE a change from 0x40 to
        // 0x41 passes and one from 0x41 to 0x42 is counted, as it also touches bit 1.
        uint8_t x = uint8_t(out[i]) ^ uint8_t(in.bytes[i]);
        if (x & 0xFE) ++diffHigh;
        if (x && i >= in.dataOffset + spread) ++diffAfter;
    }
    EXPECT_EQ(diffHigh, 0u);
    EXPECT_EQ(diffAfter, 0u);
}

}  // namespace

TEST(Engine, SignatureIsBuiltFromItsEncipheredForm) {
    // The 9 signature bytes travel in every carrier: hide an empty list and read them back.
    std::string dir = Scratch("sig");
    Carrier c = Bitmap(40, 24, 1, 58, 0, 7);  // 232-byte data area, exactly a bare header
    std::string carrier = NewFile(dir + "/c.bmp", c.bytes);
    const int32_t carrierKind = kCarrierBitmap;
    Harness h(carrierKind);
    h.eng.ImageFile(carrier);
    // Joining with no file attached is allowed and writes the bare header. Its 29 * 8 = 232 bytes
    // fill the data area exactly: one 24-bit pixel is 3 bytes, padded to a row of 4, times 58
    // rows.
    h.eng.Encodeit();
    ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
    h.eng.OutputImageFile(dir + "/o.bmp");
    h.eng.Save2File();
    Bytes out = ReadFile(dir + "/o.bmp");
    EXPECT_EQ(Gather(out, 54, 9), "ToviSteg!");
    // After the signature come four zero words, for count, charge, lock and algorithm, and then
    // the hash setting. The engine was given no settings here, so the 2 is the value it starts
    // with.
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
    // The head region is 232 + 8 * (22 + 17) = 544: the charge of 22 already includes the record's
    // 17 bytes, and the region counts them once more. The bitmap gets there with 136 rows of 4
    // bytes.
    ASSERT_EQ(c.dataEnd - c.dataOffset, 544u);
    std::string carrier = NewFile(dir + "/c.bmp", c.bytes);
    const int32_t carrierKind = kCarrierBitmap;

    Harness h(carrierKind);
    h.eng.ImageFile(carrier);
    ASSERT_TRUE(h.eng.AddFile(notes, "", "n1"));
    EXPECT_EQ(h.eng.GetFile("n1")->TypeFile, "TXT");
    EXPECT_EQ(h.eng.GetFile("n1")->FileTitle, "NOTES.TXT");
    h.eng.Encodeit();
    ASSERT_TRUE(h.eng.EncodeSucceeded());
    // ImgSize is text and covers the headers too: 54 + 544 gives "598".
    EXPECT_EQ(h.eng.ImgSize(), std::to_string(c.dataEnd));
    h.eng.OutputImageFile(dir + "/out.bmp");
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());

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
    // The block is 51 bytes, so 51 * 8 = 408 carrier bytes may change. The remaining 136 bytes of
    // the head region are required to exist but must stay as they were.
    ExpectOnlyLowBitsChanged(c, out, 408);

    // One row less of data area cannot hold the 544-byte head region.
    std::string smallPath = NewFile(dir + "/small.bmp", Bitmap(40, 24, 1, 135, 0, 11).bytes);
    // 135 rows give 540 bytes. The block's 408 would fit, yet the join has to refuse, because a
    // reader asks for the full 544-byte head region.
    Harness s(carrierKind);
    s.eng.ImageFile(smallPath);
    ASSERT_TRUE(s.eng.AddFile(notes, "", "n1"));
    s.eng.Encodeit();
    EXPECT_FALSE(s.eng.EncodeSucceeded());
    EXPECT_TRUE(Contains(s.errors, "too small"));
    EXPECT_FALSE(s.Saw("Encode done!"));
}

// The name serves as trace text and as part of the scratch file names, so it has to be unique and
// usable in a path.
struct Layout {
    const char* name;
    Carrier carrier;
};

TEST(Engine, RoundTripsThroughCarrierLayouts) {
    const Bytes listBody = "INFOISFT" + Bytes("\x0b\0\0\0", 4) + "Lavf58.76.0";
    // The four files charge 4300 + 4 * 17 = 4368 bytes, which asks for a head region of 232 + 8 *
    // (4368 + 68) = 35720. The smallest data area here is 60000 bytes, so no layout fails for lack
    // of room. The negative height marks a bitmap stored top row first.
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
    // Title and type are what the carrier is expected to give back, not what the path says.
    struct Src {
        std::string path, title, type;
        Bytes body;
    };
    // Titles are cut to ten characters and types are the last three of the file name, so
    // "Verylongname.bin" comes back as "Verylongna" and "photo.jpeg" has the type "peg". The empty
    // file checks that a record without a body does not disturb the one after it.
    const std::vector<Src> srcs = {
        {dir + "/alpha.txt", "alpha.txt", "txt", Noise(1000, 21)},
        {dir + "/empty.dat", "empty.dat", "dat", ""},
        {dir + "/photo.jpeg", "photo.jpeg", "peg", Noise(3000, 22)},
        {dir + "/Verylongname.bin", "Verylongna", "bin", Noise(300, 23)},
    };
    for (auto& s : srcs) WriteFile(s.path, s.body);

    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const int32_t carrierKind = l.carrier.kind;
        std::string in = NewFile(dir + "/in-" + l.name, l.carrier.bytes);
        std::string out = dir + "/out-" + l.name;
        {
            // The writing engine is gone before the reading one is created, so the read has
            // nothing but the saved file to go by.
            Harness h(carrierKind);
            h.eng.ImageFile(in);
            for (size_t i = 0; i < srcs.size(); ++i) ASSERT_TRUE(h.eng.AddFile(srcs[i].path, "", "k" + std::to_string(i)));
            h.eng.Encodeit();
            ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
            h.eng.OutputImageFile(out);
            h.eng.Save2File();
            ASSERT_TRUE(h.eng.SaveSucceeded());
            EXPECT_TRUE(h.errors.empty());
            // BytesAdded is the charge, bodies plus 17 per record. Adding the 29 header bytes
            // gives the whole block: 8 * (29 + 4368) = 35176 carrier bytes may differ.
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
            // Stops before srcs is indexed past its end, should the engine hold more records than
            // were hidden.
            ASSERT_LT(n, srcs.size());
            const Src& s = srcs[n++];
            // The increment above has already happened, so the first record is expected under
            // "c01".
            EXPECT_EQ(rec->KeyFile, "c0" + std::to_string(n));
            EXPECT_EQ(rec->TypeFile, s.type);
            EXPECT_EQ(ReadFile(rec->filename), s.body);
            EXPECT_EQ(rec->LenBytes, int32_t(s.body.size()));
            // Extracted copy: title, 8 random characters, "." and the type, in the private folder.
            EXPECT_EQ(rec->filename.rfind(TempFolder() + "/" + s.title, 0), 0u) << rec->filename;
            // The 4 stands for the dot and the three-character type. For "alpha.txt" that makes 9
            // + 8 + 4 = 21 characters.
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
    // Builds a correct wave and then overwrites two size words: the "data" size in the 4 bytes
    // just before the sound, and the RIFF size at offset 4. The sound itself stays whole, so just
    // the declared sizes are wrong.
    auto streamed = [](uint32_t dataSize, uint32_t formSize, const Bytes& after = {}) {
        Carrier c = Wave(1, 16, 3000, 151, {}, after);
        Set32(c.bytes, c.dataOffset - 4, dataSize);
        Set32(c.bytes, 4, formSize);
        return c;
    };
    // The 200 spaces make the chunk 231 bytes long, enough to hold the 104 bytes of head region
    // that the last case pushes past the sound.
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
            h.eng.ImageFile(in);
            ASSERT_TRUE(h.eng.AddFile(file, "", "f"));
            h.eng.Encodeit();
            ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
            h.eng.OutputImageFile(out);
            h.eng.Save2File();
            ASSERT_TRUE(h.eng.SaveSucceeded());
            // Measured against the carrier's own data area, so this also shows that a placeholder
            // size did not move the start of the sound or cut its end.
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
    // 6000 bytes of sound hold 750 block bytes, and header and record take 29 + 17 = 46 of them. A
    // body of 704 fills the sound to the last byte; 705 needs 6008 and is refused.
    for (auto [size, fits] : {std::pair{size_t(6000 / 8 - 46), true}, std::pair{size_t(6000 / 8 - 45), false}}) {
        SCOPED_TRACE(size);
        Harness h(carrierKind);
        h.eng.ImageFile(in);
        // The attach has to succeed for both sizes. The refusal checked below therefore comes from
        // the join, which knows where "data" ends.
        ASSERT_TRUE(h.eng.AddFile(NewFile(dir + "/f" + std::to_string(size), Noise(size, 157)), "", "f"));
        h.eng.Encodeit();
        EXPECT_EQ(h.eng.EncodeSucceeded(), fits);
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
    // Body and record of the first file, then of the second: 339 bytes. With the header the block
    // is 368 bytes, or 2944 carrier bytes.
    const int32_t charged = 5 + 17 + 300 + 17;
    const Bytes block = HiddenBlock(2, charged, 0, records);
    // Adds the 17 bytes of both records a second time: 232 + 8 * (339 + 34) = 3216. The two
    // asserts fix these numbers, since the cases below were chosen around them.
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
    // In the second case the file ends at 3216, exactly where the head region does, although the
    // LIST chunk claims to go on to 5008. In the third the sound holds the 232 header bytes and
    // nothing else, so the records lie wholly in the chunk after it.
    const std::vector<Case> cases = {
        {"LIST after data", {}, 1000, 2400, 0},
        {"cut LIST after data", {}, 1000, 4000, 3216},
        {"odd chunk before, short data", RiffChunk("odd ", "abc"), 232, 3000, 0},
    };
    std::string dir = Scratch("windowswaves");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stereo 16-bit frame is 4 bytes, so the sound size is divided by 4 to get the frame
        // count. "INFO" makes up the first 4 bytes of the declared LIST body, hence the
        // subtraction.
        Carrier carrier = Wave(2, 16, c.sound / 4, 162, c.before,
                               RiffChunk("LIST", "INFO" + Noise(c.listBody - 4, 163)));
        Bytes bytes = carrier.bytes;
        if (c.fileEnd) bytes.resize(carrier.dataOffset + c.fileEnd);
        // Spread takes no notice of chunk borders: it goes on from the sound over the LIST header
        // and into its body.
        Spread(bytes, carrier.dataOffset, block);
        // The LIST header now carries block bits: it is no longer what was written.
        const size_t listAt = carrier.dataOffset + c.sound;
        // The header of the LIST chunk has to lie within the block, or the case would not test a
        // garbled one. With 1000 bytes of sound, 1008 is below 2944.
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
        // Two spaces pad "DATA.BIN" to ten characters inside the carrier; the title is given back
        // without them.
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
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    // Sizes run from 37 to 444 bytes, so no two files are alike and a swapped pair would show in
    // the contents. Twelve files also take the record number into two digits.
    for (int i = 1; i <= 12; ++i) {
        std::string p = NewFile(dir + "/f" + std::to_string(i) + ".txt", Noise(size_t(i * 37), uint32_t(i)));
        ASSERT_TRUE(h.eng.AddFile(p, "", "x" + std::to_string(i)));
    }
    h.eng.Encodeit();
    h.eng.OutputImageFile(dir + "/out.wav");
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());

    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/out.wav");
    ASSERT_TRUE(r.eng.Decodeit());
    ASSERT_EQ(r.eng.FilesAdded(), 12);
    int i = 0;
    for (const auto& rec : r.eng) {
        ++i;
        EXPECT_EQ(ReadFile(rec->filename), Noise(size_t(i * 37), uint32_t(i)));
        // The prefix includes the extension, so "f1.txt" cannot be mistaken for the start of
        // "f10.txt".
        EXPECT_EQ(rec->FileTitle.rfind("f" + std::to_string(i) + ".txt", 0), 0u);
    }
    // The tenth record is keyed "c010" and its 3-character KeyFile reads like the first's.
    ASSERT_NE(r.eng.GetFile("c010"), nullptr);
    EXPECT_EQ(r.eng.GetFile("c010")->KeyFile, "c01");
    EXPECT_EQ(ReadFile(r.eng.GetFile("c010")->filename), Noise(370, 10));
    int64_t charged = 0;
    for (const auto& rec : r.eng) charged += rec->LenBytes + 17;
    // The charge after reading must equal what attaching would have counted: 2886 bytes of content
    // and 12 * 17 for the records, 3090 in all.
    EXPECT_EQ(r.eng.BytesAdded(), charged);
}

TEST(Engine, EncipheredWithEachCipherAndUnlocked) {
    std::string dir = Scratch("cipher");
    // Separate folders let both files be called same.txt. Their enciphered copies must not collide
    // although the titles are equal.
    mkdir((dir + "/a").c_str(), 0700);
    mkdir((dir + "/b").c_str(), 0700);
    // Two files with the same title, one larger than a cipher chunk.
    const Bytes bodyA = Noise(150000, 41), bodyB = Noise(777, 42);
    std::string pa = NewFile(dir + "/a/same.txt", bodyA);
    std::string pb = NewFile(dir + "/b/same.txt", bodyB);
    // 700 * 600 pixels of 3 bytes give 1260000 data bytes. The enciphered files need a head region
    // of about 1207000, so a much smaller picture would make the joins fail for room.
    Carrier c = Bitmap(40, 24, 700, 600, 0, 43);
    std::string in = NewFile(dir + "/in.bmp", c.bytes);
    // The password contains a letter outside ASCII. In code page 1252 it is the single byte 0xE4
    // where UTF-8 has two bytes.
    const std::string pwd = Utf8ToCp1252("p\xC3\xA4sswort");
    // Pairs of algorithm and hash. The algorithms 0 to 4 each appear once, and the pairs between
    // them use the hash values 0 to 3.
    const std::pair<int, int> settings[] = {{0, 2}, {1, 0}, {2, 1}, {3, 3}, {4, 2}};
    for (auto [enc, hash] : settings) {
        SCOPED_TRACE(enc);
        const int32_t carrierKind = kCarrierBitmap;
        std::string out = dir + "/out" + std::to_string(enc) + ".bmp";
        {
            Harness h(carrierKind);
            h.eng.ImageFile(in);
            ASSERT_TRUE(h.eng.AddFile(pa, "", "a"));
            ASSERT_TRUE(h.eng.AddFile(pb, "", "b"));
            h.eng.EncryptionAlgorithm(enc);
            h.eng.HashAlgorithm(hash);
            h.eng.Pwd(pwd);
            h.eng.EncrypMe(true);
            h.eng.Encodeit();
            ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
            const ClsFile* a = h.eng.GetFile("a");
            const ClsFile* b = h.eng.GetFile("b");
            EXPECT_NE(a->filename, b->filename);  // each file its own enciphered copy
            EXPECT_EQ(a->filename.rfind(TempFolder() + "/", 0), 0u);
            // LenBytes has to follow the enciphered copy, since the join writes that many bytes
            // and a padded copy is longer than the original.
            EXPECT_EQ(ReadFile(a->filename).size(), size_t(a->LenBytes));
            EXPECT_NE(ReadFile(a->filename).substr(0, 100), bodyA.substr(0, 100));
            EXPECT_EQ(h.eng.BytesAdded(), a->LenBytes + b->LenBytes + 34);
            // Algorithm 1 keeps the length. The others pad the last chunk, and as 50000 is already
            // a multiple of 8 it gains a full block of 8; the first chunk of 100000 is not padded.
            if (enc == 1) EXPECT_EQ(a->LenBytes, 150000);
            else EXPECT_EQ(a->LenBytes, 150008);  // one full chunk, then 50000 padded to 50008
            h.eng.OutputImageFile(out);
            h.eng.Save2File();
            ASSERT_TRUE(h.eng.SaveSucceeded());
            std::remove(a->filename.c_str());
            std::remove(b->filename.c_str());
        }
        Harness r(carrierKind);
        r.eng.ImageFile(out);
        ASSERT_TRUE(r.eng.Decodeit());
        // Lock flag, algorithm and hash come from the carrier's header: this engine was never told
        // them. The password is the one thing that has to be supplied before unlocking.
        EXPECT_TRUE(r.eng.areLock());
        EXPECT_EQ(r.eng.EncryptionAlgorithm(), enc);
        EXPECT_EQ(r.eng.HashAlgorithm(), hash);
        r.eng.Pwd(pwd);
        const Bytes want[] = {bodyA, bodyB};
        int i = 0;
        // Records come in the order the files were attached, which is how each one is matched to
        // its plain body although both titles are the same.
        for (const auto& rec : r.eng) {
            std::string dest = dir + "/plain" + std::to_string(i);
            r.eng.UnLockMe(rec->filename, dest);
            EXPECT_EQ(ReadFile(dest), want[i]) << i;
            std::remove(dest.c_str());
            std::remove(rec->filename.c_str());
            ++i;
        }
        EXPECT_EQ(i, 2);
        // The text after << is evaluated when the check fails and not before, so errors[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    }
}

TEST(Engine, UnlockOfAnUnlockedCarrierWritesNothing) {
    std::string dir = Scratch("unlocked");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 64, 64, 0, 51).bytes);
    std::string f = NewFile(dir + "/f.txt", "plain text");
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(f, "", "f"));
    h.eng.Encodeit();
    EXPECT_EQ(h.eng.GetFile("f")->filename, f);  // not enciphered: records untouched
    h.eng.OutputImageFile(in);                   // save over the carrier itself
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());
    Harness r(carrierKind);
    r.eng.ImageFile(in);
    ASSERT_TRUE(r.eng.Decodeit());
    EXPECT_FALSE(r.eng.areLock());
    // UnLockMe does nothing for a carrier whose lock flag is off: no destination file appears, and
    // the extracted copy is already the plain text.
    r.eng.UnLockMe(r.eng.GetFile("c01")->filename, dir + "/dest");
    EXPECT_FALSE(FileExists(dir + "/dest"));
    EXPECT_EQ(ReadFile(r.eng.GetFile("c01")->filename), "plain text");
}

TEST(Engine, MalformedCarriersGiveClearErrors) {
    Carrier bmp = Bitmap(40, 24, 64, 64, 0, 61);
    // Takes the shared bitmap by reference but patches a copy of it. Four bytes are replaced in
    // little-endian order, the order in which bitmap headers store numbers.
    auto patched = [&](size_t at, uint32_t v) {
        Bytes b = bmp.bytes;
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
        return b;
    };
    Bytes fmtOnly = "RIFF";
    // 28 bytes follow the size word: "WAVE", and a chunk of 8 + 16. With the sizes in order, the
    // walk over the chunks ends without having met "data".
    Put32(fmtOnly, 4 + 24);
    fmtOnly += "WAVE" + RiffChunk("fmt ", Bytes(16, '\1'));
    // A chunk before "data" that claims more bytes than the file has; its
    // identifier is no text and must not reach the message as raw bytes.
    Bytes cutBeforeData = Wave(1, 8, 4000, 62, Bytes("\x01\xFFzz", 4) + Bytes("\0\0\1\0", 4)).bytes;
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t kind;
        std::string error;
    };
    // The error column is a fragment to look for in the message. The two sizes "beyond file"
    // overshoot by 1 and by 10 bytes, so the limits are tested close to the edge.
    const std::vector<Case> cases = {
        {"plain bitmap", bmp.bytes, kCarrierBitmap, kNoTovi},
        {"plain sound", Wave(2, 16, 4000, 63).bytes, kCarrierWave, kNoTovi},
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
        ASSERT_EQ(d.errors.size(), 1u);
        EXPECT_NE(d.errors[0].find(c.error), std::string::npos) << d.errors[0];
        // A refused carrier must not leave records in the engine.
        EXPECT_EQ(d.eng.FilesAdded(), 0);
        // The plain carriers end here. They have no block to read but are fit for a join, so
        // expecting an error from Encodeit would be wrong for them.
        if (c.error == kNoTovi) continue;
        Harness e(carrierKind);
        // A new engine does the join, so its error list starts empty and holds what Encodeit
        // reported on its own.
        e.eng.ImageFile(path);
        e.eng.Encodeit();
        EXPECT_FALSE(e.eng.EncodeSucceeded());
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
    const auto record = FileRecord;
    struct Case {
        const char* name;
        Bytes block;
    };
    // Each entry breaks one rule: a count that is negative or too large for the charge, a charge
    // larger than the carrier, an algorithm outside the known range, or a body length that is
    // negative or exceeds what is left. The carrier around the block is intact, so the block alone
    // is at fault.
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
    // The number of files is enough here: copies extracted before the damage was noticed would
    // raise it.
    const auto before = ListTemp().size();
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        Bytes bytes = bmp.bytes;
        // 54 is where the pixels start, after 14 bytes of file header and 40 of info header.
        Spread(bytes, 54, c.block);
        std::string path = NewFile(dir + "/c.bmp", bytes);
        Harness h(carrierKind);
        h.eng.ImageFile(path);
        EXPECT_FALSE(h.eng.Decodeit());
        EXPECT_EQ(h.errors, std::vector<std::string>{kDamaged});
        EXPECT_EQ(h.eng.FilesAdded(), 0);
        EXPECT_EQ(h.eng.BytesAdded(), 0);
        EXPECT_EQ(ListTemp().size(), before);  // nothing extracted, no data file left
    }

    // Hostile type and title never steer the path of an extracted copy.
    Bytes recs = record("/..", 1, "../../evil", "x") + record(Bytes("\0\n.", 3), 2, "..        ", "yz");
    Bytes bytes = bmp.bytes;
    // The charge of 37 matches two records with bodies of 1 and 2 bytes. The block is thus valid,
    // and just its type and title fields are unusual.
    Spread(bytes, 54, block(2, 2 * 17 + 3, 0, recs));
    std::string path = NewFile(dir + "/hostile.bmp", bytes);
    Harness h(carrierKind);
    h.eng.ImageFile(path);
    ASSERT_TRUE(h.eng.Decodeit());
    ASSERT_EQ(h.eng.FilesAdded(), 2);
    const Bytes bodies[] = {"x", "yz"};
    int i = 0;
    for (const auto& rec : h.eng) {
        EXPECT_EQ(rec->filename.rfind(TempFolder() + "/", 0), 0u);
        // Skips the folder and the slash after it, leaving the bare file name for the checks on
        // its characters.
        std::string name = rec->filename.substr(TempFolder().size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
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
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    const char* names[] = {"notes.txt", "photo.jpg", "a.bin", "empty.dat"};
    // Includes an empty file and one of a single byte, where a wrong step from one record to the
    // next would shift the titles and types that follow.
    const size_t sizes[] = {300, 1201, 1, 0};
    for (int i = 0; i < 4; ++i) {
        std::string p = NewFile(dir + "/" + names[i], Noise(sizes[i], uint32_t(i + 5)));
        ASSERT_TRUE(h.eng.AddFile(p, "", "k" + std::to_string(i)));
    }
    h.eng.Encodeit();
    h.eng.OutputImageFile(dir + "/out.wav");
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());

    const auto before = ListTemp();
    Harness l(carrierKind);
    l.eng.ImageFile(dir + "/out.wav");
    // Filled by ListHidden and kept apart from the engine's own records, which is why FilesAdded
    // stays 0 after a successful listing.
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
        EXPECT_EQ(listed[i].length, int32_t(sizes[i]));
        // Compared with CarriedTitle and not FileTitle, because an extracted record's FileTitle
        // has random characters and the type added to it.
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
    // The count 0x7FFFFFF is picked for its product with 17, which exceeds 32 signed bits: the
    // check on the charge has to be made in a wider type. The charge 0x7FFFFFFF beside it is the
    // largest the field can hold.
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
        // One entry is put in beforehand, since an empty list staying empty would not show that a
        // failure clears it.
        std::vector<ClsStegano::HiddenEntry> listed(1);
        EXPECT_FALSE(h.eng.ListHidden(listed));
        EXPECT_EQ(h.errors, std::vector<std::string>{kDamaged});
        EXPECT_TRUE(listed.empty());
        EXPECT_EQ(ListTemp(), before);

        Harness d(carrierKind);
        d.eng.ImageFile(path);
        EXPECT_FALSE(d.eng.Decodeit());
        // Both readers have to refuse with the same words, so a user who lists first and extracts
        // later is not told two different things.
        EXPECT_EQ(d.errors, h.errors);
    }

    // A carrier without the signature.
    std::string plain = NewFile(dir + "/plain.bmp", bmp.bytes);
    Harness h(carrierKind);
    h.eng.ImageFile(plain);
    std::vector<ClsStegano::HiddenEntry> listed;
    EXPECT_FALSE(h.eng.ListHidden(listed));
    EXPECT_EQ(h.errors, std::vector<std::string>{kNoTovi});

    // The head region the header describes must be in the file, as for Decodeit.
    Bytes bytes = bmp.bytes;
    Spread(bytes, 54, HiddenBlock(1, 17 + 600, 0, record("txt", 600, "a         ", Bytes(600, 'q'))));
    // The file now ends after 346 of the 646 block bytes, in the middle of the body. A listing
    // needs no body to name the file, yet it has to refuse just as Decodeit does.
    bytes.resize(54 + 8 * (29 + 17 + 300));
    std::string cut = NewFile(dir + "/cut.bmp", bytes);
    Harness t(carrierKind);
    t.eng.ImageFile(cut);
    const bool listedCut = t.eng.ListHidden(listed);
    Harness td(carrierKind);
    td.eng.ImageFile(cut);
    EXPECT_EQ(listedCut, td.eng.Decodeit());
    EXPECT_EQ(t.errors, td.errors);
    EXPECT_FALSE(listedCut);
    EXPECT_TRUE(listed.empty());
}

// No more files are attached than a reader takes from one carrier.
TEST(Engine, AttachedFilesStopAtTheMostACarrierHolds) {
    const std::string file = NewFile(Scratch("most") + "/empty.txt", "");
    struct Case {
        int32_t attached;
        bool takes;
    };
    // The cases sit on both sides of the limit: with one place left the file is taken, with none
    // left it is refused.
    for (const Case c : {Case{0, true}, Case{kMaxHiddenFiles - 1, true}, Case{kMaxHiddenFiles, false}}) {
        SCOPED_TRACE(c.attached);
        AttachedFiles files;
        // A carrier of 1 GiB keeps the byte capacity out of play: even 65536 empty files charge
        // just 1114112 bytes.
        files.SetCapacityForCarrierSize(int64_t(1) << 30);
        // Sets the counters directly, which spares the test from attaching 65535 files one by one.
        files.SetCounters(c.attached, 17 * c.attached);
        const Outcome o = files.Add(file, "k");
        EXPECT_EQ(o.ok, c.takes) << o.message;
        EXPECT_EQ(files.FilesAdded(), c.attached + (c.takes ? 1 : 0));
        if (!c.takes) EXPECT_EQ(o.message, "A carrier holds at most 65536 hidden files");
    }
}

TEST(Engine, CapacityAndFileList) {
    std::string dir = Scratch("capacity");
    // These bytes are no bitmap, and the test does not need one: BytesTotal is worked out when the
    // path is set, without a join. The expected value fits 1000054 / 8 - 41 = 125006 - 41 =
    // 124965.
    std::string carrier = NewFile(dir + "/c.bmp", Bytes(1000054, 'x'));
    Harness h;
    h.eng.ImageFile(carrier);
    EXPECT_EQ(h.eng.BytesTotal(), 124965);
    EXPECT_EQ(h.eng.ImgSize(), "0");
    // With its 17 record bytes this file takes the capacity exactly, so it fits into an empty list
    // and no longer after a file of one byte.
    std::string fit = NewFile(dir + "/fit.bin", Bytes(124965 - 17, 'f'));
    std::string empty = NewFile(dir + "/empty.txt", "");
    std::string one = NewFile(dir + "/one.txt", "1");
    ASSERT_TRUE(h.eng.AddFile(one, "", "one"));
    EXPECT_FALSE(h.eng.AddFile(fit, "", "fit"));  // one byte too many
    EXPECT_EQ(h.errors, std::vector<std::string>{kTooLong});
    // The refused file must not be charged: what remains is 1 byte plus 17.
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
    EXPECT_EQ(h.errors, std::vector<std::string>{kTooLong});
    // An empty file still costs its 17 record bytes, and the list is full to the last byte.
    EXPECT_FALSE(h.eng.AddFile(empty, "", "e"));
    EXPECT_EQ(h.eng.BytesAdded(), 124965);

    // Keys: cut or padded to three characters in KeyFile, kept whole in the list.
    Harness k;
    k.eng.ImageFile(carrier);
    std::string jpeg = NewFile(dir + "/photo.jpeg", "j");
    std::string ac = NewFile(dir + "/a.c", "c");
    // The second argument has no effect on the title, which is taken from the path as
    // "photo.jpeg".
    ASSERT_TRUE(k.eng.AddFile(jpeg, "ignored", "abcd"));
    ASSERT_TRUE(k.eng.AddFile(ac, "", "ab"));
    // Clashes with "abcd" because keys are compared without regard to case. The failure adds one
    // error and leaves the list at two files.
    EXPECT_FALSE(k.eng.AddFile(ac, "", "ABCD"));
    EXPECT_EQ(k.errors.size(), 1u);
    EXPECT_EQ(k.eng.FilesAdded(), 2);
    ASSERT_NE(k.eng.GetFile("abcd"), nullptr);
    EXPECT_EQ(k.eng.GetFile("abcd")->KeyFile, "abc");
    EXPECT_EQ(k.eng.GetFile("abcd")->TypeFile, "peg");
    EXPECT_EQ(k.eng.GetFile("abcd")->FileTitle, "photo.jpeg");
    EXPECT_EQ(k.eng.GetFile("ab")->KeyFile, "ab ");
    // The type is the last three characters of the name, whatever they are. A name as short as
    // "a.c" is taken whole, dot included.
    EXPECT_EQ(k.eng.GetFile("ab")->TypeFile, "a.c");
    // Lookup goes by the full key. "abc" is what KeyFile shows for "abcd", but it finds nothing,
    // returns null and adds an error.
    EXPECT_EQ(k.eng.GetFile("abc"), nullptr);
    EXPECT_EQ(k.errors.size(), 2u);
    EXPECT_FALSE(k.eng.RemoveFile("zz"));
    EXPECT_EQ(k.errors.back(), "Invalid procedure call or argument");
    EXPECT_FALSE(k.eng.AddFile(dir + "/missing", "", "m"));
    EXPECT_EQ(k.eng.FilesAdded(), 2);
    // Two files of one byte and two records of 17; the failed attempts in between have not changed
    // the charge.
    EXPECT_EQ(k.eng.BytesAdded(), 2 + 34);

    // Carriers below 464 bytes take nothing, not even an empty file.
    for (auto [size, ok] : {std::pair{463, false}, std::pair{464, true}}) {
        // The same sum gives 464 / 8 - 41 = 17, just enough for one record without a body, while
        // 463 leaves 16.
        Harness t;
        t.eng.ImageFile(NewFile(dir + "/tiny", Bytes(size_t(size), 't')));
        EXPECT_EQ(t.eng.AddFile(empty, "", "e"), ok) << size;
    }
    // A path that cannot be measured leaves the capacity as it was.
    h.eng.ImageFile(dir + "/nothing-here");
    EXPECT_EQ(h.eng.BytesTotal(), 124965);
    // The new path is kept even though the file could not be measured; it is the later steps that
    // report it missing.
    EXPECT_EQ(h.eng.ImageFile(), dir + "/nothing-here");
}

TEST(Engine, ProgressEventsFollowThePump) {
    std::string dir = Scratch("events");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 64, 64, 0, 81).bytes);
    std::vector<std::string> paths;
    for (const char* n : {"one.txt", "two.txt", "three.txt"}) paths.push_back(NewFile(dir + "/" + n, n));
    // Events that depend on the message pump are sent while this object lives, for the join, the
    // saves and the read alike.
    PumpScope pump([] { return true; });
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    for (size_t i = 0; i < paths.size(); ++i) ASSERT_TRUE(h.eng.AddFile(paths[i], "", std::to_string(i)));
    h.eng.Encodeit();
    // The exact order matters, as the list is compared whole. The progress restarts at 0 with a
    // new step and then rises by attached files, 33, 67 and 100 for three of them.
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
    // The last percentages start at -1, a value no event carries, so a step that sent nothing
    // cannot pass for one that ended at its proper value.
    int converts = 0, lastConvert = -1, converting = 0, lastConverting = -1;
    for (auto& [p, s] : r.status) {
        if (s == "Convert Hex to Binary...") ++converts, lastConvert = p;
        if (s == "Converting...") ++converting, lastConverting = p;
    }
    // 232 carrier bytes of header and one event more. Together with the opening event they fill
    // the indexes 0 to 233.
    EXPECT_EQ(converts, 233);
    EXPECT_EQ(lastConvert, 100);
    // The head region counts the record bytes twice: the charge of 74 includes 17 * 3, and the
    // same 51 are added again, giving 154 events with the header's 29.
    EXPECT_EQ(converting, 29 + r.eng.BytesAdded() + 17 * 3);
    EXPECT_EQ(lastConverting, 100);
    EXPECT_EQ(r.status[1 + 233], (std::pair<int32_t, std::string>{0, "Reading Data..."}));
}

// The cipher service's chunks move the progress of an enciphered join, over
// all the attached files together, whether or not window messages arrive.
TEST(Engine, EncipheredJoinReportsProgressWhileEnciphering) {
    std::string dir = Scratch("encprogress");
    std::string in = NewFile(dir + "/in.wav", Wave(2, 16, 1 << 20, 5).bytes);
    std::string a = NewFile(dir + "/a.bin", Noise(200000, 1)), b = NewFile(dir + "/b.bin", Noise(150000, 2));
    Harness h(kCarrierWave);
    int callerEvents = 0;
    // Set before the join, as a caller of the cipher service would. The engine needs these events
    // for its own progress and has to pass them on without displacing this handler.
    h.eng.Cipher().EncryptionFileStatus = [&](int32_t, int32_t) { ++callerEvents; };
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(a, "", "a"));
    ASSERT_TRUE(h.eng.AddFile(b, "", "b"));
    h.eng.EncryptionAlgorithm(3);  // Triple DES
    h.eng.Pwd("pw");
    h.eng.EncrypMe(true);
    h.eng.Encodeit();
    ASSERT_TRUE(h.eng.EncodeSucceeded());
    std::vector<int32_t> seen;
    for (auto& [p, s] : h.status)
        if (s.rfind("Enciphering ", 0) == 0) seen.push_back(p);
    // 100000-byte chunks: two for a, one and a part for b.
    ASSERT_EQ(seen.size(), 4u);
    // Progress must not fall back when the second file begins, as it would if the files were
    // counted one at a time.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The first chunk is 100000 of 350000 bytes, about 28 percent. Measured against the first file
    // alone it would already be 50.
    EXPECT_LT(seen.front(), 50);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(h.Saw("Enciphering a.bin..."));
    EXPECT_TRUE(h.Saw("Enciphering b.bin..."));
    // Whoever listened to the cipher service still hears it.
    EXPECT_EQ(callerEvents, int(seen.size()));
    std::remove(h.eng.GetFile("a")->filename.c_str());
    std::remove(h.eng.GetFile("b")->filename.c_str());
}

TEST(Engine, SilentWithoutPendingEvents) {
    std::string dir = Scratch("quiet");
    const int32_t carrierKind = kCarrierWave;
    std::string in = NewFile(dir + "/in.wav", Wave(1, 8, 8000, 91).bytes);
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    h.eng.Encodeit();
    EXPECT_FALSE(h.Saw("Reading Data..."));
    EXPECT_TRUE(h.Saw("Encode done!"));
    h.eng.OutputImageFile(dir + "/o.wav");
    h.eng.Save2File();
    Harness r(carrierKind);
    r.eng.ImageFile(dir + "/o.wav");
    ASSERT_TRUE(r.eng.Decodeit());
    // Without pending messages the read sends its opening event and nothing more, although it goes
    // through the same conversion.
    EXPECT_EQ(r.status, (std::vector<std::pair<int32_t, std::string>>{{0, "Searching header..."}}));
}

TEST(Engine, FailedEncodingsStopBeforeEncodeDone) {
    std::string dir = Scratch("failures");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 64, 64, 0, 101).bytes);

    Harness missing(carrierKind);
    missing.eng.ImageFile(dir + "/nope.bmp");
    missing.eng.Encodeit();
    EXPECT_EQ(missing.errors.back(), "File doesn't exist");
    // A missing carrier is found before the first step is announced.
    EXPECT_TRUE(missing.status.empty());

    // A file that vanished after it was attached cannot be enciphered: the join
    // must stop and leave the records as they were, with no enciphered copy behind.
    std::string good = NewFile(dir + "/good.txt", "enough bytes here");
    std::string tiny = NewFile(dir + "/tiny.txt", "ab");
    auto tempBefore = ListTemp();
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(good, "", "g"));
    // The file that will vanish comes second, so the join has a first file it can encipher before
    // it fails. Its copy and the changed record have to be undone.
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
    // The charge stays 17 + 17 + 2 + 17 = 53. Had the good file's padded length been kept, it
    // would be higher.
    EXPECT_EQ(h.eng.BytesAdded(), charged);
    EXPECT_EQ(ListTemp(), tempBefore);
    h.eng.OutputImageFile(dir + "/never.bmp");
    h.eng.Save2File();  // nothing was read: nothing is written
    EXPECT_FALSE(FileExists(dir + "/never.bmp"));
    // The failure of a save shows as a status event at 100, so reaching 100 alone does not mean
    // that the file was written.
    EXPECT_EQ(h.status.back(), (std::pair<int32_t, std::string>{100, "Some error saving to new image"}));

    // An empty file cannot be enciphered: the join says so in words, before
    // any copy is made.
    std::string empty = NewFile(dir + "/empty.txt", "");
    Harness e(carrierKind);
    e.eng.ImageFile(in);
    ASSERT_TRUE(e.eng.AddFile(good, "", "g"));
    ASSERT_TRUE(e.eng.AddFile(empty, "", "e"));
    e.eng.Pwd("pw");
    e.eng.EncrypMe(true);
    e.eng.Encodeit();
    EXPECT_FALSE(e.eng.EncodeSucceeded());
    EXPECT_EQ(e.errors, std::vector<std::string>{"The file empty.txt is empty, and an empty file cannot be hidden "
                                                 "with a password. Remove it, or hide without a password."});
    // The record still points at the original, although this file was attached ahead of the empty
    // one that stopped the join.
    EXPECT_EQ(e.eng.GetFile("g")->filename, good);
    EXPECT_EQ(ListTemp(), tempBefore);

    // A file that grew after it was attached would shift every later record.
    Harness g(carrierKind);
    g.eng.ImageFile(in);
    ASSERT_TRUE(g.eng.AddFile(good, "", "g"));
    // The new text is 27 bytes where 17 were recorded. The header's charge and the places of later
    // records are worked out from the recorded length.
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
    h.eng.ImageFile(in);
    h.eng.Encodeit();
    ASSERT_TRUE(h.eng.EncodeSucceeded());
    // A destination that cannot be replaced (a folder) and one in a missing folder.
    mkdir((dir + "/taken").c_str(), 0700);
    // A folder stands where the file should go in the first case; in the second there is no folder
    // to write into. Both have to end in one error and one closing event.
    for (const std::string& dest : {dir + "/taken", dir + "/missing/out.bmp"}) {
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
    // The complete listing is compared, so a leftover under an unknown temporary name would show
    // as well.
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
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(f, "", "f"));
    h.eng.Encodeit();
    // Saving over the carrier itself, then elsewhere: both outputs are the same.
    h.eng.OutputImageFile(in);
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());
    // The first save has replaced the carrier's own file with the output. A second save that read
    // the path again could not be relied on to match, so the bytes have to come from the join.
    h.eng.OutputImageFile(dir + "/again.wav");
    h.eng.Save2File();
    ASSERT_TRUE(h.eng.SaveSucceeded());
    Bytes first = ReadFile(in);
    EXPECT_EQ(ReadFile(dir + "/again.wav"), first);
    ExpectOnlyLowBitsChanged(c, first, 8 * (29 + 24));

    // A carrier changed in place after it was read is not silently mixed in.
    Harness g(carrierKind);
    std::string other = NewFile(dir + "/other.wav", c.bytes);
    g.eng.ImageFile(other);
    g.eng.Encodeit();
    ASSERT_TRUE(g.eng.EncodeSucceeded());
    // Appending changes the file's size without giving it a new name. The stream is a temporary
    // and is flushed and closed before the next statement.
    std::ofstream(other, std::ios::binary | std::ios::app) << "more";
    g.eng.OutputImageFile(dir + "/mixed.wav");
    g.eng.Save2File();
    EXPECT_FALSE(g.eng.SaveSucceeded());
    EXPECT_TRUE(Contains(g.errors, "changed after it was read"));
    EXPECT_FALSE(FileExists(dir + "/mixed.wav"));
}

TEST(Engine, JoiningAgainStartsFromTheAttachedFiles) {
    std::string dir = Scratch("rejoin");
    const int32_t carrierKind = kCarrierBitmap;
    std::string in = NewFile(dir + "/in.bmp", Bitmap(40, 24, 128, 128, 0, 131).bytes);
    const Bytes body = Noise(3000, 132);
    std::string f = NewFile(dir + "/f.bin", body);
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(f, "", "f"));
    h.eng.EncryptionAlgorithm(2);
    h.eng.Pwd("pw");
    h.eng.EncrypMe(true);
    h.eng.Encodeit();
    h.eng.Encodeit();  // a second join enciphers the file itself again, not its copy
    ASSERT_TRUE(h.eng.EncodeSucceeded());
    // 3000 is a multiple of 8, so padding adds a full block of 8. Had the second join enciphered
    // the first one's copy, the length would be 3016.
    EXPECT_EQ(h.eng.GetFile("f")->LenBytes, 3008);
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
    std::string copy = h.eng.GetFile("f")->filename;
    // Turning the setting off has to bring back the original path and length in the record, or the
    // old enciphered copy would be hidden as if it were plain.
    h.eng.EncrypMe(false);
    h.eng.Encodeit();
    EXPECT_EQ(h.eng.GetFile("f")->filename, f);
    EXPECT_EQ(h.eng.BytesAdded(), 3000 + 17);
    // The copy made by the earlier join is deleted once the record no longer refers to it.
    EXPECT_FALSE(FileExists(copy));
    h.eng.OutputImageFile(dir + "/open.bmp");
    h.eng.Save2File();
    Harness o(carrierKind);
    o.eng.ImageFile(dir + "/open.bmp");
    ASSERT_TRUE(o.eng.Decodeit());
    EXPECT_FALSE(o.eng.areLock());
    EXPECT_EQ(ReadFile(o.eng.GetFile("c01")->filename), body);
}

TEST(Engine, FifosAreRefusedWithoutWaiting) {
    std::string dir = Scratch("fifo");
    const int32_t carrierKind = kCarrierWave;
    std::string in = NewFile(dir + "/in.wav", Wave(1, 8, 8000, 141).bytes);
    std::string f = NewFile(dir + "/f.txt", "twelve bytes");
    Harness h(carrierKind);
    h.eng.ImageFile(in);
    ASSERT_TRUE(h.eng.AddFile(f, "", "f"));
    // The record still holds the path and the 12 bytes measured from the regular file. Replacing
    // it after the attach leaves it to the join to look at the file type again.
    std::remove(f.c_str());
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);  // an open for reading would wait for a writer
    h.eng.Encodeit();
    EXPECT_FALSE(h.eng.EncodeSucceeded());
    EXPECT_EQ(h.errors.size(), 1u);

    std::string carrier = dir + "/carrier.wav";
    ASSERT_EQ(mkfifo(carrier.c_str(), 0600), 0);
    Harness d(carrierKind);
    d.eng.ImageFile(carrier);
    // The call has to come back by itself; if the carrier were opened in the ordinary way, the
    // test would hang here with no writer at the other end.
    EXPECT_FALSE(d.eng.Decodeit());
    EXPECT_TRUE(Contains(d.errors, "not a regular file"));
}

// LargestFile is the edge of what AddFile and the join take together, with
// files already attached too.
TEST(Engine, LargestFileIsWhatAJoinTakes) {
    std::string dir = Scratch("largest");
    // The data areas hold 6000, 3000 and 3600 bytes. The last carrier has a LIST chunk after its
    // sound, where the limit of the block and that of the head region lie in different places.
    const std::vector<Carrier> carriers = {Bitmap(40, 8, 300, 20, 1024, 3), Wave(1, 16, 1500, 4),
                                           Wave(2, 16, 900, 5, {}, RiffChunk("LIST", Noise(900, 6)))};
    for (size_t ci = 0; ci < carriers.size(); ++ci) {
        const Carrier& c = carriers[ci];
        // With two files attached, the answer has to leave out their bodies and records, not just
        // the header.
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
            // The reported size has to be joined and one byte more refused, which shows it is the
            // true edge and not a cautious estimate.
            for (int64_t len : {n, n + 1}) {
                Harness h(c.kind);
                h.eng.ImageFile(path);
                for (int a = 0; a < attached; ++a)
                    ASSERT_TRUE(h.eng.AddFile(dir + "/a" + std::to_string(a), "", "a" + std::to_string(a)));
                const std::string body = NewFile(dir + "/body", Noise(size_t(len), 7));
                // The comma runs the join and then yields its result. If AddFile refuses, && skips
                // the join, so it does not matter which of the two steps turns the larger file
                // down.
                const bool joined = h.eng.AddFile(body, "", "b") && (h.eng.Encodeit(), h.eng.EncodeSucceeded());
                EXPECT_EQ(joined, len == n) << len << " " << ::testing::PrintToString(h.errors);
            }
        }
    }
    // A file that is no carrier tells why, as the join would.
    Harness h(kCarrierBitmap);
    // Bytes without a bitmap header. LargestFile has to look into the carrier, so it fails here,
    // whereas the capacity in BytesTotal can be had from the file size.
    h.eng.ImageFile(NewFile(dir + "/junk.bmp", Noise(5000, 8)));
    int64_t n = -1;
    EXPECT_FALSE(h.eng.LargestFile(n));
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_NE(h.errors[0].find("bitmap"), std::string::npos) << h.errors[0];
}

// Each engine reads its carrier by its own kind: a sound read by one engine
// between another's reading of a picture and its join changes nothing.
TEST(Engine, EachEngineFollowsItsOwnCarrierKind) {
    std::string dir = Scratch("ownkind");
    const std::string secret = NewFile(dir + "/s.txt", "picture secret");
    const Carrier wave = Wave(1, 16, 4000, 171);
    // 22 is the body of 5 bytes plus its 17-byte record; the algorithm is 0 and no lock is set, so
    // the text comes out as it stands.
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
        // Runs while the reader still exists and after it has read a sound. The picture's path was
        // set before that, so the join must go by the kind held in its own engine.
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
