// Carriers whose header claims a great many records: list and extract stay
// bounded in time and memory, list prints what it reads as it reads it, and
// extract stops at the first error that says there is no room left.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"
#include "engine/HiddenBlock.h"

namespace {

using namespace rel;
using namespace tovi::testing;

// A sparse sound of `size` bytes whose data area, from byte 44 to the end,
// carries `block` in its low bits and zeros after it: every record the
// header counts past the block is an empty file with a name of NULs.
std::string SparseSound(const std::string& path, uint64_t size, const Bytes& block) {
    Bytes wav = Riff({{"fmt ", FmtBody(2, 16, 44100, 4)}, {"data", Bytes(), int64_t(size - 44)}});
    Set32(wav, 4, uint32_t(size - 8));
    wav.resize(44 + 8 * block.size(), '\0');
    Spread(wav, 44, block);
    EXPECT_TRUE(WriteFile(path, wav));
    EXPECT_EQ(::truncate(path.c_str(), off_t(size)), 0);
    return path;
}

// The most empty records a data area of `dataArea` bytes can hold: each
// costs its 17 bytes in the block and 17 more in the head region, at eight
// carrier bytes a bit-carrying byte.
int32_t MostRecords(uint64_t dataArea) { return int32_t((dataArea - 8 * 29) / (8 * 34)); }

Bytes EmptyRecords(int32_t count) { return HiddenBlock(count, 17 * count, 0, ""); }

size_t Lines(const Bytes& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

size_t Occurrences(const Bytes& text, const Bytes& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != Bytes::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

constexpr uint64_t kGiB = uint64_t(1) << 30;

// A 1 GiB sound whose data area holds 3.9 million empty records by size
// alone: far more than any carrier is given, so refused at once.
TEST(ManyRecords, MillionsOfClaimedRecordsAreRefusedAtOnce) {
    const std::string dir = Scratch("many");
    const int32_t most = MostRecords(kGiB - 44);
    ASSERT_GT(most, 3900000);
    const std::string carrier = SparseSound(dir + "/records.wav", kGiB, EmptyRecords(most));
    const std::string out = dir + "/out";
    ::mkdir(out.c_str(), 0700);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", carrier}, std::vector<std::string>{"extract", "-q", "-d", out, carrier}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = RunCli(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "damaged")) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
        EXPECT_LT(r.peakKb, 64 * 1024 + kSanitizerKb) << "peak memory in kB";
        EXPECT_TRUE(Listing(out).empty());
    }
}

// The cap is where a reader stops taking a header at its word: at it a
// carrier lists, one record more does not, even with room for both.
TEST(ManyRecords, TheCapIsAFileCountAndNotTheCarriersSize) {
    const std::string dir = Scratch("cap");
    const uint64_t size = 44 + 8 * 29 + 8 * 34 * uint64_t(tovi::kMaxHiddenFiles + 1);
    ASSERT_EQ(MostRecords(size - 44), tovi::kMaxHiddenFiles + 1);
    const RunResult at = RunCli({"list", SparseSound(dir + "/at.wav", size, EmptyRecords(tovi::kMaxHiddenFiles))});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(Lines(at.out), size_t(tovi::kMaxHiddenFiles) + 1);
    EXPECT_LT(at.peakKb, 64 * 1024 + kSanitizerKb) << "peak memory in kB";
    const RunResult over =
        RunCli({"list", SparseSound(dir + "/over.wav", size, EmptyRecords(tovi::kMaxHiddenFiles + 1))});
    EXPECT_EQ(over.status, 1);
    EXPECT_TRUE(Contains(over.err, "damaged")) << over.err;
    EXPECT_TRUE(over.out.empty()) << over.out.substr(0, 200);
}

// list prints each record as it reads it: the records before a damaged one
// are out before the walk meets it.
TEST(ManyRecords, ListPrintsRecordsAsItReadsThem) {
    const std::string dir = Scratch("asread");
    Bytes records;
    for (const char* title : {"one       ", "two       ", "three     "}) records += FileRecord("txt", 4, title, "abcd");
    records += FileRecord("bin", 1 << 20, "broken    ", "");   // runs past the block
    const std::string carrier = SparseSound(dir + "/c.wav", 1 << 20, HiddenBlock(4, 4 * 17 + 12, 0, records));
    const RunResult r = RunCli({"list", carrier});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "damaged")) << r.err;
    EXPECT_EQ(r.out, "files=4 locked=no cipher=rc2 hash=md5\ntxt\t4\tone.txt\ntxt\t4\ttwo.txt\ntxt\t4\tthree.txt\n");
}

// extract onto a folder that fills up stops at the first error that says so,
// whichever way the room runs out.
enum class Full { Inodes, Blocks, FileSize };

struct FullCase {
    Full full;
    int32_t files;
    int32_t bytes;          // of each hidden file
    const char* says;       // the error the first failure gives
    const char* name;
};

class ExtractIntoFullFolder : public testing::TestWithParam<FullCase> {};

