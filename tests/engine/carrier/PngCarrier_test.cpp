// PNG carriers through the engine: round trips beside bitmaps and sounds, the
// written picture checked with an independent decoder (ImageMagick), the
// layouts that are refused, and headers that lie about the picture's size.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/Module.h"
#include "engine/EngineHarness.h"
#include "engine/carrier/CarrierKind.h"
#include "engine/carrier/PngChunks.h"
#include "support/Carriers.h"
#include "support/Shell.h"

using namespace tovi;
using namespace tovi::testing;
using TestCarrier = tovi::testing::Carrier;

namespace {

// The picture as ImageMagick decodes it, 8-bit RGBA; empty when it cannot.
Bytes DecodeWithImageMagick(const std::string& path) {
    bool ok = false;
    Bytes out = ShellOutput("convert '" + path + "' -depth 8 rgba:- 2>/dev/null", &ok);
    return ok ? out : Bytes();
}

// The chunk types of a PNG file in order.
std::vector<std::string> ChunkTypes(const Bytes& png) {
    std::vector<std::string> types;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                             uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        types.push_back(png.substr(at + 4, 4));
        at += 12 + size_t(len);
    }
    return types;
}

int Channels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

}  // namespace

// Hiding and extracting in every kind of carrier, with and without a password.
TEST(PngCarrier, RoundTripsBesideBitmapsAndSounds) {
    struct Case {
        const char* name;
        TestCarrier carrier;
    };
    const PngExtras all{true, true, true};
    const std::vector<Case> cases = {
        {"bitmap", Bitmap(40, 24, 120, 80, 0, 1)},
        {"sound", Wave(2, 16, 8000, 2)},
        {"png gray", PngCarrierOf(Png(160, 90, PNG_COLOR_TYPE_GRAY, 8, 3, all), 160, 90, 1)},
        {"png gray+alpha", PngCarrierOf(Png(120, 80, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 4), 120, 80, 2)},
        {"png rgb", PngCarrierOf(Png(120, 80, PNG_COLOR_TYPE_RGB, 8, 5, all), 120, 80, 3)},
        {"png rgba", PngCarrierOf(Png(97, 61, PNG_COLOR_TYPE_RGB_ALPHA, 8, 6, all), 97, 61, 4)},
    };
    const std::string dir = Scratch("pngroundtrip");
    const Bytes body = Noise(900, 7);
    const std::string secret = NewFile(dir + "/secret.bin", body);
    for (const Case& c : cases) {
        for (const bool password : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (password ? " with a password" : ""));
            const std::string in = NewFile(dir + "/in", c.carrier.bytes), out = dir + "/out";
            std::remove(out.c_str());
            Harness h(c.carrier.kind);
            h.eng.ImageFile(in);
            ASSERT_TRUE(h.errors.empty()) << h.errors[0];
            ASSERT_TRUE(h.eng.AddFile(secret, "", "s"));
            if (password) {
                h.eng.EncryptionAlgorithm(1);
                h.eng.Pwd("open sesame");
                h.eng.EncrypMe(true);
            }
            h.eng.Encodeit();
            ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
            h.eng.OutputImageFile(out);
            h.eng.Save2File();
            ASSERT_TRUE(h.eng.SaveSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
            if (password)   // the enciphered copies
                for (const auto& f : h.eng) std::remove(f->filename.c_str());

            Harness back(c.carrier.kind);
            back.eng.ImageFile(out);
            ASSERT_TRUE(back.eng.Decodeit()) << (back.errors.empty() ? "" : back.errors[0]);
            ASSERT_EQ(back.eng.FilesAdded(), 1);
            ClsFile* f = back.eng.GetFile("c01");
            if (password) {
                EXPECT_NE(ReadFile(f->filename), body);
                back.eng.Pwd("open sesame");
                back.eng.UnLockMe(f->filename, dir + "/opened");
                EXPECT_EQ(ReadFile(dir + "/opened"), body);
                std::remove((dir + "/opened").c_str());
            } else {
                EXPECT_EQ(ReadFile(f->filename), body);
            }
            std::remove(f->filename.c_str());
        }
    }
}

