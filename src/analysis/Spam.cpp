/*
 * Turns a grey picture into a co-occurrence feature vector: along eight directions it takes
 * differences of neighbouring pixels and estimates how likely each third difference is after the
 * two before it. Straight and diagonal directions are averaged separately into the two halves of
 * the result.
 */
#include <array>
#include <cstdlib>

#include "analysis/Features.h"

namespace tovi::analysis {

namespace {
constexpr int kT = 3;
constexpr int kSide = 2 * kT + 1;   // values -T..T
constexpr int kCells = kSide * kSide * kSide;
}  // namespace

std::vector<double> SpamFeatures(const GrayPicture& pic) {
    std::vector<double> f(kSpamFeatures, 0.0);
    // (dy, dx): the four straight directions, then the four diagonals.
    static constexpr int kDirs[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    const long h = pic.height, w = pic.width;
    for (int d = 0; d < 8; ++d) {
        const long dy = kDirs[d][0], dx = kDirs[d][1];
        std::array<double, kCells> joint{};
        std::array<double, kSide * kSide> given{};
        // p and p + 3d inside the picture.
        const long y0 = dy < 0 ? -3 * dy : 0, y1 = dy > 0 ? h - 3 * dy : h;
        const long x0 = dx < 0 ? -3 * dx : 0, x1 = dx > 0 ? w - 3 * dx : w;
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x) {
                const int i0 = pic.at(uint32_t(y), uint32_t(x));
                const int i1 = pic.at(uint32_t(y + dy), uint32_t(x + dx));
                const int i2 = pic.at(uint32_t(y + 2 * dy), uint32_t(x + 2 * dx));
                const int i3 = pic.at(uint32_t(y + 3 * dy), uint32_t(x + 3 * dx));
                const int a = i0 - i1, b = i1 - i2, c = i2 - i3;
                if (std::abs(a) > kT || std::abs(b) > kT) continue;
                // Pixels 10, 12, 11, 11 give differences -2, 1, 0, so cond is 1 * 7 + 4 = 11 and
                // the joint cell is 11 * 7 + 3 = 80.
                const int cond = (a + kT) * kSide + (b + kT);
                given[size_t(cond)] += 1;
                // A larger c still counts in given, so the seven cells of a pair can sum to less
                // than 1.
                if (std::abs(c) <= kT) joint[size_t(cond * kSide + c + kT)] += 1;
            }
        const size_t base = d < 4 ? 0 : size_t(kCells);
        for (int k = 0; k < kCells; ++k) {
            const double g = given[size_t(k / kSide)];
            if (g > 0) f[base + size_t(k)] += joint[size_t(k)] / g / 4.0;
        }
    }
    return f;
}

}  // namespace tovi::analysis
