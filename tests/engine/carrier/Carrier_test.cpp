// The one decision of the carrier kind: from the file's name to the reader
// and writer of that kind; and what each kind of carrier lets hiding change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Module.h"
#include "engine/EngineHarness.h"
#include "engine/carrier/Carrier.h"
#include "engine/carrier/CarrierKind.h"
#include "support/Carriers.h"

using namespace tovi;

// The kind hangs on the last extension alone, compared without regard to case. "picture.bmp.txt"
// is therefore no carrier, "bmp" without a dot is none either, and ".wav" with nothing before the
// dot still counts. The kind found is then handed to MakeCarrier, so name and reader are checked
// as one chain.
TEST(Carrier, KindFromTheNameChoosesTheReader) {
    struct Case {
        const char* name;
        int32_t kind;
    };
    const std::vector<Case> cases = {
        {"/home/u/picture.bmp", kCarrierBitmap},
        {"PICTURE.BMP", kCarrierBitmap},
        {"a.Bmp", kCarrierBitmap},
        {"song.wav", kCarrierWave},
        {"/tmp/x/SONG.WAV", kCarrierWave},
        {".wav", kCarrierWave},
        {"song.wave", kCarrierNone},
        {"picture.bmp.txt", kCarrierNone},
        {"bmp", kCarrierNone},
        {"photo.jpg", kCarrierJpeg},
        {"photo.gif", kCarrierNone},
        {"", kCarrierNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CarrierKindOfName(c.name), c.kind);
        std::unique_ptr<Carrier> carrier = MakeCarrier(CarrierKindOfName(c.name));
        // A name without a carrier kind gives a null pointer, not a default reader, so callers
        // have to check before they use the result.
        if (c.kind == kCarrierNone) {
            EXPECT_EQ(carrier, nullptr);
        } else {
            // ASSERT and not EXPECT, because the next line dereferences the pointer.
            ASSERT_NE(carrier, nullptr);
            EXPECT_EQ(carrier->Kind(), c.kind);
        }
    }
}

