#include "engine/stealth/StealthLayout.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovi::stealth {
namespace {

constexpr size_t kStreamBuffer = 16384;
constexpr size_t kSaltAndClass = kSaltBytes + 1;
static_assert(8 * kSaltAndClass == kPreambleBlocks * kPreambleCodeBits, "the preamble has no tail");

uint32_t CodeLength(int p) { return (uint32_t(1) << p) - 1; }

// Bit j of the tail, after the sealed bytes: random to anyone without the
// key, checked by the reader, so that no carrying sample goes unchecked.
uint32_t TailBit(const Keys& keys, uint64_t t) { return (keys.mask[1 + t / 8] >> (t % 8)) & 1; }

// p bits from bit `pos` of `bytes` (bit j is bit j%8 of byte j/8), the
// first in the syndrome's lowest bit; past the end, the tail.
uint32_t GetBits(const std::vector<uint8_t>& bytes, uint64_t pos, int p, const Keys& keys) {
    const uint64_t total = 8 * uint64_t(bytes.size());
    if (pos + uint64_t(p) <= total) {
        // Inside the bytes: the (at most three) bytes the bits lie in.
        const size_t first = size_t(pos / 8), last = size_t((pos + uint64_t(p) - 1) / 8);
        uint32_t w = 0;
        for (size_t b = last + 1; b-- > first;) w = w << 8 | bytes[b];
        return (w >> (pos % 8)) & ((uint32_t(1) << p) - 1);
    }
    uint32_t m = 0;
    for (int i = 0; i < p; ++i) {
        const uint64_t j = pos + uint64_t(i);
        const uint32_t bit = j < total ? (bytes[j / 8] >> (j % 8)) & 1 : TailBit(keys, j - total);
        m |= bit << i;
    }
    return m;
}

// Stores p bits as GetBits reads them; false when a tail bit is not the key's.
bool PutBits(std::vector<uint8_t>& bytes, uint64_t pos, int p, uint32_t m, const Keys& keys) {
    const uint64_t total = 8 * uint64_t(bytes.size());
    if (pos + uint64_t(p) <= total) {
        uint32_t w = m << (pos % 8);
        for (size_t b = size_t(pos / 8); w; ++b, w >>= 8) bytes[b] = uint8_t(bytes[b] | w);
        return true;
    }
    bool ok = true;
    for (int i = 0; i < p; ++i) {
        const uint64_t j = pos + uint64_t(i);
        const uint32_t bit = (m >> i) & 1;
        if (j < total)
            bytes[j / 8] = uint8_t(bytes[j / 8] | bit << (j % 8));
        else
            ok = ok && bit == TailBit(keys, j - total);
    }
    return ok;
}

// Bit c of word c/64 in each of the Hamming columns' bit positions: the
// syndrome's bit k is the parity of the odd samples whose column has bit k.
constexpr uint64_t kColumnBit[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                    0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};

size_t BlockWords(uint32_t n) { return (size_t(n) + 64) / 64; }

// The exclusive or of the column numbers of the set bits of one word.
inline uint32_t WordSyndrome(uint64_t x) {
    uint32_t s = 0;
    for (int k = 0; k < 6; ++k) s |= uint32_t(__builtin_parityll(x & kColumnBit[k])) << k;
    return s;
}

// The exclusive or of the column numbers of the set bits (column c is bit c).
uint32_t Syndrome(const uint64_t* w, uint32_t n) {
    if (n < 64) return WordSyndrome(w[0]);
    uint32_t syn = 0;
    for (size_t i = 0, words = BlockWords(n); i < words; ++i) {
        const uint64_t x = w[i];
        if (!x) continue;
        uint32_t s = __builtin_parityll(x) ? uint32_t(i) << 6 : 0;
        for (int k = 0; k < 6; ++k) s |= uint32_t(__builtin_parityll(x & kColumnBit[k])) << k;
        syn ^= s;
    }
    return syn;
}

// 64 bits of a bit plane from bit `bit` on (the plane has a word to spare).
inline uint64_t Get64(const uint64_t* w, uint64_t bit) {
    const size_t i = size_t(bit >> 6);
    const unsigned o = unsigned(bit & 63);
    return o ? (w[i] >> o) | (w[i + 1] << (64 - o)) : w[i];
}

// ORs `len` bits of `src` from bit `s` on into `dst` from bit `t` on.
inline void OrBits(uint64_t* dst, uint64_t t, const uint64_t* src, uint64_t s, uint64_t len) {
    while (len) {
        const unsigned o = unsigned(t & 63);
        const uint64_t k = std::min<uint64_t>(len, 64 - o);
        uint64_t v = Get64(src, s);
        if (k < 64) v &= (uint64_t(1) << k) - 1;
        dst[t >> 6] |= v << o;
        t += k;
        s += k;
        len -= k;
    }
}

void Size(Planes& pl, size_t n, bool ends) {
    const size_t words = n / 64 + 2;
    pl.n = n;
    pl.low.assign(words, 0);
    if (ends) {
        pl.oneWay.assign(words, 0);
        pl.up.assign(words, 0);
    }
}

inline void SetBit(std::vector<uint64_t>& plane, size_t j, bool bit) { plane[j / 64] |= uint64_t(bit) << (j % 64); }

// The planes of formed samples, usable ones only.
void FromValues(Planes& pl, const int32_t* values, const uint8_t* uses, size_t n, bool ends, SampleRange range) {
    size_t usable = n;
    if (uses) usable = size_t(std::count_if(uses, uses + n, [](uint8_t u) { return u != 0; }));
    Size(pl, usable, ends);
    pl.where.clear();
    for (size_t i = 0, j = 0; i < n; ++i) {
        const uint8_t use = uses ? uses[i] : 1;
        if (!use) continue;
        if (uses) pl.where.push_back(uint32_t(i));
        const int32_t v = values[i];
        SetBit(pl.low, j, v & 1);
        if (ends) {
            SetBit(pl.oneWay, j, use > 1 || v <= range.lo || v >= range.hi);
            SetBit(pl.up, j, use == kUpOnly || (use != kDownOnly && v <= range.lo));
        }
        ++j;
    }
}

// The planes of samples stored as little-endian integers, every one usable:
// the low bit is the first byte's; the ends are the range's.
void FromBytes(Planes& pl, const uint8_t* b, uint32_t width, size_t n, bool ends) {
    Size(pl, n, ends);
    pl.where.clear();
    size_t i = 0;
#if defined(__SSE2__)
    const size_t whole = n / 64 * 64;
    if (width == 1) {
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi8(-1);
        for (; i < whole; i += 64) {
            uint64_t l = 0, o = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * size_t(k)));
                // Each byte's bit 0 to its top bit, where movemask finds it.
                l |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_slli_epi16(v, 7)))) << (16 * k);
                if (ends) {
                    const __m128i lo = _mm_cmpeq_epi8(v, zero), hi = _mm_cmpeq_epi8(v, top);
                    o |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(lo, hi)))) << (16 * k);
                }
            }
            pl.low[i / 64] = l;
            // The low end is even and the high end odd: an end sample moves
            // up where its low bit is 0.
            if (ends) {
                pl.oneWay[i / 64] = o;
                pl.up[i / 64] = o & ~l;
            }
        }
    } else if (width == 2) {
        const __m128i lo16 = _mm_set1_epi16(int16_t(-32768)), hi16 = _mm_set1_epi16(32767);
        for (; i < whole; i += 64) {
            uint64_t l = 0, o = 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t* at = b + 2 * (i + 16 * size_t(k));
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
                // Bit 0 to bit 15, then saturating to a byte keeps it as the top bit.
                l |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_slli_epi16(v0, 15), _mm_slli_epi16(v1, 15)))))
                     << (16 * k);
                if (ends) {
                    const __m128i e0 = _mm_or_si128(_mm_cmpeq_epi16(v0, lo16), _mm_cmpeq_epi16(v0, hi16));
                    const __m128i e1 = _mm_or_si128(_mm_cmpeq_epi16(v1, lo16), _mm_cmpeq_epi16(v1, hi16));
                    o |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(e0, e1)))) << (16 * k);
                }
            }
            pl.low[i / 64] = l;
            // The low end is even and the high end odd: an end sample moves
            // up where its low bit is 0.
            if (ends) {
                pl.oneWay[i / 64] = o;
                pl.up[i / 64] = o & ~l;
            }
        }
    }
