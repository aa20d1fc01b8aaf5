/*
 * Hides message bits in cover bits with a syndrome-trellis code, finding by a Viterbi pass the
 * cheapest flips that make the cover's parities spell the message. Embed and Extract cut samples
 * and bits into the same segments, and each segment is coded on its own. Within one, EmbedSegment
 * builds the columns, lets a Forward version record its choices and walks back through them, while
 * ExtractSegment merely xors columns together. Both sides must agree on n, m, the block bounds and
 * the column function, because the reader derives everything from those.
 */
#include "engine/stealth/Stc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tovi::stealth::stc {
namespace {

// Stands both for a sample that must not change and for a trellis state that cannot be reached, so
// one comparison with it covers both.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kMask = kStates - 1;

// The splitmix64 finaliser: a fixed, well-mixed function of the column's
// number, so that Ĥ needs no table and no key.
uint64_t Mix(uint64_t k) {
    // The added 1 keeps column 0 from hashing to 0, which the multiplications and xor shifts would
    // leave at 0.
    uint64_t z = (k + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// One trellis step over a column: next[s] = min(w[s] + a, w[s^c] + b), the
// choice (stego bit 1 won) as bit s of `path`.
#if defined(__SSE2__)
template <int kLow>
inline void StepSse(const float* w, float* next, uint32_t c, float a, float b, uint64_t* path) {
    // Splits s ^ c into a choice of vector and a permutation inside it. With c = 13 the low part
    // is 1 and hi is 3, so state 6 (vector 1, lane 2) reads vector 1 ^ 3 = 2, lane 2 ^ 1 = 3,
    // which is state 11 = 6 ^ 13.
    const uint32_t hi = (c >> 2) & (kMask >> 2);
    const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
    uint64_t word[2] = {0, 0};
    for (uint32_t g = 0; g < kStates / 4; ++g) {
        const __m128 w0 = _mm_add_ps(_mm_load_ps(w + 4 * g), va);
        __m128 v = _mm_load_ps(w + 4 * (g ^ hi));
        // The shuffle pattern must be a compile-time constant, so the column's low two bits arrive
        // as a template argument.
        if constexpr (kLow == 1) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
        if constexpr (kLow == 2) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
        if constexpr (kLow == 3) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 w1 = _mm_add_ps(v, vb);
        // Strictly less, so a tie keeps stego bit 0. All the versions compare this way; one that
        // did not could choose other flips of equal cost.
        const __m128 lt = _mm_cmplt_ps(w1, w0);
        _mm_store_ps(next + 4 * g, _mm_min_ps(w0, w1));
        // Each vector yields four choice bits, so sixteen vectors fill one word.
        word[g / 16] |= uint64_t(_mm_movemask_ps(lt)) << (4 * (g % 16));
    }
    path[0] = word[0];
    path[1] = word[1];
}
#endif

inline void Step(const float* w, float* next, uint32_t c, float a, float b, uint64_t* path) {
#if defined(__SSE2__)
    switch (c & 3) {
    case 0: StepSse<0>(w, next, c, a, b, path); return;
    case 1: StepSse<1>(w, next, c, a, b, path); return;
    case 2: StepSse<2>(w, next, c, a, b, path); return;
    default: StepSse<3>(w, next, c, a, b, path); return;
    }
#else
    path[0] = path[1] = 0;
    for (uint32_t s = 0; s < kStates; ++s) {
        const float w0 = w[s] + a, w1 = w[s ^ c] + b;
        next[s] = w1 < w0 ? w1 : w0;
        if (w1 < w0) path[s / 64] |= uint64_t(1) << (s % 64);
    }
#endif
}


// Bit i leaves the window: keep the states that agree with it, the least
// cost taken off so that sums stay small. False when every such state is
// out of reach.
inline bool Leave(const float* w, float* next, uint32_t bit) {
    // Bit 0 of a state is the parity of the message bit now ending. With bit = 1, state 5 (101)
    // moves on as state 2 (10) while state 4 is dropped. The upper half becomes unreachable
    // because no column has yet touched the parity that enters at the top.
    float low = kInf;
    for (uint32_t t = 0; t < kStates / 2; ++t) {
        next[t] = w[2 * t + bit];
        low = next[t] < low ? next[t] : low;
    }
    // Subtracting an infinite least cost would turn the states into NaN, so this must come before
    // the subtraction.
    if (!(low < kInf)) return false;
    for (uint32_t t = 0; t < kStates / 2; ++t) next[t] -= low;
    for (uint32_t t = kStates / 2; t < kStates; ++t) next[t] = kInf;
    return true;
}

// The blocks' bounds in turn, floor(i·n/m) kept as quotient and remainder
// so that no block needs a division.
struct Blocks {
    // For n = 10 and 4 bits, step is 2 and stepRest is 2, so the bounds run 0, 2, 5, 7, 10: the
    // remainder reaches 4 at every second block and adds one sample. bits must not be zero.
    uint64_t start = 0, rest = 0, step, stepRest, m;
    Blocks(uint64_t n, uint64_t bits) : step(n / bits), stepRest(n % bits), m(bits) {}
    // The next block's start; the current block ends there.
    uint64_t Next() {
        start += step;
        rest += stepRest;
        if (rest >= m) rest -= m, ++start;
        return start;
    }
};

// Message bits past the segment's last are not part of the code.
inline uint32_t Keep(uint64_t i, uint64_t m) { return m - i >= uint64_t(kHeight) ? kMask : (1u << (m - i)) - 1; }

// The Viterbi pass: the trellis's choices into path (two words a sample).
// One version for each vector width the processor may offer.
using ForwardFn = bool (*)(const float*, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint32_t*,
                           uint64_t*);

bool ForwardBase(const float* cost, const uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m,
                 const uint32_t* columns, uint64_t* path) {
    alignas(64) float wa[kStates], wb[kStates];
    float* w = wa;
    float* next = wb;
    // Before the first sample all parities are zero, so state 0 alone is reachable.
    std::fill(w, w + kStates, kInf);
    w[0] = 0;
    Blocks blocks(n, m);
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t start = blocks.start, end = blocks.Next();
        // Near the segment's end this cuts the columns: for the last bit m - i is 1 and keep is 1,
        // leaving just the lowest bit of each column.
        const uint32_t keep = Keep(i, m);
        for (uint64_t j = start; j < end; ++j) {
            const float rho = cost[j];
            // a is the price of storing a 0 in this sample and b that of storing a 1; the value
            // already there is free.
            const float a = y[j] ? rho : 0.0f, b = y[j] ? 0.0f : rho;
            Step(w, next, columns[j - start] & keep, a, b, &path[2 * j]);
            std::swap(w, next);
        }
        // All samples of block i have been seen, and later columns cannot alter its parity, so the
        // bit can be settled here.
        if (!Leave(w, next, msg[i] & 1)) return false;
        std::swap(w, next);
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight states a vector: the column's low three bits permute within a
// vector, the rest pick the vector.
__attribute__((target("avx2"))) bool ForwardAvx2(const float* cost, const uint8_t* y, uint64_t n,
                                                 const uint8_t* msg, uint64_t m, const uint32_t* columns,
                                                 uint64_t* path) {
    alignas(64) float wa[kStates], wb[kStates];
    float* w = wa;
    float* next = wb;
    for (uint32_t s = 0; s < kStates; ++s) w[s] = kInf;
    w[0] = 0;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    Blocks blocks(n, m);
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t start = blocks.start, end = blocks.Next();
        const uint32_t keep = Keep(i, m);
        for (uint64_t j = start; j < end; ++j) {
            // The same split as in StepSse with eight lanes: three bits pick the lane, the rest
            // the vector.
            const uint32_t c = columns[j - start] & keep, hi = c >> 3;
            const float rho = cost[j];
            const __m256 va = _mm256_set1_ps(y[j] ? rho : 0.0f), vb = _mm256_set1_ps(y[j] ? 0.0f : rho);
            // Lane l reads lane l ^ (c & 7), so one run-time permutation serves all eight low
            // patterns.
            const __m256i idx = _mm256_xor_si256(lane, _mm256_set1_epi32(int(c & 7)));
            uint64_t word[2] = {0, 0};
            for (uint32_t g = 0; g < kStates / 8; ++g) {
                const __m256 w0 = _mm256_add_ps(_mm256_load_ps(w + 8 * g), va);
                const __m256 w1 = _mm256_add_ps(_mm256_permutevar8x32_ps(_mm256_load_ps(w + 8 * (g ^ hi)), idx), vb);
                _mm256_store_ps(next + 8 * g, _mm256_min_ps(w0, w1));
                word[g / 8] |= uint64_t(_mm256_movemask_ps(_mm256_cmp_ps(w1, w0, _CMP_LT_OQ))) << (8 * (g % 8));
            }
            path[2 * j] = word[0];
            path[2 * j + 1] = word[1];
            std::swap(w, next);
        }
        if (!Leave(w, next, msg[i] & 1)) return false;
        std::swap(w, next);
    }
    return true;
}

// Sixteen states a vector, all 128 held in eight registers: the column's low
// four bits permute within a vector, the upper three (a constant of each
// instance) pick the vector.
// GCC 12 takes the intrinsics' own undefined placeholders for unset values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <int kHi>
__attribute__((target("avx512f"), always_inline)) inline void Step16(__m512* w, __m512i idx, __m512 va, __m512 vb,
                                                                     uint64_t* path) {
    // Results go to a separate array because vector g ^ kHi is still needed as input after vector
    // g has been computed.
    __m512 next[8];
    uint64_t word[2] = {0, 0};
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
        const __m512 w0 = _mm512_add_ps(w[g], va);
        const __m512 w1 = _mm512_add_ps(_mm512_permutexvar_ps(idx, w[g ^ kHi]), vb);
        next[g] = _mm512_min_ps(w0, w1);
        word[g / 4] |= uint64_t(_mm512_cmp_ps_mask(w1, w0, _CMP_LT_OQ)) << (16 * (g % 4));
    }
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) w[g] = next[g];
    path[0] = word[0];
    path[1] = word[1];
}

__attribute__((target("avx512f"))) bool ForwardAvx512(const float* cost, const uint8_t* y, uint64_t n,
                                                      const uint8_t* msg, uint64_t m, const uint32_t* columns,
                                                      uint64_t* path) {
    __m512 w[8];
    const __m512 inf = _mm512_set1_ps(kInf);
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) w[g] = inf;
    // Lane 0 of the first vector is state 0, the one reachable start.
    w[0] = _mm512_mask_mov_ps(inf, 1, _mm512_setzero_ps());
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Indices 0..15 pick from the first of two vectors and 16..31 from the second, so these gather
    // the even or odd states of 32 neighbours into one vector.
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    Blocks blocks(n, m);
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t start = blocks.start, end = blocks.Next();
        const uint32_t keep = Keep(i, m);
        for (uint64_t j = start; j < end; ++j) {
            const uint32_t c = columns[j - start] & keep;
            const float rho = cost[j];
            const __m512 va = _mm512_set1_ps(y[j] ? rho : 0.0f), vb = _mm512_set1_ps(y[j] ? 0.0f : rho);
            const __m512i idx = _mm512_xor_si512(lane, _mm512_set1_epi32(int(c & 15)));
            uint64_t* p = path + 2 * j;
            // Turns the upper three column bits into a template argument, so each case has its
            // vector pairing fixed at compile time.
            switch (c >> 4) {
            case 0: Step16<0>(w, idx, va, vb, p); break;
            case 1: Step16<1>(w, idx, va, vb, p); break;
            case 2: Step16<2>(w, idx, va, vb, p); break;
            case 3: Step16<3>(w, idx, va, vb, p); break;
            case 4: Step16<4>(w, idx, va, vb, p); break;
            case 5: Step16<5>(w, idx, va, vb, p); break;
            case 6: Step16<6>(w, idx, va, vb, p); break;
            default: Step16<7>(w, idx, va, vb, p); break;
            }
        }
        // Bit i leaves: the states that agree with it, less their least cost.
        const __m512i pick = (msg[i] & 1) ? odd : even;
        __m512 half[4];
        __m512 low = inf;
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            // Vectors 2q and 2q + 1 shrink into vector q, as in Leave. half keeps them apart,
            // since w[1] is a source for q = 0 and a target for q = 1.
            half[q] = _mm512_permutex2var_ps(w[2 * q], pick, w[2 * q + 1]);
            low = _mm512_min_ps(low, half[q]);
        }
        const float least = _mm512_reduce_min_ps(low);
        // Fails under the same condition as Leave, so the choice of version does not change which
        // segments are refused.
        if (!(least < kInf)) return false;
        const __m512 sub = _mm512_set1_ps(least);
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            w[q] = _mm512_sub_ps(half[q], sub);
            w[q + 4] = inf;
        }
    }
    return true;
}
#pragma GCC diagnostic pop
#endif

