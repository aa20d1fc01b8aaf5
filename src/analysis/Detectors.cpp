#include "analysis/Detectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tovi::analysis {

double SmallerRoot(double a, double b, double c) {
    if (a == 0) return b == 0 ? 0 : -c / b;
    const double d = b * b - 4 * a * c;
    if (d < 0) return -b / (2 * a);
    const double s = std::sqrt(d);
    const double r1 = (-b + s) / (2 * a), r2 = (-b - s) / (2 * a);
    return r1 < r2 ? r1 : r2;
}

double RootNearestZero(double a, double b, double c) {
    if (a == 0) return b == 0 ? 0 : -c / b;
    const double d = b * b - 4 * a * c;
    if (d < 0) return -b / (2 * a);
    const double s = std::sqrt(d);
    const double r1 = (-b + s) / (2 * a), r2 = (-b - s) / (2 * a);
    return std::fabs(r1) < std::fabs(r2) ? r1 : r2;
}

namespace {

// Regularised lower incomplete gamma P(a, x) by its series, for x < a + 1.
double LowerGammaSeries(double a, double x) {
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 100000; ++n) {
        term *= x / (a + n);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * 1e-15) break;
    }
    return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Regularised upper incomplete gamma Q(a, x) by its continued fraction
// (modified Lentz), for x >= a + 1.
double UpperGammaFraction(double a, double x) {
    const double tiny = 1e-300;
    double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-15) break;
    }
    return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

}  // namespace

double ChiSquareTail(double x, double dof) {
    if (x <= 0) return 1;
    const double a = dof / 2, half = x / 2;
    if (half < a + 1) return 1 - LowerGammaSeries(a, half);
    return UpperGammaFraction(a, half);
}

// ---------------------------------------------------------------- chi-square

ChiSquareAttack::ChiSquareAttack(uint64_t total, bool wide) : total_(total), wide_(wide) {
    if (!wide_) dense_.assign(65536, {0, 0});
}

void ChiSquareAttack::Add(int32_t v) {
    if (wide_)
        ++sparse_[v >> 1][v & 1];
    else
        ++dense_[size_t((v >> 1) + 32768) & 0xFFFF][v & 1];
    ++seen_;
    // The prefix of k hundredths ends at ceil(total * k / 100) samples.
    while (nextCheck_ <= 100 && seen_ * 100 >= total_ * uint64_t(nextCheck_)) Check();
}

void ChiSquareAttack::Check() {
    if (PValue() >= 0.5) lastGood_ = nextCheck_;
    ++nextCheck_;
}

double ChiSquareAttack::PValue() const {
    double chi = 0;
    int categories = 0;
    auto add = [&](const std::array<uint64_t, 2>& n) {
        const uint64_t both = n[0] + n[1];
        if (both < 10) return;
        const double expected = double(both) / 2;
        const double diff = double(n[0]) - expected;
        chi += diff * diff / expected;
        ++categories;
    };
    if (wide_)
        for (const auto& [key, n] : sparse_) add(n);
    else
        for (const auto& n : dense_) add(n);
    if (categories < 2) return -1;
    return ChiSquareTail(chi, categories - 1);
}

double ChiSquareAttack::Estimate() const { return lastGood_ / 100.0; }

// ---------------------------------------------------------------- sample pairs

// With p the share of samples that carry hidden bits, the counts of a
// carrier satisfy (W + Z) p^2 / 2 + (2X - P) p + Y - X = 0; the smaller root
// is the estimate.
double SamplePairs::Estimate() const {
    return SmallerRoot((double(w) + double(z)) / 2, 2 * double(x) - double(p), double(y) - double(x));
}

bool SamplePairs::HasRoot() const {
    const double a = (double(w) + double(z)) / 2, b = 2 * double(x) - double(p), c = double(y) - double(x);
    return a == 0 ? b != 0 : b * b - 4 * a * c >= 0;
}

// ---------------------------------------------------------------- trace sets

void TraceSetPairs::Add(int32_t u, int32_t v) {
    ++pairs;
    int64_t a = int64_t(u) >> 1, b = int64_t(v) >> 1;   // floors, negative samples too
    int64_t lo = u, hi = v;
    if (b < a) std::swap(a, b), std::swap(lo, hi);
    const int64_t m = b - a;
    if (m > kSpan + 1) return;
    ++c[size_t(m)];
    const int64_t d = hi - lo;
    if (m == 0) {
        if (d != 0) ++y[0];
    } else if (d == 2 * m + 1) {
        ++y[size_t(m)];
    } else if (d == 2 * m - 1) {
        ++x[size_t(m)];
    }
}

void TraceSetPairs::Add(const TraceSetPairs& o) {
    pairs += o.pairs;
    for (size_t m = 0; m < c.size(); ++m) c[m] += o.c[m], x[m] += o.x[m], y[m] += o.y[m];
}

