// Whole reads and the range copy, through the kernel and through memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <tuple>

#include "core/Module.h"
#include "core/PosixIo.h"

using namespace tovi;

namespace {

// Checks ReadAt and CopyRange on temporary files of pseudo-random bytes that the tests also hold
// in memory. Noise uses a fixed seed, so a given length yields the same bytes in every run and a
// failure can be repeated. The copy test reads its destination back with ReadFd or DrainPipe and
// compares it with the matching part of the source.
std::string Noise(size_t n) {
    std::mt19937 gen(5);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

std::string WriteTemp(const std::string& bytes) {
    std::string path = CreateTempFile("io", ".bin");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string ReadFd(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, off_t(out.size()))) > 0;) out.append(buf, size_t(n));
    return out;
}

// read returns 0 only once every write end is closed, so the caller has to close its own first or
// this blocks for good.
std::string DrainPipe(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

}  // namespace

TEST(PosixIo, ReadAtIsShortOnlyAtTheEnd) {
    const std::string bytes = Noise(10000);
    const std::string path = WriteTemp(bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string buf(6000, '\0');
    EXPECT_EQ(ReadAt(fd, buf.data(), 6000, 3000), 6000);
    EXPECT_EQ(buf, bytes.substr(3000, 6000));
    EXPECT_EQ(ReadAt(fd, buf.data(), 6000, 7000), 3000);
    EXPECT_EQ(buf.substr(0, 3000), bytes.substr(7000));
    EXPECT_EQ(ReadAt(fd, buf.data(), 10, 20000), 0);
    ::close(fd);
    // A closed descriptor gives -1, which keeps a failure apart from the 0 at the end of the file.
    EXPECT_EQ(ReadAt(fd, buf.data(), 10, 0), -1);
    std::remove(path.c_str());
}

// A regular file takes the copy inside the kernel; a pipe refuses it, and the
// copy goes through memory. Either way a source that ends early is noticed.
TEST(PosixIo, CopyRangeAppendsTheRangeOrReportsAShortSource) {
    const std::string bytes = Noise(100000);
    const std::string path = WriteTemp(bytes);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    for (bool toPipe : {false, true}) {
        SCOPED_TRACE(toPipe ? "pipe" : "file");
        // The last range asks for 5000 bytes at 99000 of a 100000-byte file, so only 1000 can
        // arrive.
        for (auto [off, n, whole] : {std::tuple{uint64_t(1000), uint64_t(50000), true},
                                     std::tuple{uint64_t(0), uint64_t(0), true},
                                     std::tuple{uint64_t(99000), uint64_t(5000), false}}) {
            SCOPED_TRACE(off);
            int out = -1, drain = -1;
            std::string outPath;
            if (toPipe) {
                int p[2];
                ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
                drain = p[0];
                out = p[1];
            } else {
                outPath = CreateTempFile("copy", ".bin");
                out = ::open(outPath.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(out, 0);
            }
            ASSERT_TRUE(WriteAll(out, "prefix", 6));
            errno = 0;
            // Nothing reads the pipe until the copy is over, so the whole output has to fit in it:
            // at most 6 + 50000 bytes against the 65536 a pipe holds by default on Linux.
            const bool ok = CopyRange(in, off, n, out);
            const int error = errno;
            std::string got;
            if (toPipe) {
                ::close(out);
                got = DrainPipe(drain);
                ::close(drain);
            } else {
                got = ReadFd(out);
                ::close(out);
                std::remove(outPath.c_str());
            }
            EXPECT_EQ(ok, whole);
            if (whole) {
                EXPECT_EQ(got, "prefix" + bytes.substr(size_t(off), size_t(n)));
            } else {
                EXPECT_EQ(error, ESTALE);
                EXPECT_EQ(got, "prefix" + bytes.substr(size_t(off)));
            }
        }
    }
    ::close(in);
    std::remove(path.c_str());
}
