// File operations: chunking, padding, status reports, failures, attributes
// and safe replacement of destinations.
#include "cipher_test_util.h"

#include <sys/stat.h>

namespace tovi::testing {
namespace {

using Status = std::vector<std::pair<int32_t, int32_t>>;

// Expected sizes and reports of one encipher and decipher run. A block cipher pads to a multiple
// of 8, so 999 bytes become 1000 and a lone piece of 1000 becomes 1008. A source of several whole
// chunks gets no padding: 3000 bytes stay 3000. RC4 keeps the length.
struct ChunkCase {
    int alg, speed;
    int32_t size;
    int32_t encSize;
    Status encStatus;  // empty: not checked
    Status decStatus;
};

void PrintTo(const ChunkCase& k, std::ostream* os) { *os << "alg " << k.alg << " size " << k.size; }

class FileChunking : public CipherTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(FileChunking, SizesReportsAndRoundTrip) {
    const ChunkCase k = GetParam();
    clsEncryp c;
    Recorder rec(c);
    Configure(c, k.alg, 2, k.speed, "chunky");
    const std::string src = Path("src.bin"), enc = Path("src.enc"), out = Path("out.bin");
    const std::string plain = Random(static_cast<size_t>(k.size));
    Write(src, plain);

    c.EncryptToDestFile(src, enc, 0);
    ASSERT_TRUE(rec.errors.empty()) << rec.errors[0].second;
    EXPECT_EQ(static_cast<int32_t>(Read(enc).size()), k.encSize);
    if (!k.encStatus.empty()) {
        EXPECT_EQ(rec.status, k.encStatus);
    }
    EXPECT_EQ(rec.events.front(), "EncryptionFileStart");
    EXPECT_EQ(rec.events.back(), "EncryptionFileComplete");
    EXPECT_EQ(c.CipherState(), 2);

    rec.Clear();
    c.DecryptToDestFile(enc, out, 0);
    ASSERT_TRUE(rec.errors.empty()) << rec.errors[0].second;
    // For whole-chunk sources such as 3000 bytes under RC2, this also relies on the seeded data
    // not ending like padding, so a new seed or size can change the outcome.
    EXPECT_EQ(Read(out), plain);
    if (!k.decStatus.empty()) {
        EXPECT_EQ(rec.status, k.decStatus);
    }
    EXPECT_EQ(rec.events.back(), "DecryptionFileComplete");
    EXPECT_EQ(EntriesInDir(), 3u) << "no working files left behind";
}

// The values are the indices passed to EncryptionAlgorithm, so they must follow the cipher's own
// order. RC4 is the stream cipher here; the others work on blocks of 8 bytes.
constexpr int RC2 = 0, RC4 = 1, DES = 2, TDES = 3, TDES112 = 4;

// Speed 0 works in chunks of 1000 bytes, speed 10 in chunks of 100000. A small source is reported
// at a quarter, a half and the whole, with halves going to the even number: 10 bytes give 2 (from
// 2.5), 5 and 10, while 6 bytes give 2 (from 1.5), 3 and 6. Larger ones report the running total.
// For 1992 bytes, the last 992 are padded to a full 1000, and deciphering reports 1992 of 2000
// because that chunk is counted without its padding. A shorter last piece counts in full, as in
// 250008 of 250008.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileChunking,
    ::testing::Values(
        ChunkCase{RC4, 10, 250000, 250000, {{100000, 250000}, {200000, 250000}, {250000, 250000}},
                  {{100000, 250000}, {200000, 250000}, {250000, 250000}}},
        ChunkCase{RC2, 10, 250000, 250008, {{100000, 250000}, {200000, 250000}, {250000, 250000}},
                  {{100000, 250008}, {200000, 250008}, {250000, 250008}}},
        ChunkCase{RC2, 10, 200000, 200000, {{100000, 200000}, {200000, 200000}}, {}},
        ChunkCase{RC2, 0, 40, 48, {{10, 40}, {20, 40}, {40, 40}}, {{12, 48}, {24, 48}, {48, 48}}},
        ChunkCase{RC2, 0, 10, 16, {{2, 10}, {5, 10}, {10, 10}}, {{4, 16}, {8, 16}, {16, 16}}},
        ChunkCase{DES, 0, 6, 8, {{2, 6}, {3, 6}, {6, 6}}, {}},
        // A final piece of 1 to 3 bytes still gets its padding block.
        ChunkCase{RC2, 0, 1, 8, {}, {}},
        ChunkCase{TDES, 0, 3, 8, {}, {}},
        ChunkCase{DES, 0, 2002, 2008, {{1000, 2002}, {2000, 2002}, {2002, 2002}}, {}},
        // Around the chunk size (1000): one piece up to C, then chunks.
        ChunkCase{TDES112, 0, 992, 1000, {}, {}},
        ChunkCase{RC2, 0, 999, 1000, {}, {}},
        ChunkCase{RC2, 0, 1000, 1008, {}, {}},
        ChunkCase{RC2, 0, 1001, 1008, {}, {}},
        // Remainders of C-8 .. C-1 pad the last piece to a whole chunk; the
        // decipher side recognises its padding.
        ChunkCase{RC2, 0, 1992, 2000, {}, {{1000, 2000}, {1992, 2000}}},
        ChunkCase{DES, 0, 1999, 2000, {}, {}},
        ChunkCase{TDES, 0, 2993, 3000, {}, {}},
        ChunkCase{TDES112, 0, 2996, 3000, {}, {}},
        ChunkCase{RC2, 0, 1991, 1992, {}, {}},
        ChunkCase{RC2, 0, 3000, 3000, {}, {}},
        ChunkCase{RC4, 0, 2999, 2999, {}, {}}));

// The padding-recognition rule is ambiguous only for a source that is a whole
// number of chunks and itself ends like padding: such a tail is taken as padding.
TEST_F(CipherTest, WholeChunkSourceEndingLikePadding) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, RC2, 2, 0, "pw");
    std::string plain = Random(2000);
    // A last byte of 1 is by itself valid padding of one byte, whatever stands before it. The 2000
    // bytes are enciphered without padding, so deciphering strips a real byte and gives 1999.
    plain.back() = '\x01';
    Write(Path("s"), plain);
    c.EncryptToDestFile(Path("s"), Path("e"), 0);
    c.DecryptToDestFile(Path("e"), Path("d"), 0);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(Read(Path("d")), plain.substr(0, 1999));
    // Zero is not a padding length, so the same source with this tail comes back whole.
    plain.back() = '\x00';
    Write(Path("s"), plain);
    c.EncryptToDestFile(Path("s"), Path("e"), 0);
    c.DecryptToDestFile(Path("e"), Path("d"), 0);
    EXPECT_EQ(Read(Path("d")), plain);
}

