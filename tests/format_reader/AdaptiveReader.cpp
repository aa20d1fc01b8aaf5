/*
 * Recovers hidden files from the low bits of carrier samples, given only the samples and a
 * password. ReadAdaptive drives the path: it selects usable samples, hashes some of their values
 * into a salt, derives three keys and reads the low bits in a keyed order. The first positions
 * decode to a class byte, which fixes how many sealed bytes the remaining positions decode to, and
 * OpenSealed decrypts and parses those. Each step needs the result of an earlier one, so the order
 * is fixed. A failed step yields an empty optional instead of partial files.
 */
#include "AdaptiveReader.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tovi::format_reader {
namespace {

constexpr uint64_t kClassPositions = 1024;
constexpr uint64_t kSegmentPositions = uint64_t(1) << 20;
constexpr unsigned long long kOpsLimit = 3;
constexpr size_t kMemLimit = size_t(128) << 20;
// The key derivation takes exactly 8 context bytes; the extra element holds the literal's
// terminating NUL.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "ToviAdpt";

uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// floor(a * b / c) without overflow.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
    // The product is formed in 128 bits. Callers keep a <= c, so the quotient is at most b and
    // fits 64 bits again.
    return uint64_t((unsigned __int128)a * b / c);
}

std::nullopt_t Stop(std::string* why, const char* text) {
    if (why) *why = text;
    return std::nullopt;
}

}  // namespace

std::vector<uint64_t> Candidates(const CarrierSamples& s) {
    std::vector<uint64_t> out;
    out.reserve(s.values.size());
    // In a picture, values past the colour part of a row are skipped: with width 5, 3 per pixel
    // and 16 per row, index 15 is left out.
    const uint64_t colourPart = s.width * s.perPixel;
    for (uint64_t i = 0; i < s.values.size(); ++i) {
        if (s.use[i] == 0) continue;
        if (s.picture && i % s.perRow >= colourPart) continue;
        out.push_back(i);
    }
    return out;
}

std::array<uint8_t, 16> AdaptiveSalt(const CarrierSamples& s, const std::vector<uint64_t>& candidates) {
    const uint64_t n = candidates.size();
    // The step stays 16 until n reaches 69632, then grows so that about 4096 values are hashed: n
    // = 1000000 gives step 244 and 4099 values.
    const uint64_t step = std::max<uint64_t>(16, n / 4096);
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 16);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>("ToviAdaptiveSalt"), 16);
    uint8_t count[8];
    for (int i = 0; i < 8; ++i) count[i] = uint8_t(n >> (8 * i));
    crypto_generichash_update(&st, count, 8);
    for (uint64_t u = 0; u < n; u += step) {
        // Values are hashed as 32-bit little-endian words, so the salt does not depend on the
        // host's byte order.
        const uint32_t v = uint32_t(s.values[candidates[u]]);
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        crypto_generichash_update(&st, le, 4);
    }
    std::array<uint8_t, 16> salt{};
    crypto_generichash_final(&st, salt.data(), salt.size());
    return salt;
}

