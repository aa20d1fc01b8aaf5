// The hash object and the three digest forms.
#include "cipher_test_util.h"

namespace tovi::testing {
namespace {

using HashTest = CipherTest;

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
        for (unsigned char b : Unhex(known[h])) decimal += std::to_string(b);
        EXPECT_EQ(c.GetDigestedData(1), decimal);
        EXPECT_EQ(rec.events, (std::vector<std::string>{"HashDataStart", "HashDataComplete"}));
    }
}

TEST_F(HashTest, OneDigestPerHashObject) {
    clsEncryp c;
    Recorder rec(c);
    c.HashAlgorithm(2);
    c.CreateHash();
    c.HashDigestData("abc");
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
    c.DestroyHash();
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(c.GetDigestedData(0), "");
    c.HashDigestData("x");
    c.HashDigestFile(Path("x"));
    c.CreateHash();  // no hash index in force yet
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
        c.CreateHash();
        rec.Clear();
        c.HashDigestFile(Path("f"));
        EXPECT_EQ(c.GetDigestedData(0), want) << "speed " << speed;
        EXPECT_EQ(rec.events.front(), "HashFileStart");
        EXPECT_EQ(rec.events.back(), "HashFileComplete");
        using Status = std::vector<std::pair<int32_t, int32_t>>;
        if (speed == 0) {
            EXPECT_EQ(rec.status, (Status{{0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}}));
        }
        if (speed == 10) {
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
    c.HashDigestFile(Path("none"));
    c.HashDigestFile(dir.string());
    c.HashDigestFile(Path("empty"));
    ASSERT_EQ(rec.errors.size(), 3u);
    EXPECT_EQ(rec.errors[0], std::make_pair(kErr + 1007, std::string("File not found")));
    EXPECT_EQ(rec.errors[1], std::make_pair(kErr + 1021, std::string("Ciphron does not digest directories")));
    EXPECT_EQ(rec.errors[2], std::make_pair(9, std::string("Subscript out of range")));
    EXPECT_EQ(c.HashState(), 2) << "a failed digest leaves the object ready";
    EXPECT_FALSE(c.IsHashDataReady());
}

}  // namespace
}  // namespace tovi::testing
