// The hash object and the three digest forms.
#include "cipher/Algorithms.h"
#include "cipher_test_util.h"

namespace tovi::testing {
namespace {

using HashTest = CipherTest;

// Writes upper-case hex with a tab after each byte, the last included, so "da85" gives DA, tab,
// 85, tab.
std::string HexForm(const std::string& hexDigest) {  // form 0 built by hand
    std::string out;
    for (size_t i = 0; i < hexDigest.size(); i += 2) {
        for (int j = 0; j < 2; ++j) out += static_cast<char>(std::toupper(hexDigest[i + j]));
        out += '\t';
    }
    return out;
}

// RFC 1319/1320/1321 and FIPS 180 digests of "abc".
TEST_F(HashTest, DigestsOfTextInAllForms) {
    // The position of a digest is the index the loop passes to HashAlgorithm, so the order here
    // must match the cipher's own.
    const char* known[] = {"da853b0d3f88d99b30283a69e6ded6bb", "a448017aaf21d8525fc10ae87aa6729d",
                           "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"};
    for (int h = 0; h < 4; ++h) {
        clsEncryp c;
        Recorder rec(c);
        c.HashAlgorithm(h);
        c.CreateHash();
        EXPECT_TRUE(c.IsHashReady());
        c.HashDigestData("abc");
        EXPECT_TRUE(c.IsHashDataReady());
        EXPECT_EQ(c.GetDigestedData(0), HexForm(known[h])) << "hash " << h;
        EXPECT_EQ(Hex(c.GetDigestedData(2)), known[h]);
        std::string decimal;
        // Form 1 joins the byte values in decimal with no separator or leading zeros: bytes 90 01
        // 50 give 144, 1 and 80, so "144180". It cannot be split back into bytes reliably. The
        // unsigned char keeps values from 128 up positive.
        for (unsigned char b : Unhex(known[h])) decimal += std::to_string(b);
        EXPECT_EQ(c.GetDigestedData(1), decimal);
        EXPECT_EQ(rec.events, (std::vector<std::string>{"HashDataStart", "HashDataComplete"}));
    }
}

// The test suites of RFC 1319 (MD2), RFC 1320 (MD4), RFC 1321 (MD5) and
// FIPS 180-1 / RFC 3174 (SHA-1). A message is text repeated `repeat` times.
struct HashKat {
    int hash;  // 0 MD2, 1 MD4, 2 MD5, 3 SHA
    const char* text;
    size_t repeat;
    const char* digest;
};

const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char kDigits[] = "1234567890";

// The rows serve both the text and the file test. A row's position goes into its test name, so
// inserting one renames those after it.
const HashKat kHashKats[] = {
    {0, "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {0, "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {0, "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {0, "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {0, "abcdefghijklmnopqrstuvwxyz", 1, "4e8ddff3650292ab5a4108c3aa47940b"},
    {0, kAlnum, 1, "da33def2a42df13975352846c30338cd"},
    {0, kDigits, 8, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {1, "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {1, "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
    {1, "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
    {1, "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
    {1, "abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {1, kAlnum, 1, "043f8582f241db351ce627e153e7f0e4"},
    {1, kDigits, 8, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {2, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {2, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {2, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {2, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {2, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {2, kAlnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {2, kDigits, 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {3, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {3, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {3, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {3, "0123456701234567012345670123456701234567012345670123456701234567", 10,
     "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
};

class PublishedDigest : public CipherTest, public ::testing::WithParamInterface<HashKat> {};

// The cipher object's digest of a text: one hash call for the whole message,
// as a password is hashed for its key.
TEST_P(PublishedDigest, OfText) {
    const HashKat k = GetParam();
    clsEncryp c;
    Recorder rec(c);
    c.HashAlgorithm(k.hash);
    c.CreateHash();
    std::string m;
    for (size_t i = 0; i < k.repeat; ++i) m += k.text;
    c.HashDigestData(m);
    EXPECT_EQ(Hex(c.GetDigestedData(2)), k.digest);
    EXPECT_TRUE(rec.errors.empty());
}

// The same messages from a file, in chunks of 1000 bytes (not the empty
// message: an empty file is refused).
TEST_F(HashTest, PublishedDigestsOfFilesInChunks) {
    for (const HashKat& k : kHashKats) {
        std::string m;
        for (size_t i = 0; i < k.repeat; ++i) m += k.text;
        if (m.empty()) continue;
        // All messages run inside one test, so the trace tells which of them failed.
        SCOPED_TRACE(std::string(k.digest));
        Write(Path("m"), m);
        clsEncryp c;
        Recorder rec(c);
        c.HashAlgorithm(k.hash);
        // The million-byte message takes 1000 chunks at this speed while the short ones fit in
        // one, so both state carried between chunks and a lone chunk are covered.
        c.Speed(0);
        c.CreateHash();
        c.HashDigestFile(Path("m"));
        EXPECT_EQ(Hex(c.GetDigestedData(2)), k.digest);
        EXPECT_TRUE(rec.errors.empty());
    }
}

std::string HashKatName(const ::testing::TestParamInfo<HashKat>& info) {
    // The hash index also selects the entry of algorithms::kHashes, so the two must keep the same
    // order. The parameter index makes names unique where several messages share a hash.
    return std::string(algorithms::kHashes[size_t(info.param.hash)].name) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(RfcAndFips, PublishedDigest, ::testing::ValuesIn(kHashKats), HashKatName);

TEST_F(HashTest, OneDigestPerHashObject) {
    clsEncryp c;
    Recorder rec(c);
    c.HashAlgorithm(2);
    c.CreateHash();
    c.HashDigestData("abc");
    // A second digest on the same object fails and also discards the first: the data is no longer
    // ready, and reading it returns an empty string with another error. HashState still reports 2,
    // and CreateHash then gives an object that digests again.
    c.HashDigestData("abc");
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], std::make_pair(kErr + 1005, std::string("Error 'digesting' data")));
    EXPECT_FALSE(c.IsHashDataReady());
    EXPECT_EQ(c.HashState(), 2);
    EXPECT_EQ(c.GetDigestedData(0), "");
    EXPECT_EQ(rec.errors.back(), std::make_pair(kErr + 1020, std::string("Nothing has been digested yet")));
    c.CreateHash();
    c.HashDigestData("abc");
    EXPECT_EQ(Hex(c.GetDigestedData(2)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(HashTest, MissingObjectAndBadForm) {
    clsEncryp c;
    Recorder rec(c);
    // Destroying an absent object is silent, unlike the calls below, which each report an error.
    c.DestroyHash();
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(c.GetDigestedData(0), "");
    c.HashDigestData("x");
    // No file x exists, yet the error is about the hash object, so that check comes before the
    // file is looked for.
    c.HashDigestFile(Path("x"));
    c.CreateHash();  // no hash index in force yet
    // The numbers do not tell the causes apart, as three of the four are kErr + 1002. The text is
    // therefore compared too, down to the capital in "Object".
    EXPECT_EQ(rec.errors,
              (std::vector<std::pair<int32_t, std::string>>{
                  {kErr + 1002, "Hash object has not been created yet"},
                  {kErr + 1004, "Hash Object has not been created yet"},
                  {kErr + 1002, "Hash Object has not been created yet"},
                  {kErr + 1002, "Unable to initialize Hash object"}}));
    EXPECT_EQ(c.HashState(), 0);
    c.HashAlgorithm(1);
    c.CreateHash();
    rec.Clear();
    EXPECT_EQ(c.GetDigestedData(0), "");
    // Forms run from 0 to 2. Form 3 gives kErr + 1001 even though nothing has been digested, so
    // the form is checked before the digest.
    EXPECT_EQ(c.GetDigestedData(3), "");
    ASSERT_EQ(rec.errors.size(), 2u);
    EXPECT_EQ(rec.errors[0].second, "Nothing has been digested yet");
    EXPECT_EQ(rec.errors[1].first, kErr + 1001);
    c.DestroyHash();
    EXPECT_EQ(c.HashState(), 0);
    EXPECT_FALSE(c.IsHashReady());
}

TEST_F(HashTest, FileDigestMatchesTextDigestAcrossChunks) {
    const std::string data = Random(2500);
    Write(Path("f"), data);
    clsEncryp c;
    Recorder rec(c);
    c.HashAlgorithm(3);
    c.CreateHash();
    c.HashDigestData(data);
    const std::string want = c.GetDigestedData(0);
    for (int speed : {0, 1, 10}) {
        c.Speed(speed);
        // A hash object gives one digest, so each round needs a new one.
        c.CreateHash();
        rec.Clear();
        c.HashDigestFile(Path("f"));
        EXPECT_EQ(c.GetDigestedData(0), want) << "speed " << speed;
        EXPECT_EQ(rec.events.front(), "HashFileStart");
        EXPECT_EQ(rec.events.back(), "HashFileComplete");
        using Status = std::vector<std::pair<int32_t, int32_t>>;
        if (speed == 0) {
            // Unlike the cipher reports, hashing starts with one at 0 bytes done. Speed 0 then
            // reads 1000 bytes at a time, with a last piece of 500.
            EXPECT_EQ(rec.status, (Status{{0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}}));
        }
        if (speed == 10) {
            // At speed 10 the whole file fits in one chunk, so just the start and the end are
            // reported.
            EXPECT_EQ(rec.status, (Status{{0, 2500}, {2500, 2500}}));
        }
    }
    EXPECT_EQ(std::count(want.begin(), want.end(), '\t'), 20);
}

TEST_F(HashTest, FileFailures) {
    clsEncryp c;
    Recorder rec(c);
    c.HashAlgorithm(0);
    c.CreateHash();
    Write(Path("empty"), "");
    // The three calls share one hash object with no CreateHash between them: a refused file does
    // not use it up, whereas a completed digest does.
    c.HashDigestFile(Path("none"));
    c.HashDigestFile(dir.string());
    c.HashDigestFile(Path("empty"));
    ASSERT_EQ(rec.errors.size(), 3u);
    EXPECT_EQ(rec.errors[0], std::make_pair(kErr + 1007, std::string("File not found")));
    EXPECT_EQ(rec.errors[1], std::make_pair(kErr + 1021, std::string("Ciphron does not digest directories")));
    // Unlike the other two, this number comes without the kErr base.
    EXPECT_EQ(rec.errors[2], std::make_pair(9, std::string("Subscript out of range")));
    EXPECT_EQ(c.HashState(), 2) << "a failed digest leaves the object ready";
    EXPECT_FALSE(c.IsHashDataReady());
}

}  // namespace
}  // namespace tovi::testing