// Hiding rewrites low bits in place, which damages anything but plain pixels
// and integer samples: such carriers are refused for hiding with a text that
// names the layout, while a block already in them is still read.
TEST(Carrier, HidingRefusesLayoutsItWouldDamage) {
    using namespace tovi::testing;
    using TestCarrier = tovi::testing::Carrier;
    // The support carrier holds the bytes, the offset of the data area and the kind. It goes by an
    // alias because with both namespaces opened here a plain Carrier would be ambiguous with the
    // engine's class.
    struct Case {
        const char* name;
        TestCarrier carrier;
        std::string refusal;   // empty: hiding works
    };
    // The arguments are info header size, bits per pixel, width, height, the bytes between header
    // and pixels, and a seed for the contents. The 1024 bytes of the 8-bit picture are 256 palette
    // entries of 4 bytes; the 12 bytes of the 16-bit case below are three 4-byte masks.
    const TestCarrier bmp24 = Bitmap(40, 24, 64, 32, 0, 1);
    const TestCarrier bmp8 = Bitmap(40, 8, 64, 32, 1024, 2);
    // Takes the carrier by value, so the shared bmp24 stays as it was. The header field and
    // dataOffset move together, since the block is later spread from dataOffset and has to lie
    // where the reader starts.
    auto PixelsAt = [](TestCarrier c, size_t offset) {
        Set32(c.bytes, bmp::kOffBits, uint32_t(offset));
        c.dataOffset = offset;
        return c;
    };
    // Refusals are looked up as substrings, so a case may give just the part that tells it from
    // the others.
    const std::string compressed = "The picture's pixels are compressed (";
    const std::string notPcm = "The sound's samples are ";
    const std::string tail = "; hiding needs integer PCM samples.";
    // Each With16 or With32 changes one header field of a copy. Compression 3 means bit fields
    // after a 40-byte header but Huffman 1D after a 64-byte one, so the header size has to be
    // weighed too. A row of bmp24 takes 64 x 3 = 192 bytes, so a height of 33 asks for 192 bytes
    // more than its 32 rows provide. The huge picture comes to more than 2^64 bits, which a
    // wrapping product could make look small. Height -32 is a valid top-down picture, unlike width
    // -64.
    const std::vector<Case> cases = {
        {"24-bit", bmp24, ""},
        {"8-bit with palette", bmp8, ""},
        {"1-bit", Bitmap(40, 1, 640, 16, 8, 3), ""},
        {"top-down", Bitmap(40, 24, 64, -32, 0, 4), ""},
        {"32-bit bit fields, 124-byte header", With32(Bitmap(124, 32, 32, 32, 0, 5), bmp::kCompression, 3), ""},
        {"16-bit bit fields", With32(Bitmap(40, 16, 64, 32, 12, 6), bmp::kCompression, 3), ""},
        {"alpha bit fields", With32(Bitmap(56, 32, 32, 32, 0, 7), bmp::kCompression, 6), ""},
        {"RLE8", With32(bmp8, bmp::kCompression, 1),
         "The picture's pixels are compressed (RLE8); hiding needs an uncompressed bitmap."},
        {"RLE4", With32(With16(bmp8, bmp::kBitCount, 4), bmp::kCompression, 2), compressed + "RLE4)"},
        {"JPEG", With32(bmp24, bmp::kCompression, 4), compressed + "JPEG)"},
        {"PNG", With32(bmp24, bmp::kCompression, 5), compressed + "PNG)"},
        {"unknown compression", With32(bmp24, bmp::kCompression, 77), compressed + "compression 77)"},
        {"OS/2 2.x Huffman", With32(Bitmap(64, 24, 64, 32, 0, 8), bmp::kCompression, 3), compressed + "Huffman 1D)"},
        {"bit fields at 24 bits", With32(bmp24, bmp::kCompression, 3), "bit fields with 24 bits per pixel"},
        {"OS/2 core header", With32(bmp24, bmp::kInfoSize, 12), "12-byte info header"},
        {"info header into the pixels", With32(bmp24, bmp::kInfoSize, 124), "info header runs into the pixels"},
        {"zero width", With32(bmp24, bmp::kWidth, 0), "width 0"},
        {"negative width", With32(bmp24, bmp::kWidth, uint32_t(-64)), "width -64"},
        {"zero height", With32(bmp24, bmp::kHeight, 0), "height 0"},
        {"two planes", With16(bmp24, bmp::kPlanes, 2), "2 colour planes"},
        {"12 bits per pixel", With16(bmp24, bmp::kBitCount, 12), "12 bits per pixel"},
        {"one row more than the file", With32(bmp24, bmp::kHeight, 33), "need more bytes than the file has"},
        // More than any bitmap file holds, whatever this one's size.
        {"huge dimensions", With32(With32(bmp24, bmp::kWidth, 0x7FFFFFFF), bmp::kHeight, 0x7FFFFFFF),
         "The picture is too large: 2147483647 x 2147483647 pixels of 24 bits"},
        {"pixel offset near the end", PixelsAt(bmp24, bmp24.bytes.size() - 600), "need more bytes than the file has"},

        {"16-bit PCM", Wave(2, 16, 4000, 9), ""},
        {"8-bit PCM", Wave(1, 8, 8000, 10), ""},
        {"extensible PCM, 24 bits", WaveOfFormat(FmtExtensible(2, 24, 1), 24000, 11), ""},
        {"32-bit float", WaveOfFormat(FmtBody(1, 32, 44100, 4, 3), 16000, 12),
         "The sound's samples are 32-bit floating point; hiding needs integer PCM samples."},
        {"extensible float", WaveOfFormat(FmtExtensible(2, 32, 3), 16000, 13), notPcm + "32-bit floating point" + tail},
        {"extensible, foreign GUID", WaveOfFormat(FmtExtensible(2, 16, 1, false), 16000, 14),
         notPcm + "in an unknown extensible subformat" + tail},
        {"A-law", WaveOfFormat(FmtBody(1, 8, 8000, 1, 6), 16000, 15), notPcm + "coded (A-law)" + tail},
        {"MP3", WaveOfFormat(FmtBody(2, 0, 44100, 1, 0x55), 16000, 16), notPcm + "coded (MP3)" + tail},
        {"short format chunk", WaveOfFormat(Bytes(14, '\1'), 16000, 17), "format chunk is too short"},
        {"PCM of 0 bits", WaveOfFormat(FmtBody(1, 0, 44100, 0), 16000, 18), "does not agree with its samples"},
        {"data before fmt",
         {Riff({{"data", Noise(16000, 19)}, {"fmt ", FmtBody(1, 16, 44100, 2)}}), 20, 16036, kCarrierWave},
         "The sound has no format chunk before its samples; hiding needs integer PCM samples."},
    };
    const std::string dir = Scratch("hideable");
    const std::string secret = NewFile(dir + "/NOTES.TXT", "hello");
    // Built by the test helpers because the engine will not hide in the refused carriers; those
    // cases lay this block in the bytes themselves.
    const Bytes block = HiddenBlock(1, 22, 0, FileRecord("TXT", 5, "NOTES.TXT ", "hello"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = NewFile(dir + "/in", c.carrier.bytes), out = dir + "/out";
        // The output path is shared by the cases, so a file left by an earlier one must not pass
        // for this one's result.
        std::remove(out.c_str());
        Harness h(c.carrier.kind);
        h.eng.ImageFile(in);
        // Choosing the carrier and attaching a file succeed even for a refused layout; the refusal
        // shows only once Encodeit has run.
        ASSERT_TRUE(h.eng.AddFile(secret, "", "n"));
        h.eng.Encodeit();
        if (c.refusal.empty()) {
            ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
            h.eng.OutputImageFile(out);
            h.eng.Save2File();
            ASSERT_TRUE(h.eng.SaveSucceeded());
            // A second engine reads the saved file, so nothing the first one still holds in memory
            // can help the block come back.
            Harness back(c.carrier.kind);
            back.eng.ImageFile(out);
            ASSERT_TRUE(back.eng.Decodeit());
            EXPECT_EQ(ReadFile(back.eng.GetFile("c01")->filename), "hello");
            // Removes the extracted file so that the next case cannot read this one's "hello".
            std::remove(back.eng.GetFile("c01")->filename.c_str());
            continue;
        }
        EXPECT_FALSE(h.eng.EncodeSucceeded());
        EXPECT_FALSE(h.Saw("Encode done!"));
        // One error exactly: the refusal must not be followed by a second message about the same
        // failure.
        EXPECT_EQ(h.errors.size(), 1u);
        // With no error at all the left side becomes npos, so the check fails with "no error"
        // instead of indexing an empty list.
        EXPECT_NE(h.errors.empty() ? std::string::npos : h.errors[0].find(c.refusal), std::string::npos)
            << (h.errors.empty() ? "no error" : h.errors[0]);

        // Extracting from such a carrier still works.
        Bytes written = c.carrier.bytes;
        // Works on a copy of the carrier and starts at its data offset, past the layout check that
        // stopped Encodeit.
        Spread(written, c.carrier.dataOffset, block);
        Harness back(c.carrier.kind);
        back.eng.ImageFile(NewFile(dir + "/written", written));
        ASSERT_TRUE(back.eng.Decodeit()) << (back.errors.empty() ? "" : back.errors[0]);
        EXPECT_EQ(ReadFile(back.eng.GetFile("c01")->filename), "hello");
        std::remove(back.eng.GetFile("c01")->filename.c_str());
    }
}

// A block may not run past the pixels into what follows them inside the
// declared size (a colour profile, for one).
TEST(Carrier, HidingStaysInsideThePixels) {
    using namespace tovi::testing;
    using TestCarrier = tovi::testing::Carrier;
    const std::string dir = Scratch("pixelsonly");
    // 64 x 2 at 24 bits: 384 pixel bytes, then 4000 bytes of profile.
    TestCarrier c = Bitmap(124, 24, 64, 2, 0, 21, 4000);
    // The declared size now covers the profile too, so a limit taken from that size alone would
    // let the block run into it.
    Set32(c.bytes, bmp::kFileSize, uint32_t(c.bytes.size()));
    // Two rows of 64 x 3 bytes need no padding and give 384 bytes, one bit in each, so 48 bytes of
    // block. Less 29 and 17 bytes of overhead, a file of 2 bytes fits exactly, and one of 3 bytes
    // is 8 bits too long although the profile behind the pixels would have room.
    for (auto [size, fits] : {std::pair{size_t(384 / 8 - 29 - 17), true}, std::pair{size_t(384 / 8 - 29 - 16), false}}) {
        SCOPED_TRACE(size);
        Harness h(kCarrierBitmap);
        h.eng.ImageFile(NewFile(dir + "/in.bmp", c.bytes));
        ASSERT_TRUE(h.eng.AddFile(NewFile(dir + "/f", Noise(size, 22)), "", "f"));
        h.eng.Encodeit();
        EXPECT_EQ(h.eng.EncodeSucceeded(), fits) << (h.errors.empty() ? "" : h.errors[0]);
        if (!fits) {
            // Comparing the whole list pins both the text and that it is the only error.
            EXPECT_EQ(h.errors,
                      std::vector<std::string>{"The pixels of the selected picture are too few to hold the attached files"});
        }
    }
}

// Every kind of the table is reached by its extension in any case, has a
// reader of its own kind, and appears in both dialogs' filters.
TEST(Carrier, TableFeedsTheKindAndTheFilters) {
    // The order of the entries is part of the expectation. JPEG opens under two extensions, while
    // its save filter below offers only *.jpg.
    EXPECT_EQ(CarrierOpenFilter(), "All Support|*.bmp;*.wav;*.png;*.jpg;*.jpeg|Image File|*.bmp|Wave File|*.wav|Png "
                                   "File|*.png|Jpeg File|*.jpg;*.jpeg");
    struct Case {
        int32_t kind;
        std::string saveFilter;
    };
    const std::vector<Case> cases = {
        {kCarrierBitmap, "Bmp File|*.bmp"}, {kCarrierWave, "Wave File|*.wav"}, {kCarrierPng, "Png File|*.png"},
        {kCarrierJpeg, "Jpeg File|*.jpg"},  {kCarrierNone, ""},                 {11, ""},
    };
    // A kind outside the table, such as 11, gets an empty filter just as kCarrierNone does.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(CarrierSaveFilter(c.kind), c.saveFilter);
    }
    // Counts the rows visited, so that an empty table cannot pass by skipping the loop.
    size_t listed = 0;
    for (const CarrierKindFacts& k : CarrierKinds()) {
        SCOPED_TRACE(k.extension);
        ++listed;
        // Compares addresses: FactsOf has to return the table's own row. Two rows with the same
        // kind would fail here, since one of them could not be the row returned.
        EXPECT_EQ(FactsOf(k.kind), &k);
        std::string upper = std::string("/x/NAME") + k.extension;
        // Plain ASCII arithmetic, independent of the locale: 'b' becomes 'B', and the dot stays.
        for (char& ch : upper) ch = char(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        EXPECT_EQ(CarrierKindOfName(upper), k.kind);
        std::unique_ptr<Carrier> carrier = MakeCarrier(k.kind);
        ASSERT_NE(carrier, nullptr);
        EXPECT_EQ(carrier->Kind(), k.kind);
        EXPECT_EQ(k.look == CarrierLook::Sound, k.kind == kCarrierWave);
    }
    EXPECT_EQ(listed, 4u);
    // Lists one extension for each kind, in table order. The second JPEG spelling is missing here,
    // yet the next line shows that names ending in it are still recognized.
    EXPECT_EQ(CarrierExtensions(), (std::vector<std::string_view>{".bmp", ".wav", ".png", ".jpg"}));
    EXPECT_EQ(CarrierKindOfName("/x/photo.JPEG"), kCarrierJpeg);
    EXPECT_EQ(CarrierKindOfName("/x/photo.jpeg.txt"), kCarrierNone);
}

// The capacity's hidden bits: a bitmap and a sound count every byte of their
// file, a PNG its samples; a PNG that cannot be opened or read counts none.
TEST(Carrier, CapacityCountsWhatTheKindHolds) {
    using namespace tovi::testing;
    using tovi::Carrier;
    const std::string dir = Scratch("carriercapacity");
    struct Case {
        const char* name;
        int32_t kind;
        Bytes bytes;
        uint64_t bits;   // the expected count; 0 with `fails`
        bool fails;
    };
    const Bytes bmp = Bitmap24(3000, 41).bytes;
    const Bytes wav = Wave(2, 16, 500, 42).bytes;
    const Bytes png = Png(30, 20, PNG_COLOR_TYPE_RGB, 8, 43);
    // The PNG has 30 x 20 pixels of 3 samples, so 1800 bits whatever its compressed size. Its
    // first 20 bytes end inside the IHDR chunk, after the 8-byte signature, the chunk's length and
    // type and the width, so no dimensions can be read.
    const std::vector<Case> cases = {
        {"c.bmp", kCarrierBitmap, bmp, bmp.size(), false},
        {"c.wav", kCarrierWave, wav, wav.size(), false},
        {"c.png", kCarrierPng, png, 30 * 20 * 3, false},
        {"cut.png", kCarrierPng, png.substr(0, 20), 0, true},
        // Not a bitmap inside: the bitmap's figure is still its file's size.
        {"text.bmp", kCarrierBitmap, Bytes(800, 'x'), 800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = NewFile(dir + "/" + c.name, c.bytes);
        std::unique_ptr<Carrier> carrier = MakeCarrier(c.kind);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // A value no case expects, so a Capacity that fails without setting the count to 0 is
        // noticed.
        uint64_t bits = 12345;
        const Outcome o = carrier->Capacity(fd, c.bytes.size(), bits);
        ::close(fd);
        EXPECT_EQ(bool(o), !c.fails) << o.message;
        EXPECT_EQ(bits, c.bits);
    }
    // A file that could not be opened: the bitmap needs only its size, the
    // PNG says why it has no figure.
    errno = EACCES;
    uint64_t bits = 1;
    // The descriptor -1 does no harm here, as the bitmap's figure is the size passed in.
    EXPECT_TRUE(MakeCarrier(kCarrierBitmap)->Capacity(-1, 4000, bits));
    EXPECT_EQ(bits, 4000u);
    // Set again because the calls since the first assignment may have changed errno, which stands
    // for the reason the open failed.
    errno = EACCES;
    // bits still holds 4000 from the bitmap, so the 0 expected below has to be written by the
    // failing call.
    const Outcome o = MakeCarrier(kCarrierPng)->Capacity(-1, 4000, bits);
    EXPECT_FALSE(o);
    EXPECT_EQ(bits, 0u);
    EXPECT_NE(o.message.find("Cannot open the selected image"), std::string::npos) << o.message;
}
