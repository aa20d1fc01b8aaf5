// Known answers for the five ciphers under the four password hashes, and
// known answers from outside the project.
//
// kKats comes from tests/cipher/make_kat.sh, which uses only openssl 3
// (legacy provider for RC2/RC4/DES/MD4) and perl's Digest::MD2 and applies
// the key rule on its own: a key of n bytes is the first n bytes of the
// password hash h when h has n bytes or more (RC2 and RC4 16, DES 8, Triple
// DES 112 16, under every hash); Triple DES, 24 bytes and so longer than
// every hash, takes the first 24 bytes of
//   hash(64 x 0x36 XOR h) || hash(64 x 0x5C XOR h).
// E.g. Triple DES 112 under MD5 (one command line each):
//   K=$(printf 'Tovi\xe9Secret 1' | openssl dgst -md5 -binary | xxd -p | cut -c1-32)
//   printf '%s' "$PT" | openssl enc -des-ede-cbc -K $K -iv 0000000000000000
//       -provider legacy -provider default | xxd -p
// The script states the rule as we understand it, so a wrong rule would pass
// there. The Windows provider's own answer and the RFC/FIPS vectors further
// down do not depend on it.
#include "cipher/Algorithms.h"
#include "cipher/CryptoProvider.h"
#include "cipher_test_util.h"

#include <memory>

