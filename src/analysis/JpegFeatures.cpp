/*
 * Turns one JPEG component's quantized coefficients into vectors of fixed length that hold
 * relative frequencies. MarkovFeatures and CooccurrenceFeatures read a plane through its row
 * pointers and keep no state between calls. CalibrationReference decodes the plane to pixels,
 * moves the block grid and encodes again, and the two calibrated functions append that reference's
 * features to the picture's own. The reference owns its coefficients but points at the source's
 * quantization table, so that table must outlive it.
 */
#include "analysis/JpegFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tovi::analysis {

namespace {

constexpr int kT = 4;
// Nine bins for the differences -4..4, so a direction takes 9 * 9 = 81 features and four
// directions fill the 324 of kMarkovFeatures.
constexpr int kSide = 2 * kT + 1;
// Half a block. A crop of 8 would put the new blocks back on the old grid.
constexpr int kCrop = 4;

// The orthonormal 8-point DCT-II basis JPEG codes with: B[u][x].
struct Basis {
    // The first index is the frequency, the second the sample. The rows are orthonormal, so the
    // transpose is the inverse and one table serves both decoding and encoding.
    double b[8][8];
    Basis() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                b[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16);
    }
};

const Basis& TheBasis() {
    // Built on the first call and shared by later ones; the language makes this initialization
    // happen once even with several threads.
    static const Basis basis;
    return basis;
}

int Clip(int d) { return d < -kT ? -kT : d > kT ? kT : d; }

}  // namespace

// The returned rows point into this object's coefficients, so the view holds only while the object
// lives and its vector is not resized. With no block rows the list of rows is empty.
stealth::JpegPlane OwnedPlane::Plane() const {
    stealth::JpegPlane p{blockRows, blockCols, {}, quant};
    for (uint32_t r = 0; r < blockRows; ++r) p.rows.push_back(&coefficients[size_t(r) * blockCols * 64]);
    return p;
}

std::vector<double> MarkovFeatures(const stealth::JpegPlane& plane) {
    const size_t h = size_t(plane.blockRows) * 8, w = size_t(plane.blockCols) * 8;
    std::vector<double> out(kMarkovFeatures, 0.0);
    // Sides are multiples of 8, so this catches a plane without blocks. The caller still gets the
    // full length, all zeros.
    if (h < 3 || w < 3) return out;
    std::vector<int16_t> f(h * w);
    // Coefficient 10 of block (1, 2) lands at row 9, column 18. Blocks end up touching, so the
    // differences below also run across block borders.
    for (size_t r = 0; r < plane.blockRows; ++r)
        for (size_t c = 0; c < plane.blockCols; ++c)
            for (int k = 0; k < 64; ++k)
                f[(r * 8 + size_t(k / 8)) * w + c * 8 + size_t(k % 8)] =
                    int16_t(std::abs(int(plane.rows[r][c * 64 + size_t(k)])));
    const auto F = [&](size_t u, size_t v) { return int(f[u * w + v]); };
    // Each direction: where the first difference sits relative to p, the
    // step to the next one, and how far below and right of p both reach.
    struct Direction {
        size_t u0, v0;
        int su, sv;   // the step
        size_t reachU, reachV;
    };
    // The reach covers the farthest coefficient read by both differences. For Fm the first reads
    // down to u + 2 and the second right to v + 2, hence 2 and 2.
    const Direction dirs[4] = {
        {0, 0, 0, 1, 0, 2},    // Fh(u, v) -> Fh(u, v + 1)
        {0, 0, 1, 0, 2, 0},    // Fv(u, v) -> Fv(u + 1, v)
        {0, 0, 1, 1, 2, 2},    // Fd(u, v) -> Fd(u + 1, v + 1)
        {1, 0, -1, 1, 2, 2},   // Fm(u + 1, v) -> Fm(u, v + 1)
    };
    for (int m = 0; m < 4; ++m) {
        const auto diff = [&](size_t u, size_t v) {
            switch (m) {
                case 0: return F(u, v) - F(u, v + 1);
                case 1: return F(u, v) - F(u + 1, v);
                case 2: return F(u, v) - F(u + 1, v + 1);
                default: return F(u + 1, v) - F(u, v + 1);
            }
        };
        const Direction& d = dirs[m];
        double counts[kSide][kSide] = {};
        // The reach is added to u instead of subtracted from h, so the unsigned arithmetic cannot
        // wrap.
        for (size_t u = 0; u + d.reachU < h; ++u)
            for (size_t v = 0; v + d.reachV < w; ++v) {
                const size_t u1 = u + d.u0, v1 = v + d.v0;
                const int i = Clip(diff(u1, v1));
                // The step can be -1, so the sum is made in signed numbers. The minor diagonal
                // starts one row down (u0 = 1), which keeps it from going below 0.
                const int j = Clip(diff(size_t(int64_t(u1) + d.su), size_t(int64_t(v1) + d.sv)));
                // Magnitudes 5, 3, 9 along a row give the differences 2 and -6, the latter clipped
                // to -4; that pair counts in [6][0], which is feature 54.
                counts[i + kT][j + kT] += 1;
            }
        for (int i = 0; i < kSide; ++i) {
            double row = 0;
            for (int j = 0; j < kSide; ++j) row += counts[i][j];
            // A first difference that never occurred keeps its zeros instead of dividing 0 by 0;
            // the other rows sum to 1.
            if (row == 0) continue;
            for (int j = 0; j < kSide; ++j) out[size_t(81 * m + kSide * i + j)] = counts[i][j] / row;
        }
    }
    return out;
}

