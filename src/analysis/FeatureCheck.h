#pragma once
// The feature-based check of a picture: SPAM-686 (Features.h) of square
// tiles scored by one linear function, the collapsed form of a Fisher linear
// discriminant ensemble (Ensemble.h) trained on tiles of photographs, clean
// against simulated +-1 embedding and low-bit replacement. It sees what the
// four estimators cannot: changes by +-1, which keep the pairs of values
// they count.
//
// A picture's score is the mean of its tiles' scores, each colour channel of
// a tile scored on its own: up to kMostTiles tiles spread evenly over the
// picture, so that a huge photograph costs no more than a few. The mean
// keeps a clean photograph's chance of a false alarm below one tile's, and
// embedding spread over the picture lifts every tile alike.
//
// The detector's weights are built by tools/train_detector (`make
// train-detector`) and kept as text in SpamDetector.txt, compiled in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/Features.h"

namespace tovi::analysis {

inline constexpr uint32_t kTileSide = 256;
inline constexpr size_t kMostTiles = 16;
inline constexpr char kPm1Likely[] = "pm1-likely";

struct LinearDetector {
    std::vector<double> weights;   // one a SPAM feature
    double bias = 0;
    // Raw scores above it say pm1-likely: set on clean tiles of photographs
    // the weights never saw, for at most 2 % of them above it.
    double threshold = 0;

    // bias + weights . features, less the threshold: above 0, pm1-likely.
    double Score(const std::vector<double>& features) const;
    double ScoreTile(const GrayPicture& tile) const { return Score(SpamFeatures(tile)); }

    std::string Serialize() const;
    // Nothing when the text is not a whole detector of SPAM's dimension.
    static std::optional<LinearDetector> Parse(std::string_view text);
};

// The detector built into the program.
const LinearDetector& BuiltInDetector();

// The top-left corners of up to `most` tiles of kTileSide spread evenly over
// a width x height picture, in row order; none when it is smaller than one.
std::vector<std::pair<uint32_t, uint32_t>> TileSpots(uint64_t width, uint64_t height, size_t most = kMostTiles);

// The mean score of tiles of kTileSide x kTileSide samples; 0 for none.
double MeanTileScore(const LinearDetector& d, const std::vector<std::vector<uint8_t>>& tiles);

}  // namespace tovi::analysis
