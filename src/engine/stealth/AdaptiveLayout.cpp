#include "engine/stealth/AdaptiveLayout.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>

#include "engine/stealth/KeyedOrder.h"
#include "engine/stealth/Stc.h"

namespace tovi::stealth::adaptive {
namespace {

constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'T', 'o', 'v', 'i', 'A', 'd', 'p', 't'};
constexpr char kSaltLabel[16] = {'T', 'o', 'v', 'i', 'A', 'd', 'a', 'p', 't', 'i', 'v', 'e', 'S', 'a', 'l', 't'};

// The candidate samples: candidate u is sample At(u).
struct Candidates {
    std::vector<uint32_t> index;   // empty when every sample is one
    uint64_t n = 0;
    uint64_t At(uint64_t u) const { return index.empty() ? u : index[u]; }
};

Candidates Gather(const Samples& s) {
    Candidates c;
    const uint64_t total = s.shape.Samples();
    const bool picture = s.shape.kind == Shape::Kind::kPicture;
    const uint64_t rowPixels = uint64_t(s.shape.width) * s.shape.channels;
    auto candidate = [&](uint64_t i) {
        return (!s.use || s.use[i]) && !(picture && s.shape.stride && i % s.shape.stride >= rowPixels);
    };
    uint64_t count = 0;
    for (uint64_t i = 0; i < total; ++i) count += candidate(i);
    c.n = count;
    if (count == total) return c;
    c.index.reserve(count);
    for (uint64_t i = 0; i < total; ++i)
        if (candidate(i)) c.index.push_back(uint32_t(i));
    return c;
}

uint64_t SaltStride(uint64_t n) { return std::max(kMinSaltStride, n / kSaltSamples); }

std::array<uint8_t, 16> Salt(const Samples& s, const Candidates& c) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 16);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kSaltLabel), sizeof kSaltLabel);
    uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = uint8_t(c.n >> (8 * i));
    crypto_generichash_update(&st, le, 8);
    const uint64_t stride = SaltStride(c.n);
    std::vector<uint8_t> buf;
    buf.reserve(4 * (c.n / stride + 1));
    for (uint64_t u = 0; u < c.n; u += stride) {
        const uint32_t v = uint32_t(s.values[c.At(u)]);
        for (int i = 0; i < 4; ++i) buf.push_back(uint8_t(v >> (8 * i)));
    }
    crypto_generichash_update(&st, buf.data(), buf.size());
    std::array<uint8_t, 16> salt{};
    crypto_generichash_final(&st, salt.data(), salt.size());
    return salt;
}

struct Keys {
    Key stream{}, order{};
    uint8_t mask = 0;
    ~Keys() {
        sodium_memzero(stream.data(), stream.size());
        sodium_memzero(order.data(), order.size());
        sodium_memzero(&mask, 1);
    }
};

bool Derive(const std::string& password, const std::array<uint8_t, 16>& salt, passwordkey::KeyCache& cache,
            Keys& keys) {
    static_assert(passwordkey::kSaltBytes == 16);
    const uint8_t* master = cache.Key(password, salt.data(), passwordkey::DefaultCost());
    if (!master) return false;
    Key maskKey{};
    crypto_kdf_derive_from_key(keys.stream.data(), keys.stream.size(), 1, kKdfContext, master);
    crypto_kdf_derive_from_key(keys.order.data(), keys.order.size(), 2, kKdfContext, master);
    crypto_kdf_derive_from_key(maskKey.data(), maskKey.size(), 3, kKdfContext, master);
    keys.mask = maskKey[0];
    sodium_memzero(maskKey.data(), maskKey.size());
    return true;
}

// What the reader can check: the class fits the candidates at all.
bool Fits(int cls, uint64_t n) {
    return n >= kHeaderSamples && 8 * SealedBytes(cls) * kMaxSamplesPerBit <= n - kHeaderSamples;
}
// What the hide checks besides: the dry samples' share.
bool Fits(int cls, Count c, bool aboveCap) {
    const uint64_t bits = 8 * SealedBytes(cls);
    return Fits(cls, c.candidates) && bits * kMaxSamplesPerBit <= c.dry &&
           (aboveCap || bits * kCapSamplesPerBit <= c.dry);
}