// Every quantization step must be nonzero, because encoding divides by it.
OwnedPlane CalibrationReference(const stealth::JpegPlane& plane) {
    const Basis& B = TheBasis();
    const size_t h = size_t(plane.blockRows) * 8, w = size_t(plane.blockCols) * 8;
    std::vector<uint8_t> px(h * w);
    double block[8][8], tmp[8][8];
    // Decode: dequantize, inverse DCT (x = B^T C B), level shift, round, clip.
    for (size_t r = 0; r < plane.blockRows; ++r)
        for (size_t c = 0; c < plane.blockCols; ++c) {
            const int16_t* b = plane.rows[r] + c * 64;
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) block[i][j] = double(b[i * 8 + j]) * plane.quant[i * 8 + j];
            // The transform is split into a pass over columns and one over rows, 1024
            // multiplications a block instead of 4096 for the direct sum.
            for (int y = 0; y < 8; ++y)
                for (int j = 0; j < 8; ++j) {
                    double s = 0;
                    for (int i = 0; i < 8; ++i) s += B.b[i][y] * block[i][j];
                    tmp[y][j] = s;
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int j = 0; j < 8; ++j) s += tmp[y][j] * B.b[j][x];
                    // Adding 128 undoes the level shift. Rounding comes before the clamp and the
                    // cast after it, so a sum of 140.3 becomes 268 and then 255 instead of
                    // wrapping.
                    px[(r * 8 + size_t(y)) * w + c * 8 + size_t(x)] =
                        uint8_t(std::clamp(std::lround(s + 128), 0L, 255L));
                }
        }
    OwnedPlane ref;
    ref.quant = plane.quant;
    // A side of one block (8 pixels) cannot hold a whole block after the crop. The result then has
    // no blocks, and the feature functions turn it into zeros of the usual length.
    if (h <= kCrop + 8 || w <= kCrop + 8) return ref;
    // Of n blocks, n - 1 remain: 24 pixels less 4 are 20, which hold 2 whole blocks. The last 4
    // pixels go unused.
    ref.blockRows = uint32_t((h - kCrop) / 8);
    ref.blockCols = uint32_t((w - kCrop) / 8);
    ref.coefficients.assign(size_t(ref.blockRows) * ref.blockCols * 64, 0);
    // Encode again on the shifted grid: C = B (x - 128) B^T, divided by the step, rounded.
    for (size_t r = 0; r < ref.blockRows; ++r)
        for (size_t c = 0; c < ref.blockCols; ++c) {
            // A new block starts 4 pixels into an old one both ways, so it takes a quarter from
            // each of four old blocks.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    block[y][x] = double(px[(kCrop + r * 8 + size_t(y)) * w + kCrop + c * 8 + size_t(x)]) - 128;
            for (int i = 0; i < 8; ++i)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int y = 0; y < 8; ++y) s += B.b[i][y] * block[y][x];
                    tmp[i][x] = s;
                }
            int16_t* out = &ref.coefficients[(r * ref.blockCols + c) * 64];
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    double s = 0;
                    for (int x = 0; x < 8; ++x) s += tmp[i][x] * B.b[j][x];
                    out[i * 8 + j] = int16_t(std::lround(s / plane.quant[i * 8 + j]));
                }
        }
    return ref;
}

