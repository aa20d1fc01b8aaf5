// The detectability check of JPEG photographs: the calibration estimate
// from histograms worked by hand, the clean photographs found clean, and
// low bits replaced at random in a share of their usable coefficients found
// and measured; chi-square finds a replaced prefix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <random>
#include <string>

#include "analysis/JpegAnalysis.h"
#include "engine/carrier/JpegCoefficients.h"
#include "support/Jpegs.h"

using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;

namespace {

Analysis AnalyzeBytes(const Bytes& jpeg, const std::string& name) {
    const std::string path = TempFolder() + "/" + name;
    EXPECT_TRUE(WriteFile(path, jpeg));
    const Analysis a = AnalyzeFile(path);
    std::remove(path.c_str());
    return a;
}

// The photograph with the low bit of each usable coefficient replaced by a
// random bit: with probability `share` anywhere, or all of the first `prefix`
// of them.
Bytes Replaced(const Bytes& photo, double share, double prefix, uint32_t seed) {
    JpegCoefficients j;
    EXPECT_TRUE(j.Read(reinterpret_cast<const uint8_t*>(photo.data()), photo.size()));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const uint64_t firstOnes = uint64_t(prefix * double(j.UsableCount()));
    uint64_t i = 0;
    for (auto c = j.Usable(); c.Next(); ++i)
        if (i < firstOnes || u(gen) < share) c.SetBit(int(gen() & 1));
    Bytes out;
    EXPECT_TRUE(j.Write(out));
    return out;
}

}  // namespace

// One frequency, two pairs. Clean: 300/100 at magnitudes 2/3 (q0 = 0.75)
// and 50/30 at 4/5 (q0 = 0.625). A share p = 0.4 replaced moves the splits
// to q0 + p/2 (1 - 2 q0): 0.65 (260/140) and 0.575 (46/34); the least
// squares over both pairs give back 0.4. Pairs rarer than 20 do not count.
TEST(CalibratedShare, WorkedByHand) {
    CoefficientHistogram clean = {}, seen = {};
    clean[5][2] = 300, clean[5][3] = 100, clean[5][4] = 50, clean[5][5] = 30;
    seen[5][2] = 260, seen[5][3] = 140, seen[5][4] = 46, seen[5][5] = 34;
    EXPECT_NEAR(CalibratedShare(seen, clean).value_or(-1), 0.4, 1e-12);
    // Only the first pair moved (p = 0.4) and the second (p = 0) stayed:
    // weights 400 x 0.0625 and 80 x 0.015625 give
    // (400 x 0.1 x 0.25 - 0) / (400 x 0.0625 + 80 x 0.015625) = 10 / 26.25.
    seen[5][4] = 50, seen[5][5] = 30;
    EXPECT_NEAR(CalibratedShare(seen, clean).value_or(-1), 10 / 26.25, 1e-12);
    // A rare pair adds nothing; no pairs at all give 0.
    seen[9][2] = 19, clean[9][2] = 5, clean[9][3] = 30;
    EXPECT_NEAR(CalibratedShare(seen, clean).value_or(-1), 10 / 26.25, 1e-12);
    EXPECT_FALSE(CalibratedShare(CoefficientHistogram{}, clean).has_value());
}