#endif
    const int32_t hi = width == 1 ? 255 : (int32_t(1) << (8 * width - 1)) - 1, lo = width == 1 ? 0 : -hi - 1;
    for (; i < n; ++i) {
        int32_t v;
        if (width == 1) {
            v = b[i];
        } else if (width == 2) {
            v = int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
        } else {
            const uint32_t x = uint32_t(b[3 * i]) | uint32_t(b[3 * i + 1]) << 8 | uint32_t(b[3 * i + 2]) << 16;
            v = int32_t(x << 8) >> 8;
        }
        SetBit(pl.low, i, v & 1);
        if (ends) {
            SetBit(pl.oneWay, i, v == lo || v == hi);
            SetBit(pl.up, i, v == lo);
        }
    }
}

}  // namespace

Selection::Selection() : stream_(kStreamBuffer) {}

Selection::~Selection() {
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(stream_.data(), stream_.size());
}

void Selection::StartBody(const Plan& plan, const uint8_t* selectKey) {
    body_ = true;
    std::memcpy(key_, selectKey, sizeof key_);
    m_ = plan.selected;
    q_ = plan.bodySamples / m_;
    r_ = plan.bodySamples % m_;
    acc_ = 0;
    strataLeft_ = m_;
    stratumStart_ = kPreambleSamples;
    // Stretches of two samples take one keyed bit each; longer ones 16 or
    // 32 bits (a bias below one part in 2^16 where it is not exact).
    const uint64_t longest = q_ + (r_ ? 1 : 0);
    drawBits_ = longest <= 2 ? 1 : longest <= 65536 ? 16 : 32;
    streamPos_ = stream_.size();
    streamBlock_ = 0;
    wordBits_ = 0;
    NextRun();
}

