#include "engine/stealth/StealthLayout.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tovi::stealth {
namespace {

constexpr size_t kStreamBuffer = 4096;
constexpr size_t kSaltAndClass = kSaltBytes + 1;
static_assert(8 * kSaltAndClass == kPreambleBlocks * kPreambleCodeBits, "the preamble has no tail");

uint32_t CodeLength(int p) { return (uint32_t(1) << p) - 1; }

// Bit j of the tail, after the sealed bytes: random to anyone without the
// key, checked by the reader, so that no carrying sample goes unchecked.
uint32_t TailBit(const Keys& keys, uint64_t t) { return (keys.mask[1 + t / 8] >> (t % 8)) & 1; }

// p bits from bit `pos` of `bytes` (bit j is bit j%8 of byte j/8), the
// first in the syndrome's lowest bit; past the end, the tail.
uint32_t GetBits(const std::vector<uint8_t>& bytes, uint64_t pos, int p, const Keys& keys) {
    uint32_t m = 0;
    const uint64_t total = 8 * uint64_t(bytes.size());
    for (int i = 0; i < p; ++i) {
        const uint64_t j = pos + uint64_t(i);
        const uint32_t bit = j < total ? (bytes[j / 8] >> (j % 8)) & 1 : TailBit(keys, j - total);
        m |= bit << i;
    }
    return m;
}

// Stores p bits as GetBits reads them; false when a tail bit is not the key's.
bool PutBits(std::vector<uint8_t>& bytes, uint64_t pos, int p, uint32_t m, const Keys& keys) {
    bool ok = true;
    const uint64_t total = 8 * uint64_t(bytes.size());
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

// Calls take(i) for the offset i of every selected sample of a chunk whose
// first usable sample has usable index `seen`; returns the usable count.
template <class Take>
uint64_t Walk(Selection& sel, uint64_t seen, const uint8_t* usable, size_t n, Take&& take) {
    if (!usable) {
        const uint64_t end = seen + n;
        while (sel.Next() < end) take(size_t(sel.Next() - seen));
        return end;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!usable[i]) continue;
        if (seen++ == sel.Next()) take(i);
    }
    return seen;
}

constexpr uint8_t kUpOnly = 2, kDownOnly = 3;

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
    // Stretches of one or two samples take one keyed bit each; longer ones
    // 16 or 32 bits (a bias below one part in 2^16 where it is not exact).
    const uint64_t longest = q_ + (r_ ? 1 : 0);
    drawBits_ = longest <= 2 ? 1 : longest <= 65536 ? 16 : 32;
    streamPos_ = stream_.size();
    streamBlock_ = 0;
    wordBits_ = 0;
    next_ = NextPick();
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
                                  modernlock::KeyCache& keys, bool allowAboveCap) {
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
    pos_.resize(std::max(CodeLength(kPreambleCodeBits), CodeLength(plan_.codeBits)));
    colValue_.resize(pos_.size());
    colUse_.resize(pos_.size());
    begun_ = true;
    return Failure::kNone;
}

[[gnu::always_inline]] inline void Embedder::Take(uint64_t at, int32_t value, uint8_t use) {
    sel_.Advance();
    if (recordUsed_) used_.push_back(at);
    colValue_[col_] = value;
    colUse_[col_] = use;
    pos_[col_++] = at;
    syn_ ^= col_ & (0 - (uint32_t(value) & 1));   // branchless: low bits are noise
    if (col_ == n_) BlockDone();
}

void Embedder::BlockDone() {
    const int p = bodyStarted_ ? plan_.codeBits : kPreambleCodeBits;
    // The block is complete: one ±1 change at most makes its syndrome the message.
    const uint32_t d = syn_ ^ GetBits(bodyStarted_ ? sealed_ : preamble_, bitPos_, p, keys_);
    if (d) Change(d - 1);
    bitPos_ += uint64_t(p);
    col_ = syn_ = 0;
    ++blocks_;
    if (!bodyStarted_ && blocks_ == kPreambleBlocks) {
        bodyStarted_ = true;
        n_ = CodeLength(plan_.codeBits);
        blocks_ = bitPos_ = 0;
        sel_.StartBody(plan_, keys_.select.data());
    }
}

// ±1 in a random direction, so the low bit's parity flips without the
// pairs of values that replacing it would leave; inward at the range's ends.
void Embedder::Change(uint32_t col) {
    const uint64_t at = pos_[col];
    const int32_t v = colValue_[col];
    const uint8_t use = colUse_[col];
    const bool up = use == kUpOnly ? true : use == kDownOnly ? false : v <= range_.lo ? true : v >= range_.hi ? false : RandomBit();
    if (!discard_) buf_[at - base_] = up ? v + 1 : v - 1;
    if (recordChanges_) changed_.push_back(at * 2 + (up ? 1 : 0));
    ++changes_;
}

bool Embedder::RandomBit() {
    if (randomLeft_ == 0) {
        randombytes_buf(&random_, sizeof random_);
        randomLeft_ = 64;
    }
    const bool bit = random_ & 1;
    random_ >>= 1;
    --randomLeft_;
    return bit;
}

void Embedder::Push(const int32_t* values, const uint8_t* usable, size_t n) {
    if (!discard_) buf_.insert(buf_.end(), values, values + n);
    if (begun_)
        seen_ = Walk(sel_, seen_, usable, n, [&](size_t i) __attribute__((always_inline)) {
            Take(fed_ + i, values[i], usable ? usable[i] : 1);
        });
    fed_ += n;
}

size_t Embedder::Pull(int32_t* out, size_t max) {
    if (discard_) return 0;
    // Samples of an open block may still change.
    const size_t ready = col_ > 0 ? size_t(pos_[0] - base_) : buf_.size();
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

Extractor::Extractor(uint64_t usable, const std::string& password, modernlock::KeyCache& keys)
    : usable_(usable), password_(password), cache_(keys), preamble_(kSaltAndClass, 0) {}

Extractor::~Extractor() { sodium_memzero(password_.data(), password_.size()); }

[[gnu::always_inline]] inline void Extractor::Take(int32_t value) {
    sel_.Advance();
    ++col_;
    syn_ ^= col_ & (0 - (uint32_t(value) & 1));
    if (col_ == n_) BlockDone();
}

void Extractor::BlockDone() {
    const int p = plan_ ? plan_->codeBits : kPreambleCodeBits;
    if (!PutBits(plan_ ? sealed_ : preamble_, bitPos_, p, syn_, keys_)) tailOk_ = false;
    bitPos_ += uint64_t(p);
    col_ = syn_ = 0;
    ++blocks_;
    if (!plan_ && blocks_ == kPreambleBlocks) PreambleDone();
}

void Extractor::Push(const int32_t* values, const uint8_t* usable, size_t n) {
    seen_ = Walk(sel_, seen_, usable, n, [&](size_t i) { Take(values[i]); });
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
