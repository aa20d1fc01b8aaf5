// The pass over a carrier's samples against a second, plain implementation
// of the four detectors written from their definitions over whole arrays:
// the same estimates for bitmaps, PNG pictures and sounds, with alpha left
// out, rows padded, negative samples, and a sound longer than one read.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "support/Carriers.h"

namespace fs = std::filesystem;
using namespace tovi::testing;
using tovi::analysis::AnalyzeFile;
using tovi::analysis::ChiSquareTail;
using tovi::analysis::Estimates;

namespace {

using Plane = std::vector<std::vector<int>>;   // rows of one channel, in file order

// The % operator keeps the dividend's sign, so -3 % 2 is -1; adding 2 and reducing again gives 1.
// Negative sound samples thus yield 0 or 1 as well, and the result can serve as an array index.
int Mod2(int v) { return ((v % 2) + 2) % 2; }

// Falls back to the linear solution when a is 0, and to the real part -b / 2a when there is no
// real root. Otherwise the flag picks between the two roots: for 1, 1, -6 they are 2 and -3, so
// nearestZero gives 2 and the plain choice gives -3.
double QuadraticRoot(double a, double b, double c, bool nearestZero) {
    if (a == 0) return -c / b;
    const double disc = b * b - 4 * a * c;
    if (disc < 0) return -b / (2 * a);
    const double r1 = (-b + std::sqrt(disc)) / (2 * a), r2 = (-b - std::sqrt(disc)) / (2 * a);
    if (nearestZero) return std::abs(r1) <= std::abs(r2) ? r1 : r2;
    return std::min(r1, r2);
}

// Chi reads only fileOrder, where the channels are interleaved; the other three estimates read
// planes or tracks, depending on sound. Whoever fills one in must therefore store each sample
// twice, once in file order and once under its channel.
struct Reference {
    std::vector<int> fileOrder;          // every colour sample as stored
    std::vector<Plane> planes;           // pictures: one per colour channel
    std::vector<std::vector<int>> tracks;   // sounds: one per channel
    bool sound = false;

    // Tests one hundred growing prefixes of the file for value pairs 2i, 2i+1 that occur equally
    // often, and returns the longest prefix that passes, as a fraction. The histogram and the
    // position carry over from one prefix to the next, so each sample is counted once.
    double Chi() const {
        std::map<int, std::array<double, 2>> h;
        const size_t n = fileOrder.size();
        int good = 0;
        size_t at = 0;
        for (int k = 1; k <= 100; ++k) {
            // Rounds up, so the last prefix ends exactly at n: with 5001 samples the first holds
            // 51 and the hundredth 5001.
            const size_t end = (n * k + 99) / 100;
            // Floor, unlike integer division, keeps negative pairs together: -2 and -1 both get
            // key -1, while -1 / 2 would put -1 in with 0 and 1.
            for (; at < end; ++at) h[int(std::floor(fileOrder[at] / 2.0))][Mod2(fileOrder[at])] += 1;
            double chi = 0;
            int cats = 0;
            for (auto& [key, c] : h) {
                // A pair with fewer than 10 samples would expect fewer than 5 of each value, too
                // few for the chi-square approximation, so it adds neither to the sum nor to the
                // degrees of freedom.
                if (c[0] + c[1] < 10) continue;
                const double e = (c[0] + c[1]) / 2;
                chi += (c[0] - e) * (c[0] - e) / e;
                ++cats;
            }
            // A later passing prefix overwrites an earlier one even if some between them failed.
            if (cats >= 2 && ChiSquareTail(chi, cats - 1) >= 0.5) good = k;
        }
        return good / 100.0;
    }

    // Hands over one row of one channel, or one whole track, at a time, so that no pair or group
    // of samples spans two rows or two channels.
    template <typename F>
    void ForEachLine(F f) const {
        if (sound)
            for (const auto& t : tracks) f(t);
        else
            for (const Plane& p : planes)
                for (const auto& row : p) f(row);
    }

