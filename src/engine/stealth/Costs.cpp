#include "engine/stealth/Costs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovi::stealth {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// HILL's guard against dividing by a zero residual.
constexpr float kEpsilon = 1e-10f;
// Rows (pictures) or frames (sounds) a strip yields at once.
constexpr int64_t kStripRows = 64;
constexpr int64_t kStripFrames = 1 << 16;

// Symmetric padding ("abcd" extends to "ba|abcd|dc"), folded again for
// windows wider than the line.
inline int64_t Fold(int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
}

// Mean over the 2r+1 values centred on each of n values.
void BoxLine(const float* in, float* out, int64_t n, int r) {
    double sum = 0;
    for (int64_t k = -r; k <= r; ++k) sum += in[Fold(k, n)];
    const float scale = 1.0f / float(2 * r + 1);
    for (int64_t i = 0; i < n; ++i) {
        out[i] = float(sum) * scale;
        const int64_t add = i + r + 1, drop = i - r;   // folded only near the ends
        sum += double(in[add < n ? add : Fold(add, n)]) - double(in[drop >= 0 ? drop : Fold(drop, n)]);
    }
}

// Reciprocals, at most kMaxCost: the mean of nonzero integer residuals is at
// least 1/25, so only a flat neighbourhood meets the ceiling, and the means
// stay exact enough beside it.
inline float Reciprocal(float v) { return std::min(1.0f / (v + kEpsilon), kMaxCost); }

// Rows [r0, r1) of a w-wide plane held in `rows` (row y at rows[(y - r0) * w]).
struct Band {
    std::vector<float> rows;
    int64_t r0 = 0, r1 = 0, w = 0;
    float* Row(int64_t y) { return &rows[size_t(y - r0) * size_t(w)]; }
    void Resize(int64_t a, int64_t b, int64_t width) {
        r0 = a, r1 = b, w = width;
        rows.resize(size_t(b - a) * size_t(width));
    }
};

// out rows [o0, o1) = the (2r+1) x (2r+1) mean of `in`, whose rows hold every
// row the folded window reaches; tmp holds one row.
void Box2dRows(Band& in, Band& out, int64_t o0, int64_t o1, int64_t h, int r, std::vector<float>& tmp) {
    const int64_t w = in.w;
    out.Resize(o0, o1, w);
    // Column sums slide down the rows, in double: a flat neighbour's 10^6
    // leaving the window must not take a busy sample's 0.01 with it.
    std::vector<double> sum(size_t(w), 0.0);
    const float scale = 1.0f / float(2 * r + 1);
    for (int64_t k = -r; k <= r; ++k) {
        const float* src = in.Row(Fold(o0 + k, h));
        for (int64_t x = 0; x < w; ++x) sum[size_t(x)] += double(src[x]);
    }
    for (int64_t y = o0; y < o1; ++y) {
        for (int64_t x = 0; x < w; ++x) tmp[size_t(x)] = float(sum[size_t(x)]) * scale;
        BoxLine(tmp.data(), out.Row(y), w, r);
        if (y + 1 == o1) break;
        const float* add = in.Row(Fold(y + r + 1, h));
        const float* drop = in.Row(Fold(y - r, h));
        for (int64_t x = 0; x < w; ++x) sum[size_t(x)] += double(add[x]) - double(drop[x]);
    }
}

template <class T>
void WetRuns(const T* values, uint64_t first, uint64_t step, uint64_t count, float* cost) {
    const T* v = values + first;
    float* c = cost + first;
    // The run's length so far, counted without a branch on each sample: a
    // run reaching kFlatRun wets what it has, and then each sample it adds.
    uint32_t run = 1;
    for (uint64_t i = 1; i < count; ++i) {
        run = v[i * step] == v[(i - 1) * step] ? run + 1 : 1;
        if (run >= kFlatRun) [[unlikely]] {
            for (uint64_t k = run == kFlatRun ? kFlatRun : 1; k-- > 0;) c[(i - k) * step] = kInf;
        }
    }
}

template <class T>
struct Costing {
    const T* values;
    const uint8_t* use;
    const Shape& s;
    int32_t lo, hi;
    bool wetOnly;
    Band a, b;
    std::vector<float> tmp;