std::vector<double> CalibratedMarkovFeatures(const stealth::JpegPlane& plane) {
    std::vector<double> out = MarkovFeatures(plane);
    // Kept in a local because Plane() points into it while the features are read.
    const OwnedPlane ref = CalibrationReference(plane);
    const std::vector<double> r = MarkovFeatures(ref.Plane());
    out.insert(out.end(), r.begin(), r.end());
    return out;
}

std::vector<double> CooccurrenceFeatures(const stealth::JpegPlane& plane) {
    // The first 20 AC modes in zig-zag order, as (v, u).
    static constexpr int kModes[20][2] = {{0, 1}, {1, 0}, {2, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2},
                                          {2, 1}, {3, 0}, {4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4},
                                          {0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}};
    // Level 3 stands for every magnitude of 3 or more.
    constexpr int kLevels = 4;
    std::vector<double> out(kCooccurrenceFeatures, 0.0);
    const auto A = [&](size_t r, size_t c, int v, int u) {
        const int m = std::abs(int(plane.rows[r][c * 64 + size_t(8 * v + u)]));
        return m < kLevels - 1 ? m : kLevels - 1;
    };
    for (int m = 0; m < 20; ++m) {
        // No mode index exceeds 5, so v + 1 and u + 1 stay inside the 8 x 8 block.
        const int v = kModes[m][0], u = kModes[m][1];
        double* f = &out[size_t(64 * m)];
        // Pairs are counted for each relation, since the edges have fewer: 3 rows of 4 blocks give
        // 12 pairs inside blocks, 9 to the right and 8 below.
        double n[4] = {};
        for (size_t r = 0; r < plane.blockRows; ++r)
            for (size_t c = 0; c < plane.blockCols; ++c) {
                const int a = A(r, c, v, u);
                f[0 * 16 + 4 * a + A(r, c, v, u + 1)] += 1;
                f[1 * 16 + 4 * a + A(r, c, v + 1, u)] += 1;
                n[0] += 1;
                n[1] += 1;
                if (c + 1 < plane.blockCols) {
                    // For mode 1 with a = 2 and a right-hand value of 1 this is feature 64 + 32 +
                    // 8 + 1 = 105.
                    f[2 * 16 + 4 * a + A(r, c + 1, v, u)] += 1;
                    n[2] += 1;
                }
                if (r + 1 < plane.blockRows) {
                    f[3 * 16 + 4 * a + A(r + 1, c, v, u)] += 1;
                    n[3] += 1;
                }
            }
        // A plane one block wide has no pairs to the right, so that relation keeps its zeros.
        for (int d = 0; d < 4; ++d)
            if (n[d] > 0)
                for (int i = 0; i < 16; ++i) f[16 * d + i] /= n[d];
    }
    return out;
}

// Both sets share one reference, which saves a second decoding and encoding. In each vector the
// picture's half comes first, so the Markov part equals what CalibratedMarkovFeatures returns.
CalibratedJpegFeatures CalibratedFeatures(const stealth::JpegPlane& plane) {
    const OwnedPlane ref = CalibrationReference(plane);
    const stealth::JpegPlane r = ref.Plane();
    CalibratedJpegFeatures out{MarkovFeatures(plane), CooccurrenceFeatures(plane)};
    const std::vector<double> rm = MarkovFeatures(r), rc = CooccurrenceFeatures(r);
    out.markov.insert(out.markov.end(), rm.begin(), rm.end());
    out.cooccurrence.insert(out.cooccurrence.end(), rc.begin(), rc.end());
    return out;
}

}  // namespace tovi::analysis