void Selection::NextRun() {
    if (strataLeft_ == 0) {
        count_ = 0;
        return;
    }
    if (q_ == 1) {
        // Stretches of one sample until the next carry: their picks need no
        // draw and follow one another.
        const uint64_t k = std::min(strataLeft_, r_ == 0 ? strataLeft_ : (m_ - acc_ + r_ - 1) / r_ - 1);
        if (k) {
            first_ = stratumStart_;
            count_ = k;
            stratumStart_ += k;
            acc_ += k * r_;
            strataLeft_ -= k;
            return;
        }
    }
    acc_ += r_;
    const uint64_t carry = acc_ >= m_;
    acc_ -= m_ & (0 - carry);
    const uint64_t span = q_ + carry;
    first_ = stratumStart_ + (span > 1 ? Draw(span) : 0);
    count_ = 1;
    stratumStart_ += span;
    --strataLeft_;
}

void Selection::Refill() {
    if (streamPos_ + 8 > stream_.size()) {
        static const uint8_t kNonce[crypto_stream_chacha20_NONCEBYTES] = {};
        std::fill(stream_.begin(), stream_.end(), 0);
        crypto_stream_chacha20_xor_ic(stream_.data(), stream_.data(), stream_.size(), kNonce, streamBlock_, key_);
        streamBlock_ += stream_.size() / 64;
        streamPos_ = 0;
    }
    word_ = 0;
    for (int i = 0; i < 8; ++i) word_ |= uint64_t(stream_[streamPos_ + size_t(i)]) << (8 * i);
    streamPos_ += 8;
    wordBits_ = 64;
}

