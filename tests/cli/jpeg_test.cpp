// JPEG photographs as carriers, end to end through tovi-cli: round trips in
// every visible layout on the photographs, the picture as an independent
// decoder sees it, the markers and the coding kept, the kind known by
// content, and hostile pictures refused by every command with little memory.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Jpegs.h"
#include "support/Shell.h"

using namespace tovi::testing;

namespace {

std::string Shell(const std::string& cmd) { return ShellOutput(cmd + " 2>&1"); }

// The segments a hide must keep byte for byte: frame, quantization tables,
// restart interval, APPn and COM, in their order.
std::vector<JpegSegment> Kept(const Bytes& jpeg) {
    std::vector<JpegSegment> out;
    for (JpegSegment& s : Segments(jpeg)) {
        const uint8_t m = s.marker;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) out.push_back(s);
    }
    return out;
}

size_t ScanCount(const Bytes& jpeg) {
    size_t n = 0;
    for (const JpegSegment& s : Segments(jpeg)) n += s.marker == 0xDA;
    return n;
}

class JpegCli : public Cli {};

// Each visible layout on a photograph: the files come back byte for byte,
// list names the layout, the picture keeps its structure, its size to
// within 3 % and, to ImageMagick, its dimensions and its look (a mean
// difference under one grey level).
TEST_F(JpegCli, VisibleLayoutsRoundTripOnPhotographs) {
    struct Case {
        const char* photo;
        std::vector<std::string> lock;   // hide's options
        const char* listed;              // list's first line
    };
    const std::vector<Case> cases = {
        {"FreshFlower.jpg", {}, "files=2 locked=no cipher=rc2 hash=md5"},                   // progressive, quality 75
        {"Dune.jpg", {"-p", "--cipher", "rc2"}, "files=2 locked=yes cipher=rc2 hash=md5"},   // sequential, 100
        {"GreenMeadow.jpg", {"-p", "--cipher", "modern"}, "files=2 locked=yes cipher=modern hash=argon2id"}, // progressive, quality 90
    };
    const Bytes first = Noise(2500, 61), second = Noise(1, 62);
    WriteFile(P("first.bin"), first);
    WriteFile(P("second.bin"), second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const Bytes original = ReadFile(Photo(c.photo));
        ASSERT_FALSE(original.empty()) << "mate-backgrounds is missing";
        WriteFile(P("in.jpg"), original);
        fs::remove(P("out.jpg"));
        std::vector<std::string> hide = {"hide", "-q", "-o", "out.jpg"};
        hide.insert(hide.end(), c.lock.begin(), c.lock.end());
        hide.insert(hide.end(), {"in.jpg", "first.bin", "second.bin"});
        const Result h = Run(hide, "pass word\n");
        ASSERT_EQ(h.rc, 0) << Describe(h);
        const Bytes written = ReadFile(P("out.jpg"));

        const Result l = Run({"list", "out.jpg"});
        EXPECT_EQ(l.rc, 0) << Describe(l);
        EXPECT_EQ(l.out.substr(0, l.out.find('\n')), c.listed);
        fs::remove_all(P("found"));
        fs::create_directory(P("found"));
        const Result x = Run({"extract", "-q", "-p", "-d", "found", "out.jpg"}, "pass word\n");
        EXPECT_EQ(x.rc, 0) << Describe(x);
        EXPECT_EQ(ReadFile(P("found/first.bin")), first);
        EXPECT_EQ(ReadFile(P("found/second.bin")), second);

        EXPECT_TRUE(SamePayloads(Kept(original), Kept(written))) << "frame, tables, restart or markers changed";
        EXPECT_EQ(ScanCount(written), ScanCount(original));
        EXPECT_NEAR(double(written.size()), double(original.size()), 0.03 * double(original.size()));
        EXPECT_EQ(Shell("identify -format '%wx%h %[interlace]' " + P("out.jpg").string()),
                  Shell("identify -format '%wx%h %[interlace]' " + P("in.jpg").string()));
        const std::string mae = Shell("compare -metric MAE " + P("in.jpg").string() + " " + P("out.jpg").string() +
                                      " null:");
        ASSERT_NE(mae.find('('), std::string::npos) << mae;
        const double greyLevels = std::atof(mae.c_str() + mae.find('(') + 1) * 255;
        EXPECT_GT(greyLevels, 0) << "nothing changed";
        EXPECT_LT(greyLevels, 1.0);
    }
}