namespace tovi::testing {
namespace {

const std::string kPassword = "Tovi\xe9Secret 1";
const std::string kPlain = "The quick brown fox jumps over the lazy dog";

struct Kat {
    int hash, cipher;
    const char* hex;
};

// cipher index: 0 RC2, 1 RC4, 2 DES, 3 Triple DES, 4 Triple DES 112; hash: 0 MD2, 1 MD4, 2 MD5, 3 SHA
const Kat kKats[] = {
    {0, 0, "e35023689814a53d6be409c5eb523a5df44825f3ae7e09910c0d90e98b6e46b621c667301adeebfe9da79cef7f5fe578"},
    {0, 1, "b0d943817894dd19a875f05b60d5479e4b259ecf825a93a8576d73d38022a434c32979b18f086f9147f856"},
    {0, 2, "44f20566319761bd6bf837e759cfe70bd7673df984797914930263f810da6d255645ea724e78ca13fe793a1149cd3546"},
    {0, 3, "e29c7ed67ee532ac13eda6d3ba63016c3cd505bce754b50da9ccaa4f49d5dc30bbdbe5652613cd9aca11ab0f58d667bd"},
    {0, 4, "9be64025bdd7e7347c21d673f4172f5340939e9bcf2b5734687a2e28a5ad58129a25b878d549a1ab58303d0e97418f18"},
    {1, 0, "b67bdd24c64967e9bb2f4c5b08f04b6602d8a3d9346a7ce95ff1c742c3448e25de07a22e8fb325edeb3da453c5ab3635"},
    {1, 1, "c13578806181bab8821b9165a01b6dd13f7d46ab6032b6ef4038702446b6a8cc478c55aaa9d52389e47ff3"},
    {1, 2, "58504892323a2f9593f33367079773e2fe012c9ef28a8256556356be42ba1974a33d1d9a3ba32ef429f61d6d45777bfe"},
    {1, 3, "a90f56df8d300c759d22baacafa0ae037486cf276099287490aa73eb7df4b0f9a17bd125447ed6b7ac526bb1151ddb31"},
    {1, 4, "2cf709f8cd8c5d71e2332b9d4ad1ecd9a60c5bd4e7a86684e265e4b948533c5b7eb7e2eaeb089f462bb83002abd708be"},
    {2, 0, "88c2a381614f7484a9a6756610f9be8df163b81fabe6b1449127b74203da9716ead4dfc5dde82ae02e92e7e6117122d7"},
    {2, 1, "0b6e05e48f802a927446a19b5ab84b9e6ea0cc7d9c16f5c8080e2d7925a7e5338dfa70c959da1099a67584"},
    {2, 2, "d1b1ff13cddb3169796ccf0b9d70788b64012ba32514ed3fb5ac07556a110055936279cc9a01cd13065118b62b8f6fc7"},
    {2, 3, "6bafebd2357656042006cb66e429d86de2dd88ad6e96a160742f4c7e1e0446366de1f9e2a3d4f07c4f56ad650ed3d641"},
    {2, 4, "8075a0f9771abf9ef4f98abdc31fd6941c95fceae1eeb9f87966b67fe463184bbaaad57c7fb2326ff99eae7b8a5b423c"},
    {3, 0, "0281c8011790c9e0de4982da525a24c6b51e40a66597a013f8ba9db8347db408fe88d9b8fdfc22baced4a99a69d6d6a3"},
    {3, 1, "f76b0a83c291c79f42d44275176414873e891c64c5981b39e7646c4dd9953ab0dbc385878518e9a2bebf2e"},
    {3, 2, "309d7a8f272dbadd4451339fc5758b43637f3b74bbb354fb26b01eb0fbd4d69f46d24c566ff734cd4fa1ff6f4c602617"},
    {3, 3, "cc02e0061ac57ab951b01d1c871fe51d91fd69ff5921d60f6a9af36ad7a6e55383872868b3909c4269dc1cbdb78eecf6"},
    {3, 4, "d0323cc026ddbf059cfb0b0037d8f38d7fd07d0f243e53f88f8d174f65db1e831ca827b7fb66f660356ee209b48979c8"},
};

void PrintTo(const Kat& k, std::ostream* os) { *os << k.cipher << "/" << k.hash; }

class KnownAnswer : public CipherTest, public ::testing::WithParamInterface<Kat> {};

// Through the cipher object: one final call each way.
TEST_P(KnownAnswer, EncryptDataMatchesAndDecryptsBack) {
    const Kat k = GetParam();
    clsEncryp c;
    Recorder rec(c);
    Configure(c, k.cipher, k.hash, 0, kPassword);
    const std::string ct = c.EncryptData(kPlain);
    EXPECT_EQ(Hex(ct), k.hex);
    EXPECT_EQ(c.DecryptData(ct), kPlain);
    EXPECT_TRUE(rec.errors.empty());
}

// Through the provider layer in two calls: the CBC chain (or the RC4
// keystream) carries from the first call into the final one.
TEST_P(KnownAnswer, ChainCarriesAcrossCalls) {
    using namespace crypto;
    const Kat k = GetParam();
    auto ctx = Context::Acquire("Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, 0);
    ASSERT_TRUE(ctx);
    auto makeKey = [&] {
        auto h = Hash::Create(*ctx, algorithms::kHashes[size_t(k.hash)].id);
        h->Data(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());
        return Key::Derive(*ctx, algorithms::kCiphers[size_t(k.cipher)].id, *h);
    };

    auto enc = makeKey();
    ASSERT_TRUE(enc);
    std::vector<uint8_t> buf(kPlain.begin(), kPlain.end());
    buf.resize(64);
    size_t a = 16, b = kPlain.size() - 16;
    ASSERT_TRUE(enc->Encrypt(false, buf.data(), a, 16));
    ASSERT_TRUE(enc->Encrypt(true, buf.data() + 16, b, 48));
    const std::string ct(reinterpret_cast<char*>(buf.data()), a + b);
    EXPECT_EQ(Hex(ct), k.hex);

    auto dec = makeKey();
    size_t c1 = 16, c2 = ct.size() - 16;
    ASSERT_TRUE(dec->Decrypt(false, buf.data(), c1));
    ASSERT_TRUE(dec->Decrypt(true, buf.data() + 16, c2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), c1 + c2), kPlain);
}

std::string KatName(const ::testing::TestParamInfo<Kat>& info) {
    std::string cipher(algorithms::kCiphers[size_t(info.param.cipher)].name);
    std::erase(cipher, ' ');  // test names are identifiers
    return cipher + "_" + std::string(algorithms::kHashes[size_t(info.param.hash)].name);
}

INSTANTIATE_TEST_SUITE_P(AllCiphersAllHashes, KnownAnswer, ::testing::ValuesIn(kKats), KatName);

// The Windows Enhanced provider's own answer: MD2 of the 2000 bytes i mod 256,
// a Triple DES 112 key derived with flags 0, the 13 bytes 00..0C enciphered
// in one final call (buffer 16). The key is the first 16 bytes of the MD2
// value, not expanded: MD2's 16 bytes are enough for the key.
const char kWindows3Des112Md2[] = "8e0c3ca305885f7a32a1065264d2441c";

std::string Windows3Des112Password() {
    std::string pw(2000, '\0');
    for (size_t i = 0; i < pw.size(); ++i) pw[i] = static_cast<char>(i % 256);
    return pw;
}

using WindowsProvider = CipherTest;

TEST_F(WindowsProvider, TripleDes112KeyFromMd2ThroughProvider) {
    using namespace crypto;
    auto ctx = Context::Acquire("Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, 0);
    ASSERT_TRUE(ctx);
    const std::string pw = Windows3Des112Password();
    auto makeKey = [&] {
        auto h = Hash::Create(*ctx, algorithms::CALG_MD2);
        EXPECT_TRUE(h->Data(reinterpret_cast<const uint8_t*>(pw.data()), pw.size()));
        return Key::Derive(*ctx, algorithms::CALG_3DES_112, *h);
    };
    auto key = makeKey();
    ASSERT_TRUE(key);
    uint8_t buf[16];
    for (uint8_t i = 0; i < 13; ++i) buf[i] = i;
    size_t len = 13;
    ASSERT_TRUE(key->Encrypt(true, buf, len, sizeof buf));
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(buf), len)), kWindows3Des112Md2);

