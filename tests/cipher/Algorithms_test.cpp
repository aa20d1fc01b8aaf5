// What the front ends ask of the algorithm table. The answers are written out
// here, not read from the table, so that a wrong row fails.
#include "cipher/Algorithms.h"
#include "cipher/CryptoProvider.h"
#include "cipher/WrongPassword.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovi::testing {
namespace {

namespace alg = algorithms;

TEST(AlgorithmTable, FrontEndAnswersForEachCipher) {
    const struct Case {
        int cipher;
        bool hashApplies, sealsNames, tellsWrongPassword;
        int boxLength;
    } cases[] = {
        {0, true, false, true, 16},      // RC2: the padding of the last piece tells
        {1, true, false, false, 16},     // RC4: a stream never tells
        {2, true, false, true, 16},      // DES
        {3, true, false, true, 16},      // Triple DES
        {4, true, false, true, 16},      // Triple DES 112
        {5, false, true, true, 1024},    // the modern lock
        {-1, true, false, false, 16},    // outside the table: a Windows cipher's answers
        {6, false, true, true, 1024},    // the stealth layout: Argon2id of its own, sealed
        {7, true, false, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        EXPECT_EQ(alg::HashApplies(c.cipher), c.hashApplies);
        EXPECT_EQ(alg::SealsNames(c.cipher), c.sealsNames);
        EXPECT_EQ(alg::PasswordBoxLength(c.cipher), c.boxLength);
        // 100 enciphered bytes in chunks of 1000: one final piece.
        EXPECT_EQ(CanTellWrongPassword(c.cipher, 100, 1000), c.tellsWrongPassword);
    }
}

TEST(AlgorithmTable, PasswordEncodingOfEachCipher) {
    const std::string cafe = "caf\xC3\xA9";                          // café in UTF-8
    const std::string russian = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";   // пароль
    const struct Case {
        int cipher;
        std::string typed;
        std::optional<std::string> bytes;
    } cases[] = {
        {0, cafe, std::string("caf\xE9")},   // Windows-1252, one byte a character
        {1, "\xE2\x82\xAC" "5", std::string("\x80" "5")},   // the euro sign has a byte there
        {4, russian, std::nullopt},          // no Windows-1252 byte: refused, never '_'
        {5, cafe, cafe},                     // the modern lock takes UTF-8 as typed
        {5, russian, russian},
        {3, "plain", std::string("plain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        EXPECT_EQ(alg::PasswordInEncoding(c.cipher, c.typed), c.bytes);
    }
}

TEST(AlgorithmTable, OnlyHashesNoCipherOwnsAreOffered) {
    for (int h : {0, 1, 2, 3}) EXPECT_TRUE(alg::HashOffered(h)) << h;
    // Argon2id is the modern lock's own derivation; -1 and 5 are no hash.
    for (int h : {4, -1, 5}) EXPECT_FALSE(alg::HashOffered(h)) << h;
    EXPECT_EQ(alg::kOfferedHashes, 4u);
}

// The modern lock's rows have no provider implementation: the provider
// refuses them rather than running some other algorithm.
TEST(AlgorithmTable, ProviderRefusesTheModernRows) {
    using namespace crypto;
    auto ctx = Context::Acquire("Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, 0);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(Hash::Create(*ctx, alg::kHashes[4].id));
    const uint8_t key[32] = {1, 2, 3};
    EXPECT_FALSE(Key::Import(*ctx, alg::kCiphers[5].id, key, sizeof key));
    EXPECT_FALSE(Key::Import(*ctx, 0x6610, key, 32));   // an AES id the table does not hold
    auto md5 = Hash::Create(*ctx, alg::CALG_MD5);
    ASSERT_TRUE(md5);
    EXPECT_FALSE(Key::Derive(*ctx, alg::kCiphers[5].id, *md5));
}

}  // namespace
}  // namespace tovi::testing
