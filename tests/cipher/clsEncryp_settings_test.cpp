// Settings, provider choice, message boxes and the text operations.
#include "cipher/CryptoProvider.h"
#include "cipher_test_util.h"

namespace tovi::testing {
namespace {

using SettingsTest = CipherTest;

// The getters read 0 on a new object, which is also the index of RC2 and MD2. The identifiers tell
// the two cases apart: they stay 0 until an index is assigned, and no key can be made before that.
TEST_F(SettingsTest, NewObjectDefaultsAndSpeedTable) {
    clsEncryp c;
    EXPECT_EQ(c.ProviderKind(), 2);
    EXPECT_EQ(c.Provider(), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_EQ(c.EncryptionAlgorithm(), 0);
    EXPECT_EQ(c.HashAlgorithm(), 0);
    EXPECT_EQ(c.EncryptionAlgId(), 0u);
    EXPECT_EQ(c.HashAlgId(), 0u);
    EXPECT_EQ(c.Speed(), 0);
    EXPECT_EQ(c.ChunkSize(), 1000);
    EXPECT_EQ(c.CipherState(), 0);
    EXPECT_EQ(c.HashState(), 0);
    // The position in the array is the speed. The steps are uneven (5 gives 30000, 6 gives 40000),
    // so the table is written out in full rather than computed.
    const int32_t chunks[] = {1000, 2000, 4000, 8000, 16000, 30000, 40000, 50000, 60000, 80000, 100000};
    for (int s = 0; s <= 10; ++s) {
        c.Speed(s);
        EXPECT_EQ(c.ChunkSize(), chunks[s]) << "Speed " << s;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsTest, IllegalValuesKeepTheEarlierSetting) {
    clsEncryp c;
    Recorder rec(c);
    // These values differ from the defaults, so a refused assignment that fell back to 0 would
    // show in the checks at the end.
    c.Speed(6);
    c.HashAlgorithm(3);
    c.EncryptionAlgorithm(4);
    ASSERT_EQ(c.ChunkSize(), 40000);

    c.Speed(11);
    c.Speed(-1);
    c.HashAlgorithm(5);   // 4 is the modern lock's Argon2id
    // Counted before the encryption index is tried: that setter reports through SomeError instead
    // of a box, so the count must still be 3 afterwards.
    ASSERT_EQ(boxes.size(), 3u);
    for (const Box& b : boxes) {
        EXPECT_EQ(b.title, "Error");
        EXPECT_EQ(b.text, "Illegal property value");
        EXPECT_EQ(b.icon, MsgIcon::Stop);
    }
    EXPECT_TRUE(rec.events.empty()) << "the value box raises no event";

    c.EncryptionAlgorithm(7);   // 6 is the stealth layout
    EXPECT_EQ(boxes.size(), 3u) << "no box for an encryption index";
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].first, -2147220503);
    EXPECT_EQ(rec.errors[0].second, "Illegal property value");

    // Both halves of each setting must survive a refusal, the index and the value derived from it:
    // speed 6 with 40000, hash 3 with 0x8004, cipher 4 with 0x6609.
    EXPECT_EQ(c.Speed(), 6);
    EXPECT_EQ(c.ChunkSize(), 40000);
    EXPECT_EQ(c.HashAlgorithm(), 3);
    EXPECT_EQ(c.HashAlgId(), 0x8004u);
    EXPECT_EQ(c.EncryptionAlgorithm(), 4);
    EXPECT_EQ(c.EncryptionAlgId(), 0x6609u);
}

// Every index puts its CryptoAPI identifier in force (the values of wincrypt.h).
TEST_F(SettingsTest, EveryIndexSetsItsCryptoApiId) {
    clsEncryp c;
    // Ordered by index, not by identifier: index 0 is 0x6602 while index 2 is 0x6601.
    const uint32_t ciphers[] = {0x6602, 0x6801, 0x6601, 0x6603, 0x6609};  // RC2, RC4, DES, 3DES, 3DES 112
    for (int32_t i = 0; i < 5; ++i) {
        c.EncryptionAlgorithm(i);
        EXPECT_EQ(c.EncryptionAlgorithm(), i);
        EXPECT_EQ(c.EncryptionAlgId(), ciphers[i]) << "cipher " << i;
    }
    const uint32_t hashes[] = {0x8001, 0x8002, 0x8003, 0x8004};  // MD2, MD4, MD5, SHA
    for (int32_t i = 0; i < 4; ++i) {
        c.HashAlgorithm(i);
        EXPECT_EQ(c.HashAlgorithm(), i);
        EXPECT_EQ(c.HashAlgId(), hashes[i]) << "hash " << i;
    }
    EXPECT_TRUE(boxes.empty());
}

// The provider seam stands in for systems with fewer providers.
TEST_F(SettingsTest, BaseProviderOnlyRefusesTripleDes) {
    crypto::SetProviderAvailability(1);
    clsEncryp c;
    // Restored at once, before any assertion can leave the test. The object keeps the provider it
    // found when it was built, so it still reports kind 1 and refuses Triple DES below.
    crypto::SetProviderAvailability(2);
    EXPECT_EQ(c.ProviderKind(), 1);
    EXPECT_EQ(c.Provider(), "Microsoft Base Cryptographic Provider v1.0");
    // DES is accepted first, so that the refusal of index 3 has a setting other than the default
    // to preserve.
    c.EncryptionAlgorithm(2);
    c.EncryptionAlgorithm(3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text,
              "Your Cryptographic Service Provider does not support this algorithm.Make sure you have correctly "
              "registered [Microsoft Enhanced Cryptographic Provider]enhsig.dll-rsaenh.dll ");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);
    EXPECT_EQ(c.EncryptionAlgorithm(), 2);
    EXPECT_EQ(c.EncryptionAlgId(), 0x6601u);
}

TEST_F(SettingsTest, NoProviderShowsTheBoxesAndFailsKeys) {
    crypto::SetProviderAvailability(0);
    {
        clsEncryp c;
        // The recorder is attached after construction, so what the constructor reports can be seen
        // here through the boxes alone.
        Recorder rec(c);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Fatal Error [Ciphron]");
        EXPECT_EQ(boxes[0].text,
                  "Unable to get a handle to key containers...\r\nCheck your registry for the following names:\r\n"
                  "Microsoft Base Cryptographic Provider v1.0\r\nMicrosoft Enhanced Cryptographic Provider v1.0\r\n"
                  "Without them, Ciphron won't work.");
        EXPECT_EQ(c.ProviderKind(), 0);
        // The name alone does not show that a provider was found: it still reads Enhanced here,
        // and kind 0 is what tells.
        EXPECT_EQ(c.Provider(), "Microsoft Enhanced Cryptographic Provider v1.0");

        c.EncryptionAlgorithm(0);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].title, "Fatal Error  [Ciphron]");
        EXPECT_EQ(boxes[1].text,
                  "Ciphron failed to get a handle to your key containers\r\n"
                  "Please check if your Cryptographic providers are correctly installed!");
        EXPECT_EQ(boxes[1].icon, MsgIcon::Stop);