    // Sounds: the trace sets C_m, m = |floor(v/2) - floor(u/2)| up to 31,
    // with the pairs of difference 2m+1 (y) and 2m-1 (x) in each; the
    // equation solved plainly for the share.
    double TraceSpa() const {
        // The arrays run from 0 to j + 1 = 31, because the closing terms below read index j + 1.
        const int j = 30;
        std::vector<double> c(j + 2), x(j + 2), y(j + 2);
        for (const auto& t : tracks)
            for (size_t i = 0; i + 1 < t.size(); ++i) {
                int u = t[i], v = t[i + 1];
                // Orders the two samples by their pair number, so m is never negative: 7 then 4
                // becomes u = 4, v = 7 with m = 1, and the difference 3 = 2m + 1 counts in y[1]. 5
                // and 6 also have m = 1, but their difference 1 = 2m - 1 counts in x[1].
                if (std::floor(v / 2.0) < std::floor(u / 2.0)) std::swap(u, v);
                const int m = int(std::floor(v / 2.0) - std::floor(u / 2.0));
                if (m > j + 1) continue;
                c[m] += 1;
                // Two samples of the same pair are not reordered above, so this tests for
                // inequality, not for a difference of +1; 5 then 4 counts just as 4 then 5 does.
                if (m == 0 && u != v) y[0] += 1;
                if (m > 0 && v - u == 2 * m + 1) y[m] += 1;
                if (m > 0 && v - u == 2 * m - 1) x[m] += 1;
            }
        // The outermost set enters the sum once and the sets 1 to j twice.
        double d = y[j + 1] - x[j + 1];
        for (int m = 1; m <= j; ++m) d += 2 * (y[m] - x[m]);
        const double k = 2 * c[0] - c[j + 1];
        return QuadraticRoot(k / 2, -(k + d), 2 * y[0] - x[j + 1] - y[j + 1] + d, false);
    }

    double Spa() const {
        if (sound) return TraceSpa();
        double x = 0, y = 0, k = 0, P = 0;
        ForEachLine([&](const std::vector<int>& line) {
            for (size_t i = 0; i + 1 < line.size(); ++i) {
                const int u = line[i], v = line[i + 1];
                ++P;
                // Equal samples count here too: both 4, 4 and 4, 5 share a pair. Only the x and y
                // counts leave equal samples out.
                if (std::floor(u / 2.0) == std::floor(v / 2.0)) ++k;
                if (u == v) continue;
                if ((Mod2(v) == 0 && u < v) || (Mod2(v) == 1 && u > v)) ++x; else ++y;
            }
        });
        // The change rate beta solves 2k beta^2 + 2(2x - P) beta + y - x = 0;
        // the share carrying bits is twice it.
        return 2 * QuadraticRoot(2 * k, 2 * (2 * x - P), y - x, false);
    }

    // Compares how often flipping the middle two samples of a group of four makes it rougher or
    // smoother, for two kinds of flip, on the samples as they are and with every low bit inverted.
    // The four balances give the coefficients of a quadratic whose root leads to the share.
    double Rs() const {
        auto rough = [](const std::vector<int>& g) {
            return std::abs(g[1] - g[0]) + std::abs(g[2] - g[1]) + std::abs(g[3] - g[2]);
        };
        // Swaps 2i with 2i + 1, which is an inversion of the low bit: 4 becomes 5 and 5 becomes 4.
        auto f1 = [](int v) { return v + 1 - 2 * Mod2(v); };
        // Swaps 2i - 1 with 2i instead: 4 becomes 3 and 3 becomes 4. Nothing is clamped, so 0
        // becomes -1; the samples are plain ints and can hold it.
        auto fm1 = [](int v) { return v - 1 + 2 * Mod2(v); };
        double n = 0, d[4] = {0, 0, 0, 0};   // Rm-Sm, R-m-S-m, and of the flipped samples
        auto classify = [&](std::vector<int> g, double& dm, double& dn) {
            std::vector<int> a = g, b = g;
            a[1] = f1(g[1]), a[2] = f1(g[2]);
            b[1] = fm1(g[1]), b[2] = fm1(g[2]);
            // Adds 1 for a group that got rougher, -1 for one that got smoother and 0 for no
            // change. 10 10 10 10 becomes 10 11 11 10, its roughness rises from 0 to 2, and dm
            // gains 1.
            dm += (rough(a) > rough(g)) - (rough(a) < rough(g));
            dn += (rough(b) > rough(g)) - (rough(b) < rough(g));
        };
        ForEachLine([&](const std::vector<int>& line) {
            // Groups do not overlap, and up to three samples left at the end of a line are
            // dropped: a row of 33 gives 8 groups and leaves one sample out.
            for (size_t i = 0; i + 4 <= line.size(); i += 4) {
                std::vector<int> g(line.begin() + long(i), line.begin() + long(i) + 4);
                ++n;
                classify(g, d[0], d[1]);
                for (int& v : g) v = f1(v);
                classify(g, d[2], d[3]);
            }
        });
        const double d0 = d[0] / n, dn0 = d[1] / n, d1 = d[2] / n, dn1 = d[3] / n;
        // When both flips balance alike on the unflipped samples, d0 equals dn0, the constant term
        // is 0, the root nearest zero is 0 and so is the share.
        const double z = QuadraticRoot(2 * (d1 + d0), dn0 - dn1 - d1 - 3 * d0, d0 - dn0, true);
        return z / (z - 0.5);
    }