    // HILL over rows [y0, y1) of channel ch, into out (row y at out[(y-y0)*stride]).
    void PictureStrip(uint32_t ch, int64_t y0, int64_t y1, float* out) {
        const int64_t w = s.width, h = s.height, c = s.channels;
        // The 15x15 mean reaches 7 rows out, the 3x3 one row more, the filter one more.
        const int64_t q0 = std::max<int64_t>(0, y0 - 7), q1 = std::min<int64_t>(h, y1 + 7);
        const int64_t p0 = std::max<int64_t>(0, y0 - 8), p1 = std::min<int64_t>(h, y1 + 8);
        a.Resize(p0, p1, w);
        for (int64_t y = p0; y < p1; ++y) {
            const T* up = values + uint64_t(Fold(y - 1, h)) * s.stride + ch;
            const T* mid = values + uint64_t(y) * s.stride + ch;
            const T* down = values + uint64_t(Fold(y + 1, h)) * s.stride + ch;
            float* dst = a.Row(y);
            // Ker-Böhme kernel [-1 2 -1; 2 -4 2; -1 2 -1]; its residual's magnitude.
            auto at = [&](int64_t x) {
                const int64_t l = Fold(x - 1, w) * c, m = x * c, r = Fold(x + 1, w) * c;
                return std::fabs(float(-int32_t(up[l]) + 2 * int32_t(up[m]) - int32_t(up[r]) + 2 * int32_t(mid[l]) -
                                       4 * int32_t(mid[m]) + 2 * int32_t(mid[r]) - int32_t(down[l]) +
                                       2 * int32_t(down[m]) - int32_t(down[r])));
            };
            dst[0] = at(0);
            for (int64_t x = 1; x + 1 < w; ++x) {
                const int64_t l = (x - 1) * c, m = x * c, r = (x + 1) * c;
                dst[x] = std::fabs(float(-int32_t(up[l]) + 2 * int32_t(up[m]) - int32_t(up[r]) + 2 * int32_t(mid[l]) -
                                         4 * int32_t(mid[m]) + 2 * int32_t(mid[r]) - int32_t(down[l]) +
                                         2 * int32_t(down[m]) - int32_t(down[r])));
            }
            if (w > 1) dst[w - 1] = at(w - 1);
        }
        tmp.resize(size_t(w));
        Box2dRows(a, b, q0, q1, h, 1, tmp);
        for (float& v : b.rows) v = Reciprocal(v);
        Box2dRows(b, a, y0, y1, h, 7, tmp);
        for (int64_t y = y0; y < y1; ++y) {
            const float* src = a.Row(y);
            float* dst = out + uint64_t(y - y0) * s.stride + ch;
            for (int64_t x = 0; x < w; ++x) dst[x * c] = std::min(src[x], kMaxCost);
        }
    }

    // The same along time for frames [t0, t1) of channel ch.
    void SoundStrip(uint32_t ch, int64_t t0, int64_t t1, float* out) {
        const int64_t n = s.width, c = s.channels;
        const int64_t q0 = std::max<int64_t>(0, t0 - 7), q1 = std::min<int64_t>(n, t1 + 7);
        const int64_t p0 = std::max<int64_t>(0, q0 - 2), p1 = std::min<int64_t>(n, q1 + 2);
        auto at = [&](int64_t t) { return float(values[uint64_t(Fold(t, n)) * c + ch]); };
        a.Resize(p0, p1, 1);
        for (int64_t t = p0; t < p1; ++t) a.rows[size_t(t - p0)] = std::fabs(2 * at(t) - at(t - 1) - at(t + 1));
        b.Resize(q0, q1, 1);
        for (int64_t t = q0; t < q1; ++t) {
            float sum = 0;
            for (int k = -2; k <= 2; ++k) sum += a.rows[size_t(Fold(t + k, n) - p0)];
            b.rows[size_t(t - q0)] = Reciprocal(sum * (1.0f / 5));
        }
        for (int64_t t = t0; t < t1; ++t) {
            float sum = 0;
            for (int k = -7; k <= 7; ++k) sum += b.rows[size_t(Fold(t + k, n) - q0)];
            out[uint64_t(t - t0) * c + ch] = std::min(sum * (1.0f / 15), kMaxCost);
        }
    }

    // Wet: flat runs, range ends and unusable samples among [first, first+count).
    void Wet(uint64_t first, uint64_t count, float* cost) {
        for (uint64_t i = 0; i < count; ++i) {
            const int32_t v = values[first + i];
            if ((use && !use[first + i]) || v <= lo || v >= hi) cost[i] = kInf;
        }
    }

