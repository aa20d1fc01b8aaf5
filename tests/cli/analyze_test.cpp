// tovi-cli analyze end to end: verdicts, figures, JSON and exit status on
// crops of real photographs, clean, with low bits replaced, and with files
// hidden by tovi-cli hide.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "support/Photos.h"

using namespace tovi::testing;

namespace {

class Analyze : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        static const std::vector<Rgb> crops = PhotoCrops(PhotoPaths(), 1, 256, 77);
        ASSERT_GE(crops.size(), 4u) << "the photographs of " << kPhotoFolder << " are missing";
        crops_ = &crops;
    }
    const std::vector<Rgb>* crops_ = nullptr;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(Analyze, VerdictPerFileAndExitStatus) {
    const Rgb& photo = (*crops_)[0];
    WriteFile(P("clean.bmp"), BmpOf(photo));
    WriteFile(P("replaced.bmp"), BmpOf(ReplaceLowBits(photo, 0.3, 5)));
    // A fifth of the samples' worth of file hidden with a visible block.
    WriteFile(P("secret.bin"), Noise(size_t(photo.px.size() / 40), 6));
    ASSERT_EQ(Run({"hide", "-q", "-o", "hidden.bmp", "clean.bmp", "secret.bin"}).rc, 0);
    // The modern lock hides the names, not the block.
    ASSERT_EQ(Run({"hide", "-q", "-p", "--cipher", "modern", "-o", "locked.bmp", "clean.bmp", "secret.bin"}, "pass\n").rc,
              0);

    const Result clean = Run({"analyze", "clean.bmp"});
    EXPECT_EQ(clean.rc, 0) << Describe(clean);
    // A 256 x 256 crop is one tile for the feature check: its score and verdict close the line.
    EXPECT_TRUE(std::regex_match(clean.out, std::regex("clean\\.bmp\tclean-looking\tchi=[0-9.]+ spa=-?[0-9.]+ "
                                                       "rs=-?[0-9.]+ ws=-?[0-9.]+ features=-[0-9.]+ clean-looking\n")))
        << clean.out;

    struct Case {
        const char* file;
        const char* verdict;
    };
    for (const Case& k : {Case{"replaced.bmp", "lsb-replacement-likely share=0."}, Case{"hidden.bmp", "visible-block"},
                          Case{"locked.bmp", "visible-block"}}) {
        SCOPED_TRACE(k.file);
        const Result r = Run({"analyze", k.file});
        EXPECT_EQ(r.rc, 3) << Describe(r);
        EXPECT_EQ(r.out.find(std::string(k.file) + "\t" + k.verdict), 0u) << r.out;
    }
    // The share of the replaced picture: about 0.3 of its samples.
    const Result replaced = Run({"analyze", "replaced.bmp"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(replaced.out, m, std::regex("share=([0-9.]+)")));
    EXPECT_NEAR(std::stod(m[1]), 0.3, 0.06);

    // Several files: one line each, in order; one that is not clean makes 3.
    const Result all = Run({"analyze", "clean.bmp", "hidden.bmp", "clean.bmp"});
    EXPECT_EQ(all.rc, 3);
    const auto lines = Lines(all.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("hidden.bmp\tvisible-block\t", 0), 0u);
    EXPECT_EQ(Run({"analyze", "clean.bmp", "clean.bmp"}).rc, 0);
}

TEST_F(Analyze, JsonOneObjectPerFile) {
    const Rgb& photo = (*crops_)[1];
    // A name that JSON must escape.
    const std::string odd = "say \"hi\"\\.bmp";
    WriteFile(P(odd), BmpOf(photo));
    WriteFile(P("replaced.bmp"), BmpOf(ReplaceLowBits(photo, 0.3, 8)));
    const Result r = Run({"analyze", "--json", odd, "replaced.bmp"});
    EXPECT_EQ(r.rc, 3) << Describe(r);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const std::string number = "-?[0-9]+\\.[0-9]+";
    const std::string estimates =
        "\"estimates\":\\{\"chi\":" + number + ",\"spa\":" + number + ",\"rs\":" + number + ",\"ws\":" + number +
        "\\},\"features\":\\{\"score\":" + number + ",\"verdict\":\"(clean-looking|pm1-likely)\"\\}\\}";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("\\{\"file\":\"say \\\\\"hi\\\\\"\\\\\\\\\\.bmp\",\"verdict\":\"clean-looking\"," + estimates)))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\{\"file\":\"replaced\\.bmp\",\"verdict\":\"lsb-replacement-likely\","
                                                      "\"share\":" + number + "," + estimates)))
        << lines[1];
}

