// RIFF walker, code page conversion and the helper module.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "engine/CodePage.h"
#include "engine/Module.h"
#include "engine/Riff.h"

using namespace tovi;

namespace {

// Shifting the value puts the low byte first whatever the host's byte order: 10 becomes 0A 00 00
// 00.
std::string Le32s(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
    return s;
}

// The size field counts the body without its pad byte, so "abc" stores 3 but fills 8 + 3 + 1 = 12
// bytes.
std::string Chunk(const std::string& id, const std::string& body) {
    std::string c = id + Le32s(uint32_t(body.size())) + body;
    if (body.size() % 2) c += '\0';
    return c;
}

// The RIFF size leaves out its own 8-byte header but counts the 4 bytes of "WAVE", hence the + 4.
std::string Form(const std::string& inner) { return "RIFF" + Le32s(uint32_t(inner.size() + 4)) + "WAVE" + inner; }

// The stream is a temporary that closes at the end of its statement, so the bytes are written out
// before the path is returned. The caller removes the file.
std::string WriteTemp(const std::string& bytes) {
    std::string path = CreateTempFile("riff", ".wav");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

TEST(Riff, WalksSubChunksWithPadBytes) {
    // An odd-sized chunk before "data" must be followed by its pad byte.
    std::string inner = Chunk("fmt ", std::string(16, 'f')) + Chunk("odd ", "abc") + Chunk("data", "0123456789") +
                        Chunk("LIST", "INFOx");
    std::string path = WriteTemp(Form(inner));
    std::vector<RiffChunkInfo> chunks;
    uint64_t size = 0;
    std::string err;
    ASSERT_TRUE(WalkWave(path, chunks, size, err)) << err;
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].id, "odd ");
    EXPECT_EQ(chunks[1].size, 3u);
    auto data = FindChunk(chunks, "data");
    ASSERT_TRUE(data);
    // The offset runs from the start of the file to the chunk's id, so the 12 bytes of RIFF, size
    // and WAVE come first: 48 here, with the body at 56.
    EXPECT_EQ(data->offset, 12u + 24u + 12u);  // fmt (8+16), odd (8+3+pad)
    EXPECT_EQ(data->dataOffset, data->offset + 8);
    EXPECT_EQ(data->size, 10u);
    EXPECT_EQ(chunks[3].id, "LIST");
    EXPECT_EQ(size, Form(inner).size());
    EXPECT_FALSE(FindChunk(chunks, "cue "));
    std::remove(path.c_str());
}

TEST(Riff, FindsWaveFormAfterOtherTopLevelChunk) {
    // JUNK lies outside the form and is not listed. With header and pad it fills 12 bytes, so the
    // form starts at 12 and its first body at 32.
    std::string bytes = Chunk("JUNK", "xyz") + Form(Chunk("data", "ab"));
    std::vector<RiffChunkInfo> chunks;
    std::string err;
    ASSERT_TRUE(WalkWaveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), chunks, err)) << err;
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].dataOffset, 12u + 12u + 8u);
}

TEST(Riff, RefusesMalformedFiles) {
    std::string good = Form(Chunk("fmt ", std::string(16, 'f')) + Chunk("data", "0123"));
    // The "data" body starts at 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, which would pass
    // for a place inside the file.
    std::string hugeChunk = Form(Chunk("fmt ", std::string(16, 'f')) + "data" + Le32s(0xFFFFFFF0u) + "xx");
    std::string notWave = "RIFF" + Le32s(8) + "AVI " + Chunk("data", "");
    std::string truncatedHeader = good.substr(0, 7);
    // Header, size and pad add up to 8 in 32 bits, exactly where the good form starts, so a
    // wrapped skip would accept this input.
    std::string hugeTopLevel = "JUNK" + Le32s(0xFFFFFFFFu) + good;
    for (const std::string& bytes : {hugeChunk, notWave, truncatedHeader, hugeTopLevel, std::string()}) {
        std::vector<RiffChunkInfo> chunks;
        std::string err;
        EXPECT_FALSE(WalkWaveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), chunks, err));
        EXPECT_FALSE(err.empty());
    }
    std::vector<RiffChunkInfo> chunks;
    uint64_t size;
    std::string err;
    EXPECT_FALSE(WalkWave("/nonexistent/x.wav", chunks, size, err));
    EXPECT_NE(err.find("Cannot open"), std::string::npos);
}

TEST(Riff, ToleratesWrongFormSizeButStaysInsideTheFile) {
    // Streaming writers leave the RIFF size 0; the walk then ends at the file's end.
    std::string bytes = "RIFF" + Le32s(0) + "WAVE" + Chunk("data", "abcd");
    std::vector<RiffChunkInfo> chunks;
    std::string err;
    ASSERT_TRUE(WalkWaveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), chunks, err)) << err;
    ASSERT_EQ(chunks.size(), 1u);
}