// Zero means no limit. It is a plain global read on every Forward call, so set it while no other
// thread is embedding.
int forcedLanes = 0;

// The widest version this processor runs (at most forcedLanes wide, when set).
ForwardFn Forward() {
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor is asked once and the answer kept; forcedLanes is read anew each time and can
    // only narrow it.
    static const int widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 4;
    }();
    const int lanes = forcedLanes ? std::min(forcedLanes, widest) : widest;
    if (lanes >= 16) return &ForwardAvx512;
    if (lanes >= 8) return &ForwardAvx2;
#endif
    return &ForwardBase;
}

}  // namespace

// Returns the width that will really run, which may be below the one asked for: 16 on a processor
// with AVX2 but no AVX-512 gives 8. Passing 0 lifts the limit.
int UseLanesForTesting(int lanes) {
    forcedLanes = lanes;
    const ForwardFn f = Forward();
#if defined(__x86_64__) && defined(__GNUC__)
    if (f == &ForwardAvx512) return 16;
    if (f == &ForwardAvx2) return 8;
#endif
    return 4;
}

// The lowest bit is set so that any sample of a block can flip that block's own message bit; the
// highest so that each column spans the full height.
uint32_t Column(uint64_t k) { return uint32_t(Mix(k) & kMask) | 1u | (1u << (kHeight - 1)); }