// The written PNG, decoded by ImageMagick, differs from the carrier only in
// the low bits of the head region's samples; its header and the chunks that
// describe the picture are kept.
TEST(PngCarrier, OutputDiffersOnlyInTheHeadRegionsLowBits) {
    const std::string dir = Scratch("pngpixels");
    const Bytes body = Noise(2000, 11);
    const std::string secret = NewFile(dir + "/secret.bin", body);
    const size_t headRegion = 232 + 8 * (2000 + 17 + 17);
    for (const int colorType :
         {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        SCOPED_TRACE(colorType);
        const uint32_t w = 200, ht = 100;
        const Bytes input = Png(w, ht, colorType, 8, 12, {true, true, true});
        const std::string in = NewFile(dir + "/in.png", input), out = dir + "/out.png";
        std::remove(out.c_str());
        Harness h(kCarrierPng);
        h.eng.ImageFile(in);
        ASSERT_TRUE(h.eng.AddFile(secret, "", "s"));
        h.eng.Encodeit();
        ASSERT_TRUE(h.eng.EncodeSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
        ASSERT_TRUE(h.eng.SaveSucceeded());
        const Bytes output = ReadFile(out);

        // Same signature and IHDR: size, bit depth, colour type, interlacing.
        EXPECT_EQ(output.substr(0, 33), input.substr(0, 33));
        const std::vector<std::string> kept = ChunkTypes(output);
        const std::multiset<std::string> wanted = {"tEXt", "tEXt", "zTXt", "iTXt", "iCCP", "pHYs"};
        std::multiset<std::string> found;
        for (const std::string& type : kept)
            if (wanted.count(type)) found.insert(type);
        EXPECT_EQ(found, wanted);
        // Text written after the pixels stays after them.
        ASSERT_GE(kept.size(), 2u);
        EXPECT_EQ(kept[kept.size() - 2], "tEXt");
        EXPECT_EQ(kept.back(), "IEND");

        const Bytes a = DecodeWithImageMagick(in), b = DecodeWithImageMagick(out);
        ASSERT_EQ(a.size(), size_t(w) * ht * 4);
        ASSERT_EQ(b.size(), a.size());
        // Pixels whose colour samples lie in the head region may differ in
        // their low bits; alpha never changes.
        const size_t colours = size_t(Channels(colorType & ~PNG_COLOR_MASK_ALPHA));
        const size_t headPixels = (headRegion + colours - 1) / colours;
        size_t high = 0, outside = 0, inside = 0, alpha = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const uint8_t x = uint8_t(a[i]) ^ uint8_t(b[i]);
            if (x & 0xFE) ++high;
            if (x && i / 4 >= headPixels) ++outside;
            if (x && i % 4 == 3) ++alpha;
            if (x) ++inside;
        }
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(outside, 0u);
        EXPECT_EQ(alpha, 0u);
        EXPECT_GT(inside, headRegion / 4);   // the block is really there
    }
}

// Layouts whose samples are not plain 8-bit values are refused with a text
// naming the layout; so are PNGs whose header claims more than the file can
// hold, before anything of that size is allocated.
TEST(PngCarrier, RefusesLayoutsAndLyingHeaders) {
    auto withSize = [](Bytes png, uint32_t w, uint32_t h) {
        for (int i = 0; i < 4; ++i) {
            png[16 + size_t(i)] = char(w >> (24 - 8 * i));
            png[20 + size_t(i)] = char(h >> (24 - 8 * i));
        }
        return png;
    };
    const Bytes rgb = Png(64, 48, PNG_COLOR_TYPE_RGB, 8, 21);
    struct Case {
        const char* name;
        Bytes file;
        std::string text;
    };
    const std::string samples = "-bit samples; hiding needs 8-bit gray, gray+alpha, RGB or RGBA pixels.";
    const std::vector<Case> cases = {
        {"palette", Png(64, 48, PNG_COLOR_TYPE_PALETTE, 8, 22),
         "The PNG picture uses a colour palette; hiding needs 8-bit gray, gray+alpha, RGB or RGBA pixels."},
        {"4-bit palette", Png(64, 48, PNG_COLOR_TYPE_PALETTE, 4, 23), "uses a colour palette"},
        {"16-bit RGB", Png(64, 48, PNG_COLOR_TYPE_RGB, 16, 24), "The PNG picture has 16" + samples},
        {"16-bit gray+alpha", Png(64, 48, PNG_COLOR_TYPE_GRAY_ALPHA, 16, 25), "has 16" + samples},
        {"4-bit gray", Png(64, 48, PNG_COLOR_TYPE_GRAY, 4, 26), "has 4" + samples},
        {"1-bit gray", Png(64, 48, PNG_COLOR_TYPE_GRAY, 1, 27), "has 1" + samples},
        {"interlaced", Png(64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, 28, {}, true),
         "The PNG picture is interlaced (Adam7); hiding needs a picture stored row after row."},
        {"60000 x 60000", withSize(rgb, 60000, 60000), "The PNG picture claims 60000 x 60000 pixels, more than can be taken"},
        {"wider than any", withSize(rgb, 70000, 2), "claims 70000 x 2 pixels"},
        {"16000 x 16000 in a small file", withSize(rgb, 16000, 16000),
         "The selected PNG picture is damaged (its header claims more pixels than the file can hold)"},
        {"not a PNG", Bitmap24(3000, 29).bytes, "The selected file is not a PNG picture"},
    };
    const std::string dir = Scratch("pngrefused");
    const std::string secret = NewFile(dir + "/s.txt", "hello");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = NewFile(dir + "/in.png", c.file);
        Harness h(kCarrierPng);
        h.eng.ImageFile(in);   // measures the picture: the first refusal
        ASSERT_FALSE(h.errors.empty());
        EXPECT_NE(h.errors[0].find(c.text), std::string::npos) << h.errors[0];
        h.eng.AddFile(secret, "", "s");
        h.errors.clear();
        h.eng.Encodeit();
        EXPECT_FALSE(h.eng.EncodeSucceeded());
        ASSERT_EQ(h.errors.size(), 1u);
        EXPECT_NE(h.errors[0].find(c.text), std::string::npos) << h.errors[0];
        Harness d(kCarrierPng);
        d.eng.ImageFile(in);
        d.errors.clear();
        EXPECT_FALSE(d.eng.Decodeit());
        std::vector<ClsStegano::HiddenEntry> listed;
        EXPECT_FALSE(d.eng.ListHidden(listed));
        EXPECT_TRUE(listed.empty());
    }

    // A picture cut in its pixels: its header reads, but no output is written.
    const std::string cut = NewFile(dir + "/cut.png", rgb.substr(0, rgb.size() / 2)), out = dir + "/out.png";
    Harness h(kCarrierPng);
    h.eng.ImageFile(cut);
    ASSERT_TRUE(h.eng.AddFile(secret, "", "s"));
    h.eng.Encodeit();
    if (h.eng.EncodeSucceeded()) {
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
    }
    EXPECT_FALSE(h.eng.SaveSucceeded());
    EXPECT_FALSE(h.errors.empty());
    EXPECT_FALSE(Exists(out));
}

