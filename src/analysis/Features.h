#pragma once
// Steganalysis features of a gray picture (8-bit samples, rows top down),
// for the feature-based check: a classifier trained on clean pictures and
// pictures with hidden data tells them apart by these numbers.
//
// SPAM (Pevny, Bas, Fridrich, "Steganalysis by subtractive pixel adjacency
// matrix", IEEE TIFS 5(2), 2010), second order, T = 3: 686 features.
// The differences along each of the eight directions d (right, left, down,
// up, and the four diagonals), D(p) = I(p) - I(p + d), are modelled as a
// second-order Markov chain:
//   M_d(w, v, u) = Pr(D(p + 2d) = u | D(p) = w, D(p + d) = v),
// for w, v, u in -3..3, over every p with p .. p + 3d inside the picture.
// The condition counts every p whose w and v are in range, whatever its u;
// a condition never seen gives 0. Feature k < 343 is the mean of the four
// straight directions' M, feature 343 + k the mean of the four diagonals',
// with k = ((w + 3) * 7 + (v + 3)) * 7 + (u + 3).
//
// Rich-model subset (Fridrich, Kodovsky, "Rich models for steganalysis of
// digital images", IEEE TIFS 7(3), 2012): 2639 features from 11 submodels,
// each a fourth-order co-occurrence of noise residuals quantized by their
// central coefficient c (q = c), rounded and truncated to -2..2 (T = 2),
// taken horizontally and vertically over the picture less a 2-pixel border.
// Six "spam" submodels (one residual, its transpose for the vertical
// co-occurrence; symmetric under sign and reversal: 169 each):
//   1st order      x[j+1] - x[j]                                       c = 1
//   2nd order      x[j-1] - 2 x[j] + x[j+1]                            c = 2
//   3rd order      x[j-1] - 3 x[j] + 3 x[j+1] - x[j+2]                 c = 3
//   SQUARE 3x3     [-1 2 -1; 2 -4 2; -1 2 -1]                          c = 4
//   EDGE 3x3       [-1 2 -1; 2 -4 2] (upper half, left half for vert.)  c = 4
//   SQUARE 5x5     [-1 2 -2 2 -1; 2 -6 8 -6 2; -2 8 -12 8 -2; ...]     c = 12
// and five "minmax" submodels (the minimum and the maximum of several
// residuals; the maximum's co-occurrence is folded onto the minimum's by
// sign, then symmetric under reversal: 325 each):
//   1st order, 2 directions: min/max(right, left) horizontally and
//     min/max(down, up) vertically
//   1st order, 4 directions: min/max(right, left, down, up)
//   2nd order: min/max(horizontal, vertical)
//   3rd order, 2 directions: min/max(forward, mirrored) as the first
//   EDGE 3x3, 4 orientations: min/max(upper, lower, left, right half)
// Each submodel's histogram is normalized to sum to 1.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovi::analysis {

inline constexpr size_t kSpamFeatures = 686;
inline constexpr size_t kRichFeatures = 2639;

// A picture of 8-bit gray samples, rows top down, `width` samples a row.
struct GrayPicture {
    const uint8_t* px = nullptr;
    uint32_t width = 0, height = 0;
    uint8_t at(uint32_t y, uint32_t x) const { return px[size_t(y) * width + x]; }
};

std::vector<double> SpamFeatures(const GrayPicture& picture);
std::vector<double> RichFeatures(const GrayPicture& picture);

}  // namespace tovi::analysis
