#pragma once
// What changing each sample by one costs, for the adaptive stealth layout:
// changes go where the content is busy and noisy, never where it is flat.
//
// Pictures: HILL (Li, Wang, Huang, Li, "A new cost function for spatial
// image steganography", ICIP 2014), per colour channel as a plane: the
// residual of the 3x3 Ker-Böhme high-pass filter, its 3x3 mean, the
// reciprocal, then the 15x15 mean.
// Sounds: the same shape along time, per channel: the residual of the
// two-neighbour linear predictor x̂[t] = (x[t-1] + x[t+1]) / 2 (twice it:
// |2x[t] - x[t-1] - x[t+1]|), its 5-sample mean, the reciprocal, then the
// 15-sample mean.
//
// Wet samples (cost +infinity, never changed): unusable ones, samples at an
// end of the range, samples inside a constant run of 16 or more along a row
// (pictures) or along time (sounds).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tovi::stealth {

// How a carrier's samples lie. Pictures: `height` rows of `stride` samples,
// the first width·channels of each row being `width` pixels of `channels`
// interleaved samples (the rest is padding). Sounds: frames of `channels`
// interleaved samples, `width` frames; height 1. JPEG coefficients: one run
// of `width` samples (channels 1, height 1) whose costs the carrier gives.
struct Shape {
    enum class Kind { kPicture, kSound, kCoefficients };
    Kind kind = Kind::kPicture;
    uint32_t width = 0, height = 0, channels = 1;
    uint64_t stride = 0;
    uint64_t Samples() const { return kind == Kind::kPicture ? stride * height : uint64_t(width) * channels; }
};

inline constexpr uint32_t kFlatRun = 16;
// The highest finite cost: a neighbourhood that is all but flat costs this,
// so that a change goes there only when nothing else can take it.
inline constexpr float kMaxCost = 1e6f;

// Cost of a ±1 change to each of the shape's samples, in sample order.
// `use`: nullptr (all usable) or one flag a sample, 0 meaning unusable.
// `lo`, `hi`: the range of sample values.
std::vector<float> ChangeCosts(const int32_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi);

// The same costs strip by strip, so that no carrier needs a cost for every
// sample at once: `sink(first, count, cost)` gets the costs of samples
// [first, first + count) in file order, the strips following each other to
// the end. With `wetOnly`, every sample that is not wet costs 0 and the
// content-adaptive part is skipped: enough to count the dry samples.
using CostSink = std::function<void(uint64_t first, uint64_t count, const float* cost)>;
void ChangeCostStrips(const int32_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi,
                      bool wetOnly, const CostSink& sink);
void ChangeCostStrips(const uint8_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi,
                      bool wetOnly, const CostSink& sink);
void ChangeCostStrips(const int16_t* values, const uint8_t* use, const Shape& shape, int32_t lo, int32_t hi,
                      bool wetOnly, const CostSink& sink);

// Marks wet (+infinity) every sample inside a run of kFlatRun or more equal
// values among count samples `step` apart from `first`.
void WetFlatRuns(const int32_t* values, uint64_t first, uint64_t step, uint64_t count, float* cost);

}  // namespace tovi::stealth
