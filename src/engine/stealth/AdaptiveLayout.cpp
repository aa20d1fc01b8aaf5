#include "engine/stealth/AdaptiveLayout.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/stealth/KeyedOrder.h"
#include "engine/stealth/Stc.h"

namespace tovi::stealth::adaptive {
namespace {

constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'T', 'o', 'v', 'i', 'A', 'd', 'p', 't'};
constexpr char kSaltLabel[16] = {'T', 'o', 'v', 'i', 'A', 'd', 'a', 'p', 't', 'i', 'v', 'e', 'S', 'a', 'l', 't'};

// One carrier's samples in their own width.
template <class T>
struct View {
    const T* values;
    const uint8_t* use;
    Shape shape;
    int32_t lo, hi;
    const float* costs = nullptr;
    std::optional<uint64_t> nonzeroAc;
};

// The costs of the samples, strip by strip: the carrier's own when it gives
// them, else the layout's. Coefficients without costs are all wet.
template <class T>
void CostStrips(const View<T>& s, bool wetOnly, const CostSink& sink) {
    if (!s.costs && s.shape.kind != Shape::Kind::kCoefficients) {
        ChangeCostStrips(s.values, s.use, s.shape, s.lo, s.hi, wetOnly, sink);
        return;
    }
    constexpr uint64_t kStrip = uint64_t(1) << 16;
    const uint64_t n = s.shape.Samples();
    std::vector<float> wet;
    if (!s.costs) wet.assign(std::min(n, kStrip), std::numeric_limits<float>::infinity());
    for (uint64_t first = 0; first < n; first += kStrip)
        sink(first, std::min(kStrip, n - first), s.costs ? s.costs + first : wet.data());
}

// Calls fn(i) for every candidate sample i in [first, first + count), in file
// order. Picture ranges start and end at whole rows.
template <class T, class Fn>
void ForEachCandidate(const View<T>& s, uint64_t first, uint64_t count, Fn&& fn) {
    if (s.shape.kind == Shape::Kind::kPicture && s.shape.stride) {
        const uint64_t rowPixels = std::min<uint64_t>(uint64_t(s.shape.width) * s.shape.channels, s.shape.stride);
        for (uint64_t row = first; row < first + count; row += s.shape.stride) {
            if (s.use) {
                for (uint64_t i = row; i < row + rowPixels; ++i)
                    if (s.use[i]) fn(i);
            } else {
                for (uint64_t i = row; i < row + rowPixels; ++i) fn(i);
            }
        }
        return;
    }
    for (uint64_t i = first; i < first + count; ++i)
        if (!s.use || s.use[i]) fn(i);
}

// Candidate u's sample, when every sample of every row is a candidate.
template <class T>
uint64_t SampleOf(const View<T>& s, uint64_t u) {
    if (s.shape.kind != Shape::Kind::kPicture || !s.shape.stride) return u;
    const uint64_t rowPixels = std::min<uint64_t>(uint64_t(s.shape.width) * s.shape.channels, s.shape.stride);
    return u / rowPixels * s.shape.stride + u % rowPixels;
}

template <class T>
uint64_t Candidates(const View<T>& s) {
    if (!s.use) {
        if (s.shape.kind != Shape::Kind::kPicture || !s.shape.stride) return s.shape.Samples();
        return std::min<uint64_t>(uint64_t(s.shape.width) * s.shape.channels, s.shape.stride) * s.shape.height;
    }
    uint64_t n = 0;
    ForEachCandidate(s, 0, s.shape.Samples(), [&](uint64_t) { ++n; });
    return n;
}

uint64_t SaltStride(uint64_t n) { return std::max(kMinSaltStride, n / kSaltSamples); }

template <class T>
std::array<uint8_t, 16> Salt(const View<T>& s, uint64_t n) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 16);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kSaltLabel), sizeof kSaltLabel);
    uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = uint8_t(n >> (8 * i));
    crypto_generichash_update(&st, le, 8);
    const uint64_t stride = SaltStride(n);
    std::vector<uint8_t> buf;
    buf.reserve(4 * (n / stride + 1));
    auto take = [&](uint64_t i) {
        const uint32_t v = uint32_t(int32_t(s.values[i]));
        for (int b = 0; b < 4; ++b) buf.push_back(uint8_t(v >> (8 * b)));
    };
    if (!s.use) {
        for (uint64_t u = 0; u < n; u += stride) take(SampleOf(s, u));
    } else {
        uint64_t toSalt = 0;
        ForEachCandidate(s, 0, s.shape.Samples(), [&](uint64_t i) {
            if (toSalt-- == 0) take(i), toSalt = stride - 1;
        });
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

// The candidates' count, the salt and the keys: what both sides need before
// the payload. Argon2id's memory is freed when this returns, before either
// side makes its large buffers.
template <class T>
bool Derive(const View<T>& s, uint64_t n, const std::string& password, passwordkey::KeyCache& cache, Keys& keys) {
    static_assert(passwordkey::kSaltBytes == 16);
    if (n < kHeaderSamples || n > UINT32_MAX) return false;
    const std::array<uint8_t, 16> salt = Salt(s, n);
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
    return cls >= 0 && cls < kClassCount && n >= kHeaderSamples &&
           8 * SealedBytes(cls) * kMaxSamplesPerBit <= n - kHeaderSamples;
}
// What the hide checks besides: the dry samples' share.
bool Fits(int cls, Count c, bool aboveCap) {
    const uint64_t bits = 8 * SealedBytes(cls);
    const bool underCap = c.nonzeroAc ? bits * 100 <= *c.nonzeroAc * kJpegCapBitsPerHundred
                                      : bits * kCapSamplesPerBit <= c.dry;
    return Fits(cls, c.candidates) && bits * kMaxSamplesPerBit <= c.dry && (aboveCap || underCap);
}

// The dry candidates: finite cost, not salt. Only wetness is looked at.
template <class T>
Count CountOf(const View<T>& s) {
    Count c;
    c.candidates = Candidates(s);
    c.nonzeroAc = s.nonzeroAc;
    const uint64_t stride = SaltStride(c.candidates);
    uint64_t toSalt = 0;
    CostStrips(s, true, [&](uint64_t first, uint64_t count, const float* cost) {
        ForEachCandidate(s, first, count, [&](uint64_t i) {
            if (toSalt-- == 0) {
                toSalt = stride - 1;
                return;
            }
            c.dry += cost[i - first] < std::numeric_limits<float>::infinity();
        });
    });
    return c;
}

// A position's cost kept in 7 bits beside its low bit: four levels to each
// doubling from 2^-16 to 2^15.5 (the float's exponent and top two fraction
// bits), kWet for never. The code only compares sums of costs, so the ±9 %
// the levels lose moves little distortion, and the hide keeps one byte a
// candidate instead of a float and an index.
constexpr uint8_t kWet = 127;
constexpr uint32_t kLevelBase = (127 - 16) << 2;
inline uint8_t Level(float cost) {
    if (!(cost < std::numeric_limits<float>::infinity())) return kWet;
    uint32_t bits;
    std::memcpy(&bits, &cost, 4);
    const uint32_t l = bits >> 21;
    return uint8_t(l <= kLevelBase ? 0 : std::min<uint32_t>(l - kLevelBase, kWet - 1));
}
// The cost a level stands for: the middle of its range.
std::array<float, 128> LevelCosts() {
    std::array<float, 128> t{};
    for (uint32_t l = 0; l < kWet; ++l) {
        const uint32_t bits = (l + kLevelBase) << 21 | (1u << 20);
        std::memcpy(&t[l], &bits, 4);
    }
    t[kWet] = std::numeric_limits<float>::infinity();
    return t;
}

// a / d by one multiplication: exact while a·d < 2^64 (the rounding of
// ceil(2^64 / d) then stays below what a fraction of a/d can absorb).
struct Divider {
    uint64_t magic = 0;
    bool one = true;
    explicit Divider(uint64_t d = 1) : magic(d > 1 ? ~uint64_t(0) / d + 1 : 0), one(d <= 1) {}
    uint64_t operator()(uint64_t a) const { return one ? a : uint64_t((unsigned __int128)a * magic >> 64); }
};

template <class T>
HideReport HideIn(T* values, View<T> s, const std::vector<HiddenFile>& files, const std::string& password,
                  bool allowAboveCap) {
    HideReport report;
    s.values = values;
    const std::optional<uint64_t> plain = PlainBytesFor(files);
    if (!plain) return report.failure = Failure::kBadFiles, report;
    const std::optional<int> cls = ClassFor(*plain);
    // The dry samples are counted on the pass that costs them, after the key:
    // what can be told before it, is.
    Count count{Candidates(s), 0, s.nonzeroAc};
    const uint64_t n = count.candidates;
    if (!cls || !Fits(*cls, n)) return report.failure = Failure::kTooLarge, report;

    // A key cache of this hide's own: the master key goes when it does.
    Keys keys;
    std::vector<uint8_t> sealed;
    {
        passwordkey::KeyCache cache;
        if (!Derive(s, n, password, cache, keys)) return report.failure = Failure::kNoKey, report;
    }
    if (!Seal(files, *cls, keys.stream, sealed)) return report.failure = Failure::kBadFiles, report;
    const KeyedOrder order(n, keys.order);

    // packed[p]: the level of the candidate at position p, shifted, and its low bit.
    std::vector<uint8_t> packed(n);
    {
        const uint64_t stride = SaltStride(n);
        uint64_t u = 0, toSalt = 0;
        std::vector<uint64_t> at;
        std::vector<uint8_t> bytes;
        KeyedOrder::Scratch scratch;
        CostStrips(s, false,
                         [&](uint64_t first, uint64_t cnt, const float* cost) {
                             at.clear();
                             bytes.clear();
                             ForEachCandidate(s, first, cnt, [&](uint64_t i) {
                                 uint8_t level = Level(cost[i - first]);
                                 if (toSalt-- == 0) level = kWet, toSalt = stride - 1;
                                 count.dry += level != kWet;
                                 at.push_back(u++);
                                 bytes.push_back(uint8_t(level << 1 | (uint32_t(values[i]) & 1)));
                             });
                             order.Positions(at.data(), at.size(), scratch);
                             for (size_t j = 0; j < at.size(); ++j) packed[at[j]] = bytes[j];
                         });
    }

    if (!Fits(*cls, count, true)) return report.failure = Failure::kTooLarge, report;
    if (!Fits(*cls, count, allowAboveCap)) return report.failure = Failure::kAboveCap, report;
    report.cls = *cls;

    const std::array<float, 128> levelCost = LevelCosts();
    std::vector<uint32_t> flips;   // candidates, by number
    std::vector<float> c;
    std::vector<uint8_t> y;
    stc::Workspace ws;
    auto run = [&](uint64_t first, uint64_t cnt, const uint8_t* msg, uint64_t m) {
        c.resize(cnt);
        y.resize(cnt);
        for (uint64_t p = 0; p < cnt; ++p) {
            const uint8_t b = packed[first + p];
            c[p] = levelCost[b >> 1];
            y[p] = b & 1;
        }
        double d = 0;
        if (!stc::EmbedSegment(c.data(), y.data(), cnt, msg, m, &d, ws)) return false;
        for (uint64_t p = 0; p < cnt; ++p)
            if (y[p] != (packed[first + p] & 1)) {
                flips.push_back(uint32_t(order.Candidate(first + p)));
                report.distortion += c[p];
            }
        return true;
    };
    uint8_t head[kHeaderBits];
    for (int b = 0; b < kHeaderBits; ++b) head[b] = uint8_t(((uint8_t(*cls) ^ keys.mask) >> b) & 1);
    if (!run(0, kHeaderSamples, head, kHeaderBits)) return report.failure = Failure::kNoRoom, report;
    const uint64_t nb = n - kHeaderSamples, mb = 8 * uint64_t(sealed.size());
    std::vector<uint8_t> bits(mb);
    for (uint64_t j = 0; j < mb; ++j) bits[j] = uint8_t((sealed[j / 8] >> (j % 8)) & 1);
    sodium_memzero(sealed.data(), sealed.size());
    const uint64_t segments = stc::SegmentCount(nb);
    for (uint64_t g = 0; g < segments; ++g) {
        const stc::Segment seg = stc::SegmentAt(nb, mb, g, segments);
        if (!run(kHeaderSamples + seg.first, seg.n, bits.data() + seg.bit, seg.m))
            return report.failure = Failure::kNoRoom, report;
    }
    std::vector<uint8_t>().swap(packed);

    // Each flip moves its sample by one, the way its flag allows, else at random.
    std::sort(flips.begin(), flips.end());
    uint8_t random[256];
    size_t used = sizeof random * 8;
    uint64_t u = 0;
    auto next = flips.begin();
    ForEachCandidate(s, 0, s.shape.Samples(), [&](uint64_t i) {
        if (next != flips.end() && *next == u) {
            const uint8_t use = s.use ? s.use[i] : 1;
            bool up;
            if (use == 2 || use == 3) {   // only up, only down
                up = use == 2;
            } else {
                if (used == sizeof random * 8) {
                    randombytes_buf(random, sizeof random);
                    used = 0;
                }
                up = (random[used / 8] >> (used % 8)) & 1;
                ++used;
            }
            values[i] = T(values[i] + (up ? 1 : -1));
            ++next;
        }
        ++u;
    });
    report.changes = flips.size();
    return report;
}

template <class T>
std::optional<std::vector<HiddenFile>> LookIn(const View<T>& s, const std::string& password,
                                              passwordkey::KeyCache& cache) {
    const uint64_t n = Candidates(s);
    Keys keys;
    if (!Derive(s, n, password, cache, keys)) return std::nullopt;
    const KeyedOrder order(n, keys.order);

    // The class: positions 0..kHeaderSamples-1, found by one scan for their candidates.
    std::vector<std::pair<uint32_t, uint32_t>> head(kHeaderSamples);   // (candidate, position)
    for (uint32_t p = 0; p < kHeaderSamples; ++p) head[p] = {uint32_t(order.Candidate(p)), p};
    std::sort(head.begin(), head.end());
    std::vector<uint8_t> y(kHeaderSamples);
    if (!s.use) {
        for (const auto& [u, p] : head) y[p] = uint8_t(uint32_t(s.values[SampleOf(s, u)]) & 1);
    } else {
        uint64_t u = 0;
        auto next = head.begin();
        ForEachCandidate(s, 0, s.shape.Samples(), [&](uint64_t i) {
            if (next != head.end() && next->first == u) y[next++->second] = uint8_t(uint32_t(s.values[i]) & 1);
            ++u;
        });
    }
    uint8_t headBits[kHeaderBits];
    stc::ExtractSegment(y.data(), kHeaderSamples, headBits, kHeaderBits);
    uint8_t headByte = 0;
    for (int b = 0; b < kHeaderBits; ++b) headByte = uint8_t(headByte | headBits[b] << b);
    const int cls = uint8_t(headByte ^ keys.mask);
    if (!Fits(cls, n)) return std::nullopt;

    // The payload: each candidate whose low bit is 1, in file order, adds its
    // column to the message bits its position reaches (the syndrome is linear).
    const uint64_t nb = n - kHeaderSamples, mb = 8 * SealedBytes(cls);
    const uint64_t segments = stc::SegmentCount(nb);
    struct Seg {
        stc::Segment s;
        Divider block;   // by n: a position's block
        Divider start;   // by m: a block's first position
    };
    std::vector<Seg> segs(segments);
    uint64_t widest = 1;
    for (uint64_t g = 0; g < segments; ++g) {
        segs[g].s = stc::SegmentAt(nb, mb, g, segments);
        if (segs[g].s.m == 0) continue;
        segs[g].block = Divider(segs[g].s.n);
        segs[g].start = Divider(segs[g].s.m);
        widest = std::max(widest, (segs[g].s.n + segs[g].s.m - 1) / segs[g].s.m);
    }
    std::vector<uint8_t> columns(widest);
    for (uint64_t k = 0; k < widest; ++k) columns[k] = uint8_t(stc::Column(k));
    // A position's segment: segments are at least 2^19 positions long when
    // there are several, so the one holding the start of each 2^16 run of
    // positions is the right one or its predecessor.
    std::vector<uint32_t> segmentAt((nb >> 16) + 1);
    for (uint64_t c = 0, g = 0; c < segmentAt.size(); ++c) {
        while (g + 1 < segments && segs[g + 1].s.first <= (c << 16)) ++g;
        segmentAt[c] = uint32_t(g);
    }
    std::vector<uint64_t> words(mb / 64 + 2, 0);
    // Position p's column, cut at its segment's last bit, and the message bit
    // it starts at; col 0 for the class's positions.
    auto target = [&](uint64_t p, uint64_t& at) -> uint64_t {
        at = 0;
        if (p < kHeaderSamples) return 0;
        const uint64_t q = p - kHeaderSamples;
        uint64_t g = segmentAt[q >> 16];
        g += g + 1 < segments && q >= segs[g + 1].s.first;
        const Seg& sg = segs[g];
        if (sg.s.m == 0) return 0;
        const uint64_t local = q - sg.s.first;
        const uint64_t b = sg.block((local + 1) * sg.s.m - 1);
        const uint64_t k = local - sg.start(b * sg.s.n);
        const uint64_t left = sg.s.m - b;
        at = sg.s.bit + b;
        return columns[k] & (left >= uint64_t(stc::kHeight) ? stc::kStates - 1 : (1u << left) - 1);
    };
    // Odd candidates gather in batches, without a branch on each low bit.
    constexpr size_t kBatch = 4096;
    std::vector<uint64_t> batch(kBatch + 1), cols(kBatch);
    KeyedOrder::Scratch scratch;
    size_t held = 0;
    auto flush = [&] {
        order.Positions(batch.data(), held, scratch);
        for (size_t j = 0; j < held; ++j) cols[j] = target(batch[j], batch[j]);
        // The message words are met at random: each is asked for ahead.
        constexpr size_t kAhead = 16;
        for (size_t j = 0; j < held; ++j) {
            if (j + kAhead < held) __builtin_prefetch(&words[batch[j + kAhead] / 64], 1);
            const uint64_t at = batch[j], col = cols[j];
            words[at / 64] ^= col << (at % 64);
            words[at / 64 + 1] ^= (col >> 1) >> (63 - at % 64);   // what crosses into the next word
        }
        held = 0;
    };
    uint64_t u = 0;
    ForEachCandidate(s, 0, s.shape.Samples(), [&](uint64_t i) {
        batch[held] = u++;
        held += uint32_t(s.values[i]) & 1;
        if (held == kBatch) flush();
    });
    flush();
    std::vector<uint8_t> sealed(mb / 8);
    for (uint64_t j = 0; j < sealed.size(); ++j) sealed[j] = uint8_t(words[j / 8] >> (8 * (j % 8)));
    sodium_memzero(words.data(), words.size() * sizeof words[0]);
    return Open(sealed, cls, keys.stream);
}

template <class S>
auto ViewOf(const S& s) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(s.values)>>;
    if constexpr (std::is_same_v<S, Samples>)
        return View<T>{s.values, s.use, s.shape, s.lo, s.hi, s.costs, s.nonzeroAc};
    else
        return View<T>{s.values, s.use, s.shape, s.lo, s.hi};
}

}  // namespace