Embedder::Embedder(SampleRange range, uint64_t usable) : range_(range), usable_(usable) {}

Embedder::~Embedder() { sodium_memzero(preamble_.data(), preamble_.size()); }

Embedder::Failure Embedder::Begin(const std::vector<HiddenFile>& files, const std::string& password,
                                  passwordkey::KeyCache& keys, bool allowAboveCap) {
    if (begun_) return Failure::kBadFiles;
    const std::optional<uint64_t> need = PlainBytesFor(files);
    if (!need) return Failure::kBadFiles;
    const std::optional<int> cls = ClassFor(*need);
    const std::optional<Plan> plan = cls ? PlanFor(*cls, usable_) : std::nullopt;
    if (!plan) return Failure::kTooLarge;
    if (!allowAboveCap && !WithinCap(*cls, usable_)) return Failure::kAboveCap;
    const uint8_t* salt = keys.HideSalt();
    if (!salt || !DeriveKeys(password, salt, keys, keys_)) return Failure::kNoKey;
    if (!Seal(files, *cls, keys_, sealed_)) return Failure::kBadFiles;
    plan_ = *plan;
    preamble_.assign(salt, salt + kSaltBytes);
    preamble_.push_back(uint8_t(uint8_t(*cls) ^ keys_.mask[0]));
    begun_ = true;
    return Failure::kNone;
}

// Every pick that falls in the chunk whose planes are ready goes into the
// open block, a run at a time.
void Embedder::Consume(size_t samples) {
    const uint64_t end = seen_ + planes_.n;
    while (sel_.count() && sel_.first() < end) {
        // Whole blocks of one word, straight from the planes while a run of
        // consecutive samples lasts.
        if (n_ < 64 && col_ == 0 && planes_.where.empty() && sel_.count() >= n_ &&
            sel_.first() + n_ <= end) {
            const uint64_t off = sel_.first() - seen_, mask = (uint64_t(1) << n_) - 1;
            block_.low[0] = (Get64(planes_.low.data(), off) & mask) << 1;
            block_.oneWay[0] = (Get64(planes_.oneWay.data(), off) & mask) << 1;
            block_.up[0] = (Get64(planes_.up.data(), off) & mask) << 1;
            block_.runCol.push_back(1);
            block_.runAt.push_back(fed_ + off);
            if (recordUsed_)
                for (uint64_t t = 0; t < n_; ++t) used_.push_back(fed_ + off + t);
            col_ = n_;
            sel_.Take(n_);
            BlockDone();
            continue;
        }
        const uint64_t u = sel_.first();
        const size_t off = size_t(u - seen_);
        const uint64_t take = std::min({sel_.count(), end - u, uint64_t(n_ - col_)});
        const uint32_t c = col_ + 1;
        OrBits(block_.low, c, planes_.low.data(), off, take);
        OrBits(block_.oneWay, c, planes_.oneWay.data(), off, take);
        OrBits(block_.up, c, planes_.up.data(), off, take);
        for (uint64_t t = 0; t < take; ++t) {
            const uint64_t at = fed_ + (planes_.where.empty() ? off + t : planes_.where[off + t]);
            const uint32_t col = c + uint32_t(t);
            if (block_.runCol.empty() || at != block_.runAt.back() + (col - block_.runCol.back())) {
                block_.runCol.push_back(col);
                block_.runAt.push_back(at);
            }
            if (recordUsed_) used_.push_back(at);
            // Consecutive samples need one run only.
            if (planes_.where.empty() && !recordUsed_) break;
        }
        col_ += uint32_t(take);
        sel_.Take(take);
        if (col_ == n_) BlockDone();
    }
    seen_ = end;
    fed_ += samples;
}

