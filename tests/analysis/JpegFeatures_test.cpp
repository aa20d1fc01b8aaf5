// The JPEG check's parts: the calibration reference agrees with libjpeg's
// own decoder and encoder, the Markov features count transitions as defined,
// and the two simulators change what they claim to.
#include "analysis/JpegFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "analysis/JpegSimulators.h"
#include "engine/stealth/Samples.h"
#include "support/JpegPlanes.h"
#include "support/Jpegs.h"

using namespace tovi::analysis;
using namespace tovi::testing;
namespace st = tovi::stealth;

namespace {

const std::string kPhoto = Photo("Storm.jpg");

Bytes GrayCopy() { return SmallCopy(ReadFile(kPhoto), JpegOptions{.scaleDenom = 4, .quality = 80, .gray = true}); }

// The picture decoded by libjpeg, cropped by 4 at the top and the left and
// encoded again by libjpeg with the same table: the reference by other hands.
CoefficientPicture LibjpegReference(const Bytes& jpeg, const std::array<uint16_t, 64>& quant) {
    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d);
    const uint32_t w = d.output_width, h = d.output_height;
    std::vector<uint8_t> px(size_t(w) * h);
    while (d.output_scanline < h) {
        JSAMPROW row = px.data() + size_t(w) * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::vector<uint8_t> cropped;
    for (uint32_t y = 4; y < h; ++y) cropped.insert(cropped.end(), &px[size_t(y) * w + 4], &px[size_t(y) * w + w]);

    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = w - 4;
    c.image_height = h - 4;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    unsigned table[64];
    for (int k = 0; k < 64; ++k) table[k] = quant[size_t(k)];
    jpeg_add_quant_table(&c, 0, table, 100, TRUE);
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = cropped.data() + size_t(w - 4) * c.next_scanline;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    const Bytes out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return ReadCoefficients(out);
}

}  // namespace

TEST(JpegFeatures, CalibrationReferenceAgreesWithLibjpeg) {
    if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << "mate-backgrounds is not installed";
    const Bytes jpeg = GrayCopy();
    const CoefficientPicture pic = ReadCoefficients(jpeg);
    ASSERT_EQ(pic.components.size(), 1u);
    const OwnedPlane ours = CalibrationReference(pic.Planes()[0]);
    const CoefficientPicture theirs = LibjpegReference(jpeg, pic.components[0].quant);
    ASSERT_EQ(theirs.components.size(), 1u);
    const auto& t = theirs.components[0];
    ASSERT_EQ(ours.blockRows, pic.components[0].blockRows - 1);
    ASSERT_EQ(ours.blockCols, pic.components[0].blockCols - 1);
    ASSERT_GE(t.blockRows, ours.blockRows);
    size_t same = 0, total = 0, nonzero = 0;
    int worst = 0;
    for (uint32_t r = 0; r < ours.blockRows; ++r)
        for (uint32_t c = 0; c < ours.blockCols; ++c)
            for (int k = 0; k < 64; ++k) {
                const int a = ours.coefficients[(size_t(r) * ours.blockCols + c) * 64 + size_t(k)];
                const int b = t.coefficients[(size_t(r) * t.blockCols + c) * 64 + size_t(k)];
                same += a == b;
                nonzero += a != 0;
                worst = std::max(worst, std::abs(a - b));
                ++total;
            }
    EXPECT_GT(nonzero, total / 20);   // a picture, not a flat field
    EXPECT_GT(double(same) / double(total), 0.995);
    EXPECT_LE(worst, 1);
}

// Worked by hand: one block whose only nonzero coefficients are 5 at (0, 0)
// and -2 at (3, 4), magnitudes 5 and 2. Horizontally the differences are 4
// (5 clipped) at (0, 0), -2 at (3, 3), 2 at (3, 4), 0 elsewhere; of the
// 8 x 6 transitions, 4 -> 0, 0 -> -2, -2 -> 2 and 2 -> 0 happen once each,
// 0 -> 0 the other 44 times.
TEST(JpegFeatures, MarkovTransitionsByHand) {
    std::vector<int16_t> block(64, 0);
    block[0] = 5;
    block[3 * 8 + 4] = -2;
    const uint16_t quant[64] = {};
    const st::JpegPlane plane{1, 1, {block.data()}, quant};
    const std::vector<double> f = MarkovFeatures(plane);
    ASSERT_EQ(f.size(), kMarkovFeatures);
    const auto h = [&](int i, int j) { return f[size_t(9 * (i + 4) + (j + 4))]; };
    EXPECT_DOUBLE_EQ(h(4, 0), 1.0);
    EXPECT_DOUBLE_EQ(h(-2, 2), 1.0);
    EXPECT_DOUBLE_EQ(h(2, 0), 1.0);
    EXPECT_DOUBLE_EQ(h(0, -2), 1.0 / 45);
    EXPECT_DOUBLE_EQ(h(0, 0), 44.0 / 45);
    EXPECT_DOUBLE_EQ(h(-4, 0), 0.0);   // never seen
    // Every direction's rows are distributions or empty.
    for (int m = 0; m < 4; ++m)
        for (int i = 0; i < 9; ++i) {
            double row = 0;
            for (int j = 0; j < 9; ++j) row += f[size_t(81 * m + 9 * i + j)];
            EXPECT_TRUE(row == 0 || std::fabs(row - 1) < 1e-12) << m << " " << i;
        }
}