    auto back = makeKey();
    ASSERT_TRUE(back->Decrypt(true, buf, len));
    ASSERT_EQ(len, 13u);
    for (uint8_t i = 0; i < 13; ++i) EXPECT_EQ(buf[i], i);
}

TEST_F(WindowsProvider, TripleDes112KeyFromMd2ThroughCipherObject) {
    clsEncryp c;
    Recorder rec(c);
    Configure(c, 4, 0, 0, Windows3Des112Password());
    std::string plain;
    for (char i = 0; i < 13; ++i) plain += i;
    const std::string ct = c.EncryptData(plain);
    EXPECT_EQ(Hex(ct), kWindows3Des112Md2);
    EXPECT_EQ(c.DecryptData(Unhex(kWindows3Des112Md2)), plain);
    EXPECT_TRUE(rec.errors.empty());
}

// Published vectors on raw keys, through the same key set-up and CBC chain
// that derived keys use. A chained case is one CBC chain from iv (the
// provider's chain starts at zero, so the iv is folded into the first
// block); an unchained one is ECB: every block starts a fresh chain.
struct RawKat {
    const char* name;
    uint32_t alg;
    const char* key;
    const char* plain;
    const char* cipher;
    bool chained;
    const char* iv;
};

const RawKat kRawKats[] = {
    // RFC 2268, the 16-byte key at 128 effective bits.
    {"RC2_Rfc2268", algorithms::CALG_RC2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6",
     false, nullptr},
    // RFC 6229, 128-bit key, keystream bytes 0 to 15.
    {"RC4_Rfc6229", algorithms::CALG_RC4, "0102030405060708090a0b0c0d0e0f10", "00000000000000000000000000000000",
     "9ac7cc9a609d1ef7b2932899cde41b97", true, nullptr},
    // FIPS 81 examples: "Now is the time for all " in ECB and in CBC.
    {"DES_Fips81Ecb", algorithms::CALG_DES, "0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53", false, nullptr},
    {"DES_Fips81Cbc", algorithms::CALG_DES, "0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", true, "1234567890abcdef"},
    // NIST SP 800-67 example, three keys, ECB.
    {"TripleDES_Sp80067", algorithms::CALG_3DES, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", false,
     nullptr},
    // EDE with every key equal is single DES: the FIPS 81 block again.
    {"TripleDES112_OneKeyIsDes", algorithms::CALG_3DES_112, "0123456789abcdef0123456789abcdef", "4e6f772069732074",
     "3fa40e8a984d4815", false, nullptr},
    {"TripleDES_OneKeyIsDes", algorithms::CALG_3DES, "0123456789abcdef0123456789abcdef0123456789abcdef",
     "4e6f772069732074", "3fa40e8a984d4815", false, nullptr},
};

void PrintTo(const RawKat& k, std::ostream* os) { *os << k.name; }

class RawKeyKnownAnswer : public ::testing::TestWithParam<RawKat> {
protected:
    std::unique_ptr<crypto::Context> ctx =
        crypto::Context::Acquire("Microsoft Enhanced Cryptographic Provider v1.0", crypto::PROV_RSA_FULL, 0);

