#pragma once
// Four classic detectors of low-bit replacement, each fed samples one at a
// time (or in the pairs, groups and neighbourhoods it looks at) so that a
// carrier of any size is analysed in one pass with little memory. Every
// estimate is a share of samples that carry hidden bits (0 for a clean
// carrier, 1 when every sample carries one); about half of those samples
// were changed. The raw estimates of clean carriers scatter around 0 and may
// be negative; what a carrier's analysis reports is held within [0, 1].
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovi::analysis {

struct Estimates {
    double chi = 0;   // chi-square over the samples in file order
    double spa = 0;   // sample pair analysis
    double rs = 0;    // RS analysis
    double ws = 0;    // weighted stego
    double calibration = 0;   // a JPEG's coefficients against its calibrated copy's
    double shape = 0;         // a JPEG's pairs of magnitudes against their own fall-off
    // Which of them mean something for this carrier: spa, rs and ws look at
    // neighbouring pixel or sample values (not at a JPEG's coefficients), the
    // calibration only at a JPEG's; an estimator whose assumptions fail on a
    // carrier (no real root, too few samples, silence) is not given either.
    // A figure not given is 0.
    bool chiGiven = true, spaGiven = true, rsGiven = true, wsGiven = true, calibrationGiven = false, shapeGiven = false;
};

// The smaller of the real roots of a z^2 + b z + c = 0 (the real part of the
// pair when they are complex; the one root when a is 0; 0 when there is none).
double SmallerRoot(double a, double b, double c);
// The root of smaller magnitude, likewise.
double RootNearestZero(double a, double b, double c);

// Upper tail of the chi-square distribution: the probability that a variable
// with `dof` degrees of freedom exceeds x.
double ChiSquareTail(double x, double dof);

// Westfeld and Pfitzmann's attack. Replacing low bits evens out the counts of
// each pair of values 2k and 2k+1; the test measures how well the counts of
// the samples read so far fit that, and a sequential embedding shows as a
// prefix of the file that fits well where the whole does not. The fit is
// looked at after each hundredth of the samples; the estimate is the longest
// prefix, in hundredths, whose fit is good (p >= 0.5).
class ChiSquareAttack {
public:
    // `total`: how many samples will be added; `wide`: samples of more than
    // 16 bits, counted sparsely.
    ChiSquareAttack(uint64_t total, bool wide);
    void Add(int32_t v);
    double Estimate() const;

    // The p-value of the counts so far: near 1 when the pairs of values are
    // even. Categories with fewer than 10 samples are left out (the test
    // needs an expected count of 5); -1 when fewer than two remain.
    double PValue() const;

private:
    uint64_t total_;
    uint64_t seen_ = 0;
    int nextCheck_ = 1;          // the hundredth looked at next
    int lastGood_ = 0;           // the longest prefix, in hundredths, with p >= 0.5
    bool wide_;
    std::vector<std::array<uint64_t, 2>> dense_;                   // by (v >> 1) + 32768
    std::unordered_map<int32_t, std::array<uint64_t, 2>> sparse_;  // wide samples
    void Check();
};

// Dumitrescu, Wu and Wang's sample pair analysis over pairs (u, v) of
// neighbouring samples.
class SamplePairs {
public:
    void Add(int32_t u, int32_t v);
    void Add(const SamplePairs& o) { x += o.x, y += o.y, z += o.z, w += o.w, p += o.p; }
    double Estimate() const;
    // Whether the estimate's quadratic has a real root.
    bool HasRoot() const;

    // The pair counts: X, Y as the paper defines them, Z (u == v), W (u, v
    // differ only in the low bit), P all pairs.
    uint64_t x = 0, y = 0, z = 0, w = 0, p = 0;
};

// Sample pair analysis in the trace-set form of Dumitrescu, Wu and Wang
// ("Detection of LSB steganography via sample pair analysis", 2003), for
// signals such as sounds whose neighbouring samples seldom lie within a step
// or two of each other. A pair (u, v) belongs to the trace set C_m,
// m = |floor(v/2) - floor(u/2)|; replacing low bits moves pairs only within
// their set. In a natural signal a pair of odd difference 2m+1 lies as often
// in C_m as in C_(m+1); the sets up to kSpan (and kSpan + 1) are used, where
// that holds best, whatever the width of the samples: the pairs are of the
// whole values (2k, 2k+1), as replacing the low bit of a 16- or 24-bit
// sample moves it within its pair and never out of it.
class TraceSetPairs {
public:
    static constexpr int kSpan = 30;
    void Add(int32_t u, int32_t v);
    void Add(const TraceSetPairs& o);
    // None when the quadratic has no real root or when fewer than kFewest
    // pairs lie in the sets used.
    std::optional<double> Estimate() const;
    static constexpr uint64_t kFewest = 1000;

    uint64_t pairs = 0;
    // By set m: its pairs, those of difference 2m+1 (y) and 2m-1 (x); y[0]
    // counts the pairs of C_0 that differ (by one).
    std::array<uint64_t, kSpan + 2> c{}, x{}, y{};
};

// Fridrich, Goljan and Du's RS analysis over groups of four neighbouring
// samples, mask 0 1 1 0, smoothness the sum of the absolute differences of
// neighbours.
class RsGroups {
public:
    void Add(const int32_t g[4]);
    void Add(const RsGroups& o) {
        groups += o.groups, rm += o.rm, sm += o.sm, rn += o.rn, sn += o.sn;
        frm += o.frm, fsm += o.fsm, frn += o.frn, fsn += o.fsn;
    }
    double Estimate() const;
    // Whether the groups tell anything: the quadratic has a real root and the
    // low bits flipped all over move the regular and singular groups under
    // the two masks apart by more than chance would (in a loud sound
    // flipping a low bit hardly changes how smooth a group is, and the
    // counts are noise).
    bool Tells() const;

    // Regular and singular groups under the mask and under the negative
    // mask, of the samples as they are and with every low bit flipped.
    uint64_t groups = 0;
    uint64_t rm = 0, sm = 0, rn = 0, sn = 0;
    uint64_t frm = 0, fsm = 0, frn = 0, fsn = 0;
};

// Weighted stego (Fridrich and Goljan) with Ker and Boehme's moderated
// weights 1 / (5 + variance) and bias correction ("Revisiting weighted
// stego-image steganalysis", 2008). The caller predicts each
// sample from its neighbours and gives the variance of those neighbours and
// the same prediction made from the neighbours' flip directions
// (s' - s, +1 for an even sample, -1 for an odd one).
class WeightedStego {
public:
    void Add(int32_t s, double predicted, double variance, double predictedFlip);
    void Add(const WeightedStego& o) {
        sumW += o.sumW, sumResidual += o.sumResidual, sumBias += o.sumBias, sumSquares += o.sumSquares;
    }
    double Estimate() const;
    // The estimate's standard error from the spread of the weighted
    // residuals: a loud, wide signal predicted many steps off leaves the
    // estimate unable to tell 0 from 1.
    double StandardError() const;
    // Whether the bias correction leaves the estimate usable: where most of
    // the weight lies on samples whose neighbours share their parity
    // (stretches of near silence), its factor 1 + B nears 0 and the
    // estimate reads near 0 whatever was hidden.
    bool Settled() const;
    static constexpr double kLeastCorrection = 0.5;

    double sumW = 0, sumResidual = 0, sumBias = 0, sumSquares = 0;
};

// +1 for an even sample (flipping its low bit adds one), -1 for an odd one.
inline int FlipDirection(int32_t s) { return (s & 1) ? -1 : 1; }

// Inline: the pass over a carrier calls these once a sample.
inline void SamplePairs::Add(int32_t u, int32_t v) {
    ++p;
    if (u == v) {
        ++z;
        return;
    }
    if ((u >> 1) == (v >> 1)) ++w;   // W lies inside Y
    const bool even = (v & 1) == 0;
    if ((even && u < v) || (!even && u > v))
        ++x;
    else
        ++y;
}

inline void WeightedStego::Add(int32_t s, double predicted, double variance, double predictedFlip) {
    const double w = 1.0 / (5.0 + variance);
    const double away = -FlipDirection(s);   // s - s', s' the sample with its low bit flipped
    const double r = double(s) - predicted;
    sumW += w;
    sumResidual += w * r * away;
    sumBias += w * predictedFlip * away;
    sumSquares += w * w * r * r;
}

}  // namespace tovi::analysis