// The change costs of every sample, the salt's samples wet.
std::vector<float> CostsWithSalt(const Samples& s, const Candidates& cand) {
    std::vector<float> cost = ChangeCosts(s.values, s.use, s.shape, s.lo, s.hi);
    for (uint64_t u = 0; u < cand.n; u += SaltStride(cand.n)) cost[cand.At(u)] = std::numeric_limits<float>::infinity();
    return cost;
}

uint64_t Dry(const std::vector<float>& cost, const Candidates& cand) {
    uint64_t dry = 0;
    for (uint64_t u = 0; u < cand.n; ++u) dry += cost[cand.At(u)] < std::numeric_limits<float>::infinity();
    return dry;
}

// Everything both sides compute before the payload: candidates, salt, keys, order.
struct Setup {
    Candidates cand;
    Keys keys;
    std::optional<KeyedOrder> order;
};

bool Prepare(const Samples& s, const std::string& password, passwordkey::KeyCache& cache, Setup& out) {
    out.cand = Gather(s);
    if (out.cand.n < kHeaderSamples || out.cand.n > UINT32_MAX) return false;
    if (!Derive(password, Salt(s, out.cand), cache, out.keys)) return false;
    out.order.emplace(out.cand.n, out.keys.order);
    return true;
}

// The low bits at positions [first, first + n) of the keyed order.
void LowBits(const Samples& s, const Setup& su, uint64_t first, uint64_t n, std::vector<uint8_t>& y) {
    y.resize(n);
    for (uint64_t p = 0; p < n; ++p) y[p] = uint8_t(s.values[su.cand.At(su.order->Candidate(first + p))] & 1);
}

}  // namespace

uint64_t CandidateCount(const Samples& s) { return Gather(s).n; }

Count CountSamples(const Samples& s) {
    const Candidates cand = Gather(s);
    return {cand.n, Dry(CostsWithSalt(s, cand), cand)};
}

std::array<uint8_t, 16> SaltOf(const Samples& s) { return Salt(s, Gather(s)); }

std::optional<uint64_t> PlainCapacity(Count count, bool aboveCap) {
    std::optional<uint64_t> best;
    for (int c = 0; c < kClassCount && Fits(c, count, aboveCap); ++c) best = PlainBytes(c);
    return best;
}

