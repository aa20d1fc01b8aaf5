// JPEG change costs: every AC coefficient is a sample and the DC none;
// busy parts of a real photograph cost less than smooth ones; a flat
// neighbourhood is wet; the range's ends only move inward.
#include "engine/stealth/JpegCosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/stealth/Samples.h"
#include "support/JpegPlanes.h"
#include "support/Jpegs.h"

namespace st = tovi::stealth;
using namespace tovi::testing;

namespace {

// A component of rows x cols blocks, all zero, with quantization steps `q`.
struct Grid {
    uint32_t rows, cols;
    std::vector<int16_t> c;
    std::array<uint16_t, 64> quant;
    Grid(uint32_t r, uint32_t k, uint16_t q) : rows(r), cols(k), c(size_t(r) * k * 64, 0) { quant.fill(q); }
    int16_t* Block(uint32_t r, uint32_t k) { return &c[(size_t(r) * cols + k) * 64]; }
    st::JpegPlane Plane() const {
        st::JpegPlane p{rows, cols, {}, quant.data()};
        for (uint32_t r = 0; r < rows; ++r) p.rows.push_back(&c[size_t(r) * cols * 64]);
        return p;
    }
};

// The gray pixels libjpeg decodes from the same file.
std::vector<uint8_t> Decoded(const Bytes& jpeg, uint32_t& width, uint32_t& height) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    width = d.output_width;
    height = d.output_height;
    std::vector<uint8_t> px(size_t(width) * height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = px.data() + size_t(width) * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return px;
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

// Judged against the pixels, not the coefficients the costs come from: on
// photographs, the blocks whose decoded pixels vary most cost several times
// less to change than the smoothest blocks that still have texture.
TEST(JpegCosts, BusyBlocksOfPhotographsCostLessThanSmoothOnes) {
    for (const char* name : {"Storm.jpg", "GreenMeadow.jpg", "Dune.jpg"}) {
        const std::string path = Photo(name);
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "mate-backgrounds is not installed";
        const Bytes jpeg = SmallCopy(ReadFile(path), JpegOptions{.scaleDenom = 2, .quality = 85, .gray = true});
        const CoefficientPicture pic = ReadCoefficients(jpeg);
        ASSERT_EQ(pic.components.size(), 1u);
        const auto planes = pic.Planes();
        const std::vector<float> cost = st::JpegChangeCosts(planes);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> px = Decoded(jpeg, w, h);
        struct Block {
            double variance, cost;
        };
        std::vector<Block> blocks;
        for (uint32_t r = 0; r < planes[0].blockRows && (r + 1) * 8 <= h; ++r)
            for (uint32_t c = 0; c < planes[0].blockCols && (c + 1) * 8 <= w; ++c) {
                double s = 0, s2 = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const double v = px[size_t(r * 8 + y) * w + c * 8 + x];
                        s += v;
                        s2 += v * v;
                    }
                // The cost of its first AC coefficient (all 63 share the block's energy).
                const float first = cost[(size_t(r) * planes[0].blockCols + c) * st::kAcPerBlock];
                if (std::isfinite(first)) blocks.push_back({s2 / 64 - (s / 64) * (s / 64), first});
            }
        ASSERT_GT(blocks.size(), 1000u) << name;
        std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.variance < b.variance; });
        const size_t quarter = blocks.size() / 4;
        std::vector<double> smooth, busy;
        for (size_t i = 0; i < quarter; ++i) {
            smooth.push_back(blocks[i].cost);
            busy.push_back(blocks[blocks.size() - 1 - i].cost);
        }
        EXPECT_LT(Median(busy) * 3, Median(smooth)) << name;
    }
}

// Worked by hand from the cost's definition: one block, whose eight mirrored
// neighbours are itself, so the energy it is judged by is E + 8 E / 4.
TEST(JpegCosts, OneBlockByHand) {
    Grid g(1, 1, 4);
    g.quant[10] = 8;
    g.Block(0, 0)[0] = 300;   // the DC counts for nothing
    g.Block(0, 0)[1] = 2;
    g.Block(0, 0)[9] = -1;    // E = 2*4 + 1*4 = 12, judged by 36
    const std::vector<float> cost = st::JpegChangeCosts({g.Plane()});
    ASSERT_EQ(cost.size(), 63u);
    EXPECT_FLOAT_EQ(cost[0], 4.0f / 36);    // coefficient 1
    EXPECT_FLOAT_EQ(cost[9], 8.0f / 36);    // coefficient 10, twice the step
    EXPECT_FLOAT_EQ(cost[62], 4.0f / 36);   // coefficient 63
}

