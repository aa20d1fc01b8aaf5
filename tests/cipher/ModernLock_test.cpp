// The modern lock: round trips, names, wrong passwords and damage, checked
// against libsodium itself where the layout is concerned.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "cipher/ModernLock.h"
#include "core/Module.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;
namespace ml = tovi::modernlock;

namespace {

// One pass over 64 KiB: the second field counts KiB, so it is multiplied by 1024 wherever
// libsodium wants bytes.
constexpr ml::Cost kCheap{1, 64};   // tests derive many keys

// Gives each test its own folder and the cheap key cost. The cost is set for the whole program, so
// TearDown has to lift it again, also after a test that set another cost midway.
class ModernLock : public ::testing::Test {
protected:
    void SetUp() override {
        ml::SetCostForTesting(kCheap);
        dir_ = TempFolder() + "/modern-" + RandomName(6);
        // mkdir fails on a name already taken, so a test never starts among another run's files.
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    }
    void TearDown() override { ml::SetCostForTesting(std::nullopt); }
    std::string P(const std::string& n) const { return dir_ + "/" + n; }
    std::string dir_;
};

// The body opened with libsodium alone, by the layout docs/format.md gives.
TEST_F(ModernLock, BodyOpensWithLibsodiumAlone) {
    // 150000 is 2 * 65536 + 18928, so the content is sealed as messages of 65553, 65553 and 18945
    // bytes, 17 more than each holds.
    const Bytes plain = Noise(150000, 4);   // two whole messages and a part
    WriteFile(P("in"), plain);
    ml::KeyCache keys;
    ASSERT_TRUE(ml::Lock(P("in"), "notes.txt", P("locked"), "correct horse", keys, false, ml::Place{2, 5}));
    const Bytes body = ReadFile(P("locked"));
    // 68 bytes of header and 1041 of the first sealed message (1024 + 17) come before any content.
    // The fixed offsets below rely on this length.
    ASSERT_GT(body.size(), 68u + 1041u);
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    EXPECT_EQ(body.substr(0, 8), "ToviLock");
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[9], 1);
    const uint32_t ops = Get32(body, 12), memKiB = Get32(body, 16);
    EXPECT_EQ(ops, kCheap.opslimit);
    EXPECT_EQ(memKiB, kCheap.memlimitKiB);
    EXPECT_EQ(Get32(body, 36), 2u) << "record number";
    EXPECT_EQ(Get32(body, 40), 5u) << "record count";

    ASSERT_GE(sodium_init(), 0);
    unsigned char key[32];
    const std::string pwd = "correct horse";
    // The key is derived from what the body itself stores: the salt at 20 and the cost at 12 and
    // 16.
    ASSERT_EQ(crypto_pwhash(key, sizeof key, pwd.data(), pwd.size(), b + 20, ops, size_t(memKiB) * 1024,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    crypto_secretstream_xchacha20poly1305_state st;
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(&st, b + 44, key), 0);
    size_t at = 68;
    unsigned char tag = 0;
    std::vector<unsigned char> m(1024);
    // The 44 clear bytes before the stream header go in as additional data. They are authenticated
    // with the first message, which would not open if a cost, salt or place had been changed.
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_pull(&st, m.data(), nullptr, &tag, b + at, 1024 + 17, b, 44), 0);
    EXPECT_EQ(tag, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    at += 1024 + 17;
    uint64_t size = 0;
    // The size is stored lowest byte first, so the loop starts at the top byte. 150000 is
    // 0x0249F0, stored as F0 49 02 and five zeros.
    for (int i = 7; i >= 0; --i) size = size << 8 | m[size_t(i)];
    EXPECT_EQ(size, plain.size());
    // Bytes 8 and 9 hold the name's length in bytes, low byte first, and the name starts at 10.
    // The rest of the 1024 is not looked at here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.data() + 10), size_t(m[8] | m[9] << 8)), "notes.txt");
    Bytes content;
    while (at < body.size()) {
        // Every content message but the last is full, so the bytes left over give the last one's
        // length.
        const size_t sealed = std::min<size_t>(65536 + 17, body.size() - at);
        std::vector<unsigned char> piece(sealed - 17);
        ASSERT_EQ(crypto_secretstream_xchacha20poly1305_pull(&st, piece.data(), nullptr, &tag, b + at, sealed, nullptr, 0),
                  0);
        content.append(reinterpret_cast<char*>(piece.data()), piece.size());
        at += sealed;
        // The final tag must sit on the last message and on no earlier one; a reader tells a
        // complete body from a cut one by it.
        EXPECT_EQ(tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL, at == body.size());
    }
    EXPECT_EQ(content, plain);
    // The place is read in the clear before any key is derived.
    const auto params = ml::ReadParams(b, body.size());
    ASSERT_TRUE(params);
    EXPECT_EQ(params->place, (ml::Place{2, 5}));
    EXPECT_EQ(params->cost, kCheap);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(params->salt.data()), 16), body.substr(20, 16));
}