HideReport Hide(std::vector<int32_t>& values, const Samples& given, const std::vector<HiddenFile>& files,
                const std::string& password, bool allowAboveCap) {
    HideReport report;
    Samples s = given;
    s.values = values.data();
    if (values.size() < s.shape.Samples()) return report.failure = Failure::kBadFiles, report;
    const std::optional<uint64_t> plain = PlainBytesFor(files);
    const std::optional<int> cls = plain ? ClassFor(*plain) : std::nullopt;
    if (!plain) return report.failure = Failure::kBadFiles, report;
    const Candidates cand = Gather(s);
    const uint64_t n = cand.n;
    const std::vector<float> cost = CostsWithSalt(s, cand);
    const Count count{n, Dry(cost, cand)};
    if (!cls || !Fits(*cls, count, true)) return report.failure = Failure::kTooLarge, report;
    if (!Fits(*cls, count, allowAboveCap)) return report.failure = Failure::kAboveCap, report;
    report.cls = *cls;

    // A key cache of this hide's own: the master key goes when it does.
    passwordkey::KeyCache cache;
    Setup su;
    if (!Prepare(s, password, cache, su)) return report.failure = Failure::kNoKey, report;
    std::vector<uint8_t> sealed;
    if (!Seal(files, *cls, su.keys.stream, sealed)) return report.failure = Failure::kBadFiles, report;
    cache.Clear();

    std::vector<uint32_t> flips;
    std::vector<float> c;
    std::vector<uint8_t> y, before;
    auto run = [&](uint64_t first, uint64_t count, const uint8_t* msg, uint64_t m) {
        LowBits(s, su, first, count, y);
        before = y;
        c.resize(count);
        for (uint64_t p = 0; p < count; ++p) c[p] = cost[su.cand.At(su.order->Candidate(first + p))];
        double d = 0;
        if (!stc::EmbedSegment(c.data(), y.data(), count, msg, m, &d)) return false;
        report.distortion += d;
        for (uint64_t p = 0; p < count; ++p)
            if (y[p] != before[p]) flips.push_back(uint32_t(su.cand.At(su.order->Candidate(first + p))));
        return true;
    };
    uint8_t head[kHeaderBits];
    for (int b = 0; b < kHeaderBits; ++b) head[b] = uint8_t(((uint8_t(*cls) ^ su.keys.mask) >> b) & 1);
    if (!run(0, kHeaderSamples, head, kHeaderBits)) return report.failure = Failure::kNoRoom, report;
    const uint64_t nb = n - kHeaderSamples, mb = 8 * uint64_t(sealed.size());
    std::vector<uint8_t> bits(mb);
    for (uint64_t j = 0; j < mb; ++j) bits[j] = uint8_t((sealed[j / 8] >> (j % 8)) & 1);
    const uint64_t segments = stc::SegmentCount(nb);
    for (uint64_t g = 0; g < segments; ++g) {
        const stc::Segment seg = stc::SegmentAt(nb, mb, g, segments);
        if (!run(kHeaderSamples + seg.first, seg.n, bits.data() + seg.bit, seg.m))
            return report.failure = Failure::kNoRoom, report;
    }

    // Each flip moves its sample by one, the way its flag allows, else at random.
    uint8_t random[256];
    size_t used = sizeof random * 8;
    for (const uint32_t i : flips) {
        const uint8_t use = s.use ? s.use[i] : 1;
        bool up;
        if (use == 2 || use == 3) {
            up = use == 2;
        } else {
            if (used == sizeof random * 8) {
                randombytes_buf(random, sizeof random);
                used = 0;
            }
            up = (random[used / 8] >> (used % 8)) & 1;
            ++used;
        }
        values[i] += up ? 1 : -1;
    }
    report.changes = flips.size();
    return report;
}

std::optional<std::vector<HiddenFile>> Look(const Samples& s, const std::string& password,
                                            passwordkey::KeyCache& keys) {
    Setup su;
    if (!Prepare(s, password, keys, su)) return std::nullopt;
    std::vector<uint8_t> y, bits(kHeaderBits);
    LowBits(s, su, 0, kHeaderSamples, y);
    stc::ExtractSegment(y.data(), kHeaderSamples, bits.data(), kHeaderBits);
    uint8_t head = 0;
    for (int b = 0; b < kHeaderBits; ++b) head = uint8_t(head | bits[b] << b);
    const int cls = uint8_t(head ^ su.keys.mask);
    if (!Fits(cls, su.cand.n)) return std::nullopt;
    const uint64_t nb = su.cand.n - kHeaderSamples, mb = 8 * SealedBytes(cls);
    bits.assign(mb, 0);
    const uint64_t segments = stc::SegmentCount(nb);
    for (uint64_t g = 0; g < segments; ++g) {
        const stc::Segment seg = stc::SegmentAt(nb, mb, g, segments);
        LowBits(s, su, kHeaderSamples + seg.first, seg.n, y);
        stc::ExtractSegment(y.data(), seg.n, bits.data() + seg.bit, seg.m);
    }
    std::vector<uint8_t> sealed(mb / 8, 0);
    for (uint64_t j = 0; j < mb; ++j) sealed[j / 8] = uint8_t(sealed[j / 8] | bits[j] << (j % 8));
    return Open(sealed, cls, su.keys.stream);
}

}  // namespace tovi::stealth::adaptive