// Rounded up and at least 1, so SegmentAt can divide by the count even when n is 0.
uint64_t SegmentCount(uint64_t n) { return std::max<uint64_t>(1, (n + kSegmentSamples - 1) / kSegmentSamples); }

Segment SegmentAt(uint64_t n, uint64_t m, uint64_t g, uint64_t count) {
    // The product is taken in 128 bits so that it cannot overflow. Segment g ends at the cut where
    // g + 1 begins, so nothing is skipped or shared: n = 10, m = 4 and three segments give samples
    // 3, 3, 4 and bits 1, 1, 2.
    auto cut = [count](uint64_t total, uint64_t k) { return uint64_t((unsigned __int128)k * total / count); };
    Segment s;
    s.first = cut(n, g);
    s.n = cut(n, g + 1) - s.first;
    s.bit = cut(m, g);
    s.m = cut(m, g + 1) - s.bit;
    return s;
}

bool EmbedSegment(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m, double* distortion) {
    Workspace ws;
    return EmbedSegment(cost, y, n, msg, m, distortion, ws);
}

bool EmbedSegment(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m, double* distortion,
                  Workspace& ws) {
    // Cleared first, so a refused segment reports 0. y must hold exactly 0 or 1, since the walk
    // back compares it with the chosen bit.
    if (distortion) *distortion = 0;
    if (m == 0) return true;
    // Each message bit needs a block of at least one sample.
    if (m > n) return false;
    // Block lengths are n / m rounded down or up, so this many columns serve the longest; n = 10,
    // m = 4 gives 3. A column depends on the place within the block, and all blocks share the
    // list.
    const uint64_t widest = (n + m - 1) / m;
    std::vector<uint32_t>& columns = ws.columns;
    columns.resize(widest);
    for (uint64_t k = 0; k < widest; ++k) columns[k] = Column(k);
    // Every word is written before it is read: no need to clear them.
    if (ws.pathWords < 2 * n) {
        // The buffer only grows, and its old contents are not carried over, since no choice
        // outlives its segment.
        ws.path.reset(new uint64_t[2 * n]);
        ws.pathWords = 2 * n;
    }
    uint64_t* path = ws.path.get();
    if (!Forward()(cost, y, n, msg, m, columns.data(), path)) return false;
    // Back along the path. Every state past the last bit is 0 (the columns
    // were cut there).
    std::vector<uint64_t>& starts = ws.starts;
    // Blocks can only step forward, so the bounds are stored for the walk from the last block to
    // the first.
    starts.resize(m + 1);
    Blocks blocks(n, m);
    starts[0] = 0;
    for (uint64_t i = 0; i < m; ++i) starts[i + 1] = blocks.Next();
    std::vector<uint8_t>& stego = ws.stego;
    stego.resize(n);
    double d = 0;
    bool wetFlip = false;
    uint32_t s = 0;
    for (uint64_t i = m; i-- > 0;) {
        // Undoes Leave by putting the message bit back at the bottom: state 2 with bit 1 becomes 5
        // again.
        s = (s << 1 | (msg[i] & 1)) & kMask;
        const uint64_t start = starts[i], end = starts[i + 1];
        const uint32_t keep = Keep(i, m);
        for (uint64_t j = end; j-- > start;) {
            const uint8_t one = uint8_t((path[2 * j + s / 64] >> (s % 64)) & 1);
            stego[j] = one;
            // 0u - one is all ones or zero, so the column is taken out again exactly when the
            // stego bit is 1, giving the state before this sample.
            s ^= (columns[j - start] & keep) & (0u - one);
            if (one != y[j]) {
                // Written as a negated comparison so that a NaN cost counts as unchangeable too.
                wetFlip |= !(cost[j] < kInf);
                d += cost[j];
            }
        }
    }
    if (wetFlip) return false;
    // y is written here and nowhere earlier, so a refused segment leaves it as it was.
    std::copy(stego.begin(), stego.end(), y);
    if (distortion) *distortion = d;
    return true;
}