void Embedder::BlockDone() {
    const int p = bodyStarted_ ? plan_.codeBits : kPreambleCodeBits;
    // The block is complete: one ±1 change at most (two where that one would
    // fall on a range end) makes its syndrome the message.
    const uint32_t d = Syndrome(block_.low, n_) ^ GetBits(bodyStarted_ ? sealed_ : preamble_, bitPos_, p, keys_);
    if (d) Settle(d);
    const size_t words = BlockWords(n_);
    std::fill_n(block_.low, words, 0);
    std::fill_n(block_.oneWay, words, 0);
    std::fill_n(block_.up, words, 0);
    block_.runCol.clear();
    block_.runAt.clear();
    bitPos_ += uint64_t(p);
    col_ = 0;
    ++blocks_;
    if (!bodyStarted_ && blocks_ == kPreambleBlocks) {
        bodyStarted_ = true;
        n_ = CodeLength(plan_.codeBits);
        blocks_ = bitPos_ = 0;
        sel_.StartBody(plan_, keys_.select.data());
    }
}

// Changes the block's syndrome by d. At a range end the one move left is
// the low bit's flip, just what replacing it does: in a saturated sky or a
// clipped sound such flips add up to what replacement detectors look for
// (weighted stego weighs flat areas most). So when the sample of column d
// sits at an end (or may move one way only, which is the same tell), two
// others move instead, at columns a and a ^ d, neither at an end, each by one in a random direction; the first pair tried is at
// a random place. Only a block with no such pair moves its end sample.
void Embedder::Settle(uint32_t d) {
    if (!OneWay(d)) {
        Change(d);
        return;
    }
    uint32_t start = 0;
    for (int i = 0; i < 16; ++i) start = start << 1 | uint32_t(RandomBit());
    start = uint32_t((uint64_t(start) * n_) >> 16);
    for (uint32_t k = 0; k < n_; ++k) {
        const uint32_t a = 1 + (start + k) % n_, b = a ^ d;
        if (a < b && !OneWay(a) && !OneWay(b)) {
            Change(a);
            Change(b);
            return;
        }
    }
    Change(d);
}

// ±1 in a random direction, so the low bit's parity flips without the
// pairs of values that replacing it would leave; inward at the range's ends.
void Embedder::Change(uint32_t col) {
    const size_t run = size_t(std::upper_bound(block_.runCol.begin(), block_.runCol.end(), col) - block_.runCol.begin()) - 1;
    const uint64_t at = block_.runAt[run] + (col - block_.runCol[run]);
    const bool up = OneWay(col) ? (block_.up[col / 64] >> (col % 64)) & 1 : RandomBit();
    if (!discard_) buf_[at - base_] += up ? 1 : -1;
    if (recordChanges_) changed_.push_back(at * 2 + (up ? 1 : 0));
    ++changes_;
}

bool Embedder::RandomBit() {
    if (randomLeft_ == 0) {
        // A batch at a time: one system call for many words.
        if (randomPos_ == std::size(randomBatch_)) {
            randombytes_buf(randomBatch_, sizeof randomBatch_);
            randomPos_ = 0;
        }
        random_ = randomBatch_[randomPos_++];
        randomLeft_ = 64;
    }
    const bool bit = random_ & 1;
    random_ >>= 1;
    --randomLeft_;
    return bit;
}

void Embedder::Push(const int32_t* values, const uint8_t* usable, size_t n) {
    if (!discard_) buf_.insert(buf_.end(), values, values + n);
    if (!begun_) {
        fed_ += n;
        return;
    }
    FromValues(planes_, values, usable, n, true, range_);
    Consume(n);
}

void Embedder::PushBytes(const uint8_t* bytes, uint32_t width, size_t n) {
    if (!begun_) {
        fed_ += n;
        return;
    }
    FromBytes(planes_, bytes, width, n, true);
    Consume(n);
}