    std::unique_ptr<crypto::Key> Import(const RawKat& k) const {
        const std::string key = Unhex(k.key);
        return crypto::Key::Import(*ctx, k.alg, reinterpret_cast<const uint8_t*>(key.data()), key.size());
    }
    // Runs the whole text (chained) or each block alone (ECB) through
    // non-final calls, so that no padding is added.
    std::string Run(const RawKat& k, std::string data, bool encipher) const {
        const size_t piece = k.chained ? data.size() : 8;
        for (size_t at = 0; at < data.size(); at += piece) {
            auto key = Import(k);
            if (!key) return "no key";
            auto* p = reinterpret_cast<uint8_t*>(data.data() + at);
            size_t len = piece;
            const bool ok = encipher ? key->Encrypt(false, p, len, piece) : key->Decrypt(false, p, len);
            if (!ok || len != piece) return "refused";
        }
        return data;
    }
    static std::string FoldIv(std::string data, const RawKat& k) {
        if (k.iv) {
            const std::string iv = Unhex(k.iv);
            for (size_t i = 0; i < iv.size(); ++i) data[i] = static_cast<char>(data[i] ^ iv[i]);
        }
        return data;
    }
};

TEST_P(RawKeyKnownAnswer, EnciphersAndDeciphers) {
    const RawKat k = GetParam();
    ASSERT_TRUE(ctx);
    const std::string plain = Unhex(k.plain);
    EXPECT_EQ(Hex(Run(k, FoldIv(plain, k), true)), k.cipher);
    EXPECT_EQ(Hex(FoldIv(Run(k, Unhex(k.cipher), false), k)), k.plain);
}

INSTANTIATE_TEST_SUITE_P(Published, RawKeyKnownAnswer, ::testing::ValuesIn(kRawKats),
                         [](const ::testing::TestParamInfo<RawKat>& info) { return std::string(info.param.name); });

TEST(ProviderLayer, ImportTakesOnlyTheDefaultKeyLength) {
    using namespace crypto;
    auto ctx = Context::Acquire("Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, 0);
    const uint8_t key[32] = {};
    // The Enhanced provider's default lengths, written out rather than read
    // from the algorithm table, so that a wrong table entry fails here.
    const struct {
        uint32_t alg;
        size_t len;
    } lengths[] = {{algorithms::CALG_RC2, 16},
                   {algorithms::CALG_RC4, 16},
                   {algorithms::CALG_DES, 8},
                   {algorithms::CALG_3DES_112, 16},
                   {algorithms::CALG_3DES, 24}};
    for (const auto& l : lengths) {
        EXPECT_TRUE(Key::Import(*ctx, l.alg, key, l.len)) << l.alg;
        EXPECT_FALSE(Key::Import(*ctx, l.alg, key, l.len - 1)) << l.alg;
        EXPECT_FALSE(Key::Import(*ctx, l.alg, key, l.len + 1)) << l.alg;
    }
    EXPECT_FALSE(Key::Import(*ctx, algorithms::CALG_MD5, key, 16));
}

// Block and padding rules of the provider's encipher/decipher calls.
TEST(ProviderLayer, BlockRulesAndPadding) {
    using namespace crypto;
    auto ctx = Context::Acquire("Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, 0);
    auto h = Hash::Create(*ctx, algorithms::CALG_MD5);
    auto key = Key::Derive(*ctx, algorithms::CALG_DES, *h);
    ASSERT_TRUE(key);
    uint8_t buf[24] = {1, 2, 3};
    size_t len = 3;
    EXPECT_FALSE(key->Encrypt(false, buf, len, sizeof buf)) << "non-final calls need whole blocks";
    len = 3;
    EXPECT_FALSE(key->Encrypt(true, buf, len, 6)) << "padding must fit the buffer";
    EXPECT_EQ(len, 8u) << "the room needed is reported";
    len = 8;
    ASSERT_TRUE(key->Encrypt(true, buf, len, sizeof buf));
    EXPECT_EQ(len, 16u) << "a whole block gets a whole block of padding";
    buf[15] ^= 0x55;  // spoils the padding of the last block
    len = 16;
    EXPECT_FALSE(key->Decrypt(true, buf, len));
    len = 7;
    EXPECT_FALSE(key->Decrypt(true, buf, len)) << "ciphertext must be whole blocks";
}

}  // namespace
}  // namespace tovi::testing