// The name is more than a label: the test compares it to choose how the files, offset or password
// are spoiled. A new scenario needs a matching branch there, and name plus direction must be
// unique because they form the test name.
struct FailCase {
    const char* name;
    bool decrypt;
    int32_t number;
    const char* text;
};

void PrintTo(const FailCase& k, std::ostream* os) { *os << k.name; }

class FileFailures : public CipherTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FileFailures, ReportOnceAndLeaveNoFile) {
    const FailCase k = GetParam();
    const std::string name = k.name;
    clsEncryp c;
    Recorder rec(c);
    if (name != "nokey") Configure(c, RC2, 2, 0, "pw");
    std::string src = Path("src"), dst = Path("dst");
    int32_t offset = 0;
    Write(src, "0123456789abcdef0123");
    if (name == "missing") src = Path("nothing-here");
    if (name == "directory") src = dir.string();
    if (name == "empty") Write(src, "");
    // The source holds 20 bytes, so offset 20 leaves nothing to decipher.
    if (name == "offset") offset = 20;
    if (name == "baddest") dst = Path("no-such-folder/dst");
    // The 20 bytes become 24, which are whole blocks, so unlike the ragged case the size is valid
    // and it is the wrong key that makes deciphering fail. Removing the plain source leaves the
    // enciphered file as the single entry.
    if (name == "padding") {
        c.EncryptToDestFile(src, Path("enc"), 0);
        c.Password("not the password");
        src = Path("enc");
        std::filesystem::remove(Path("src"));
    }
    if (name == "ragged") Write(src, "0123456789");  // not whole blocks
    // The padding case has already enciphered a file; its events must not mix with those of the
    // call under test.
    rec.Clear();
    const size_t before = EntriesInDir();

    if (k.decrypt) c.DecryptToDestFile(src, dst, offset);
    else c.EncryptToDestFile(src, dst, offset);

    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].first, k.number);
    EXPECT_EQ(rec.errors[0].second, k.text);
    EXPECT_EQ(rec.events.back(), "SomeError");
    EXPECT_EQ(c.CipherState(), 0);
    EXPECT_EQ(EntriesInDir(), before) << "no destination and no working file";
}