// With q = p/2 of the samples flipped, a set's counts move as
//   x' + y' = (x + y)(1 - p)^2 + (p - p^2/2) c,   y' - x' = (y - x)(1 - p),
// (in C_0 the pairs of difference one against all). Solving for the clean
// counts and asking that the pairs of each odd difference up to 2j+1 lie as
// often in the lower set as in the upper, summed over the sets, gives
//   K/2 p^2 - (K + D) p + (2 y'_0 - x'_(j+1) - y'_(j+1) + D) = 0
// with K = 2|C_0| - |C_(j+1)| and D = 2 sum_1..j (y'_m - x'_m) + y'_(j+1) - x'_(j+1);
// the smaller root is the estimate.
std::optional<double> TraceSetPairs::Estimate() const {
    constexpr size_t j = kSpan;
    uint64_t used = 0;
    for (size_t m = 0; m <= j + 1; ++m) used += c[m];
    // Where most pairs lie farther apart than the sets used, the signal is
    // noise at the scale of the low bit and the close pairs say nothing.
    if (used < kFewest || 2 * used < pairs) return std::nullopt;
    const double k = 2 * double(c[0]) - double(c[j + 1]);
    double d = double(y[j + 1]) - double(x[j + 1]);
    for (size_t m = 1; m <= j; ++m) d += 2 * (double(y[m]) - double(x[m]));
    const double a = k / 2, b = -(k + d), cc = 2 * double(y[0]) - double(x[j + 1]) - double(y[j + 1]) + d;
    if (a == 0) {
        if (b == 0) return std::nullopt;
        return -cc / b;
    }
    if (b * b - 4 * a * cc < 0) return std::nullopt;
    return SmallerRoot(a, b, cc);
}

// ---------------------------------------------------------------- RS groups

namespace {

int64_t Smoothness(const int32_t g[4]) {
    return std::llabs(int64_t(g[1]) - g[0]) + std::llabs(int64_t(g[2]) - g[1]) + std::llabs(int64_t(g[3]) - g[2]);
}

int32_t FlipNegative(int32_t v) { return ((v + 1) ^ 1) - 1; }

// Whether flipping the masked samples (the middle two) makes the group
// rougher (+1, regular), smoother (-1, singular) or neither (0).
int Kind(const int32_t g[4], bool negative) {
    int32_t f[4] = {g[0], g[1], g[2], g[3]};
    for (int i = 1; i <= 2; ++i) f[i] = negative ? FlipNegative(g[i]) : (g[i] ^ 1);
    const int64_t before = Smoothness(g), after = Smoothness(f);
    return after > before ? 1 : after < before ? -1 : 0;
}

void Count(int kind, uint64_t& r, uint64_t& s) {
    if (kind > 0) ++r;
    if (kind < 0) ++s;
}

}  // namespace

void RsGroups::Add(const int32_t g[4]) {
    ++groups;
    const int32_t flipped[4] = {g[0] ^ 1, g[1] ^ 1, g[2] ^ 1, g[3] ^ 1};
    Count(Kind(g, false), rm, sm);
    Count(Kind(g, true), rn, sn);
    Count(Kind(flipped, false), frm, fsm);
    Count(Kind(flipped, true), frn, fsn);
}

// The differences R - S under the mask and the negative mask, of the samples
// and of their flipped copy, give 2(d1 + d0) z^2 + (dn0 - dn1 - d1 - 3 d0) z
// + d0 - dn0 = 0; with z the root nearest zero, the share is z / (z - 1/2).
double RsGroups::Estimate() const {
    if (groups == 0) return 0;
    const double n = double(groups);
    const double d0 = (double(rm) - double(sm)) / n, d1 = (double(frm) - double(fsm)) / n;
    const double dn0 = (double(rn) - double(sn)) / n, dn1 = (double(frn) - double(fsn)) / n;
    const double z = RootNearestZero(2 * (d1 + d0), dn0 - dn1 - d1 - 3 * d0, d0 - dn0);
    if (z == 0.5) return 1;
    return z / (z - 0.5);
}

bool RsGroups::Tells() const {
    if (groups == 0) return false;
    const double n = double(groups);
    const double d0 = (double(rm) - double(sm)) / n, d1 = (double(frm) - double(fsm)) / n;
    const double dn0 = (double(rn) - double(sn)) / n, dn1 = (double(frn) - double(fsn)) / n;
    const double a = 2 * (d1 + d0), b = dn0 - dn1 - d1 - 3 * d0, c = d0 - dn0;
    if (a != 0 && b * b - 4 * a * c < 0) return false;
    // Each difference of shares is within about 1/sqrt(n) by chance.
    return std::fabs(dn1 - d1) >= std::max(0.02, 8 / std::sqrt(n));
}

// ---------------------------------------------------------------- weighted stego

// The change rate is the weighted mean of (s - predicted)(s - s'); twice
// that is the share of samples carrying bits.
double WeightedStego::Estimate() const {
    if (sumW == 0) return 0;
    const double beta = sumResidual / sumW;
    return 2 * (beta + beta * sumBias / sumW);
}

bool WeightedStego::Settled() const { return sumW > 0 && 1 + sumBias / sumW >= kLeastCorrection; }

double WeightedStego::StandardError() const {
    if (sumW == 0) return 1;
    return 2 * std::sqrt(sumSquares) / sumW;
}

}  // namespace tovi::analysis