        c.HashAlgorithm(2);
        // Eight bytes are one whole RC2 block, so the length is not what fails; the error raised
        // is the one for deriving the key.
        EXPECT_EQ(c.DecryptData("abcdefgh"), "");
        EXPECT_EQ(boxes.size(), 3u) << "each key attempt shows the provider box again";
        // One error so far, from DecryptData: assigning the cipher index showed its box without
        // raising SomeError.
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0], std::make_pair(kErr + 1011, std::string("Error to derive a key for decryption")));
        c.CreateHash();
        EXPECT_EQ(rec.errors.back(), std::make_pair(kErr + 1003, std::string("Error getting a handle to key containers")));
    }
    crypto::SetProviderAvailability(2);
}

TEST_F(SettingsTest, NoKeyBeforeBothIndicesAreAssigned) {
    clsEncryp c;
    Recorder rec(c);
    EXPECT_EQ(c.EncryptData("some text"), "");
    c.HashAlgorithm(2);
    EXPECT_EQ(c.EncryptData("some text"), "") << "cipher index still not in force";
    ASSERT_EQ(rec.errors.size(), 2u);
    for (auto& e : rec.errors) EXPECT_EQ(e, std::make_pair(kErr + 1011, std::string("Error deriving a key for encryption")));
    // No EncryptionDataStart appears, because the key is derived before that event is raised. A
    // failed key therefore leaves no start without an end.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"SomeError", "SomeError"}));
    EXPECT_EQ(c.CipherState(), 0);
}