std::optional<AdaptiveKeys> DeriveAdaptiveKeys(std::string_view password, const std::array<uint8_t, 16>& salt) {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return std::nullopt;
    Key master{};
    // This fails when the memory cannot be had, not on a wrong password; that shows only when the
    // stream is opened.
    if (crypto_pwhash(master.data(), master.size(), password.data(), password.size(), salt.data(), kOpsLimit,
                      kMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    AdaptiveKeys keys;
    // The subkey numbers 1, 2 and 3 tell the keys apart, so changing one makes existing carriers
    // unreadable.
    crypto_kdf_derive_from_key(keys.stream.data(), 32, 1, kKdfContext, master.data());
    crypto_kdf_derive_from_key(keys.order.data(), 32, 2, kKdfContext, master.data());
    crypto_kdf_derive_from_key(keys.mask.data(), 32, 3, kKdfContext, master.data());
    sodium_memzero(master.data(), master.size());
    return keys;
}

KeyedOrder::KeyedOrder(uint64_t n, const Key& orderKey) : n_(n) {
    // Finds the smallest width, at least 1, whose range covers n: 1025 gives 11 bits, mask 2047
    // and shift 6.
    bits_ = 1;
    while (bits_ < 64 && (uint64_t(1) << bits_) < n) ++bits_;
    mask_ = bits_ == 64 ? ~uint64_t(0) : (uint64_t(1) << bits_) - 1;
    shift_ = (bits_ + 1) / 2;
    uint8_t stream[48];
    const uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
    crypto_stream_chacha20(stream, sizeof stream, nonce, orderKey.data());
    for (int j = 0; j < 6; ++j) round_[j] = Le64(stream + 8 * j);
}

// Adding, multiplying by an odd number and xoring with a right shift can each be undone within
// bits_ bits, so Mix permutes 0..mask_. Without the | 1, an even factor would send two inputs to
// one output.
uint64_t KeyedOrder::Mix(uint64_t x) const {
    for (int r = 0; r < 3; ++r) {
        x = (x + round_[2 * r]) & mask_;
        x = (x * (round_[2 * r + 1] | 1)) & mask_;
        x ^= x >> shift_;
    }
    return x;
}

// Needs p < n_. Values outside the range are mixed again; as Mix is a permutation, the walk from p
// must come back below n_, and different p end at different candidates. At n = 1025, 1023 of the
// 2048 values are passed over.
uint64_t KeyedOrder::Candidate(uint64_t p) const {
    uint64_t x = Mix(p);
    while (x >= n_) x = Mix(x);
    return x;
}

uint8_t StcColumn(uint64_t k) {
    uint64_t z = (k + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Bit 0 makes a position count in its own block's bit, and bit 6 carries its effect six bits
    // further. For k = 0 the low byte AF becomes 2F, then 6F.
    return uint8_t((z & 0x7F) | 0x41);
}

std::vector<uint8_t> StcSyndrome(const uint8_t* y, uint64_t N, uint64_t M) {
    std::vector<uint8_t> bits(M);
    if (M == 0) return bits;
    // Blocks differ in length by at most one, so this covers the longest. N = 10 and M = 4 give
    // bounds 0, 2, 5, 7, 10.
    std::vector<uint8_t> columns((N + M - 1) / M + 1);
    for (uint64_t k = 0; k < columns.size(); ++k) columns[k] = StcColumn(k);
    unsigned reg = 0;
    for (uint64_t i = 0; i < M; ++i) {
        const uint64_t first = MulDiv(i, N, M), end = MulDiv(i + 1, N, M);
        // Each set low bit xors its column into the register. The lowest bit is then final and
        // goes out, while the shift leaves the other six for later blocks; what remains after the
        // last block is dropped.
        for (uint64_t q = first; q < end; ++q)
            if (y[q] & 1) reg ^= columns[q - first];
        bits[i] = reg & 1;
        reg >>= 1;
    }
    return bits;
}

std::vector<uint8_t> StcSegmentedSyndrome(const uint8_t* y, uint64_t N, uint64_t M) {
    // The lower bound of 1 avoids dividing by zero when N is 0.
    const uint64_t G = std::max<uint64_t>(1, (N + kSegmentPositions - 1) / kSegmentPositions);
    std::vector<uint8_t> bits;
    bits.reserve(M);
    for (uint64_t g = 0; g < G; ++g) {
        // Positions and bits are cut by the same rule, and each part starts with an empty
        // register. N = 2^20 + 4000 and M = 3000 give two parts of 526288 positions and 1500 bits.
        const uint64_t p0 = MulDiv(g, N, G), p1 = MulDiv(g + 1, N, G);
        const uint64_t b0 = MulDiv(g, M, G), b1 = MulDiv(g + 1, M, G);
        const std::vector<uint8_t> part = StcSyndrome(y + p0, p1 - p0, b1 - b0);
        bits.insert(bits.end(), part.begin(), part.end());
    }
    return bits;
}

uint64_t ClassBytes(unsigned c) {
    uint64_t s = 64;
    // Rounding down at every step matters: class 3 is 75, while 64 * 1.06^3 rounded once would be
    // 76.
    for (unsigned i = 0; i < c; ++i) s = s * 106 / 100;
    return s;
}

std::optional<std::vector<HiddenFile>> OpenSealed(const std::vector<uint8_t>& sealed, uint8_t cls,
                                                  const Key& streamKey) {
    constexpr uint64_t kHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
    constexpr uint64_t kTag = crypto_secretstream_xchacha20poly1305_ABYTES;
    const uint64_t S = sealed.size();
    if (S < kHeader + kTag + 1) return std::nullopt;
    // Rounds up to messages of at most 65536 plain bytes plus a 17-byte tag. S = 87 gives m = 1
    // and P = 46.
    const uint64_t m = (S - kHeader + 65552) / 65553;
    const uint64_t P = S - kHeader - kTag * m;
    crypto_secretstream_xchacha20poly1305_state st;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&st, sealed.data(), streamKey.data()) != 0)
        return std::nullopt;
    std::vector<uint8_t> plain(P);
    uint64_t in = kHeader, out = 0;
    for (uint64_t j = 0; j < m; ++j) {
        // The first P % m messages take one byte more: 10 bytes in 3 messages split 4, 3, 3.
        const uint64_t len = P / m + (j < P % m ? 1 : 0);
        unsigned long long got = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&st, plain.data() + out, &got, &tag, sealed.data() + in,
                                                       len + kTag, j == 0 ? &cls : nullptr, j == 0 ? 1 : 0) != 0)
            return std::nullopt;
        const unsigned char want = j + 1 == m ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                              : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        // FINAL must sit on the last message and nowhere else, so a stream cut short is refused.
        if (got != len || tag != want) return std::nullopt;
        in += len + kTag;
        out += len;
    }
    // The file list: count, then per file name length, name and size, then
    // the bodies; zeros to the end.
    uint64_t at = 0;
    auto take = [&](uint64_t bytes) -> const uint8_t* {
        // Comparing with what is left, instead of adding to at, keeps a huge 64-bit size from
        // wrapping. at never exceeds P.
        if (bytes > P - at) return nullptr;
        const uint8_t* p = plain.data() + at;
        at += bytes;
        return p;
    };
    const uint8_t* p = take(4);
    if (!p) return std::nullopt;
    const uint32_t count = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (count > 65535) return std::nullopt;
    std::vector<HiddenFile> files(count);
    std::vector<uint64_t> sizes(count);
    for (uint32_t f = 0; f < count; ++f) {
        if (!(p = take(2))) return std::nullopt;
        const unsigned nameLength = p[0] | p[1] << 8;
        // The length is checked before p moves. An empty name still gets a pointer, since plain
        // holds at least one byte.
        if (nameLength > 4096 || !(p = take(nameLength))) return std::nullopt;
        files[f].name.assign(reinterpret_cast<const char*>(p), nameLength);
        if (!(p = take(8))) return std::nullopt;
        sizes[f] = Le64(p);
    }
    for (uint32_t f = 0; f < count; ++f) {
        if (!(p = take(sizes[f]))) return std::nullopt;
        files[f].bytes.assign(p, p + sizes[f]);
    }
    // One file "a.txt" of 1 byte uses 4 + 2 + 5 + 8 + 1 = 20 bytes, so in class 5 the other 26
    // must be zero.
    if (std::any_of(plain.begin() + at, plain.end(), [](uint8_t b) { return b != 0; })) return std::nullopt;
    return files;
}

