/*
 * Turns a picture's quantized coefficient planes into flat per-sample arrays: how many samples
 * there are, what a change to each costs and which way it may move. Costs and uses are pushed by
 * the same nesting of plane, block row, block and k = 1..63, so one index names the same
 * coefficient in both; a change to one loop order must be made in the other. Nothing is kept
 * between calls, and the planes' pointers are only read through.
 */
#include "engine/stealth/JpegCosts.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/stealth/Samples.h"

namespace tovi::stealth {

namespace {

// Each block's AC energy, sum |c_k| q_k over k = 1..63, block rows of blockCols.
std::vector<double> BlockEnergies(const JpegPlane& p) {
    std::vector<double> e(size_t(p.Blocks()));
    for (uint32_t r = 0; r < p.blockRows; ++r) {
        const int16_t* row = p.rows[r];
        for (uint32_t c = 0; c < p.blockCols; ++c) {
            const int16_t* b = row + size_t(c) * kBlockCoefficients;
            uint64_t sum = 0;
            // The magnitude is taken as an int, so -32768 gives 32768, and the integer sum is
            // small enough to convert to double exactly.
            for (int k = 1; k < kBlockCoefficients; ++k) sum += uint64_t(std::abs(int(b[k]))) * p.quant[k];
            e[size_t(r) * p.blockCols + c] = double(sum);
        }
    }
    return e;
}

}  // namespace

uint64_t JpegSampleCount(const std::vector<JpegPlane>& planes) {
    uint64_t n = 0;
    for (const JpegPlane& p : planes) n += p.Blocks() * kAcPerBlock;
    return n;
}

uint64_t JpegNonzeroAc(const std::vector<JpegPlane>& planes) {
    uint64_t n = 0;
    for (const JpegPlane& p : planes)
        for (uint32_t r = 0; r < p.blockRows; ++r) {
            const int16_t* row = p.rows[r];
            // Blocks lie end to end, so a multiple of 64 is a block's DC and is skipped.
            for (uint64_t i = 0; i < uint64_t(p.blockCols) * kBlockCoefficients; ++i)
                n += (i % kBlockCoefficients) != 0 && row[i] != 0;
        }
    return n;
}

std::vector<float> JpegChangeCosts(const std::vector<JpegPlane>& planes) {
    std::vector<float> cost;
    cost.reserve(size_t(JpegSampleCount(planes)));
    for (const JpegPlane& p : planes) {
        const std::vector<double> e = BlockEnergies(p);
        // The indices are signed because the caller passes r - 1 and c - 1, which are -1 at the
        // first row or column.
        const auto at = [&](int64_t r, int64_t c) {
            // Mirrored across the grid's edge: the block beyond is the edge block.
            r = r < 0 ? 0 : r >= int64_t(p.blockRows) ? int64_t(p.blockRows) - 1 : r;
            c = c < 0 ? 0 : c >= int64_t(p.blockCols) ? int64_t(p.blockCols) - 1 : c;
            return e[size_t(r) * p.blockCols + size_t(c)];
        };
        for (int64_t r = 0; r < int64_t(p.blockRows); ++r)
            for (int64_t c = 0; c < int64_t(p.blockCols); ++c) {
                double around = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if (dr != 0 || dc != 0) around += at(r + dr, c + dc);
                // In a picture of one block all eight neighbours are the block itself: with E = 20
                // the energy is 20 + 160 / 4 = 60, and a step of 6 costs 0.1.
                const double energy = at(r, c) + around / 4;
                for (int k = 1; k < kBlockCoefficients; ++k)
                    cost.push_back(energy > 0 ? float(double(p.quant[k]) / energy)
                                              : std::numeric_limits<float>::infinity());
            }
    }
    return cost;
}

std::vector<uint8_t> JpegSampleUses(const std::vector<JpegPlane>& planes, int32_t limit) {
    std::vector<uint8_t> use;
    use.reserve(size_t(JpegSampleCount(planes)));
    for (const JpegPlane& p : planes)
        for (uint32_t r = 0; r < p.blockRows; ++r)
            for (uint32_t c = 0; c < p.blockCols; ++c) {
                const int16_t* b = p.rows[r] + size_t(c) * kBlockCoefficients;
                // With limit 1023, -1023 gives kUpOnly, 1023 gives kDownOnly and 1022 is still
                // kFree.
                for (int k = 1; k < kBlockCoefficients; ++k)
                    use.push_back(b[k] <= -limit ? kUpOnly : b[k] >= limit ? kDownOnly : kFree);
            }
    return use;
}

}  // namespace tovi::stealth