size_t Embedder::Pull(int32_t* out, size_t max) {
    if (discard_) return 0;
    // Samples of an open block may still change.
    const size_t ready = col_ > 0 ? size_t(block_.runAt.front() - base_) : buf_.size();
    const size_t n = std::min(max, ready - head_);
    std::copy_n(buf_.data() + head_, n, out);
    head_ += n;
    if (head_ == buf_.size()) {
        base_ += buf_.size();
        buf_.clear();
        head_ = 0;
    } else if (head_ >= (size_t(1) << 16) && head_ >= buf_.size() / 2) {
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(head_));
        base_ += head_;
        head_ = 0;
    }
    return n;
}

bool Embedder::Finish() {
    const bool placed = begun_ && bodyStarted_ && blocks_ == plan_.blocks;
    col_ = 0;   // nothing more will change: every sample is final
    return placed;
}

Extractor::Extractor(uint64_t usable, const std::string& password, passwordkey::KeyCache& keys)
    : usable_(usable), password_(password), cache_(keys), preamble_(kSaltAndClass, 0) {}

Extractor::~Extractor() { sodium_memzero(password_.data(), password_.size()); }

void Extractor::Consume() {
    const uint64_t end = seen_ + planes_.n;
    while (sel_.count() && sel_.first() < end) {
        // Whole blocks of one word, straight from the plane while a run lasts.
        if (n_ < 64 && col_ == 0 && sel_.count() >= n_ && sel_.first() + n_ <= end) {
            const uint64_t w = (Get64(planes_.low.data(), sel_.first() - seen_) & ((uint64_t(1) << n_) - 1)) << 1;
            sel_.Take(n_);
            Deliver(Syndrome(&w, n_));
            continue;
        }
        const uint64_t u = sel_.first();
        const uint64_t take = std::min({sel_.count(), end - u, uint64_t(n_ - col_)});
        OrBits(block_, col_ + 1, planes_.low.data(), u - seen_, take);
        col_ += uint32_t(take);
        sel_.Take(take);
        if (col_ == n_) BlockDone();
    }
    seen_ = end;
}

void Extractor::BlockDone() {
    const uint32_t syn = Syndrome(block_, n_);
    std::fill_n(block_, BlockWords(n_), 0);
    Deliver(syn);
}

void Extractor::Deliver(uint32_t syn) {
    const int p = plan_ ? plan_->codeBits : kPreambleCodeBits;
    if (!PutBits(plan_ ? sealed_ : preamble_, bitPos_, p, syn, keys_)) tailOk_ = false;
    bitPos_ += uint64_t(p);
    col_ = 0;
    ++blocks_;
    if (!plan_ && blocks_ == kPreambleBlocks) PreambleDone();
}

void Extractor::Push(const int32_t* values, const uint8_t* usable, size_t n) {
    FromValues(planes_, values, usable, n, false, SampleRange{0, 0});
    Consume();
}

void Extractor::PushBytes(const uint8_t* bytes, uint32_t width, size_t n) {
    FromBytes(planes_, bytes, width, n, false);
    Consume();
}

// The salt is known: derive the keys, unmask the class and go on reading the
// body. A wrong password reads a random class and goes on all the same.
void Extractor::PreambleDone() {
    if (!DeriveKeys(password_, preamble_.data(), cache_, keys_)) {
        dead_ = true;
        sel_.Stop();
        return;
    }
    const int cls = uint8_t(preamble_[kSaltBytes] ^ keys_.mask[0]);
    plan_ = PlanFor(cls, usable_);
    if (!plan_) {
        dead_ = true;
        sel_.Stop();
        return;
    }
    sealed_.assign(plan_->sealedBytes, 0);
    n_ = CodeLength(plan_->codeBits);
    blocks_ = bitPos_ = 0;
    sel_.StartBody(*plan_, keys_.select.data());
}

std::optional<std::vector<HiddenFile>> Extractor::Finish() {
    if (dead_ || !plan_ || blocks_ != plan_->blocks || !tailOk_) return std::nullopt;
    return Open(sealed_, plan_->cls, keys_);
}

}  // namespace tovi::stealth
