// The RIFF WAVE chunk walker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "core/Module.h"
#include "core/Riff.h"

using namespace tovi;

namespace {

std::string Le32s(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
    return s;
}

std::string Chunk(const std::string& id, const std::string& body) {
    std::string c = id + Le32s(uint32_t(body.size())) + body;
    if (body.size() % 2) c += '\0';
    return c;
}

std::string Form(const std::string& inner) { return "RIFF" + Le32s(uint32_t(inner.size() + 4)) + "WAVE" + inner; }

std::string WriteTemp(const std::string& bytes) {
    std::string path = CreateTempFile("riff", ".wav");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

WaveWalk WalkBytes(const std::string& bytes, DataSearch search, WaveChunks& out, std::string& err) {
    return WalkWaveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), search, out, err);
}

// A reader over bytes in memory that remembers how far the walk read.
struct CountingReader {
    const std::string& bytes;
    uint64_t furthest = 0;  // end of the furthest byte read
    uint64_t total = 0;     // bytes read in all
    RiffReader Fn() {
        return [this](uint64_t off, uint8_t* out, size_t n) {
            if (off > bytes.size() || n > bytes.size() - off) return false;
            std::memcpy(out, bytes.data() + off, n);
            furthest = std::max<uint64_t>(furthest, off + n);
            total += n;
            return true;
        };
    }
};

}  // namespace

TEST(Riff, FindsFormatAndDataWithPadBytes) {
    // An odd-sized chunk before "data" must be followed by its pad byte.
    std::string inner = Chunk("fmt ", std::string(16, 'f')) + Chunk("odd ", "abc") + Chunk("data", "0123456789") +
                        Chunk("LIST", "INFOx");
    std::string path = WriteTemp(Form(inner));
    WaveChunks w;
    std::string err;
    ASSERT_EQ(WalkWaveFile(path, DataSearch::First, w, err), WaveWalk::Ok) << err;
    EXPECT_TRUE(w.hasFmt);
    EXPECT_EQ(w.fmtOffset, 20u);
    EXPECT_EQ(w.fmtSize, 16u);
    EXPECT_EQ(w.dataOffset, 12u + 24u + 12u + 8u);  // fmt (8+16), odd (8+3+pad), data header
    EXPECT_EQ(w.dataDeclared, 10u);
    EXPECT_EQ(w.dataSize, 10u);
    EXPECT_EQ(w.fileSize, Form(inner).size());
    std::remove(path.c_str());
}

TEST(Riff, FindsWaveFormAfterOtherTopLevelChunk) {
    std::string bytes = Chunk("JUNK", "xyz") + Form(Chunk("data", "ab"));
    WaveChunks w;
    std::string err;
    ASSERT_EQ(WalkBytes(bytes, DataSearch::First, w, err), WaveWalk::Ok) << err;
    EXPECT_FALSE(w.hasFmt);
    EXPECT_EQ(w.dataOffset, 12u + 12u + 8u);
    EXPECT_EQ(w.dataSize, 2u);
}

// Streaming writers cannot go back to fill in the size of "data"; a cut file
// ends before it. Either way the sound runs to the end of the file.
TEST(Riff, DataSizeIsClampedToTheEndOfTheFile) {
    const std::string fmt = Chunk("fmt ", std::string(16, 'f'));
    const std::string sound(1000, 's');
    struct Case {
        const char* name;
        uint32_t declared;
        std::string after;  // bytes after the sound
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"exact", 1000, "", 1000},
        {"shorter, chunk after", 600, "", 600},
        {"size 0", 0, "", 1000},
        {"size 0xFFFFFFFF", 0xFFFFFFFFu, "", 1000},
        {"size 0x7FFFF000", 0x7FFFF000u, "", 1000},
        {"one past the end", 1001, "", 1000},
        {"streamed, then a LIST", 0xFFFFFFFFu, Chunk("LIST", "INFOabcd"), 1000 + 16},
        {"exact, then a cut chunk", 1000, "LIST" + Le32s(5000) + "INF", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The form size is left 0, as streaming writers do.
        const std::string bytes = "RIFF" + Le32s(0) + "WAVE" + fmt + "data" + Le32s(c.declared) + sound + c.after;
        for (auto search : {DataSearch::First, DataSearch::FmtThenData}) {
            WaveChunks w;
            std::string err;
            ASSERT_EQ(WalkBytes(bytes, search, w, err), WaveWalk::Ok) << err;
            EXPECT_EQ(w.dataOffset, 12u + 24u + 8u);
            EXPECT_EQ(w.dataDeclared, c.declared);
            EXPECT_EQ(w.dataSize, c.expected);
        }
    }
}

