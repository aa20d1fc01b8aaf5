#include "engine/stealth/Stc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovi::stealth::stc {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kMask = kStates - 1;

// The splitmix64 finaliser: a fixed, well-mixed function of the column's
// number, so that Ĥ needs no table and no key.
uint64_t Mix(uint64_t k) {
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
    const uint32_t hi = (c >> 2) & (kMask >> 2);
    const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
    uint64_t word[2] = {0, 0};
    for (uint32_t g = 0; g < kStates / 4; ++g) {
        const __m128 w0 = _mm_add_ps(_mm_load_ps(w + 4 * g), va);
        __m128 v = _mm_load_ps(w + 4 * (g ^ hi));
        if constexpr (kLow == 1) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
        if constexpr (kLow == 2) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
        if constexpr (kLow == 3) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 w1 = _mm_add_ps(v, vb);
        const __m128 lt = _mm_cmplt_ps(w1, w0);
        _mm_store_ps(next + 4 * g, _mm_min_ps(w0, w1));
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

}  // namespace

uint32_t Column(uint64_t k) { return uint32_t(Mix(k) & kMask) | 1u | (1u << (kHeight - 1)); }

uint64_t SegmentCount(uint64_t n) { return std::max<uint64_t>(1, (n + kSegmentSamples - 1) / kSegmentSamples); }

Segment SegmentAt(uint64_t n, uint64_t m, uint64_t g, uint64_t count) {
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
    if (distortion) *distortion = 0;
    if (m == 0) return true;
    if (m > n) return false;
    const uint64_t widest = (n + m - 1) / m;
    std::vector<uint32_t>& columns = ws.columns;
    columns.resize(widest);
    for (uint64_t k = 0; k < widest; ++k) columns[k] = Column(k);
    alignas(16) float wa[kStates], wb[kStates];
    float* w = wa;
    float* next = wb;
    std::fill(w, w + kStates, kInf);
    w[0] = 0;
    std::vector<uint64_t>& path = ws.path;
    path.resize(2 * n);
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t start = BlockStart(i, n, m), end = BlockStart(i + 1, n, m);
        // Message bits past the segment's last are not part of the code.
        const uint32_t keep = m - i >= uint64_t(kHeight) ? kMask : (1u << (m - i)) - 1;
        for (uint64_t j = start; j < end; ++j) {
            const float rho = cost[j];
            const float a = y[j] ? rho : 0.0f, b = y[j] ? 0.0f : rho;
            Step(w, next, columns[j - start] & keep, a, b, &path[2 * j]);
            std::swap(w, next);
        }
        // Bit i leaves the window: keep the states that agree with it.
        const uint32_t bit = msg[i] & 1;
        float low = kInf;
        for (uint32_t t = 0; t < kStates / 2; ++t) {
            next[t] = w[2 * t + bit];
            low = std::min(low, next[t]);
        }
        if (!(low < kInf)) return false;
        for (uint32_t t = 0; t < kStates / 2; ++t) next[t] -= low;
        std::fill(next + kStates / 2, next + kStates, kInf);
        std::swap(w, next);
    }
    // Every state past the last bit is 0 (the columns were cut there).
    uint32_t s = 0;
    std::vector<uint8_t>& stego = ws.stego;
    stego.assign(y, y + n);
    for (uint64_t i = m; i-- > 0;) {
        s = (s << 1 | (msg[i] & 1)) & kMask;
        const uint64_t start = BlockStart(i, n, m), end = BlockStart(i + 1, n, m);
        const uint32_t keep = m - i >= uint64_t(kHeight) ? kMask : (1u << (m - i)) - 1;
        for (uint64_t j = end; j-- > start;) {
            const uint8_t one = uint8_t((path[2 * j + s / 64] >> (s % 64)) & 1);
            stego[j] = one;
            if (one) s ^= columns[j - start] & keep;
        }
    }
    double d = 0;
    for (uint64_t j = 0; j < n; ++j)
        if (stego[j] != y[j]) {
            if (!(cost[j] < kInf)) return false;
            d += cost[j];
        }
    std::copy(stego.begin(), stego.end(), y);
    if (distortion) *distortion = d;
    return true;
}

void ExtractSegment(const uint8_t* y, uint64_t n, uint8_t* msg, uint64_t m) {
    if (m == 0 || m > n) return;
    const uint64_t widest = (n + m - 1) / m;
    std::vector<uint32_t> columns(widest);
    for (uint64_t k = 0; k < widest; ++k) columns[k] = Column(k);
    uint32_t reg = 0;
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t start = BlockStart(i, n, m), end = BlockStart(i + 1, n, m);
        for (uint64_t j = start; j < end; ++j)
            if (y[j] & 1) reg ^= columns[j - start];
        msg[i] = uint8_t(reg & 1);
        reg >>= 1;
    }
}

bool Embed(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m, double* distortion) {
    const uint64_t count = SegmentCount(n);
    double total = 0;
    for (uint64_t g = 0; g < count; ++g) {
        const Segment s = SegmentAt(n, m, g, count);
        double d = 0;
        if (!EmbedSegment(cost + s.first, y + s.first, s.n, msg + s.bit, s.m, &d)) return false;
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

double BoundDistortion(const float* cost, uint64_t n, uint64_t m, double* lambdaOut) {
    if (m == 0) return 0;
    // Flip probability of a sample at lambda, and the payload it carries.
    auto payload = [&](double lambda, double* dist) {
        double h = 0, d = 0;
        for (uint64_t j = 0; j < n; ++j) {
            if (!(cost[j] < kInf)) continue;
            const double e = std::exp(-lambda * double(cost[j]));
            const double p = e / (1 + e);
            if (p > 0 && p < 1) h -= p * std::log2(p) + (1 - p) * std::log2(1 - p);
            d += p * double(cost[j]);
        }
        if (dist) *dist = d;
        return h;
    };
    double lo = 0, hi = 1;
    while (payload(hi, nullptr) > double(m) && hi < 1e30) hi *= 2;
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