// Error 9 stands without the kErr base and covers sources with no bytes left to process, whether
// empty or used up by the offset. The name function adds the direction because several scenarios
// run both ways and GoogleTest rejects duplicate test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFailures,
    ::testing::Values(FailCase{"missing", false, kErr + 1007, "File not found"},
                      FailCase{"missing", true, kErr + 1007, "File not found"},
                      FailCase{"directory", false, kErr + 1021, "Ciphron does not encrypt directories"},
                      FailCase{"directory", true, kErr + 1021, "Ciphron does not decrypt directories"},
                      FailCase{"nokey", false, kErr + 1011, "Error to derive a key for encryption"},
                      FailCase{"nokey", true, kErr + 1011, "Error to derive a key for decryption"},
                      FailCase{"baddest", false, kErr + 1016, "Error opening source File"},
                      FailCase{"baddest", true, kErr + 1016, "Error opening source File"},
                      FailCase{"padding", true, kErr + 1012, "Error decrypting File"},
                      FailCase{"ragged", true, kErr + 1012, "Error decrypting File"},
                      FailCase{"empty", false, 9, "Subscript out of range"},
                      FailCase{"empty", true, 9, "Subscript out of range"},
                      FailCase{"offset", true, 9, "Subscript out of range"}),
    [](const auto& info) { return std::string(info.param.name) + (info.param.decrypt ? "_dec" : "_enc"); });

// A failing decipher never replaces an existing destination, not even with
// the chunks it had already deciphered.
TEST_F(CipherTest, FailedDecipherKeepsExistingDestination) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, DES, 1, 0, "pw");
    // 5500 bytes give five chunks of 1000 and a last piece of 500, padded to 504. A wrong key
    // shows up in the padding at the very end, after five chunks have been deciphered, so output
    // written straight to the destination would have destroyed it by then.
    Write(Path("src"), Random(5500));
    c.EncryptToDestFile(Path("src"), Path("enc"), 0);
    Write(Path("dst"), "precious");
    c.Password("other");
    c.DecryptToDestFile(Path("enc"), Path("dst"), 0);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].second, "Error decrypting File");
    EXPECT_EQ(Read(Path("dst")), "precious");
    EXPECT_EQ(EntriesInDir(), 3u);
}

TEST_F(CipherTest, OffsetsKeepPrefixAndCutTheRest) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, RC4, 3, 0, "pw");
    const std::string plain = Random(30);
    Write(Path("src"), plain);
    Write(Path("dst"), std::string(100, 'A'));
    // For enciphering, the offset is a position in the destination: 10 kept bytes plus 30 of RC4
    // output make 40, and the other old bytes are cut.
    c.EncryptToDestFile(Path("src"), Path("dst"), 10);
    const std::string d = Read(Path("dst"));
    ASSERT_EQ(d.size(), 40u) << "old bytes after the output are gone";
    EXPECT_EQ(d.substr(0, 10), std::string(10, 'A'));
    // For deciphering, the offset is a position in the source instead; the output starts at byte
    // 0.
    c.DecryptToDestFile(Path("dst"), Path("plain"), 10);
    EXPECT_EQ(Read(Path("plain")), plain);

    // An offset past the end of a new destination leaves zeros before the output.
    c.EncryptToDestFile(Path("src"), Path("fresh"), 5);
    EXPECT_EQ(Read(Path("fresh")).substr(0, 5), std::string(5, '\0'));
    // The same key and text give the same output on each call, so the offset moves the enciphered
    // bytes but does not change them.
    EXPECT_EQ(Read(Path("fresh")).substr(5), d.substr(10));
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(CipherTest, ReadOnlySourceStaysReadOnlyAndMarksDestination) {
    namespace fs = std::filesystem;
    clsEncryp c;
    Recorder rec(c);
    Configure(c, RC2, 2, 0, "pw");
    Write(Path("src"), "read only content");
    fs::permissions(Path("src"), fs::perms::owner_read | fs::perms::group_read);
    c.EncryptToDestFile(Path("src"), Path("enc"), 0);
    ASSERT_TRUE(rec.errors.empty());
    EXPECT_EQ(fs::status(Path("src")).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(fs::status(Path("enc")).permissions() & fs::perms::owner_write, fs::perms::none);

    // A read-only destination cannot be written.
    Write(Path("src2"), "writable");
    // The file enc became read-only through the call above, which makes it the refused destination
    // here.
    c.EncryptToDestFile(Path("src2"), Path("enc"), 0);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].second, "Error opening source File");

    // The failure path puts the source's permissions back too.
    c.Password("");
    c.EncryptionAlgorithm(0);
    rec.Clear();
    c.DecryptToDestFile(Path("src"), Path("out"), 0);  // plain text: bad padding
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(fs::status(Path("src")).permissions(), fs::perms::owner_read | fs::perms::group_read);
}

TEST_F(CipherTest, SameFileAsSourceAndDestinationIsRefused) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, RC2, 2, 0, "pw");
    Write(Path("f"), "content!");
    c.EncryptToDestFile(Path("f"), Path("f"), 0);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].second, "Error opening source File");
    EXPECT_EQ(Read(Path("f")), "content!");
}

