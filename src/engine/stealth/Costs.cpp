#include "engine/stealth/Costs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovi::stealth {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// HILL's guard against dividing by a zero residual.
constexpr float kEpsilon = 1e-10f;

// Symmetric padding ("abcd" extends to "ba|abcd|dc"), folded again for
// windows wider than the line.
inline int64_t Fold(int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
}

// Mean over the 2r+1 values centred on each of n values `step` apart.
void BoxLine(const float* in, float* out, int64_t n, int64_t step, int r) {
    double sum = 0;
    for (int64_t k = -r; k <= r; ++k) sum += in[Fold(k, n) * step];
    const float scale = 1.0f / float(2 * r + 1);
    for (int64_t i = 0; i < n; ++i) {
        out[i * step] = float(sum) * scale;
        sum += double(in[Fold(i + r + 1, n) * step]) - double(in[Fold(i - r, n) * step]);
    }
}

// In place: the (2r+1) x (2r+1) mean of a w x h plane.
void Box2d(std::vector<float>& p, std::vector<float>& tmp, int64_t w, int64_t h, int r) {
    for (int64_t y = 0; y < h; ++y) BoxLine(&p[y * w], &tmp[y * w], w, 1, r);
    for (int64_t x = 0; x < w; ++x) BoxLine(&tmp[x], &p[x], h, w, r);
}

// Reciprocals, at most kMaxCost: the mean of nonzero integer residuals is at
// least 1/25, so only a flat neighbourhood meets the ceiling, and the running
// means stay exact enough beside it.
void Reciprocal(std::vector<float>& p) {
    for (float& v : p) v = std::min(1.0f / (v + kEpsilon), kMaxCost);
}

void PictureChannel(const int32_t* values, const Shape& s, uint32_t ch, float* cost, std::vector<float>& a,
                    std::vector<float>& b) {
    const int64_t w = s.width, h = s.height;
    auto at = [&](int64_t y, int64_t x) {
        return float(values[uint64_t(Fold(y, h)) * s.stride + uint64_t(Fold(x, w)) * s.channels + ch]);
    };
    // Ker-Böhme kernel [-1 2 -1; 2 -4 2; -1 2 -1]; its residual's magnitude.
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const float r = -at(y - 1, x - 1) + 2 * at(y - 1, x) - at(y - 1, x + 1) + 2 * at(y, x - 1) -
                            4 * at(y, x) + 2 * at(y, x + 1) - at(y + 1, x - 1) + 2 * at(y + 1, x) -
                            at(y + 1, x + 1);
            a[y * w + x] = std::fabs(r);
        }
    Box2d(a, b, w, h, 1);
    Reciprocal(a);
    Box2d(a, b, w, h, 7);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) cost[uint64_t(y) * s.stride + uint64_t(x) * s.channels + ch] = std::min(a[y * w + x], kMaxCost);
}

void SoundChannel(const int32_t* values, const Shape& s, uint32_t ch, float* cost, std::vector<float>& a,
                  std::vector<float>& b) {
    const int64_t n = s.width;
    auto at = [&](int64_t t) { return float(values[uint64_t(Fold(t, n)) * s.channels + ch]); };
    for (int64_t t = 0; t < n; ++t) a[t] = std::fabs(2 * at(t) - at(t - 1) - at(t + 1));
    BoxLine(a.data(), b.data(), n, 1, 2);
    Reciprocal(b);
    BoxLine(b.data(), a.data(), n, 1, 7);
    for (int64_t t = 0; t < n; ++t) cost[uint64_t(t) * s.channels + ch] = std::min(a[t], kMaxCost);
}

}  // namespace

void WetFlatRuns(const int32_t* values, uint64_t first, uint64_t step, uint64_t count, float* cost) {
    uint64_t start = 0;
    for (uint64_t i = 1; i <= count; ++i) {
        if (i < count && values[first + i * step] == values[first + start * step]) continue;
        if (i - start >= kFlatRun)
            for (uint64_t k = start; k < i; ++k) cost[first + k * step] = kInf;
        start = i;
    }
}

std::vector<float> ChangeCosts(const int32_t* values, const uint8_t* use, const Shape& s, int32_t lo, int32_t hi) {
    const uint64_t n = s.Samples();
    // Padding at the end of picture rows is no pixel's: it stays wet.
    std::vector<float> cost(n, kInf);
    if (n == 0 || s.width == 0 || s.channels == 0) return cost;
    const bool sound = s.kind == Shape::Kind::kSound;
    const size_t plane = sound ? size_t(s.width) : size_t(s.width) * s.height;
    std::vector<float> a(plane), b(plane);
    for (uint32_t ch = 0; ch < s.channels; ++ch) {
        if (sound) {
            SoundChannel(values, s, ch, cost.data(), a, b);
            WetFlatRuns(values, ch, s.channels, s.width, cost.data());
        } else {
            PictureChannel(values, s, ch, cost.data(), a, b);
            for (uint32_t y = 0; y < s.height; ++y) WetFlatRuns(values, y * s.stride + ch, s.channels, s.width, cost.data());
        }
    }
    for (uint64_t i = 0; i < n; ++i)
        if ((use && !use[i]) || values[i] <= lo || values[i] >= hi) cost[i] = kInf;
    return cost;
}

}  // namespace tovi::stealth