// Lengths of enciphered texts; short texts get room for their padding.
TEST_F(SettingsTest, TextLengthsAndRoundTrips) {
    for (int alg = 0; alg <= 4; ++alg) {
        // One object serves all the lengths of a cipher, so chain or keystream state left over
        // from an earlier call would spoil a later round trip.
        clsEncryp c;
        Recorder rec(c);
        Configure(c, alg, 2, 10, "pw");
        for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 300u}) {
            std::string plain = Random(n, static_cast<unsigned>(n));
            std::string ct = c.EncryptData(plain);
            // RC4 keeps the length. The block ciphers add 1 to 8 bytes of padding: 0 gives 8, 7
            // gives 8, 8 gives 16 and 300 gives 304.
            size_t want = alg == 1 ? n : (n / 8 + 1) * 8;
            EXPECT_EQ(ct.size(), want) << "alg " << alg << " n " << n;
            EXPECT_EQ(c.DecryptData(ct), plain) << "alg " << alg << " n " << n;
            EXPECT_EQ(c.CipherState(), 2);
        }
        EXPECT_TRUE(rec.errors.empty());
    }
}

TEST_F(SettingsTest, WrongPasswordAndEvents) {
    clsEncryp a, b;
    Recorder ra(a), rb(b);
    Configure(a, 0, 2, 0, "right");
    Configure(b, 0, 2, 0, "wrong");
    const std::string ct = a.EncryptData("attack at dawn!!");
    EXPECT_EQ(ra.events, (std::vector<std::string>{"EncryptionDataStart", "EncryptionDataComplete"}));
    // A wrong key gives bad padding here (checked against these passwords).
    EXPECT_EQ(b.DecryptData(ct), "");
    // The key itself derives without trouble, so the start event comes first; the bad padding
    // shows up later and replaces the complete event with SomeError.
    EXPECT_EQ(rb.events, (std::vector<std::string>{"DecryptionDataStart", "SomeError"}));
    EXPECT_EQ(rb.errors[0], std::make_pair(kErr + 1012, std::string("Error decrypting data")));
    EXPECT_EQ(b.CipherState(), 0);

    // RC4 cannot tell: text of the same length comes back.
    a.EncryptionAlgorithm(1);
    // The password outlives a change of cipher, so the two objects still hold different keys.
    b.EncryptionAlgorithm(1);
    const std::string ct4 = a.EncryptData("attack at dawn!!");
    const std::string pt4 = b.DecryptData(ct4);
    EXPECT_EQ(pt4.size(), 16u);
    EXPECT_NE(pt4, "attack at dawn!!");

    // An empty password is a valid key of its own.
    a.Password("");
    const std::string e1 = a.EncryptData("x");
    // RC4 is still selected, so one byte stays one byte. The size also rules out the empty string
    // that a failed call returns.
    EXPECT_EQ(e1.size(), 1u);
    EXPECT_EQ(a.DecryptData(e1), "x");
}

TEST_F(SettingsTest, SecondCallWhileRunningReturnsAtOnce) {
    clsEncryp c;
    Configure(c, 0, 2, 0, "pw");
    std::string inner = "unset";
    int innerErrors = 0;
    // The handler runs inside EncryptData. Starting from "unset" proves that it ran and that the
    // inner call returned an empty string.
    c.EncryptionDataStart = [&] { inner = c.DecryptData("12345678"); };
    c.SomeError = [&](int32_t, std::string&) { ++innerErrors; };
    const std::string ct = c.EncryptData("hello world");
    EXPECT_EQ(inner, "");
    EXPECT_EQ(innerErrors, 0);
    // Eleven bytes pad to 16: the refused inner call did not disturb the outer one.
    EXPECT_EQ(ct.size(), 16u);
    c.EncryptionDataStart = nullptr;
    // The object must accept calls again once the outer call has returned.
    EXPECT_EQ(c.DecryptData(ct), "hello world");
}

}  // namespace
}  // namespace tovi::testing