// A body of the first version (60 header bytes, no place), made with
// libsodium alone as the program's earlier releases made it.
Bytes VersionOneBody(const std::string& password, const Bytes& plain, const std::string& name) {
    // EXPECT and not ASSERT in this function: ASSERT returns without a value, which a function
    // returning Bytes does not allow.
    EXPECT_GE(sodium_init(), 0);
    Bytes head = "ToviLock";
    head += char(1);
    head += char(1);
    head += Bytes(2, '\0');
    Put32(head, kCheap.opslimit);
    Put32(head, kCheap.memlimitKiB);
    head += Noise(16, 99);
    // This points into head, so nothing may be appended to head before the key is derived.
    const auto* salt = reinterpret_cast<const unsigned char*>(head.data() + 20);
    unsigned char key[32];
    EXPECT_EQ(crypto_pwhash(key, sizeof key, password.data(), password.size(), salt, kCheap.opslimit,
                            size_t(kCheap.memlimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13),
              0);
    crypto_secretstream_xchacha20poly1305_state st;
    unsigned char header[24];
    crypto_secretstream_xchacha20poly1305_init_push(&st, header, key);
    Bytes body = head + Bytes(reinterpret_cast<char*>(header), 24);
    std::vector<unsigned char> first(1024, 0), sealed(65536 + 17);
    for (int i = 0; i < 8; ++i) first[size_t(i)] = uint8_t(uint64_t(plain.size()) >> (8 * i));
    first[8] = uint8_t(name.size());
    first[9] = uint8_t(name.size() >> 8);
    std::copy(name.begin(), name.end(), first.begin() + 10);
    // The additional data is the 36 bytes before the stream header. Version two has 44 there, as
    // its record number and count come in between.
    crypto_secretstream_xchacha20poly1305_push(&st, sealed.data(), nullptr, first.data(), 1024,
                                               reinterpret_cast<const unsigned char*>(head.data()), 36,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    body.append(reinterpret_cast<char*>(sealed.data()), 1024 + 17);
    size_t done = 0;
    // The body of the loop runs at least once, so empty content still gets one message with the
    // final tag. 70000 bytes give 65536 and then 4464.
    do {
        const size_t n = std::min<size_t>(65536, plain.size() - done);
        done += n;
        // done has already moved past this piece, hence the data starts at done - n, and done ==
        // plain.size() marks the last piece.
        crypto_secretstream_xchacha20poly1305_push(
            &st, sealed.data(), nullptr, reinterpret_cast<const unsigned char*>(plain.data() + done - n), n, nullptr, 0,
            done == plain.size() ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        body.append(reinterpret_cast<char*>(sealed.data()), n + 17);
    } while (done < plain.size());
    return body;
}

TEST_F(ModernLock, BodiesOfTheFirstVersionStillOpen) {
    const Bytes plain = Noise(70000, 8);
    WriteFile(P("old"), VersionOneBody("old pw", plain, "old notes.txt"));
    // Only the 60 header bytes are offered. The temporary from ReadFile lives until the end of
    // this statement, so the pointer may not be kept for later.
    const auto params = ml::ReadParams(reinterpret_cast<const uint8_t*>(ReadFile(P("old")).data()), 60);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->version, 1);
    ml::KeyCache keys;
    std::string name;
    ASSERT_TRUE(ml::Unlock(P("old"), P("out"), "old pw", keys, false, &name));
    EXPECT_EQ(name, "old notes.txt");
    EXPECT_EQ(ReadFile(P("out")), plain);
    // The same cache has just served the right password for this salt; another password must still
    // be refused.
    EXPECT_EQ(ml::Unlock(P("old"), P("out2"), "other", keys, false).failure, ml::Failure::kWrongOrDamaged);
}

// The label is apart from the name because googletest takes only letters, digits and underscores
// in a test's name. The sizes lie around the message length: none, a part, exactly one, and one
// byte into a second.
struct NameCase {
    std::string label, name;
    size_t size;
};

class ModernLockNames : public ModernLock, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ModernLockNames, NameAndContentComeBackExactly) {
    const Bytes plain = Noise(GetParam().size, 7);
    WriteFile(P("in"), plain);
    ml::KeyCache keys;
    ASSERT_TRUE(ml::Lock(P("in"), GetParam().name, P("locked"), "пароль 密码", keys, false));
    // A second cache, so that the key has to come from the salt and cost in the body and not from
    // what Lock left behind.
    ml::KeyCache other;
    std::string name;
    ASSERT_TRUE(ml::Unlock(P("locked"), P("out"), "пароль 密码", other, false, &name));
    EXPECT_EQ(name, GetParam().name);
    EXPECT_EQ(ReadFile(P("out")), plain);
    std::string peeked;
    uint64_t size = 0;
    ASSERT_TRUE(ml::PeekName(P("locked"), "пароль 密码", other, peeked, size));
    EXPECT_EQ(peeked, GetParam().name);
    EXPECT_EQ(size, plain.size());
}

// 200 characters but 300 bytes: 50 each of two two-byte letters and 100 of one byte. The length
// therefore needs both of its bytes, 300 being 44 + 1 * 256.
std::string Long200() {
    std::string s;
    for (int i = 0; i < 200; ++i) s += i % 4 == 0 ? "é" : i % 4 == 1 ? "ж" : "a";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Names, ModernLockNames,
                         ::testing::Values(NameCase{"Cyrillic", "отчёт за год.docx", 1000},
                                           NameCase{"CJK", "報告書のまとめ.pdf", 65536},
                                           NameCase{"Long200", Long200(), 65537},
                                           NameCase{"Empty", "empty.txt", 0}),
                         [](const auto& i) { return i.param.label; });

TEST_F(ModernLock, TwoHundredWrongPasswordsAreAllRefused) {
    WriteFile(P("in"), Noise(3000, 2));
    ml::KeyCache keys;
    ASSERT_TRUE(ml::Lock(P("in"), "a.bin", P("locked"), "the right one", keys, false));
    ml::KeyCache unlockKeys;
    for (int i = 0; i < 200; ++i) {
        // The first three are the near misses: empty, one letter short, and one trailing space,
        // which must not be trimmed away.
        const std::string wrong = i == 0 ? "" : i == 1 ? "the right on" : i == 2 ? "the right one " : "guess " + std::to_string(i);
        const ml::Result r = ml::Unlock(P("locked"), P("out"), wrong, unlockKeys, false);
        ASSERT_EQ(r.failure, ml::Failure::kWrongOrDamaged) << wrong;
        ASSERT_FALSE(Exists(P("out"))) << wrong;
    }
    // After 200 refusals the same cache still opens the body with the right password.
    EXPECT_TRUE(ml::Unlock(P("locked"), P("out"), "the right one", unlockKeys, false));
}

TEST_F(ModernLock, ChangedCutOrReorderedBodiesAreRefusedAndNothingIsWritten) {
    const Bytes plain = Noise(3 * 65536 + 100, 5);
    WriteFile(P("in"), plain);
    ml::KeyCache keys;
    ASSERT_TRUE(ml::Lock(P("in"), "x.bin", P("locked"), "pw", keys, false));
    const Bytes body = ReadFile(P("locked"));
    const size_t content = 68 + 1041, sealed = 65536 + 17;
    std::vector<std::pair<std::string, Bytes>> cases;
    // One bit in each part: mark, version, passes, memory, salt, record number, record count,
    // stream header, first message, two content messages and the last byte. At 12 the flip turns 1
    // pass into 0, at 16 it turns 64 KiB into 65.
    for (size_t at : {size_t(0), size_t(8), size_t(12), size_t(16), size_t(25), size_t(36), size_t(40), size_t(50),
                      size_t(70), content + 5,
                      content + sealed + 3, body.size() - 1}) {
        Bytes b = body;
        b[at] = char(b[at] ^ 0x01);
        cases.emplace_back("flip at " + std::to_string(at), b);
    }
    // 59 and 60 lie around the first version's header length, 67 and 68 around the second's. The
    // two content lengths cut exactly between messages.
    for (size_t len : {size_t(0), size_t(59), size_t(60), size_t(67), size_t(68), content, content + sealed,
                       body.size() - 1})
        cases.emplace_back("cut to " + std::to_string(len), body.substr(0, len));
    cases.emplace_back("one byte more", body + "x");
    // The cut falls between messages, so all that remain are whole and genuine; only the missing
    // final tag gives it away.
    cases.emplace_back("last message dropped", body.substr(0, content + 3 * sealed));
    Bytes swapped = body;
    // Both messages are 65553 bytes, so the offsets stay put, and both are taken from the
    // unchanged body. Each is genuine, but the stream binds it to its position.
    swapped.replace(content, sealed, body.substr(content + sealed, sealed));
    swapped.replace(content + sealed, sealed, body.substr(content, sealed));
    cases.emplace_back("two messages swapped", swapped);
    ml::KeyCache unlockKeys;
    for (const auto& [what, bytes] : cases) {
        WriteFile(P("bad"), bytes);
        const ml::Result r = ml::Unlock(P("bad"), P("out"), "pw", unlockKeys, false);
        EXPECT_EQ(r.failure, ml::Failure::kWrongOrDamaged) << what;
        EXPECT_FALSE(Exists(P("out"))) << what;
    }
}

TEST_F(ModernLock, StoredCostDecidesAndOneHideSharesItsSalt) {
    WriteFile(P("in"), "content");
    ml::KeyCache keys;
    ASSERT_TRUE(ml::Lock(P("in"), "a", P("a.lock"), "pw", keys, false));
    ASSERT_TRUE(ml::Lock(P("in"), "b", P("b.lock"), "pw", keys, false));
    const Bytes a = ReadFile(P("a.lock")), b = ReadFile(P("b.lock"));
    EXPECT_EQ(a.substr(20, 16), b.substr(20, 16)) << "one hide, one salt";
    // Bytes 36 to 59 are the record number and count and then the first 16 of the stream header.
    // Neither lock names a place, so the difference comes from the stream header.
    EXPECT_NE(a.substr(36, 24), b.substr(36, 24)) << "each file its own stream";
    ml::KeyCache next;
    ASSERT_TRUE(ml::Lock(P("in"), "c", P("c.lock"), "pw", next, false));
    EXPECT_NE(ReadFile(P("c.lock")).substr(20, 16), a.substr(20, 16)) << "another hide, another salt";

    // New locks get another cost; the old body still opens with its own.
    ml::SetCostForTesting(ml::Cost{2, 128});
    // An empty cache, so the key is derived anew with the cost stored in the body, 1 pass and 64
    // KiB, and not the 2 and 128 now set.
    ml::KeyCache fresh;
    EXPECT_TRUE(ml::Unlock(P("a.lock"), P("out"), "pw", fresh, false));
    EXPECT_EQ(ReadFile(P("out")), "content");
    // A cost a hostile carrier claims beyond the limits is refused, not tried.
    Bytes huge = a;
    // As KiB this is about 2 TiB of memory.
    Set32(huge, 16, 0x7FFFFFFF);
    WriteFile(P("huge"), huge);
    EXPECT_EQ(ml::Unlock(P("huge"), P("out2"), "pw", fresh, false).failure, ml::Failure::kWrongOrDamaged);
}

// An unlock spends at most four times the default passes over twice its
// memory on a key, whatever the body claims.
TEST_F(ModernLock, CostsAboveTheCapAreRefusedBeforeAnyKeyIsDerived) {
    EXPECT_EQ(ml::kMaxCost, (ml::Cost{4 * 3, 2 * 128 * 1024}));
    struct Case {
        ml::Cost cost;
        bool accepted;
    };
    // Each limit is tried at its value and one above while the other field stays low: 12 and 13
    // passes, 262144 and 262145 KiB. No passes at all is refused as well.
    for (const Case& c : {Case{{12, 64}, true}, Case{{13, 64}, false}, Case{{64, 64}, false},
                          Case{{1, 256 * 1024}, true}, Case{{1, 256 * 1024 + 1}, false},
                          Case{{1, 1024 * 1024}, false}, Case{{0, 64}, false}}) {
        const std::string what = std::to_string(c.cost.opslimit) + " passes, " + std::to_string(c.cost.memlimitKiB) + " KiB";
        EXPECT_EQ(ml::CostAccepted(c.cost), c.accepted) << what;
        if (c.accepted) continue;
        // Refused from the header alone: a key at 64 passes or 1 GiB would take far longer than the test.
        ml::SetCostForTesting(kCheap);
        WriteFile(P("in"), "content");
        ml::KeyCache keys;
        ASSERT_TRUE(ml::Lock(P("in"), "a", P("a.lock"), "pw", keys, true));
        Bytes body = ReadFile(P("a.lock"));
        // The changed header would also fail authentication and give the same failure after a
        // derivation. The direct call to Key at the end shows that the cost itself is turned down.
        Set32(body, 12, c.cost.opslimit);
        Set32(body, 16, c.cost.memlimitKiB);
        WriteFile(P("hostile"), body);
        ml::KeyCache fresh;
        EXPECT_EQ(ml::Unlock(P("hostile"), P("out"), "pw", fresh, false).failure, ml::Failure::kWrongOrDamaged) << what;
        EXPECT_FALSE(Exists(P("out"))) << what;
        std::string name;
        uint64_t size = 0;
        EXPECT_EQ(ml::PeekName(P("hostile"), "pw", fresh, name, size).failure, ml::Failure::kWrongOrDamaged) << what;
        EXPECT_EQ(fresh.Key("pw", reinterpret_cast<const uint8_t*>(body.data() + 20), c.cost), nullptr) << what;
    }
}

}  // namespace