// Clean photographs stay well under the mark; half of the usable
// coefficients replaced is found and measured near its share; a replaced
// prefix (as the visible block lays bits) shows in chi-square.
TEST(JpegAnalysis, CleanReplacedAndPrefix) {
    for (const char* name : {"FreshFlower.jpg", "Wood.jpg", "GreenMeadow.jpg", "Storm.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes photo = ReadFile(Photo(name));
        ASSERT_FALSE(photo.empty()) << "mate-backgrounds is missing";

        const Analysis clean = AnalyzeBytes(photo, "clean.jpg");
        ASSERT_TRUE(clean.ok) << clean.error;
        EXPECT_TRUE(clean.coefficients);
        EXPECT_GT(clean.samples, 10000u);
        EXPECT_LT(clean.estimates.calibration, kFlagShare);
        EXPECT_EQ(clean.estimates.chi, 0);
        EXPECT_EQ(Judge(clean).verdict, Verdict::CleanLooking);

        const Analysis half = AnalyzeBytes(Replaced(photo, 0.5, 0, 71), "half.jpg");
        ASSERT_TRUE(half.ok) << half.error;
        EXPECT_NEAR(half.estimates.calibration, 0.5, 0.15);
        EXPECT_EQ(Judge(half).verdict, Verdict::LsbReplacementLikely);

        const Analysis prefix = AnalyzeBytes(Replaced(photo, 0, 0.3, 72), "prefix.jpg");
        ASSERT_TRUE(prefix.ok) << prefix.error;
        // The fit is looked at each hundredth and decided by a p-value of
        // 0.5, so the prefix is found to within several hundredths.
        EXPECT_GT(prefix.estimates.chi, 0.2);
        EXPECT_LT(prefix.estimates.chi, 0.45);
        std::printf("%s: calibration clean %.4f, half %.4f; chi of a 0.3 prefix %.2f\n", name,
                    clean.estimates.calibration, half.estimates.calibration, prefix.estimates.chi);
    }
}

// What the coefficient reader does not take is refused with its reason,
// before the picture is decoded for calibration; a picture of quality 100
// (every step 1) gets chi-square and is told why it has no calibration.
TEST(JpegAnalysis, RefusedOrNotCalibrated) {
    const Analysis scans = AnalyzeBytes(ManyScans(400, 400, 500), "scans.jpg");
    EXPECT_FALSE(scans.ok);
    EXPECT_NE(scans.error.find("more than 100 scans"), std::string::npos) << scans.error;
    const Analysis fine = AnalyzeBytes(ReadFile(Photo("TwoWings.jpg")), "fine.jpg");
    EXPECT_TRUE(fine.ok) << fine.error;
    EXPECT_EQ(fine.notGiven, "calibration: the picture is quantized too finely");
    EXPECT_EQ(Judge(fine).verdict, Verdict::CleanLooking);
    const Analysis wood = AnalyzeBytes(ReadFile(Photo("Wood.jpg")), "wood.jpg");
    EXPECT_EQ(wood.notGiven, "");
}

// The marks were chosen on re-encoded copies of Aqua, Blinds, Dune,
// FreshFlower, Garden and GreenMeadow; the package's other photographs are
// held out for this test. Each is re-encoded by libjpeg at half and a
// quarter of its size, qualities 70 to 100, baseline and progressive in
// turn: at most one clean copy in fifty may be flagged. Low bits replaced
// in a quarter of the usable coefficients from the start (as the visible
// block lays them) and in 30 % of them at random are flagged.
TEST(JpegAnalysis, HeldOutPhotographsFalseAlarmsAndFinds) {
    std::vector<const char*> heldOut = {"LadyBird.jpg", "RainDrops.jpg", "Storm.jpg", "TwoWings.jpg", "Wood.jpg", "YellowFlower.jpg"};
    // The set the marks were chosen on, to look at again.
    if (std::getenv("TOVI_JPEG_TUNING_SET")) heldOut = {"Aqua.jpg", "Blinds.jpg", "Dune.jpg", "FreshFlower.jpg", "Garden.jpg", "GreenMeadow.jpg"};
    int copies = 0, flagged = 0;
    for (const char* name : heldOut) {
        const Bytes photo = ReadFile(Photo(name));
        if (photo.empty()) GTEST_SKIP() << "mate-backgrounds is missing";
        for (int scale : {2, 4})
            for (int quality : {70, 75, 80, 85, 90, 95, 100}) {
                JpegOptions o;
                o.scaleDenom = scale;
                o.quality = quality;
                o.progressive = (quality / 5 + scale) % 2 == 1;
                const Bytes copy = SmallCopy(photo, o);
                const Analysis a = AnalyzeBytes(copy, "held.jpg");
                ASSERT_TRUE(a.ok) << a.error;
                ++copies;
                const Judgement j = Judge(a);
                if (j.verdict != Verdict::CleanLooking) ++flagged;
                std::printf("%-16s 1/%d q%3d %s: chi %.3f calibration %.3f shape %.3f %s\n", name, scale, quality,
                            o.progressive ? "prog" : "base", a.estimates.chi, a.estimates.calibration, a.estimates.shape,
                            j.verdict == Verdict::CleanLooking ? "clean" : "FLAGGED");
                if (scale != 4 || quality != 80) continue;
                for (auto [spread, prefix] : {std::pair{0.05, 0.0}, std::pair{0.30, 0.0}, std::pair{0.0, 0.25}}) {
                    const Analysis r = AnalyzeBytes(Replaced(copy, spread, prefix, 9), "replaced.jpg");
                    ASSERT_TRUE(r.ok) << r.error;
                    std::printf("%-16s replaced %.2f at random, %.2f from the start: chi %.3f calibration %.3f shape %.3f %s\n",
                                name, spread, prefix, r.estimates.chi, r.estimates.calibration, r.estimates.shape,
                                Judge(r).verdict == Verdict::CleanLooking ? "clean" : "FLAGGED");
                    if (spread >= 0.3 || prefix > 0) EXPECT_EQ(Judge(r).verdict, Verdict::LsbReplacementLikely) << name;
                }
            }
    }
    EXPECT_GE(copies, 50);
    EXPECT_LE(flagged * 50, copies) << flagged << " of " << copies << " clean copies flagged";
}