void ExtractSegment(const uint8_t* y, uint64_t n, uint8_t* msg, uint64_t m) {
    // When m is 0 or exceeds n, msg is left untouched.
    if (m == 0 || m > n) return;
    const uint64_t widest = (n + m - 1) / m;
    std::vector<uint32_t> columns(widest);
    for (uint64_t k = 0; k < widest; ++k) columns[k] = Column(k);
    uint32_t reg = 0;
    for (uint64_t i = 0; i < m; ++i) {
        // These bounds must equal those Blocks gives the embedder, or the columns would fall on
        // other samples.
        const uint64_t start = BlockStart(i, n, m), end = BlockStart(i + 1, n, m);
        for (uint64_t j = start; j < end; ++j)
            if (y[j] & 1) reg ^= columns[j - start];
        // By the end of block i nothing later touches this parity, so it is the message bit; the
        // shift brings up the next one.
        msg[i] = uint8_t(reg & 1);
        reg >>= 1;
    }
}

bool Embed(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m, double* distortion) {
    const uint64_t count = SegmentCount(n);
    double total = 0;
    // One workspace serves all segments, so its buffers are reused where they are large enough.
    Workspace ws;
    for (uint64_t g = 0; g < count; ++g) {
        const Segment s = SegmentAt(n, m, g, count);
        double d = 0;
        // Segments are written as they succeed. After false, those before the refused one have
        // already changed in y, and distortion is not set, so the caller must not use y as a
        // finished result.
        if (!EmbedSegment(cost + s.first, y + s.first, s.n, msg + s.bit, s.m, &d, ws)) return false;
        total += d;
    }
    if (distortion) *distortion = total;
    return true;
}