uint64_t CandidateCount(const Samples& s) { return Candidates(ViewOf(s)); }
Count CountSamples(const Samples& s) { return CountOf(ViewOf(s)); }
Count CountSamples(const Samples8& s) { return CountOf(ViewOf(s)); }
Count CountSamples(const Samples16& s) { return CountOf(ViewOf(s)); }

std::array<uint8_t, 16> SaltOf(const Samples& s) {
    const View<int32_t> v = ViewOf(s);
    return Salt(v, Candidates(v));
}

std::optional<uint64_t> PlainCapacity(Count count, bool aboveCap) {
    std::optional<uint64_t> best;
    for (int c = 0; c < kClassCount && Fits(c, count, aboveCap); ++c) best = PlainBytes(c);
    return best;
}

HideReport Hide(std::vector<int32_t>& values, const Samples& s, const std::vector<HiddenFile>& files,
                const std::string& password, bool allowAboveCap) {
    if (values.size() < s.shape.Samples()) {
        HideReport report;
        report.failure = Failure::kBadFiles;
        return report;
    }
    return HideIn(values.data(), ViewOf(s), files, password, allowAboveCap);
}
HideReport Hide(uint8_t* values, const Samples8& s, const std::vector<HiddenFile>& files, const std::string& password,
                bool allowAboveCap) {
    return HideIn(values, ViewOf(s), files, password, allowAboveCap);
}
HideReport Hide(int16_t* values, const Samples16& s, const std::vector<HiddenFile>& files,
                const std::string& password, bool allowAboveCap) {
    return HideIn(values, ViewOf(s), files, password, allowAboveCap);
}

std::optional<std::vector<HiddenFile>> Look(const Samples& s, const std::string& password,
                                            passwordkey::KeyCache& keys) {
    return LookIn(ViewOf(s), password, keys);
}
std::optional<std::vector<HiddenFile>> Look(const Samples8& s, const std::string& password,
                                            passwordkey::KeyCache& keys) {
    return LookIn(ViewOf(s), password, keys);
}
std::optional<std::vector<HiddenFile>> Look(const Samples16& s, const std::string& password,
                                            passwordkey::KeyCache& keys) {
    return LookIn(ViewOf(s), password, keys);
}

}  // namespace tovi::stealth::adaptive
