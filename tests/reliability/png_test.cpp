// Hostile PNG carriers through tovi-cli: chunks that inflate to far more
// than the file holds cost neither memory nor time, whatever the command.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "Harness.h"
#include "support/Carriers.h"

using namespace rel;
using namespace tovi::testing;

// 24 text chunks that each inflate to nearly 8 MiB, before and after the
// pixels: measuring, listing and hiding stay small, and the hidden carrier
// keeps every one of them as it was.
TEST(PngBomb, TextChunksAreNeitherInflatedNorKept) {
    const std::string dir = Scratch("pngbomb");
    const Bytes z = CompressedTextChunk(false, 8000000), i = CompressedTextChunk(true, 8000000);
    Bytes before, after;
    for (int k = 0; k < 8; ++k) before += z + i;
    for (int k = 0; k < 4; ++k) after += z + i;
    const std::string bomb = NewFile(dir + "/bomb.png",
                                     WithPngChunks(Png(200, 150, PNG_COLOR_TYPE_RGB, 8, 91), before, after));
    const std::string secret = NewFile(dir + "/s.txt", "hello");
    const std::string out = dir + "/out.png";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"capacity", bomb}, 0},
        {{"list", bomb}, 1},   // no hidden files
        {{"hide", "-q", "-o", out, bomb, secret}, 0},
        {{"list", out}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const RunResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_LT(r.peakKb, 64 * 1024 + kSanitizerKb) << "peak memory in kB";
    }
    const Bytes written = ReadFile(out);
    size_t kept = 0;
    for (size_t at = written.find(z); at != Bytes::npos; at = written.find(z, at + 1)) ++kept;
    for (size_t at = written.find(i); at != Bytes::npos; at = written.find(i, at + 1)) ++kept;
    EXPECT_EQ(kept, 24u);
}