// A block's neighbourhood is the 3 x 3 blocks around it: with one busy block
// in a flat component, exactly it and its eight neighbours are dry, the
// neighbours at a quarter of its weight; the DC neither counts nor is a sample.
TEST(JpegCosts, FlatNeighbourhoodsAreWetAndTheDcIsNoSample) {
    Grid g(6, 7, 2);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 7; ++c) g.Block(r, c)[0] = int16_t(r * 40 + c);   // DC everywhere
    g.Block(2, 3)[5] = 7;
    const std::vector<float> cost = st::JpegChangeCosts({g.Plane()});
    ASSERT_EQ(cost.size(), 6u * 7 * 63);
    ASSERT_EQ(st::JpegSampleCount({g.Plane()}), cost.size());
    EXPECT_EQ(st::JpegNonzeroAc({g.Plane()}), 1u);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 7; ++c) {
            const bool near = r >= 1 && r <= 3 && c >= 2 && c <= 4;
            for (int k = 0; k < 63; ++k) {
                const float v = cost[(size_t(r) * 7 + c) * 63 + size_t(k)];
                EXPECT_EQ(std::isinf(v), !near) << r << "," << c;
            }
        }
    EXPECT_FLOAT_EQ(cost[(2 * 7 + 3) * 63], 2.0f / 14);    // its own energy 7 * 2
    EXPECT_FLOAT_EQ(cost[(1 * 7 + 2) * 63], 2.0f / 3.5f);  // a neighbour's: a quarter of it
}

// Each component is costed on its own grid with its own steps, in the order given.
TEST(JpegCosts, ComponentsFollowEachOther) {
    const std::string path = Photo("LadyBird.jpg");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "mate-backgrounds is not installed";
    const CoefficientPicture pic = ReadCoefficients(SmallCopy(ReadFile(path), JpegOptions{.scaleDenom = 8}));
    ASSERT_EQ(pic.components.size(), 3u);
    const auto planes = pic.Planes();
    const std::vector<float> all = st::JpegChangeCosts(planes);
    ASSERT_EQ(all.size(), st::JpegSampleCount(planes));
    uint64_t at = 0;
    for (const auto& p : planes) {
        const std::vector<float> alone = st::JpegChangeCosts({p});
        ASSERT_TRUE(std::equal(alone.begin(), alone.end(), all.begin() + ptrdiff_t(at)));
        at += alone.size();
    }
    EXPECT_LT(planes[1].Blocks(), planes[0].Blocks());   // 4:2:0 chroma
}

// Coefficients at the range's ends move only inward; every sample stays usable.
TEST(JpegCosts, RangeEndsMoveOnlyInward) {
    Grid g(1, 2, 1);
    const struct {
        int k;
        int16_t value;
        uint8_t use;
    } cases[] = {{1, 1023, tovi::kDownOnly}, {2, -1023, tovi::kUpOnly}, {3, 1022, tovi::kFree},
                 {4, -1022, tovi::kFree},    {5, 0, tovi::kFree},       {6, 1, tovi::kFree}};
    for (const auto& c : cases) g.Block(0, 1)[c.k] = c.value;
    g.Block(0, 0)[0] = 1023;   // a DC is no sample whatever its value
    const std::vector<uint8_t> use = st::JpegSampleUses({g.Plane()});
    ASSERT_EQ(use.size(), 126u);
    for (const auto& c : cases) EXPECT_EQ(use[63 + size_t(c.k) - 1], c.use) << c.value;
    EXPECT_EQ(std::count(use.begin(), use.end(), uint8_t(tovi::kUnusable)), 0);
    EXPECT_EQ(std::count(use.begin(), use.end(), uint8_t(tovi::kFree)), 124);
}
