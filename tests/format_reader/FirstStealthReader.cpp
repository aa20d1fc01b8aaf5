/*
 * Recovers hidden files from the low bits of a carrier's usable samples, given the password. A
 * fixed preamble yields the salt and a masked size class; the password and salt give the keys that
 * unmask the class, drive the sample picks and open the result. The class and the sample count
 * then fix the block layout, from which the sealed bytes are read as Hamming syndromes and passed
 * to OpenSealed. The order is forced, as each step needs the one before.
 */
#include "FirstStealthReader.h"

#include <sodium.h>

#include <algorithm>

namespace tovi::format_reader {
namespace {

// 17 bytes, each the 8-bit syndrome of 255 samples, so 4335 samples.
constexpr uint64_t kPreambleSamples = 17 * 255;
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "ToviStlt";

std::nullopt_t Stop(std::string* why, const char* text) {
    if (why) *why = text;
    return std::nullopt;
}

// The 128-bit product cannot overflow; c must not be zero.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) { return uint64_t((unsigned __int128)a * b / c); }

// The syndrome of one Hamming block: the xor of the column numbers (from 1)
// of its odd samples.
template <class LowBitOfColumn>
unsigned Syndrome(unsigned n, LowBitOfColumn&& bit) {
    // If only columns 3 and 5 are odd, the result is 3 ^ 5 = 6. For n = 2^p - 1 it fits in p bits.
    unsigned s = 0;
    for (unsigned col = 1; col <= n; ++col)
        if (bit(col)) s ^= col;
    return s;
}

// The pick stream: ChaCha20 words read w bits at a time from the low end.
class PickStream {
public:
    PickStream(const Key& key, unsigned w) : w_(w), key_(key) {}
    uint64_t Next() {
        // Fewer than w leftover bits would be dropped, but the widths used here, 1, 16 and 32,
        // divide 64 evenly.
        if (left_ < w_) {
            if (at_ == buf_.size()) Refill();
            word_ = 0;
            for (int i = 7; i >= 0; --i) word_ = word_ << 8 | buf_[at_ + i];
            at_ += 8;
            left_ = 64;
        }
        const uint64_t r = w_ == 64 ? word_ : word_ & ((uint64_t(1) << w_) - 1);
        word_ = w_ == 64 ? 0 : word_ >> w_;
        left_ -= w_;
        return r;
    }

private:
    void Refill() {
        // The next piece of one key stream: the original ChaCha20 counts
        // 64-byte blocks, so the piece starts at block_.
        std::fill(buf_.begin(), buf_.end(), 0);
        // XOR with the zeros just written leaves the bare key stream in the buffer.
        crypto_stream_chacha20_xor_ic(buf_.data(), buf_.data(), buf_.size(), nonce_.data(), block_, key_.data());
        block_ += buf_.size() / 64;
        at_ = 0;
    }
    unsigned w_;
    Key key_;
    std::array<uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce_{};
    std::array<uint8_t, 4096> buf_{};
    // Starts as used up, so the first Next() calls Refill.
    size_t at_ = 4096;
    uint64_t block_ = 0, word_ = 0;
    unsigned left_ = 0;
};

}  // namespace

uint64_t FirstClassBytes(unsigned c) {
    static const uint64_t base[4] = {256, 304, 362, 431};
    // Four classes to each doubling: class 5 is 304 << 1 = 608 bytes.
    return base[c % 4] << (c / 4);
}

std::optional<std::vector<HiddenFile>> ReadFirstStealth(const CarrierSamples& s, std::string_view password,
                                                        std::string* why) {
    std::vector<uint8_t> low;  // low bits of the usable samples, in order
    for (size_t i = 0; i < s.values.size(); ++i)
        if (s.use[i] != 0) low.push_back(uint8_t(s.values[i] & 1));
    const uint64_t U = low.size();
    // Also keeps T below from wrapping.
    if (U < kPreambleSamples) return Stop(why, "too few usable samples");

    uint8_t preamble[17] = {};
    for (unsigned b = 0; b < 17; ++b)
        preamble[b] = uint8_t(Syndrome(255, [&](unsigned col) { return low[b * 255 + col - 1] != 0; }));
    std::array<uint8_t, 16> salt;
    std::copy(preamble, preamble + 16, salt.begin());

    if (sodium_init() < 0) return Stop(why, "libsodium");
    Key master{}, seal{}, pick{}, mask{};
    // These costs, 3 passes and 128 MiB, shape the key, so they must equal those used when hiding.
    if (crypto_pwhash(master.data(), 32, password.data(), password.size(), salt.data(), 3, size_t(128) << 20,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        return Stop(why, "key derivation failed");
    crypto_kdf_derive_from_key(seal.data(), 32, 1, kKdfContext, master.data());
    crypto_kdf_derive_from_key(pick.data(), 32, 2, kKdfContext, master.data());
    crypto_kdf_derive_from_key(mask.data(), 32, 3, kKdfContext, master.data());
    sodium_memzero(master.data(), 32);

    const unsigned cls = preamble[16] ^ mask[0];
    if (cls > 127) return Stop(why, "no such class");
    const uint64_t S = FirstClassBytes(cls), B = 8 * S, T = U - kPreambleSamples;
    unsigned p = 12;
    uint64_t K = 0, M = 0;
    // Takes the largest p whose blocks fit. Class 0 has B = 2048: p = 12 needs 171 * 4095 = 700245
    // samples, p = 11 needs 187 * 2047 = 382789, so T = 400000 gives p = 11.
    for (; p >= 1; --p) {
        K = (B + p - 1) / p;
        M = K * ((uint64_t(1) << p) - 1);
        if (M <= T) break;
    }
    if (p == 0) return Stop(why, "the class does not fit");
    const unsigned n = (1u << p) - 1;
    // The longest stretch, T / M rounded up, sets how many random bits one pick takes.
    const uint64_t longest = (T + M - 1) / M;
    const unsigned w = longest <= 2 ? 1 : longest <= 65536 ? 16 : 32;
    PickStream stream(pick, w);

    std::vector<uint8_t> sealed(S);
    std::vector<uint8_t> column(n);
    uint64_t stretch = 0;
    for (uint64_t b = 0; b < K; ++b) {
        for (unsigned j = 0; j < n; ++j, ++stretch) {
            // The M stretches split the T samples without gap or overlap, and M <= T gives each at
            // least one.
            const uint64_t first = MulDiv(stretch, T, M), end = MulDiv(stretch + 1, T, M);
            const uint64_t L = end - first;
            // A stretch of one sample draws nothing from the stream; drawing there would shift all
            // later picks. Otherwise the w-bit number is scaled to 0..L-1: with w = 1 and L = 2, a
            // drawn 1 gives offset 1.
            const uint64_t offset = L >= 2 ? MulDiv(stream.Next(), L, uint64_t(1) << w) : 0;
            column[j] = low[kPreambleSamples + first + offset];
        }
        const unsigned syn = Syndrome(n, [&](unsigned col) { return column[col - 1] != 0; });
        for (unsigned i = 0; i < p; ++i) {
            // Bits are filled from the low end. K * p can exceed B: 187 * 11 = 2057 leaves 9 tail
            // bits after 2048, which are compared with the mask key instead of stored.
            const uint64_t bit = b * p + i, v = syn >> i & 1;
            if (bit < B) {
                sealed[bit / 8] |= uint8_t(v << (bit % 8));
            } else {
                const uint64_t t = bit - B;  // a tail bit: bit t of the mask key from byte 1 on
                if (((mask[1 + t / 8] >> (t % 8)) & 1) != v) return Stop(why, "a tail bit is wrong");
            }
        }
    }
    auto files = OpenSealed(sealed, uint8_t(cls), seal);
    if (!files) return Stop(why, "the stream does not open");
    return files;
}

}  // namespace tovi::format_reader