// The kind: a PNG or a JPEG is known by its content whatever its name;
// other files by name.
TEST(PngCarrier, KindByContent) {
    const std::string dir = Scratch("pngkind");
    const Bytes png = Png(8, 8, PNG_COLOR_TYPE_RGB, 8, 31);
    const Bytes bmp = Bitmap24(300, 32).bytes;
    const Bytes jpeg = Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    struct Case {
        std::string name;
        Bytes content;
        int32_t kind;
    };
    const std::vector<Case> cases = {
        {"photo.png", png, kCarrierPng},      {"photo.PNG", png, kCarrierPng},     {"photo.bmp", png, kCarrierPng},
        {"photo.wav", png, kCarrierPng},      {"photo", png, kCarrierPng},         {"picture.bmp", bmp, kCarrierBitmap},
        {"picture.png", bmp, kCarrierPng},    {"picture.gif", bmp, kCarrierNone},  {"missing.png", {}, kCarrierPng},
        {"shot.bmp", jpeg, kCarrierJpeg},     {"shot.wav", jpeg, kCarrierJpeg},    {"shot", jpeg, kCarrierJpeg},
        {"shot.jpeg", bmp, kCarrierJpeg},     {"shot.JPG", bmp, kCarrierJpeg},
        // Start of image alone, without a marker after it, is not enough.
        {"soi.bmp", Bytes("\xFF\xD8\x00\x00", 4), kCarrierBitmap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        if (!c.content.empty()) WriteFile(path, c.content);
        EXPECT_EQ(CarrierKindOf(path), c.kind);
    }
}

namespace {

// The chunks of a PNG other than IHDR, IDAT and IEND, whole, in order; those
// after the pixels are marked by a leading '+'.
std::vector<Bytes> OtherChunks(const Bytes& png) {
    std::vector<Bytes> out;
    bool afterPixels = false;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                             uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IDAT") afterPixels = true;
        else if (type != "IHDR" && type != "IEND") out.push_back((afterPixels ? "+" : "") + png.substr(at, 12 + len));
        at += 12 + size_t(len);
    }
    return out;
}

// Hides as many bytes as the carrier takes; the output's bytes, or empty.
Bytes HideLargest(const std::string& dir, const Bytes& carrier, Bytes& body, std::vector<std::string>& errors) {
    const std::string in = NewFile(dir + "/in.png", carrier), out = dir + "/out.png";
    std::remove(out.c_str());
    Harness h(kCarrierPng);
    h.eng.ImageFile(in);
    int64_t largest = 0;
    if (!h.eng.LargestFile(largest)) {
        errors = h.errors;
        return {};
    }
    body = Noise(size_t(largest), 3);
    const std::string secret = NewFile(dir + "/secret.bin", body);
    if (!h.eng.AddFile(secret, "", "s")) {
        errors = h.errors;
        return {};
    }
    h.eng.Encodeit();
    if (h.eng.EncodeSucceeded()) {
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
    }
    errors = h.errors;
    return h.eng.SaveSucceeded() ? ReadFile(out) : Bytes();
}

}  // namespace