TEST(CodePage, ConvertsBothWays) {
    EXPECT_EQ(Utf8ToCp1252("NOTES.TXT"), "NOTES.TXT");
    EXPECT_EQ(Utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");          // é, €
    // One underscore stands for a whole character, not for each byte: a 3-byte and a 4-byte
    // sequence give two in all.
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD\xF0\x9F\x98\x80x"), "__x");                 // CJK, emoji
    // A byte that cannot start a sequence and a lead byte cut off by the end cost one underscore
    // each.
    EXPECT_EQ(Utf8ToCp1252("a\xFF\xC3"), "a__");                                      // malformed bytes
    EXPECT_EQ(Cp1252ToUtf8("\x80\x9F\xE9"), "\xE2\x82\xAC\xC5\xB8\xC3\xA9");
    // Every byte value survives the trip through UTF-8 (passwords are arbitrary bytes).
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // The trip includes byte 0 and the values code page 1252 leaves unassigned, such as 0x81, so
    // those need a reversible mapping too.
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(CodePage, CountsAndCutsCharacters) {
    std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
    EXPECT_EQ(Utf8Length(s), 4u);
    // Counts are in characters: the first 3 take 4 of the 7 bytes, and no sequence is split.
    EXPECT_EQ(Utf8Left(s, 3), "ab\xC3\xA9");
    EXPECT_EQ(Utf8Right(s, 2), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Utf8Right("a.c", 3), "a.c");
    // Asking for more characters than there are gives the whole string.
    EXPECT_EQ(Utf8Right("c", 3), "c");
}

TEST(Module, FileHelpers) {
    std::string path = CreateTempFile("probe", ".txt");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(GetShortName(path), path);
    EXPECT_EQ(GetFileTitle(path), "probe.txt");
    EXPECT_EQ(GetDisplayName(path), "probe.txt");
    EXPECT_FALSE(FileExists(TempFolder()));  // a folder is not a file
    EXPECT_FALSE(FileExists(path + ".missing"));
    // The display name depends on the file being there, not just on the text of the path.
    EXPECT_EQ(GetDisplayName(path + ".missing"), "");
    std::remove(path.c_str());
}

TEST(Module, TempFolderIsPrivateAndNamesNeverCollide) {
    std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving access for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TempFolder(), folder);
    std::string a = CreateTempFile("same", ".enc");
    std::string b = CreateTempFile("same", ".enc");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(GetFileTitle(a), "same.enc");
    // The file behind a still exists when b is requested, so b must get a suffix after the stem.
    // rfind from position 0 is a "starts with" test.
    EXPECT_EQ(b.rfind(folder + "/same_", 0), 0u);
    EXPECT_EQ(b.substr(b.size() - 4), ".enc");
    // Hostile names stay one component inside the folder.
    for (const std::string& stem : std::vector<std::string>{"../../etc/passwd", "..", "", std::string("a\0b\n", 4)}) {
        std::string p = CreateTempFile(stem, "");
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.rfind(folder + "/", 0), 0u);
        std::string name = p.substr(folder.size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
        EXPECT_NE(name, ".");
        // Without the cast, bytes above 0x7F would be negative where char is signed and would fail
        // the comparison.
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        std::remove(p.c_str());
    }
    // 400 characters exceed the 255 bytes common file systems allow for a name, so the stem must
    // be shortened while the extension stays whole.
    std::string longStem(400, 'x');
    std::string p = CreateTempFile(longStem, ".enc");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.substr(p.size() - 4), ".enc");
    std::remove(a.c_str());
    std::remove(b.c_str());
    std::remove(p.c_str());
}

TEST(Module, RandomNameUsesTheAlphabet) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijllmnopqrstuvwxyz";
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string n = RandomName(8);
        ASSERT_EQ(n.size(), 8u);
        for (char c : n) EXPECT_NE(alphabet.find(c), std::string::npos);
        seen.insert(n);
    }
    // A set keeps repeats once, so at least 191 of the 200 names must differ.
    EXPECT_GT(seen.size(), 190u);  // consecutive calls do not repeat
    EXPECT_EQ(RandomName(0), "");
}

TEST(Module, BitGroupsAndPumpSeam) {
    for (int b = 0; b < 256; ++b) {
        BitGroup g = ByteToBits(uint8_t(b));
        // Index 0 is the highest bit: 128 gives 1.0 at g[0] and 0.0 at g[7].
        EXPECT_EQ(g[0], (b & 128) ? 1.0f : 0.0f);
        EXPECT_EQ(g[7], (b & 1) ? 1.0f : 0.0f);
        EXPECT_EQ(BitsToByte(g), b);
    }
    // The previous handler is kept so that the last line can put it back for other tests.
    auto old = SetPumpHandler(nullptr);
    EXPECT_FALSE(PumpMessage());
    int calls = 0;
    // Returning true on even calls shows that each pump runs the handler once and passes its
    // answer on. The lambda refers to the local count, so it must be replaced before the test
    // returns.
    SetPumpHandler([&] { return ++calls % 2 == 0; });
    EXPECT_FALSE(PumpMessage());
    EXPECT_TRUE(PumpMessage());
    SetPumpHandler(old);
}
