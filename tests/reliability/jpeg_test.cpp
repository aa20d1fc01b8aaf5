// Hostile JPEG files, each read in a child process from its descriptor:
// refused for the right reason and without a word on standard error, in
// bounded time (a guard, not a timing) and with a peak memory far below what
// the header claims. A real photograph
// read and written in a child takes about its coefficients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"
#include "engine/carrier/JpegCoefficients.h"
#include "support/Jpegs.h"

using namespace rel;
using namespace tovi::testing;

namespace {

constexpr unsigned kGuardSeconds = 60;
// Far below what the lying headers claim (gigabytes); the address sanitizer
// adds its shadow memory and quarantine on top of the reader's own 36 MB.
constexpr long kHostilePeakKb = 128 * 1024;

// 0 when the file at `path` is refused with a message holding `reason`;
// the child's standard error goes to `errors`.
int RefusedFor(const std::string& path, const std::string& reason, const std::string& errors) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) return 5;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 2;
    tovi::JpegCoefficients j;
    const tovi::Outcome o = j.Read(fd, uint64_t(::lseek(fd, 0, SEEK_END)));
    ::close(fd);
    if (o) return 3;
    return o.message.find(reason) != std::string::npos ? 0 : 4;
}

TEST(HostileJpeg, IsRefusedQuicklyWithLittleMemory) {
    const Bytes wood = ReadFile(Photo("Wood.jpg"));
    ASSERT_FALSE(wood.empty());
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // 4000 x 4000 and 5000 scans: 250000 blocks walked 5000 times.
    const std::vector<Case> cases = {
        {"5000 scans", ManyScans(4000, 4000, 5000), "more than 100 scans"},
        {"65500 x 65500 claimed", HeaderOnly(0xC0, 65500, 65500, 3), "pixels is more than"},
        {"16000 x 16000 progressive claimed", HeaderOnly(0xC2, 16000, 16000, 1), "too short"},
        {"16000 x 16000 baseline, 3 components", HeaderOnly(0xC0, 16000, 16000, 3), "coefficients would take 1464 MiB"},
        {"5 components", HeaderOnly(0xC0, 4000, 4000, 5), "5 colour components"},
        {"a photograph cut short", wood.substr(0, wood.size() * 3 / 5), "ends inside the picture"},
        {"an EOI inside a scan", wood.substr(0, wood.size() / 2) + Bytes{char(0xFF), char(0xD9)},
         "premature end of data segment"},
    };
    const std::string dir = Scratch("hostilejpeg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/hostile.jpg", errors = dir + "/stderr";
        ASSERT_TRUE(WriteFile(path, c.file));
        const ChildRun run = RunChild(kGuardSeconds, [&] { return RefusedFor(path, c.reason, errors); });
        EXPECT_EQ(run.status, 0) << "-1: still reading after " << kGuardSeconds << " s; 3: taken; 4: another reason";
        EXPECT_EQ(ReadFile(errors), "") << "libjpeg printed a message";
        EXPECT_LT(run.peakKb, kHostilePeakKb) << "peak memory in kB";
        std::printf("%s: peak memory %ld kB\n", c.name, run.peakKb);
    }
}

TEST(HostileJpeg, APhotographTakesAboutItsCoefficients) {
    const std::string path = Photo("Wood.jpg");   // 2560 x 1920, 4:2:2: 20 MB of coefficients
    const ChildRun run = RunChild(kGuardSeconds, [&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        tovi::JpegCoefficients j;
        if (fd < 0 || !j.Read(fd, uint64_t(::lseek(fd, 0, SEEK_END)))) return 1;
        Bytes out;
        return j.Write(out) && out.size() > 500000 ? 0 : 2;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.peakKb, 96 * 1024) << "peak memory in kB";
    std::printf("peak memory reading and writing %s: %ld kB\n", path.c_str(), run.peakKb);
}

// Flat progressive pictures at the least a valid file spends, one bit a
// block: half a megabyte claims 16384 x 16384 pixels, half a gigabyte of
// coefficients (three quarters in 4:2:0 colour). Every command stays within
// 64 MiB plus four times the file, and says why it does not take them.
TEST(HostileJpeg, FlatPicturesCostNoMoreThanTheirFileIsAllowed) {
    const std::string dir = Scratch("flatjpeg");
    const std::string secret = NewFile(dir + "/s.txt", "hello");
    struct Picture {
        const char* name;
        Bytes file;
    };
    const std::vector<Picture> pictures = {
        {"gray", ManyScans(16384, 16384, 1)},
        {"4:2:0 colour", FlatColour420(16384, 16384)},
    };
    for (const Picture& p : pictures) {
        const std::string path = NewFile(dir + "/flat.jpg", p.file);
        const long boundKb = std::min<long>(200 * 1024, 64 * 1024 + long(p.file.size() / 1024) * 4) +
                              2 * kSanitizerKb;   // its quarantine too
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"capacity", path}, {"list", path}, {"hide", "-q", "-o", dir + "/out.jpg", path, secret},
                 {"analyze", path}}) {
            SCOPED_TRACE(std::string(p.name) + ": " + args.front());
            const RunResult r = RunCli(args);
            EXPECT_NE(r.status, 0);
            EXPECT_TRUE(Contains(r.out + r.err, "too many for a file of")) << r.out << r.err;
            EXPECT_LT(r.peakKb, boundKb) << "peak memory in kB";
            std::printf("%s, %s: peak memory %ld kB\n", p.name, args.front().c_str(), r.peakKb);
        }
    }
}

}  // namespace