std::optional<std::vector<HiddenFile>> ReadAdaptive(const CarrierSamples& s, std::string_view password,
                                                    std::string* why) {
    const std::vector<uint64_t> candidates = Candidates(s);
    const uint64_t n = candidates.size();
    // This also keeps n - kClassPositions below from wrapping.
    if (n < kClassPositions) return Stop(why, "fewer than 1024 candidates");
    const auto keys = DeriveAdaptiveKeys(password, AdaptiveSalt(s, candidates));
    if (!keys) return Stop(why, "key derivation failed");
    const KeyedOrder order(n, keys->order);
    std::vector<uint8_t> y(n);
    for (uint64_t p = 0; p < n; ++p) y[p] = uint8_t(s.values[candidates[order.Candidate(p)]] & 1);

    const std::vector<uint8_t> classBits = StcSyndrome(y.data(), kClassPositions, 8);
    unsigned masked = 0;
    for (unsigned i = 0; i < 8; ++i) masked |= unsigned(classBits[i]) << i;
    // Any byte is a valid class, so a wrong password is not noticed here but at the size check or
    // the decryption.
    const uint8_t cls = uint8_t(masked ^ keys->mask[0]);
    const uint64_t S = ClassBytes(cls);
    // Demands at least two positions per sealed bit: class 0 needs 1024 beyond the class
    // positions, 2048 candidates in all.
    if (2 * 8 * S > n - kClassPositions) return Stop(why, "the class does not fit");

    const std::vector<uint8_t> bits = StcSegmentedSyndrome(y.data() + kClassPositions, n - kClassPositions, 8 * S);
    std::vector<uint8_t> sealed(S);
    // Bits fill each byte from the lowest up: j = 9 sets bit 1 of byte 1.
    for (uint64_t j = 0; j < 8 * S; ++j) sealed[j / 8] |= uint8_t(bits[j] << (j % 8));
    auto files = OpenSealed(sealed, cls, keys->stream);
    if (!files) return Stop(why, "the stream does not open");
    return files;
}

}  // namespace tovi::format_reader