void Extract(const uint8_t* y, uint64_t n, uint8_t* msg, uint64_t m) {
    const uint64_t count = SegmentCount(n);
    for (uint64_t g = 0; g < count; ++g) {
        const Segment s = SegmentAt(n, m, g, count);
        ExtractSegment(y + s.first, s.n, msg + s.bit, s.m);
    }
}

// Gives the least expected cost at which independent flips could carry m bits, a yardstick for
// what Embed reports. It looks for the lambda whose total entropy is m. With m = 0 it returns
// early and leaves lambdaOut unset.
double BoundDistortion(const float* cost, uint64_t n, uint64_t m, double* lambdaOut) {
    if (m == 0) return 0;
    // Flip probability of a sample at lambda, and the payload it carries.
    auto payload = [&](double lambda, double* dist) {
        double h = 0, d = 0;
        for (uint64_t j = 0; j < n; ++j) {
            if (!(cost[j] < kInf)) continue;
            const double e = std::exp(-lambda * double(cost[j]));
            // At lambda 0 every changeable sample has p = 1/2 and carries one bit. At lambda 1 a
            // cost of 1 gives e = 0.368, p = 0.269 and about 0.84 bits.
            const double p = e / (1 + e);
            // For a large lambda times cost, e underflows to 0, and the logarithm of 0 would spoil
            // the sum.
            if (p > 0 && p < 1) h -= p * std::log2(p) + (1 - p) * std::log2(1 - p);
            d += p * double(cost[j]);
        }
        if (dist) *dist = d;
        return h;
    };
    // Payload falls as lambda grows, so hi doubles until it carries no more than m. Samples of
    // cost 0 keep a full bit at any lambda, and then the 1e30 cap ends the loop.
    double lo = 0, hi = 1;
    while (payload(hi, nullptr) > double(m) && hi < 1e30) hi *= 2;
    // Sixty halvings narrow the bracket. If m exceeds the number of changeable samples, hi keeps
    // moving down and lambda tends to 0.
    for (int it = 0; it < 60; ++it) {
        const double mid = (lo + hi) / 2;
        (payload(mid, nullptr) > double(m) ? lo : hi) = mid;
    }
    double d = 0;
    payload((lo + hi) / 2, &d);
    if (lambdaOut) *lambdaOut = (lo + hi) / 2;
    return d;
}

}  // namespace tovi::stealth::stc