// nsF5 moves the share of nonzero AC coefficients the binary entropy says,
// each one step towards zero; the DC never.
TEST(JpegSimulators, NsF5ShrinksTheShareItShould) {
    if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << "mate-backgrounds is not installed";
    CoefficientPicture pic = ReadCoefficients(GrayCopy());
    const CoefficientPicture before = pic;
    const uint64_t n = st::JpegNonzeroAc(pic.Planes());
    auto& c = pic.components[0];
    const Simulation sim = SimulateNsF5({{c.coefficients.data(), uint64_t(c.blockRows) * c.blockCols}}, 0.2 * double(n), 7);
    const double beta = InverseBinaryEntropy(0.2);
    EXPECT_NEAR(beta, 0.0311, 0.0005);   // H(0.0311) = 0.2
    EXPECT_NEAR(double(sim.changes), beta * double(n), 4 * std::sqrt(beta * double(n)));
    uint64_t moved = 0;
    for (size_t i = 0; i < c.coefficients.size(); ++i) {
        const int a = before.components[0].coefficients[i], b = c.coefficients[i];
        if (a == b) continue;
        ++moved;
        EXPECT_NE(i % 64, 0u);
        EXPECT_EQ(std::abs(a) - std::abs(b), 1);
        EXPECT_FALSE((a > 0 && b < 0) || (a < 0 && b > 0));
    }
    EXPECT_EQ(moved, sim.changes);
}

// The ternary simulator under UERD costs carries the payload asked, changes
// cheap coefficients far more often than dear ones, never a wet one and
// never one the wrong way at a range end.
TEST(JpegSimulators, TernaryFollowsCostsAndUseFlags) {
    if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << "mate-backgrounds is not installed";
    CoefficientPicture pic = ReadCoefficients(GrayCopy());
    auto& c = pic.components[0];
    // Two coefficients at the range's ends, in a busy block.
    c.coefficients[64 * 100 + 1] = 1023;
    c.coefficients[64 * 100 + 2] = -1023;
    const CoefficientPicture before = pic;
    const std::vector<float> cost = st::JpegChangeCosts(pic.Planes());
    const std::vector<uint8_t> use = st::JpegSampleUses(pic.Planes());
    const double payload = 0.2 * double(st::JpegNonzeroAc(pic.Planes()));
    const Simulation sim = SimulateTernaryJpeg({{c.coefficients.data(), uint64_t(c.blockRows) * c.blockCols}}, cost,
                                               use, payload, 11);
    EXPECT_NEAR(sim.bits, payload, 1e-3 * payload);
    double changedCost = 0, dryCost = 0;
    uint64_t changed = 0, dry = 0;
    for (size_t b = 0; b < uint64_t(c.blockRows) * c.blockCols; ++b)
        for (int k = 1; k < 64; ++k) {
            const size_t i = b * 64 + size_t(k), s = b * 63 + size_t(k - 1);
            const int d = c.coefficients[i] - before.components[0].coefficients[i];
            ASSERT_LE(std::abs(d), 1);
            if (std::isinf(cost[s])) {
                ASSERT_EQ(d, 0);
                continue;
            }
            if (use[s] == tovi::kDownOnly) {
                ASSERT_LE(d, 0);
            }
            if (use[s] == tovi::kUpOnly) {
                ASSERT_GE(d, 0);
            }
            dryCost += cost[s];
            ++dry;
            if (d) {
                changedCost += cost[s];
                ++changed;
            }
        }
    EXPECT_EQ(changed, sim.changes);
    EXPECT_GT(changed, 100u);
    EXPECT_LT(changedCost / double(changed) * 2, dryCost / double(dry));
}

// Worked by hand: two blocks side by side; the left one has 5 (clipped to 3)
// at mode (0, 1), the right one 2 there. Mode (0, 1) pairs with its right
// neighbour (0, 2) in each block as (3, 0) and (2, 0), with its lower (1, 1)
// likewise, and with the block to the right once, as (3, 2); nothing lies
// below. Mode (0, 2) sees (0, 1) nowhere: it pairs with (0, 3) as (0, 0).
TEST(JpegFeatures, CooccurrencesByHand) {
    std::vector<int16_t> blocks(128, 0);
    blocks[1] = 5;
    blocks[64 + 1] = -2;
    const uint16_t quant[64] = {};
    const st::JpegPlane plane{1, 2, {blocks.data()}, quant};
    const std::vector<double> f = CooccurrenceFeatures(plane);
    ASSERT_EQ(f.size(), kCooccurrenceFeatures);
    const auto at = [&](int mode, int relation, int a, int b) { return f[size_t(64 * mode + 16 * relation + 4 * a + b)]; };
    EXPECT_DOUBLE_EQ(at(0, 0, 3, 0), 0.5);
    EXPECT_DOUBLE_EQ(at(0, 0, 2, 0), 0.5);
    EXPECT_DOUBLE_EQ(at(0, 1, 3, 0), 0.5);
    EXPECT_DOUBLE_EQ(at(0, 2, 3, 2), 1.0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[size_t(48 + i)], 0.0);   // no block below
    EXPECT_DOUBLE_EQ(at(4, 0, 0, 0), 1.0);                           // mode (0, 2)
}