    void Run(const CostSink& sink) {
        const uint64_t n = s.Samples();
        if (n == 0) return;
        std::vector<float> cost;
        if (s.kind == Shape::Kind::kSound) {
            const int64_t frames = s.width, c = s.channels;
            std::vector<float> mark;
            for (int64_t t0 = 0; t0 < frames; t0 += kStripFrames) {
                const int64_t t1 = std::min(frames, t0 + kStripFrames);
                cost.assign(uint64_t(t1 - t0) * c, 0.0f);
                // A run of kFlatRun through a frame lies within kFlatRun - 1 frames of it.
                const int64_t w0 = std::max<int64_t>(0, t0 - (kFlatRun - 1)),
                              w1 = std::min(frames, t1 + (kFlatRun - 1));
                mark.assign(uint64_t(w1 - w0) * c, 0.0f);
                for (uint32_t ch = 0; ch < s.channels; ++ch) {
                    if (!wetOnly) SoundStrip(ch, t0, t1, cost.data());
                    WetRuns(values + uint64_t(w0) * c, ch, c, uint64_t(w1 - w0), mark.data());
                }
                for (uint64_t i = 0; i < cost.size(); ++i)
                    if (mark[uint64_t(t0 - w0) * c + i] == kInf) cost[i] = kInf;
                Wet(uint64_t(t0) * c, cost.size(), cost.data());
                sink(uint64_t(t0) * c, cost.size(), cost.data());
            }
            return;
        }
        const int64_t h = s.height, w = s.width;
        if (w == 0 || s.channels == 0) {
            cost.assign(n, kInf);
            sink(0, n, cost.data());
            return;
        }
        for (int64_t y0 = 0; y0 < h; y0 += kStripRows) {
            const int64_t y1 = std::min(h, y0 + kStripRows);
            // Padding at the end of picture rows is no pixel's: it stays wet.
            cost.assign(uint64_t(y1 - y0) * s.stride, kInf);
            for (uint32_t ch = 0; ch < s.channels; ++ch) {
                if (wetOnly) {
                    for (int64_t y = y0; y < y1; ++y)
                        for (int64_t x = 0; x < w; ++x) cost[uint64_t(y - y0) * s.stride + uint64_t(x) * s.channels + ch] = 0;
                } else {
                    PictureStrip(ch, y0, y1, cost.data());
                }
                for (int64_t y = y0; y < y1; ++y)
                    WetRuns(values + uint64_t(y0) * s.stride, uint64_t(y - y0) * s.stride + ch, s.channels,
                                uint64_t(w), cost.data());
            }
            Wet(uint64_t(y0) * s.stride, cost.size(), cost.data());
            sink(uint64_t(y0) * s.stride, cost.size(), cost.data());
        }
    }
};

template <class T>
void Strips(const T* values, const uint8_t* use, const Shape& s, int32_t lo, int32_t hi, bool wetOnly,
            const CostSink& sink) {
    Costing<T>{values, use, s, lo, hi, wetOnly, {}, {}, {}}.Run(sink);
}

}  // namespace

void WetFlatRuns(const int32_t* values, uint64_t first, uint64_t step, uint64_t count, float* cost) {
    WetRuns(values, first, step, count, cost);
}

void ChangeCostStrips(const int32_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi,
                      bool wetOnly, const CostSink& sink) {
    Strips(values, use, shape, lo, hi, wetOnly, sink);
}
void ChangeCostStrips(const uint8_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi,
                      bool wetOnly, const CostSink& sink) {
    Strips(values, use, shape, lo, hi, wetOnly, sink);
}
void ChangeCostStrips(const int16_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi,
                      bool wetOnly, const CostSink& sink) {
    Strips(values, use, shape, lo, hi, wetOnly, sink);
}

std::vector<float> ChangeCosts(const int32_t* values, const uint8_t* use, const Shape& s, int32_t lo, int32_t hi) {
    std::vector<float> cost(s.Samples(), kInf);
    Strips(values, use, s, lo, hi, false, [&](uint64_t first, uint64_t count, const float* c) {
        std::memcpy(cost.data() + first, c, count * sizeof(float));
    });
    return cost;
}

}  // namespace tovi::stealth