TEST_P(ExtractIntoFullFolder, StopsAtTheFirstFullError) {
    const FullCase c = GetParam();
    const std::string dir = Scratch(std::string("full-") + c.name);
    Bytes records;
    for (int32_t i = 0; i < c.files; ++i) {
        Bytes title = "f" + std::to_string(i);
        title.resize(10, ' ');
        records += FileRecord("bin", c.bytes, title, Noise(size_t(c.bytes), uint32_t(i)));
    }
    const Bytes block = HiddenBlock(c.files, c.files * (17 + c.bytes), 0, records);
    const std::string carrier = SparseSound(dir + "/c.wav", 44 + 8 * (block.size() + 17 * size_t(c.files)), block);

    std::unique_ptr<Tmpfs> fs;
    std::unique_ptr<FileSizeLimit> limit;
    std::string out = dir + "/out";
    if (c.full == Full::FileSize) {
        ::mkdir(out.c_str(), 0700);
    } else {
        fs = std::make_unique<Tmpfs>(out, c.full == Full::Inodes ? "size=1m,nr_inodes=16" : "size=256k");
        if (!fs->ok()) GTEST_SKIP() << "needs root and tmpfs to fill a file system";
    }
    if (c.full == Full::FileSize) limit = std::make_unique<FileSizeLimit>(16 * 1024);
    const RunResult r = RunCli({"extract", "-q", "-d", out, carrier});
    limit.reset();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Occurrences(r.err, c.says), 1u) << r.err;
    const size_t written = Lines(r.out);
    EXPECT_LT(written, size_t(c.files));
    EXPECT_TRUE(Contains(r.err, "stopped after " + std::to_string(written) + " of " + std::to_string(c.files) + " files"))
        << r.err;
    EXPECT_EQ(Listing(out).size(), written);
}

// Deciphered files are written by the cipher service, which names no errno:
// the folder itself tells that it is full.
TEST(ExtractIntoFullFolderDeciphering, StopsAtTheFirstFileThatFindsNoRoom) {
    const std::string dir = Scratch("full-rc2");
    std::vector<std::string> args = {"hide", "-q", "--password-file", dir + "/pw", "--cipher", "rc2", "-o",
                                     dir + "/s.bmp", dir + "/c.bmp"};
    ASSERT_TRUE(WriteFile(dir + "/pw", "secret\n"));
    ASSERT_TRUE(WriteFile(dir + "/c.bmp", Bitmap24(400 * 400 * 3, 9).bytes));
    for (int i = 0; i < 30; ++i) {
        const std::string f = dir + "/f" + std::to_string(100 + i) + ".txt";
        ASSERT_TRUE(WriteFile(f, Noise(100, uint32_t(i))));
        args.push_back(f);
    }
    ASSERT_EQ(RunCli(args).status, 0);
    const std::string out = dir + "/out";
    Tmpfs fs(out, "size=1m,nr_inodes=16");
    if (!fs.ok()) GTEST_SKIP() << "needs root and tmpfs to fill a file system";
    const RunResult r = RunCli({"extract", "-q", "--password-file", dir + "/pw", "-d", out, dir + "/s.bmp"});
    EXPECT_EQ(r.status, 1);
    const size_t written = Lines(r.out);
    EXPECT_LT(written, 30u);
    EXPECT_EQ(Lines(r.err), 3u) << r.err;   // the first failure, the file it concerns, then the stop
    EXPECT_TRUE(Contains(r.err, "stopped after " + std::to_string(written) + " of 30 files")) << r.err;
    EXPECT_EQ(Listing(out).size(), written);
}

INSTANTIATE_TEST_SUITE_P(Full, ExtractIntoFullFolder,
                         testing::Values(FullCase{Full::Inodes, 200, 0, "No space left on device", "Inodes"},
                                         FullCase{Full::Blocks, 20, 32 * 1024, "No space left on device", "Blocks"},
                                         FullCase{Full::FileSize, 10, 20 * 1024, "File too large", "FileSize"}),
                         [](const testing::TestParamInfo<FullCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A carrier far larger than any photograph or recording analyze needs to
// judge (here a sparse 1 GiB sound, 2^29 samples) is judged on its first
// 2^26 samples, and says so, instead of being read whole.
TEST(AnalyzeHugeCarrier, LooksAtTheFirstSamplesAndSaysSo) {
    const std::string dir = Scratch("analyze-huge");
    const std::string carrier = SparseSound(dir + "/huge.wav", kGiB, Bytes());
    const uint64_t samples = (kGiB - 44) / 4 * 2;
    const RunResult json = RunCli({"analyze", "--json", carrier});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"looked_at\":{\"samples\":67108864,\"of\":" + std::to_string(samples) + "}"),
              Bytes::npos)
        << json.out;
    const RunResult text = RunCli({"analyze", carrier});
    EXPECT_NE(text.out.find("(the first 67108864 of " + std::to_string(samples) + " samples)"), Bytes::npos)
        << text.out;
}

}  // namespace