// Hiding as much as the picture takes changes no alpha sample, turns no pixel
// into the tRNS colour key and none out of it, and touches only low bits of
// colour samples; what was hidden comes back.
TEST(PngCarrier, NothingVisibleChanges) {
    struct Case {
        const char* name;
        Bytes png;
    };
    const std::vector<Case> cases = {
        {"rgba", Png(100, 80, PNG_COLOR_TYPE_RGB_ALPHA, 8, 51)},
        {"gray+alpha", Png(120, 90, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 52)},
        {"gray keyed", Png(120, 90, PNG_COLOR_TYPE_GRAY, 8, 53, {.key = 100})},
        {"gray keyed at 255", Png(120, 90, PNG_COLOR_TYPE_GRAY, 8, 54, {.key = 255})},
        {"rgb keyed", Png(100, 80, PNG_COLOR_TYPE_RGB, 8, 55, {.key = 6})},
    };
    const std::string dir = Scratch("pngvisible");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body;
        std::vector<std::string> errors;
        const Bytes out = HideLargest(dir, c.png, body, errors);
        ASSERT_FALSE(out.empty()) << (errors.empty() ? "" : errors[0]);
        const RawPng a = DecodeRawPng(c.png), b = DecodeRawPng(out);
        ASSERT_TRUE(a.ok && b.ok);
        ASSERT_EQ(b.samples.size(), a.samples.size());
        ASSERT_EQ(b.keyed, a.keyed);
        const bool alpha = a.channels == 2 || a.channels == 4;
        size_t high = 0, alphaChanged = 0, keyChanged = 0, lowChanged = 0, keys = 0;
        for (size_t px = 0; px < a.samples.size() / size_t(a.channels); ++px) {
            if (IsKeyPixel(a, px) != IsKeyPixel(b, px)) ++keyChanged;
            keys += IsKeyPixel(a, px);
            for (int ch = 0; ch < a.channels; ++ch) {
                const size_t i = px * size_t(a.channels) + size_t(ch);
                const uint8_t x = uint8_t(a.samples[i]) ^ uint8_t(b.samples[i]);
                if (x & 0xFE) ++high;
                if (x && alpha && ch == a.channels - 1) ++alphaChanged;
                if (x) ++lowChanged;
            }
        }
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(alphaChanged, 0u);
        EXPECT_EQ(keyChanged, 0u);
        if (a.keyed) {
            EXPECT_GT(keys, a.samples.size() / size_t(a.channels) / 8);   // the key is really there
        }
        EXPECT_GT(lowChanged, body.size());   // the block is really there

        Harness back(kCarrierPng);
        back.eng.ImageFile(NewFile(dir + "/back.png", out));
        ASSERT_TRUE(back.eng.Decodeit()) << (back.errors.empty() ? "" : back.errors[0]);
        ClsFile* f = back.eng.GetFile("c01");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(ReadFile(f->filename) == body);
        std::remove(f->filename.c_str());
    }
}

