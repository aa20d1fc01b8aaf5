// The reader's own pieces against answers from outside it: the published
// splitmix64 outputs, the class sizes the format lists, and streams sealed
// here with libsodium's push side.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "AdaptiveReader.h"

namespace tovi::format_reader {
namespace {

TEST(AdaptiveReader, ColumnsAreTheSplitmixFinaliserOfTheOffset) {
    // splitmix64 from seed 0 gives E220A8397B1DCDAF, 6E789E6AA1B965F4,
    // 06C45D188009454F; a column keeps the low 7 bits with bits 0 and 6 set.
    EXPECT_EQ(StcColumn(0), 0x6F);
    EXPECT_EQ(StcColumn(1), 0x75);
    EXPECT_EQ(StcColumn(2), 0x4F);
}

TEST(AdaptiveReader, ClassSizesGrowBySixPercentRoundedDown) {
    const uint64_t listed[] = {64, 67, 71, 75, 79, 83, 87, 92};
    for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(ClassBytes(c), listed[c]) << "class " << c;
    EXPECT_EQ(ClassBytes(100), ClassBytes(99) * 106 / 100);
}

TEST(AdaptiveReader, KeyedOrderVisitsEveryCandidateOnce) {
    Key key{};
    for (unsigned i = 0; i < key.size(); ++i) key[i] = uint8_t(7 * i + 1);
    // Powers of two, one past them and a size far from any.
    for (uint64_t n : {1024ull, 1025ull, 4095ull, 90000ull}) {
        const KeyedOrder order(n, key);
        std::set<uint64_t> seen;
        for (uint64_t p = 0; p < n; ++p) {
            const uint64_t c = order.Candidate(p);
            ASSERT_LT(c, n);
            seen.insert(c);
        }
        EXPECT_EQ(seen.size(), n) << "n = " << n;
    }
    EXPECT_EQ(KeyedOrder(1025, key).Bits(), 11u);
    EXPECT_EQ(KeyedOrder(1024, key).Bits(), 10u);
}

TEST(AdaptiveReader, EveryFlippedLowBitChangesTheSyndrome) {
    // Segmented, so a flip near a segment's edge counts too.
    const uint64_t N = (uint64_t(1) << 20) + 4000, M = 3000;
    std::vector<uint8_t> y(N);
    for (uint64_t i = 0; i < N; ++i) y[i] = uint8_t((i * 2654435761u) >> 7 & 1);
    const auto base = StcSegmentedSyndrome(y.data(), N, M);
    ASSERT_EQ(base.size(), M);
    for (uint64_t q : {uint64_t(0), N / 2 - 1, N / 2, N - 1}) {
        y[q] ^= 1;
        EXPECT_NE(StcSegmentedSyndrome(y.data(), N, M), base) << "position " << q;
        y[q] ^= 1;
    }
}

// Seals plain bytes as the format lays them out: header, m messages sharing
// P bytes evenly, the class byte as the first message's additional data.
std::vector<uint8_t> Seal(const std::vector<uint8_t>& plain, uint64_t S, uint8_t cls, const Key& key,
                          bool lastFinal = true) {
    const uint64_t m = (S - 24 + 65552) / 65553, P = S - 24 - 17 * m;
    EXPECT_EQ(plain.size(), P);
    std::vector<uint8_t> out(S);
    crypto_secretstream_xchacha20poly1305_state st;
    crypto_secretstream_xchacha20poly1305_init_push(&st, out.data(), key.data());
    uint64_t in = 0, at = 24;
    for (uint64_t j = 0; j < m; ++j) {
        const uint64_t len = P / m + (j < P % m ? 1 : 0);
        const unsigned char tag = j + 1 == m && lastFinal ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                          : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        crypto_secretstream_xchacha20poly1305_push(&st, out.data() + at, nullptr, plain.data() + in, len,
                                                   j == 0 ? &cls : nullptr, j == 0 ? 1 : 0, tag);
        in += len;
        at += len + 17;
    }
    return out;
}

std::vector<uint8_t> FileList(const std::vector<HiddenFile>& files, uint64_t P) {
    std::vector<uint8_t> b;
    auto le = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> 8 * i));
    };
    le(files.size(), 4);
    for (const auto& f : files) {
        le(f.name.size(), 2);
        b.insert(b.end(), f.name.begin(), f.name.end());
        le(f.bytes.size(), 8);
    }
    for (const auto& f : files) b.insert(b.end(), f.bytes.begin(), f.bytes.end());
    b.resize(P);
    return b;
}

TEST(AdaptiveReader, OpensAStreamOfSeveralMessages) {
    ASSERT_GE(sodium_init(), 0);
    Key key;
    randombytes_buf(key.data(), key.size());
    // A class large enough for three messages.
    unsigned cls = 0;
    while (ClassBytes(cls) < 2 * 65553 + 24 + 10) ++cls;
    const uint64_t S = ClassBytes(cls), m = (S - 24 + 65552) / 65553;
    ASSERT_EQ(m, 3u);
    std::vector<HiddenFile> files = {{"Grüße.txt", {'h', 'i', '\n'}}, {"empty", {}}, {"big.bin", {}}};
    files[2].bytes.resize(70000);
    for (size_t i = 0; i < files[2].bytes.size(); ++i) files[2].bytes[i] = uint8_t(i * 31 + 7);
    const auto sealed = Seal(FileList(files, S - 24 - 17 * m), S, uint8_t(cls), key);
    const auto opened = OpenSealed(sealed, uint8_t(cls), key);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*opened)[i].name, files[i].name);
        EXPECT_EQ((*opened)[i].bytes, files[i].bytes);
    }
}

TEST(AdaptiveReader, RefusesWhatTheFormatDoesNotAllow) {
    ASSERT_GE(sodium_init(), 0);
    Key key;
    randombytes_buf(key.data(), key.size());
    const uint8_t cls = 5;
    const uint64_t S = ClassBytes(cls), P = S - 24 - 17;
    const std::vector<HiddenFile> one = {{"a.txt", {'x'}}};
    const auto plain = FileList(one, P);
    ASSERT_TRUE(OpenSealed(Seal(plain, S, cls, key), cls, key).has_value());

    auto dirty = plain;
    dirty[P - 1] = 1;  // the filling must be zeros
    auto overlong = plain;
    overlong[4 + 2 + 5] = 200;  // a size past the plain bytes
    Key other = key;
    other[0] ^= 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> sealed;
        uint8_t cls;
        Key key;
    } cases[] = {
        {"filling not zeros", Seal(dirty, S, cls, key), cls, key},
        {"size past the end", Seal(overlong, S, cls, key), cls, key},
        {"another class byte", Seal(plain, S, cls, key), uint8_t(cls + 1), key},
        {"another key", Seal(plain, S, cls, key), cls, other},
        {"last message not FINAL", Seal(plain, S, cls, key, false), cls, key},
    };
    for (const auto& c : cases) EXPECT_FALSE(OpenSealed(c.sealed, c.cls, c.key).has_value()) << c.what;
}

}  // namespace
}  // namespace tovi::format_reader