TEST_F(Analyze, FilesThatCannotBeAnalysed) {
    WriteFile(P("clean.bmp"), BmpOf((*crops_)[2]));
    WriteFile(P("notes.txt"), "hello");
    WriteFile(P("packed.bmp"), Bitmap(40, 16, 20, 10, 0, 1).bytes);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"analyze", "notes.txt"}, "tovi-cli: cannot analyse 'notes.txt': not a BMP, PNG, JPEG or WAV file"},
        {{"analyze", "missing.wav"}, "tovi-cli: cannot read carrier 'missing.wav'"},
        {{"analyze", "packed.bmp", "clean.bmp"}, "tovi-cli: cannot analyse 'packed.bmp': its data are not plain samples"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[1]);
        const Result r = Run(k.args);
        EXPECT_EQ(r.rc, 1) << Describe(r);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    }
    // A block this program reads is certain even where the samples are not
    // analysed (16-bit pixels).
    WriteFile(P("small.txt"), "hello");
    WriteFile(P("packed-big.bmp"), Bitmap(40, 16, 64, 64, 0, 2).bytes);
    const Result hide = Run({"hide", "-q", "-o", "packed-hidden.bmp", "packed-big.bmp", "small.txt"});
    ASSERT_EQ(hide.rc, 0) << Describe(hide);
    const Result text = Run({"analyze", "packed-hidden.bmp"});
    EXPECT_EQ(text.rc, 3) << Describe(text);
    EXPECT_EQ(text.out, "packed-hidden.bmp\tvisible-block\t(its data are not plain samples (a packed or coded layout))\n");
    const Result json = Run({"analyze", "--json", "packed-hidden.bmp"});
    EXPECT_EQ(json.out, "{\"file\":\"packed-hidden.bmp\",\"verdict\":\"visible-block\",\"estimates\":null}\n");
    // The file that could be analysed is still reported.
    EXPECT_NE(Run({"analyze", "packed.bmp", "clean.bmp"}).out.find("clean.bmp\tclean-looking"), std::string::npos);
    EXPECT_EQ(Run({"analyze"}).rc, 2);
}

// analyze -r: every carrier of the tree a line, a broken one reported on
// standard error while the walk goes on, a link out of the tree and a FIFO
// skipped (the FIFO without blocking), and the summary as the last line.
TEST_F(Analyze, WalksAFolder) {
    const Rgb& photo = (*crops_)[3];
    fs::create_directories(P("tree/sub"));
    WriteFile(P("tree/clean.bmp"), BmpOf(photo));
    WriteFile(P("tree/sub/replaced.bmp"), BmpOf(ReplaceLowBits(photo, 0.3, 12)));
    WriteFile(P("tree/broken.bmp"), "BM not a bitmap");
    WriteFile(P("tree/notes.txt"), "hello");
    WriteFile(P("outside.bmp"), BmpOf(photo));
    fs::create_symlink(P("outside.bmp"), P("tree/link.bmp"));
    ASSERT_EQ(::mkfifo(P("tree/pipe.wav").c_str(), 0600), 0);

    const Result json = Run({"analyze", "-r", "--json", "tree"});
    EXPECT_EQ(json.rc, 1) << Describe(json);   // the broken file
    EXPECT_NE(json.err.find("cannot analyse 'tree/broken.bmp'"), std::string::npos) << json.err;
    const auto lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    for (const std::string& line : lines) EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
    EXPECT_EQ(lines[0].rfind("{\"file\":\"tree/clean.bmp\",\"verdict\":\"clean-looking\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"file\":\"tree/sub/replaced.bmp\",\"verdict\":\"lsb-replacement-likely\"", 0), 0u)
        << lines[1];
    EXPECT_EQ(json.out.find("outside"), std::string::npos);
    EXPECT_EQ(lines[2], "{\"summary\":{\"files\":6,\"carriers\":3,\"analysed\":2,\"flagged\":1,\"verdicts\":"
                        "{\"clean-looking\":1,\"lsb-replacement-likely\":1},\"unreadable\":1,\"skipped\":"
                        "{\"not-carriers\":1,\"links\":1,\"fifos-devices-sockets\":1}}}");

    const Result text = Run({"analyze", "-r", "tree"});
    EXPECT_EQ(text.rc, 1);
    const auto textLines = Lines(text.out);
    ASSERT_EQ(textLines.size(), 3u) << text.out;
    EXPECT_EQ(textLines[2], "summary: 6 files, 3 carriers, 2 analysed, 1 flagged (clean-looking 1, "
                            "lsb-replacement-likely 1), 1 could not be analysed; skipped 1 not carriers, 1 links, "
                            "1 FIFOs, devices or sockets");
    // Without -r a folder is not walked.
    EXPECT_EQ(Run({"analyze", "tree"}).rc, 1);
}

// --lsb-plane writes a black and white picture of the carrier's size.
TEST_F(Analyze, LowBitPlane) {
    WriteFile(P("photo.bmp"), BmpOf((*crops_)[0]));
    const Result r = Run({"analyze", "--lsb-plane", "plane.png", "photo.bmp"});
    EXPECT_EQ(r.rc, 0) << Describe(r);
    const RawPng raw = DecodeRawPng(ReadFile(P("plane.png").string()));
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.width, (*crops_)[0].width);
    EXPECT_EQ(raw.height, (*crops_)[0].height);
    EXPECT_EQ(raw.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(Run({"analyze", "--lsb-plane", "two.png", "photo.bmp", "photo.bmp"}).rc, 1);
}

}  // namespace