// Whatever follows "data" is never read: a block spread over it, a cut chunk,
// or megabytes of zeros that would otherwise read as millions of empty chunks.
TEST(Riff, StopsAtDataAndReadsNothingAfterIt) {
    const std::string head = Form(Chunk("fmt ", std::string(16, 'f')) + Chunk("odd ", "x") + "data" + Le32s(64));
    const uint64_t dataOffset = head.size();
    const std::string bytes = head + std::string(64, 's') + std::string(1 << 20, '\0');
    for (auto search : {DataSearch::First, DataSearch::FmtThenData}) {
        CountingReader reader{bytes};
        WaveChunks w;
        std::string err;
        ASSERT_EQ(WalkWave(bytes.size(), reader.Fn(), search, w, err), WaveWalk::Ok) << err;
        EXPECT_EQ(w.dataOffset, dataOffset);
        EXPECT_EQ(w.dataSize, 64u);
        EXPECT_EQ(reader.furthest, dataOffset);  // not even the sound itself
        EXPECT_EQ(reader.total, 12u + 3 * 8u);   // the form's header and three chunk headers
    }
    // The same file on disk (read in blocks) gives the same answer.
    std::string path = WriteTemp(bytes);
    WaveChunks w;
    std::string err;
    ASSERT_EQ(WalkWaveFile(path, DataSearch::First, w, err), WaveWalk::Ok) << err;
    EXPECT_EQ(w.dataOffset, dataOffset);
    EXPECT_EQ(w.dataSize, 64u);
    std::remove(path.c_str());
}

TEST(Riff, RefusesAFileOfZerosAtItsFirstBytes) {
    const std::string zeros(1 << 20, '\0');
    CountingReader reader{zeros};
    WaveChunks w;
    std::string err;
    EXPECT_EQ(WalkWave(zeros.size(), reader.Fn(), DataSearch::First, w, err), WaveWalk::NotWave);
    EXPECT_EQ(reader.total, 12u);
    std::string path = WriteTemp(zeros);
    EXPECT_EQ(WalkWaveFile(path, DataSearch::First, w, err), WaveWalk::NotWave);
    std::remove(path.c_str());
}

TEST(Riff, RefusesMalformedFiles) {
    const std::string fmt = Chunk("fmt ", std::string(16, 'f'));
    struct Case {
        const char* name;
        std::string bytes;
        DataSearch search;
        WaveWalk result;
    };
    const std::vector<Case> cases = {
        {"empty", "", DataSearch::First, WaveWalk::NotWave},
        {"truncated header", Form(fmt + Chunk("data", "0123")).substr(0, 7), DataSearch::First, WaveWalk::NotWave},
        {"other form", "RIFF" + Le32s(8) + "AVI " + Chunk("data", ""), DataSearch::First, WaveWalk::NotWave},
        {"huge top-level chunk", "JUNK" + Le32s(0xFFFFFFFFu) + Form(Chunk("data", "ab")), DataSearch::First,
         WaveWalk::NotWave},
        {"text", "just some text in a file", DataSearch::First, WaveWalk::NotWave},
        {"no data", Form(fmt), DataSearch::First, WaveWalk::NoData},
        {"chunk before data past the end", Form(fmt + "LIST" + Le32s(100) + "INFO" + Chunk("data", "ab")),
         DataSearch::First, WaveWalk::Damaged},
        {"no fmt", Form(Chunk("data", "ab")), DataSearch::FmtThenData, WaveWalk::NoFormat},
        {"data before fmt", Form(Chunk("data", "ab") + fmt), DataSearch::FmtThenData, WaveWalk::NoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveChunks w;
        std::string err;
        EXPECT_EQ(WalkBytes(c.bytes, c.search, w, err), c.result);
        EXPECT_FALSE(err.empty());
    }
    WaveChunks w;
    std::string err;
    EXPECT_EQ(WalkWaveFile("/nonexistent/x.wav", DataSearch::First, w, err), WaveWalk::CannotOpen);
    EXPECT_NE(err.find("Cannot open"), std::string::npos);
}

// A damaged chunk is named in the message, in hex when its identifier is not
// printable: the message never carries raw bytes of the file.
TEST(Riff, NamesDamagedChunksReadably) {
    const std::string fmt = Chunk("fmt ", std::string(16, 'f'));
    const std::pair<std::string, std::string> ids[] = {
        {"LIST", "\"LIST\""},
        {std::string("\x00\xFF\x1b" "a", 4), "\"0x00FF1B61\""},
        {"ab\n ", "\"0x61620A20\""},
    };
    for (const auto& [id, shown] : ids) {
        SCOPED_TRACE(shown);
        WaveChunks w;
        std::string err;
        ASSERT_EQ(WalkBytes(Form(fmt + id + Le32s(5000) + "xy" + Chunk("data", "ab")), DataSearch::First, w, err),
                  WaveWalk::Damaged);
        EXPECT_NE(err.find(shown), std::string::npos) << err;
        for (char ch : err) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << err;
    }
    const uint8_t printable[4] = {'f', 'm', 't', ' '}, raw[4] = {0x7F, 'a', 0x80, 0x1F};
    EXPECT_EQ(ChunkIdText(printable), "fmt ");
    EXPECT_EQ(ChunkIdText(raw), "0x7F61801F");
}

TEST(Riff, ToleratesWrongFormSizeButStaysInsideTheFile) {
    // Streaming writers leave the RIFF size 0; the walk then ends at the file's end.
    std::string bytes = "RIFF" + Le32s(0) + "WAVE" + Chunk("data", "abcd");
    WaveChunks w;
    std::string err;
    ASSERT_EQ(WalkBytes(bytes, DataSearch::First, w, err), WaveWalk::Ok) << err;
    EXPECT_EQ(w.dataSize, 4u);
}