    // Predicts each sample from its neighbours and averages the residual, signed by the sample's
    // low bit, with more weight where the neighbours agree. A second average, sb, measures how far
    // flipped neighbours have pulled the predictions and corrects the first.
    double Ws() const {
        double sw = 0, sr = 0, sb = 0;
        auto add = [&](int s, double pred, const std::vector<int>& nb, double fd) {
            double mean = 0;
            for (int v : nb) mean += v;
            mean /= double(nb.size());
            double var = 0;
            for (int v : nb) var += (v - mean) * (v - mean);
            var /= double(nb.size());
            // The 5 keeps the weight finite where all neighbours are equal: variance 0 weighs 1/5,
            // variance 5 weighs 1/10.
            const double w = 1 / (5 + var);
            // This is s with its low bit inverted, so s - sbar is 1 for an odd sample and -1 for
            // an even one.
            const int sbar = s + 1 - 2 * Mod2(s);
            sw += w;
            sr += w * (s - pred) * (s - sbar);
            sb += w * fd * (s - sbar);
        };
        auto D = [](int v) { return 1 - 2 * Mod2(v); };   // sbar - s
        if (sound) {
            for (const auto& t : tracks)
                for (size_t i = 1; i + 1 < t.size(); ++i)
                    add(t[i], (t[i - 1] + t[i + 1]) / 2.0, {t[i - 1], t[i + 1]}, (D(t[i - 1]) + D(t[i + 1])) / 2.0);
        } else {
            // Border pixels lack some of the eight neighbours and are left out, as are the first
            // and last sample of each track above.
            for (const Plane& p : planes)
                for (size_t r = 1; r + 1 < p.size(); ++r)
                    for (size_t c = 1; c + 1 < p[r].size(); ++c) {
                        const int N = p[r - 1][c], S = p[r + 1][c], W = p[r][c - 1], E = p[r][c + 1];
                        const int NW = p[r - 1][c - 1], NE = p[r - 1][c + 1], SW = p[r + 1][c - 1], SE = p[r + 1][c + 1];
                        // The factors add up to (4 * 2 - 4) / 4 = 1, so a flat area is predicted
                        // exactly: all neighbours 10 give (80 - 40) / 4 = 10. The same filter runs
                        // over the neighbours' flip steps, so fd is the change in pred if all of
                        // them were flipped.
                        add(p[r][c], (2.0 * (N + S + W + E) - (NW + NE + SW + SE)) / 4, {N, S, W, E, NW, NE, SW, SE},
                            (2.0 * (D(N) + D(S) + D(W) + D(E)) - (D(NW) + D(NE) + D(SW) + D(SE))) / 4);
                    }
        }
        const double beta = sr / sw;
        // Doubled because a replaced low bit already had its new value about half the time, so the
        // rate of changed samples is half the share that carries bits.
        return 2 * (beta + beta * sb / sw);
    }