// The stealth layout on a photograph, at the figure `capacity --stealth`
// gives: the file comes back under its name, the picture keeps its markers,
// tables and scans and its size within 3 %, and a byte more is refused at
// the rate cap unless a detectable carrier is allowed.
TEST_F(JpegCli, StealthHidesAtItsCapacity) {
    const Bytes storm = ReadFile(Photo("Storm.jpg"));
    ASSERT_FALSE(storm.empty()) << "mate-backgrounds is missing";
    const Bytes jpeg = SmallCopy(storm, {.scaleDenom = 2, .progressive = true});
    WriteFile(P("in.jpg"), jpeg);
    WriteFile(P("pw"), "pass word\n");
    const Result cap = Run({"capacity", "--stealth", "in.jpg"});
    ASSERT_EQ(cap.rc, 0) << Describe(cap);
    const long room = std::atol(cap.out.c_str());
    const std::string name = "n.bin";
    ASSERT_GT(room, 300) << cap.out;
    const Bytes fits = Noise(size_t(room) - name.size(), 71), over = Noise(size_t(room) - name.size() + 1, 72);
    WriteFile(P(name), over);
    const Result refused = Run({"hide", "-q", "--password-file", "pw", "-o", "out.jpg", "in.jpg", name});
    EXPECT_NE(refused.rc, 0);
    EXPECT_NE(refused.err.find("above the safe rate of 0.15"), std::string::npos) << refused.err;
    const Result allowed =
        Run({"hide", "-q", "--allow-detectable", "--password-file", "pw", "-o", "out.jpg", "in.jpg", name});
    EXPECT_EQ(allowed.rc, 0) << Describe(allowed);
    WriteFile(P(name), fits);
    fs::remove(P("out.jpg"));
    const Result h = Run({"hide", "-q", "--cipher", "stealth", "--password-file", "pw", "-o", "out.jpg", "in.jpg", name});
    ASSERT_EQ(h.rc, 0) << Describe(h);
    const Bytes written = ReadFile(P("out.jpg"));
    EXPECT_TRUE(SamePayloads(Kept(jpeg), Kept(written)));
    EXPECT_EQ(ScanCount(written), ScanCount(jpeg));
    EXPECT_NEAR(double(written.size()), double(jpeg.size()), 0.03 * double(jpeg.size()));
    EXPECT_EQ(Run({"list", "out.jpg"}).rc, 1);
    fs::remove_all(P("found"));
    fs::create_directory(P("found"));
    const Result x = Run({"extract", "-q", "--password-file", "pw", "-d", "found", "out.jpg"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(ReadFile(P("found/" + name)), fits);
}

// Markers a phone or an editor writes stay, in their order; a picture with
// restart markers keeps its interval; a gray one stays gray.
TEST_F(JpegCli, MarkersAndCodingAreKept) {
    const Bytes wood = ReadFile(Photo("Wood.jpg"));
    ASSERT_FALSE(wood.empty());
    // EXIF with orientation 6, an ICC profile's first chunk, a comment, Adobe.
    const Bytes exif = Bytes("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    const Bytes icc = Bytes("ICC_PROFILE\0\x01\x01", 14) + Noise(300, 63);
    const Bytes adobe = Bytes("Adobe\0\x64\0\0\0\0\x01", 12);
    const Bytes markers = Segment(0xE1, exif) + Segment(0xE2, icc) + Segment(0xFE, "hidden in plain sight") +
                          Segment(0xEE, adobe);
    struct Case {
        const char* name;
        Bytes jpeg;
    };
    const std::vector<Case> cases = {
        {"markers", InsertAfterSoi(SmallCopy(wood, {.scaleDenom = 2}), markers)},
        {"restart interval", SmallCopy(wood, {.scaleDenom = 2, .quality = 92, .restartInterval = 7})},
        {"gray progressive", SmallCopy(wood, {.scaleDenom = 2, .progressive = true, .gray = true})},
    };
    WriteFile(P("secret.bin"), Noise(5000, 64));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P("in.jpg"), c.jpeg);
        fs::remove(P("out.jpg"));
        const Result h = Run({"hide", "-q", "-o", "out.jpg", "in.jpg", "secret.bin"});
        ASSERT_EQ(h.rc, 0) << Describe(h);
        const Bytes written = ReadFile(P("out.jpg"));
        EXPECT_TRUE(SamePayloads(Kept(c.jpeg), Kept(written)));
        EXPECT_EQ(ScanCount(written), ScanCount(c.jpeg));
        EXPECT_NE(written, c.jpeg);
        fs::remove_all(P("found"));
        fs::create_directory(P("found"));
        const Result x = Run({"extract", "-q", "-d", "found", "out.jpg"});
        EXPECT_EQ(x.rc, 0) << Describe(x);
        EXPECT_EQ(ReadFile(P("found/secret.bin")), Noise(5000, 64));
    }
}

// A JPEG is known by its start, whatever its name: capacity, hide, list
// and extract all treat a photograph named .bmp as the JPEG it is, and
// capacity names the largest file hide takes.
TEST_F(JpegCli, KindIsKnownByContent) {
    WriteFile(P("photo.bmp"), SmallCopy(ReadFile(Photo("LadyBird.jpg")), {.scaleDenom = 4}));
    const Result cap = Run({"capacity", "photo.bmp"});
    ASSERT_EQ(cap.rc, 0) << Describe(cap);
    const long largest = std::stol(cap.out);
    EXPECT_GT(largest, 1000);
    for (const long size : {largest + 1, largest}) {
        SCOPED_TRACE(size);
        WriteFile(P("payload.bin"), Noise(size_t(size), 65));
        fs::remove(P("out.jpg"));
        const Result h = Run({"hide", "-q", "-o", "out.jpg", "photo.bmp", "payload.bin"});
        EXPECT_EQ(h.rc, size == largest ? 0 : 1) << Describe(h);
    }
    ASSERT_EQ(ReadFile(P("out.jpg")).substr(0, 3), Bytes("\xFF\xD8\xFF", 3));
    fs::rename(P("out.jpg"), P("renamed.wav"));
    const Result l = Run({"list", "renamed.wav"});
    EXPECT_EQ(l.rc, 0) << Describe(l);
    fs::create_directory(P("found"));
    const Result x = Run({"extract", "-q", "-d", "found", "renamed.wav"});
    EXPECT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(ReadFile(P("found/payload.bin")), Noise(size_t(largest), 65));
}

// Pictures that lie about their size or send thousands of scans are
// refused by every command that reads a carrier, quickly and with little
// memory, with nothing written.
TEST_F(JpegCli, HostilePicturesAreRefusedEverywhere) {
#ifdef TOVI_SANITIZE
    constexpr long kPeakKb = 192 * 1024;  // AddressSanitizer's shadow and quarantine on top of ~36 MB
#else
    constexpr long kPeakKb = 96 * 1024;
#endif
    struct Case {
        const char* name;
        Bytes jpeg;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"5000 scans", ManyScans(4000, 4000, 5000), "more than 100 scans"},
        {"65500 x 65500 claimed", HeaderOnly(0xC0, 65500, 65500, 3), "pixels is more than"},
        {"16000 x 16000 baseline claimed", HeaderOnly(0xC0, 16000, 16000, 3), "coefficients would take"},
    };
    WriteFile(P("f.txt"), "hello");
    for (const Case& c : cases) {
        WriteFile(P("bad.jpg"), c.jpeg);
        const auto before = Entries(dir_);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"capacity", "bad.jpg"},
                 {"hide", "-q", "-o", "out.jpg", "bad.jpg", "f.txt"},
                 {"list", "bad.jpg"},
                 {"extract", "-q", "bad.jpg"},
                 {"analyze", "bad.jpg"}}) {
            SCOPED_TRACE(std::string(c.name) + ": " + args[0]);
            const Result r = Run(args);
            EXPECT_EQ(r.rc, 1) << Describe(r);
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << Describe(r);
            EXPECT_LT(r.peakKb, kPeakKb) << "peak memory in kB";
        }
        EXPECT_EQ(Entries(dir_), before);
    }
}

}  // namespace