TEST_F(CipherTest, PumpRunsOncePerChunkAndGuardsReentry) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, RC2, 2, 0, "pw");
    int pumps = 0;
    std::string inner = "unset";
    // Plays a callback that re-enters the object during a file operation. Both nested calls must
    // come back without doing work and without an error: the first returns an empty string, the
    // second creates no file.
    c.DoEvents = [&] {
        ++pumps;
        inner = c.EncryptData("reentry");
        c.EncryptToDestFile(Path("src"), Path("other"), 0);
    };
    Write(Path("src"), Random(3500));
    c.EncryptToDestFile(Path("src"), Path("enc"), 0);
    // 3500 bytes make three whole chunks and a last piece of 500. The pump runs for the whole
    // chunks, hence 3 and not 4. The last piece is padded to 504, so the output has 3504 bytes.
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(inner, "");
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("other")));
    EXPECT_EQ(Read(Path("enc")).size(), 3504u);
}

// In-place operations.
TEST_F(CipherTest, InPlaceRoundTripsWithOffsets) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, RC2, 2, 0, "pw");
    const std::string ten = Random(10);
    Write(Path("f"), ten);
    c.EncryptFile(Path("f"), 0);
    EXPECT_EQ(Read(Path("f")).size(), 16u);
    // In place, a small file gives one report, where the destination-file form gives three.
    EXPECT_EQ(rec.status, (Status{{10, 10}}));
    rec.Clear();
    c.DecryptFile(Path("f"), 0);
    EXPECT_EQ(Read(Path("f")), ten);
    EXPECT_EQ(rec.status, (Status{{10, 16}}));

    const std::string twenty = Random(20, 3);
    Write(Path("g"), twenty);
    c.EncryptFile(Path("g"), 4);
    const std::string g = Read(Path("g"));
    // The 16 bytes after the offset gain a whole block of padding and become 24; with the 4 kept
    // bytes that makes 28.
    ASSERT_EQ(g.size(), 28u);
    EXPECT_EQ(g.substr(0, 4), twenty.substr(0, 4));
    // Same bytes as the destination-file form of the same 16 bytes.
    Write(Path("tail"), twenty.substr(4));
    c.EncryptToDestFile(Path("tail"), Path("tail.enc"), 0);
    EXPECT_EQ(Read(Path("tail.enc")), g.substr(4));
    c.DecryptFile(Path("g"), 4);
    EXPECT_EQ(Read(Path("g")), twenty.substr(4)) << "bytes before the offset are not kept";

    // Several chunks, with a last chunk that ends in padding.
    const std::string big = Random(2995, 5);
    Write(Path("h"), big);
    rec.Clear();
    c.EncryptFile(Path("h"), 0);
    EXPECT_EQ(rec.status, (Status{{1000, 2995}, {2000, 2995}, {2995, 2995}}));
    EXPECT_EQ(Read(Path("h")).size(), 3000u);
    rec.Clear();
    c.DecryptFile(Path("h"), 0);
    EXPECT_EQ(Read(Path("h")), big);
    // The last report is 3000 although 2995 bytes come out; the destination-file form leaves the
    // padding of such a chunk out of its count.
    EXPECT_EQ(rec.status, (Status{{1000, 3000}, {2000, 3000}, {3000, 3000}}));
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(EntriesInDir(), 5u);
}

TEST_F(CipherTest, InPlaceFailureKeepsContentAndPermissions) {
    namespace fs = std::filesystem;
    clsEncryp c;
    Recorder rec(c);
    Configure(c, TDES, 0, 0, "pw");
    const std::string plain = Random(2500);
    Write(Path("f"), plain);
    c.EncryptFile(Path("f"), 0);
    const std::string enc = Read(Path("f"));
    // Read-only is no obstacle in place, unlike for a separate destination: the later call with
    // the right password rewrites the file and leaves the mode as it was.
    fs::permissions(Path("f"), fs::perms::owner_read);
    c.Password("wrong");
    c.DecryptFile(Path("f"), 0);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], std::make_pair(kErr + 1012, std::string("Error decrypting File")));
    EXPECT_EQ(Read(Path("f")), enc);
    EXPECT_EQ(fs::status(Path("f")).permissions(), fs::perms::owner_read);
    c.Password("pw");
    c.DecryptFile(Path("f"), 0);
    // The recorder was not cleared, so a count still at 1 means the second attempt raised no
    // error.
    EXPECT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(Read(Path("f")), plain);
    EXPECT_EQ(fs::status(Path("f")).permissions(), fs::perms::owner_read) << "read-only again afterwards";
    EXPECT_EQ(EntriesInDir(), 1u);
}

}  // namespace
}  // namespace tovi::testing
