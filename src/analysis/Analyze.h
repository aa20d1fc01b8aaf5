#pragma once
// The detectability check of one carrier: its samples read through the
// carrier readers and fed to the four detectors in one pass.
//
// Samples are one byte of a pixel for pictures (alpha left out) and one PCM
// sample, as a signed integer above 8 bits, for sounds. The chi-square test
// takes them in file order. The other detectors look at neighbours of the
// same channel: pairs of horizontally adjacent samples (SPA), groups of four
// horizontally adjacent samples that do not overlap (RS), each sample
// predicted from its 3 x 3 neighbourhood with the kernel
//   -1/4  1/2 -1/4
//    1/2   .   1/2
//   -1/4  1/2 -1/4
// and weighted by the variance of those eight neighbours (WS, pictures, the
// border left out). In a sound, pairs and groups are consecutive samples of
// one channel, and WS predicts each sample as (x[i-1] + x[i+1]) / 2 with the
// variance of those two.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Detectors.h"

namespace tovi::analysis {

struct Analysis {
    bool ok = false;
    std::string error;       // why the file was not analysed, when !ok
    Estimates estimates;
    std::vector<Estimates> channels;   // spa, rs and ws of each colour or sound channel alone
    uint64_t samples = 0;    // samples looked at
    // Samples the carrier holds: more than `samples` when only the first
    // kMostSamples of a larger carrier were looked at.
    uint64_t of = 0;
    // A JPEG's coefficients were looked at: chi and calibration are given,
    // spa, rs and ws are not.
    bool coefficients = false;
    // An estimate that could not be given, and why; empty when all were.
    std::string notGiven;
    // The feature-based check (FeatureCheck.h): its score (above 0 means
    // pm1-likely) and verdict, "pm1-likely" or "clean-looking"; empty when it
    // does not apply to the carrier, and then featuresNotGiven says why.
    struct Features {
        double score = 0;
        std::string verdict;
    };
    std::optional<Features> features;
    std::string featuresNotGiven;
};

// Which estimates mean something for a carrier of this kind (spa, rs and ws
// for pictures and sounds, the calibration for JPEG; chi for all): what a
// front end shows, before any file is analysed. The analysis of a carrier
// may still leave one of them out (Estimates' ...Given flags).
struct Meaningful {
    bool chi = true, spa = false, rs = false, ws = false, calibration = false, shape = false;
};
Meaningful MeaningfulFor(int32_t carrierKind);

// The most samples one analysis looks at, the first in file order: enough for
// every estimator to settle (a 20-megapixel colour photograph), and a bound
// on the time a huge or hugely compressed carrier can take.
inline constexpr uint64_t kMostSamples = uint64_t(1) << 26;

// Analyses the carrier at `path`, of the kind its name or signature says.
Analysis AnalyzeFile(const std::string& path);

enum class Verdict { CleanLooking, LsbReplacementLikely };

struct Judgement {
    Verdict verdict = Verdict::CleanLooking;
    double share = 0;   // the estimated share of samples carrying hidden bits
};

// The estimated share of samples carrying hidden bits from which a carrier
// is called detectable.
inline constexpr double kFlagShare = 0.05;
// The marks from which a JPEG is called detectable: its spread share (the
// smaller of its calibration and shape estimates) and its chi-square's
// evened prefix. Chosen on six of the mate photographs (Aqua, Blinds, Dune,
// FreshFlower, Garden, GreenMeadow) re-encoded by libjpeg at half and a
// quarter of their size, qualities 70 to 100: their largest clean figures
// were 0.195 and 0.22 (the smaller copies scatter most). The package's other
// photographs are kept for testing the marks.
inline constexpr double kJpegSpreadFlag = 0.20;
inline constexpr double kJpegPrefixFlag = 0.25;

// What the estimates of one analysed carrier say.
Judgement Judge(const Analysis& a);

}  // namespace tovi::analysis
