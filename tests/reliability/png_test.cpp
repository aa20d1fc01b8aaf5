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

namespace {

// One text chunk of `bytes` letters compressed the way libpng writes it:
// zTXt, or a compressed iTXt.
Bytes CompressedTextChunk(bool international, size_t bytes) {
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &file, [](png_structp p, png_bytep d, size_t n) {
            static_cast<Bytes*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::string text(bytes, 'A');
    char key[] = "Comment";
    png_text t{};
    t.compression = international ? PNG_ITXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_zTXt;
    t.key = key;
    t.text = text.data();
    t.text_length = international ? 0 : text.size();
    t.itxt_length = international ? text.size() : 0;
    png_set_text(png, info, &t, 1);
    png_write_info(png, info);
    png_byte row = 0;
    png_write_row(png, &row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const std::string type = international ? "iTXt" : "zTXt";
    const size_t at = file.find(type) - 4;
    const uint32_t len = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                         uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
    return file.substr(at, 12 + len);
}

}  // namespace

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
        EXPECT_LT(r.peakKb, 64 * 1024) << "peak memory in kB";
    }
    const Bytes written = ReadFile(out);
    size_t kept = 0;
    for (size_t at = written.find(z); at != Bytes::npos; at = written.find(z, at + 1)) ++kept;
    for (size_t at = written.find(i); at != Bytes::npos; at = written.find(i, at + 1)) ++kept;
    EXPECT_EQ(kept, 24u);
}