    // The values are raw and may lie outside 0 to 1; ExpectSame clamps them before comparing.
    Estimates All() const { return {Chi(), Spa(), Rs(), Ws()}; }
};

// A picture with smooth areas, edges and noise, its low bits replaced in a
// third of its samples so that every estimate has something to find.
std::vector<std::vector<std::vector<int>>> Picture(int w, int h, int channels, uint32_t seed) {
    // The fixed seed makes each run build the same picture.
    std::mt19937 gen(seed);
    std::vector<std::vector<std::vector<int>>> px(h, std::vector<std::vector<int>>(w, std::vector<int>(channels)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = 60 + 3 * x + 2 * y + 20 * c + (x > w / 2 ? 40 : 0) + int(gen() % 5);
                // Needed for the larger pictures: at x = 36, y = 22, c = 2 with w = 37 the sum is
                // at least 292. Clamping comes before the bit replacement, which cannot leave the
                // byte range, as 255 turns into 254 or stays.
                v = std::clamp(v, 0, 255);
                if (gen() % 3 == 0) v = (v & ~1) | int(gen() & 1);
                px[y][x][c] = v;
            }
    return px;
}

// Takes rows of pixels of channels, at least one pixel in all; alpha is the index of the channel
// to leave out, or -1 for none.
Reference ReferenceOf(const std::vector<std::vector<std::vector<int>>>& px, int alpha) {
    Reference r;
    const int channels = int(px[0][0].size());
    for (int c = 0; c < channels; ++c) {
        if (c == alpha) continue;
        Plane p;
        for (const auto& row : px) {
            std::vector<int> line;
            for (const auto& pixel : row) line.push_back(pixel[c]);
            p.push_back(line);
        }
        r.planes.push_back(p);
    }
    for (const auto& row : px)
        for (const auto& pixel : row)
            for (int c = 0; c < channels; ++c)
                if (c != alpha) r.fileOrder.push_back(pixel[c]);
    return r;
}

// The figures reported are the plain ones held within [0, 1]; one that is
// not given reads 0.
void ExpectSame(const Estimates& got, const Estimates& want) {
    // The flag comes from the result under test, so where an estimate has to be present, the test
    // checks its flag separately.
    auto held = [](bool given, double v) { return given ? std::clamp(v, 0.0, 1.0) : 0.0; };
    EXPECT_TRUE(got.chiGiven);
    EXPECT_NEAR(got.chi, held(true, want.chi), 1e-9);
    EXPECT_NEAR(got.spa, held(got.spaGiven, want.spa), 1e-9);
    EXPECT_NEAR(got.rs, held(got.rsGiven, want.rs), 1e-9);
    EXPECT_NEAR(got.ws, held(got.wsGiven, want.ws), 1e-9);
}

class Analyze : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory, which TearDown deletes whole.
        dir_ = fs::temp_directory_path() / ("tovi-analyze-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(Analyze, BitmapsAgreeWithThePlainImplementation) {
    struct Case {
        const char* name;
        int width, height, bpp;
    };
    // 37 pixels a row leave padding after each 24-bit row; the fourth byte of
    // a 32-bit pixel is noise that must not count.
    for (const Case& k : {Case{"odd.bmp", 37, 23, 24}, Case{"alpha.bmp", 30, 20, 32}, Case{"gray.bmp", 41, 17, 8}}) {
        SCOPED_TRACE(k.name);
        const int channels = k.bpp / 8;
        auto px = Picture(k.width, k.height, channels, 5);
        std::mt19937 gen(9);
        if (channels == 4)
            for (auto& row : px)
                for (auto& pixel : row) pixel[3] = int(gen() % 256);
        // Rounds the row up to a multiple of four bytes: 37 pixels of 3 bytes are 111, stored as
        // 112.
        const uint32_t stride = (uint32_t(k.width) * channels + 3) / 4 * 4;
        const uint32_t palette = k.bpp == 8 ? 1024 : 0;
        Bytes file = BitmapHeaders(54 + palette, stride * k.height, 40, k.width, k.height, uint16_t(k.bpp), 0);
        // Every palette byte is the same, so the estimates can only agree if the stored indices
        // are analysed and not the colours they point to.
        file += Bytes(palette, '\x40');
        for (const auto& row : px) {   // stored as given: the file's order is the rows' order
            Bytes line(stride, '\x7F');
            for (int x = 0; x < k.width; ++x)
                for (int c = 0; c < channels; ++c) line[size_t(x * channels + c)] = char(row[size_t(x)][size_t(c)]);
            file += line;
        }
        WriteFile(P(k.name), file);
        const auto a = AnalyzeFile(P(k.name));
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.samples, uint64_t(k.width) * k.height * (channels == 4 ? 3 : channels));
        ExpectSame(a.estimates, ReferenceOf(px, channels == 4 ? 3 : -1).All());
    }
}

TEST_F(Analyze, PngPicturesAgreeWithThePlainImplementation) {
    struct Case {
        const char* name;
        int colorType, channels, alpha;
    };
    for (const Case& k : {Case{"rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 4, 3}, Case{"ga.png", PNG_COLOR_TYPE_GRAY_ALPHA, 2, 1},
                          Case{"rgb.png", PNG_COLOR_TYPE_RGB, 3, -1}}) {
        SCOPED_TRACE(k.name);
        auto px = Picture(33, 19, k.channels, 8);
        std::mt19937 gen(2);
        Bytes samples;
        for (auto& row : px)
            for (auto& pixel : row) {
                // The noise is written into px itself, so the file and the reference see the same
                // alpha values and ReferenceOf has to skip them.
                if (k.alpha >= 0) pixel[size_t(k.alpha)] = int(gen() % 256);
                for (int v : pixel) samples += char(v);
            }
        WriteFile(P(k.name), Png(33, 19, k.colorType, 8, 0, {}, false, &samples));
        const auto a = AnalyzeFile(P(k.name));
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_TRUE(a.estimates.spaGiven && a.estimates.rsGiven && a.estimates.wsGiven);
        ExpectSame(a.estimates, ReferenceOf(px, k.alpha).All());
    }
}

TEST_F(Analyze, SoundsAgreeWithThePlainImplementation) {
    struct Case {
        const char* name;
        uint16_t channels, bits;
        uint32_t frames;
    };
    // 70001 frames: longer than one read of the sound, and not a whole
    // number of groups.
    for (const Case& k : {Case{"stereo16.wav", 2, 16, 70001}, Case{"mono8.wav", 1, 8, 5000}, Case{"mono24.wav", 1, 24, 3000}}) {
        SCOPED_TRACE(k.name);
        std::mt19937 gen(3);
        Reference r;
        r.sound = true;
        r.tracks.resize(k.channels);
        Bytes data;
        const int bytes = k.bits / 8;
        for (uint32_t i = 0; i < k.frames; ++i)
            for (int c = 0; c < k.channels; ++c) {
                // A tone around zero (negative samples too) with noise; low
                // bits replaced in a quarter of the samples.
                int v = int(std::lround(std::sin(i * 0.01 + c) * (k.bits == 8 ? 60 : 3000))) + int(gen() % 7) - 3;
                // Also right below zero in two's complement: -3 & ~1 is -4, so the value stays
                // within the pair -4, -3.
                if (gen() % 4 == 0) v = (v & ~1) | int(gen() & 1);
                // 8-bit WAV samples are unsigned around 128. The offset is even, so it leaves the
                // low bits as they were.
                if (k.bits == 8) v += 128;
                r.tracks[size_t(c)].push_back(v);
                r.fileOrder.push_back(v);
                // Lowest byte first, as WAV stores samples; at 24 bits -3 becomes FD FF FF. The
                // cast to unsigned makes the shift take the two's complement bits.
                for (int b = 0; b < bytes; ++b) data += char(uint32_t(v) >> (8 * b));
            }
        WriteFile(P(k.name), Wav(k.channels, k.bits, 44100, data));
        const auto a = AnalyzeFile(P(k.name));
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.samples, uint64_t(k.frames) * k.channels);
        EXPECT_TRUE(a.estimates.spaGiven);   // a quiet tone: most neighbours lie within a few steps
        ExpectSame(a.estimates, r.All());
    }
}

TEST_F(Analyze, RefusesWhatIsNotSamples) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* why;
    };
    const Case cases[] = {
        {"packed.bmp", Bitmap(40, 16, 20, 10, 0, 1).bytes, "not plain samples"},
        {"float.wav", WaveOfFormat(FmtBody(1, 32, 44100, 4, 3), 400, 1).bytes, "not plain samples"},
        {"notes.txt", "hello", "not a BMP, PNG, JPEG or WAV"},
        {"short.bmp", "BM", "damaged"},
        // Headers that claim what the file cannot hold: 40000 x 40000 at 24
        // bits is more than any bitmap file holds; at 8 bits, more than this one.
        {"huge.bmp", With32(With32(Bitmap(40, 24, 4, 4, 0, 1), bmp::kWidth, 40000), bmp::kHeight, 40000).bytes, "too large"},
        {"claims.bmp", With32(With32(GrayBitmap(4, 4, 1), bmp::kWidth, 40000), bmp::kHeight, 40000).bytes,
         "need more bytes than the file has"},
    };
    // Each file must fail with a message that contains the given words; the rest of the wording is
    // free to change.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WriteFile(P(k.name), k.bytes);
        const auto a = AnalyzeFile(P(k.name));
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.error.find(k.why), std::string::npos) << a.error;
    }
}

}  // namespace
