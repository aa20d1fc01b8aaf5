// The hidden block's bytes: building the header and records, and parsing
// records out of recovered bytes that may be damaged.
#include <gtest/gtest.h>

#include <vector>

#include "engine/HiddenBlock.h"
#include "support/Carriers.h"

using namespace tovi;
namespace fx = tovi::testing;
using fx::Bytes;

namespace {

// Turns a builder's byte vector into Bytes, so that pieces can be joined with + and cut with
// substr.
Bytes AsBytes(const std::vector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// The records of `block`, read step by step as a reader would recover them;
// empty with ok false at the first damaged step.
std::vector<BlockRecord> Parse(const Bytes& block, int32_t count, bool& ok) {
    std::vector<BlockRecord> records;
    // The parser is built from the record count and total size alone. Next moves `at` to the next
    // record header, and Take is handed the bytes found there.
    RecordParser parser(count, block.size());
    ok = false;
    for (uint64_t at = 0;;) {
        const RecordParser::Step step = parser.Next(at);
        if (step == RecordParser::Step::kDamaged) return {};
        if (step == RecordParser::Step::kDone) break;
        BlockRecord r;
        // Take can still refuse a record that Next has reached. Records read before it are dropped
        // too, so damage never yields a partial list.
        if (!parser.Take(reinterpret_cast<const uint8_t*>(block.data()) + at, r)) return {};
        records.push_back(std::move(r));
    }
    // Set only after kDone, because an empty result alone is ambiguous: a block without records is
    // valid and empty as well.
    ok = true;
    return records;
}

}  // namespace

// One file of 5 bytes, hello, type TXT, title NOTES.TXT, not enciphered,
// default algorithms: a 51-byte block in a 544-byte head region.
TEST(HiddenBlock, BuildsTheWorkedExample) {
    const uint8_t expected[51] = {
        0x54, 0x6F, 0x76, 0x69, 0x53, 0x74, 0x65, 0x67, 0x21, 0x01, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x54, 0x58, 0x54, 0x05, 0x00,
        0x00, 0x00, 0x4E, 0x4F, 0x54, 0x45, 0x53, 0x2E, 0x54, 0x58, 0x54, 0x20, 0x68, 0x65, 0x6C, 0x6C, 0x6F,
    };
    BlockHeader h;
    h.signature = "ToviSteg!";
    h.fileCount = 1;
    // The charge is the 17-byte record header (3 type, 4 length, 10 title) plus the 5-byte body.
    // The block header is not counted in it.
    h.chargedBytes = 22;
    h.lockFlag = 0;
    h.encryption = 0;
    h.hash = 2;
    // The builders make headers only, so the body is appended here. The nine-character title is
    // padded to ten bytes: 29 + 17 + 5 = 51.
    const Bytes block = AsBytes(BuildBlockHeader(h)) + AsBytes(BuildRecord("TXT", 5, "NOTES.TXT")) + "hello";
    EXPECT_EQ(block, Bytes(reinterpret_cast<const char*>(expected), sizeof expected));
    // Eight carrier bytes per block byte, block header included, and 136 more per record: 8 * (29
    // + 22) + 136 = 544.
    EXPECT_EQ(HeadRegionLength(22, 1), 544);

    BlockHeader back;
    ASSERT_TRUE(ParseBlockHeader(reinterpret_cast<const uint8_t*>(block.data()), block.size(), back));
    EXPECT_EQ(back.signature, "ToviSteg!");
    EXPECT_EQ(back.fileCount, 1);
    EXPECT_EQ(back.chargedBytes, 22);
    EXPECT_EQ(back.hash, 2);
    // One byte less than the header needs: nine for the signature and 20 for five 32-bit fields.
    EXPECT_FALSE(ParseBlockHeader(reinterpret_cast<const uint8_t*>(block.data()), 28, back));

    // A locked block carries all 32 bits set; longer texts are cut.
    h.lockFlag = -1;
    // The lock flag follows signature, count and charge: 9 + 4 + 4 = 17.
    EXPECT_EQ(AsBytes(BuildBlockHeader(h)).substr(17, 4), Bytes(4, '\xFF'));
    EXPECT_EQ(AsBytes(BuildRecord("jpeg", 0, "Verylongname.bin")), "jpe" + Bytes(4, '\0') + "Verylongna");
}

TEST(HiddenBlock, RecordsMustLieInsideTheRecoveredBytes) {
    const Bytes a = fx::FileRecord("TXT", 5, "NOTES.TXT ", "hello");
    const Bytes b = fx::FileRecord("BIN", 0, "EMPTY.BIN ", "");
    struct Case {
        const char* name;
        Bytes block;
        int32_t count;
        bool ok;
    };
    // Parse is given the count but not the charge, so each refusal has to come from the bytes. The
    // nine-byte case has no records to read and still fails, because records start after a
    // complete 29-byte header.
    const std::vector<Case> cases = {
        {"no records", fx::HiddenBlock(0, 0, 0, ""), 0, true},
        {"two records, exact", fx::HiddenBlock(2, 39, 0, a + b), 2, true},
        {"unused bytes after the last body", fx::HiddenBlock(1, 22, 0, a + Bytes(136, 'x')), 1, true},
        {"record header missing", fx::HiddenBlock(1, 22, 0, ""), 1, false},
        {"record header cut", fx::HiddenBlock(1, 22, 0, a.substr(0, 16)), 1, false},
        {"body one byte short", fx::HiddenBlock(1, 22, 0, a.substr(0, a.size() - 1)), 1, false},
        {"second record cut", fx::HiddenBlock(2, 39, 0, a + b.substr(0, 10)), 2, false},
        {"negative body", fx::HiddenBlock(1, 17, 0, fx::FileRecord("TXT", -1, "A         ", "")), 1, false},
        {"body past a 2 GiB length", fx::HiddenBlock(1, 17, 0, fx::FileRecord("TXT", 0x7FFFFFFF, "A         ", "")),
         1, false},
        {"shorter than the header", Bytes("ToviSteg!", 9), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::vector<BlockRecord> records = Parse(c.block, c.count, ok);
        EXPECT_EQ(ok, c.ok);
        // When the second record is cut the first is intact, yet the result is zero records, not
        // one.
        EXPECT_EQ(records.size(), c.ok ? size_t(c.count) : 0u);
    }

    bool ok = false;
    const Bytes block = fx::HiddenBlock(2, 39, 0, a + b);
    const std::vector<BlockRecord> records = Parse(block, 2, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, "TXT");
    EXPECT_EQ(records[0].title, "NOTES.TXT ");
    EXPECT_EQ(block.substr(records[0].bodyOffset, size_t(records[0].length)), "hello");
    EXPECT_EQ(records[1].title, "EMPTY.BIN ");
    EXPECT_EQ(records[1].length, 0);
    // An empty last body starts where the block ends, 29 + 17 + 5 + 17 = 68, so an offset equal to
    // the size is valid for length 0.
    EXPECT_EQ(records[1].bodyOffset, block.size());
}

TEST(HiddenBlock, HeaderMustFitTheDataArea) {
    auto header = [](int32_t count, int32_t charged, int32_t enc, int32_t hash) {
        BlockHeader h;
        h.fileCount = count;
        h.chargedBytes = charged;
        h.encryption = enc;
        h.hash = hash;
        return h;
    };
    struct Case {
        const char* name;
        BlockHeader header;
        int64_t dataArea;
        bool fits;
    };
    // The 1 << 20 area leaves ample room, so those refusals come from the named value and not from
    // the size. A charge must cover 17 bytes per record: two records need 34, and 33 is refused.
    // In the last two cases the charge covers every record header, which leaves the count limit as
    // the reason.
    const std::vector<Case> cases = {
        {"head region exactly the data area", header(1, 22, 0, 2), 544, true},
        {"one byte too few", header(1, 22, 0, 2), 543, false},
        {"empty block in a bare header", header(0, 0, 4, 3), 232, true},
        {"charge below the records", header(2, 33, 0, 2), 1 << 20, false},
        {"negative count", header(-1, 0, 0, 2), 1 << 20, false},
        {"negative charge", header(0, -17, 0, 2), 1 << 20, false},
        {"the stealth layout's index, which no visible block names", header(0, 0, 6, 4), 1 << 20, false},
        {"unknown cipher", header(0, 0, 7, 2), 1 << 20, false},
        {"unknown hash", header(0, 0, 0, 5), 1 << 20, false},
        {"negative cipher", header(0, 0, -1, 2), 1 << 20, false},
        {"largest values", header(kMaxHiddenFiles, 0x7FFFFFFF, 0, 2), int64_t(1) << 40, true},
        // However large the carrier, a header claiming more files than one
        // carrier is given is not taken at its word.
        {"one file more than a carrier holds", header(kMaxHiddenFiles + 1, 17 * (kMaxHiddenFiles + 1), 0, 2),
         int64_t(1) << 40, false},
        {"largest count", header(0x7FFFFFFF / 17, 0x7FFFFFFF, 0, 2), int64_t(1) << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HeaderFitsDataArea(c.header, c.dataArea), c.fits);
    }
}