// The written picture keeps every chunk it may, byte for byte and on its side
// of the pixels: text, profile, time, offsets, stereo layout, Exif after the
// pixels and private safe-to-copy chunks; it drops private chunks that are
// not safe to copy, and chunks whose CRC fails. An animated PNG is refused.
TEST(PngCarrier, KeepsItsChunksAndRefusesAnimations) {
    const Bytes base = Png(120, 80, PNG_COLOR_TYPE_RGB, 8, 61, {true, true, true});
    const Bytes time = PngChunkBytes("tIME", Bytes("\x07\xE6\x0C\x0F\x0C\x22\x38", 7));
    const Bytes offsets = PngChunkBytes("oFFs", Bytes(8, '\0') + Bytes(1, '\1'));
    const Bytes stereo = PngChunkBytes("sTER", Bytes(1, '\0'));
    const Bytes own = PngChunkBytes("toVi", "private, safe to copy");
    const Bytes exif = PngChunkBytes("eXIf", Bytes("MM\0*\0\0\0\x08\0\0", 10));
    const Bytes unsafeOwn = PngChunkBytes("toVI", "private, not safe to copy");
    const Bytes spoiled = PngChunkBytes("tEXt", Bytes("Spoiled\0crc", 11), true);
    const Bytes input = WithPngChunks(base, time + offsets + unsafeOwn + stereo + own, spoiled + exif + own);
    const std::string dir = Scratch("pngchunks");
    Bytes body;
    std::vector<std::string> errors;
    const Bytes out = HideLargest(dir, input, body, errors);
    ASSERT_FALSE(out.empty()) << (errors.empty() ? "" : errors[0]);
    std::vector<Bytes> wanted;
    for (const Bytes& c : OtherChunks(input))
        if (c.find("toVI") == std::string::npos && c.find("Spoiled") == std::string::npos) wanted.push_back(c);
    EXPECT_EQ(OtherChunks(out), wanted);
    EXPECT_EQ(wanted.size(), OtherChunks(base).size() + 6);

    const Bytes acTL = PngChunkBytes("acTL", Bytes("\0\0\0\2\0\0\0\0", 8));
    const Bytes fcTL = PngChunkBytes("fcTL", Bytes(26, '\0'));
    const Bytes animated = WithPngChunks(base, acTL + fcTL, Bytes());
    const Bytes refused = HideLargest(dir, animated, body, errors);
    EXPECT_TRUE(refused.empty());
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("The PNG picture is animated"), std::string::npos) << errors[0];
    EXPECT_FALSE(Exists(dir + "/out.png"));
}

// A preview's copy of a PNG: the three text chunks go, wherever they lie;
// every other byte stays, a chunk cut short by the file's end included.
TEST(PngCarrier, PreviewBytesLeaveOutTheText) {
    const std::string dir = Scratch("pngnotext");
    const Bytes png = Png(8, 8, PNG_COLOR_TYPE_RGB, 8, 61);
    const Bytes text = PngChunkBytes("tEXt", Bytes("Title\0x", 7)), z = CompressedTextChunk(false, 5000),
                i = CompressedTextChunk(true, 5000), gama = PngChunkBytes("gAMA", Bytes("\0\0\xB1\x8F", 4)),
                time = PngChunkBytes("tIME", Bytes(7, '\1'));
    const Bytes cut = PngChunkBytes("zTXt", Bytes(40, 'c')).substr(0, 30);
    struct Case {
        const char* name;
        Bytes file, expected;
    };
    const std::vector<Case> cases = {
        {"plain", png, png},
        {"text around", WithPngChunks(png, text + gama + z, i + time), WithPngChunks(png, gama, time)},
        {"cut at the end", WithPngChunks(png, z, "") + cut, WithPngChunks(png, "", "") + cut},
        {"signature only", png.substr(0, 8), png.substr(0, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = NewFile(dir + "/p.png", c.file);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::string kept = PngWithoutText(fd, c.file.size());
        ::close(fd);
        EXPECT_TRUE(kept == c.expected) << kept.size() << " bytes kept, " << c.expected.size() << " expected";
    }
}
