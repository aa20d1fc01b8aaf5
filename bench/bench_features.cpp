// The feature-based check: how well a trained classifier tells clean
// photographs from ones with hidden data. Gray 256 x 256 tiles are cut from
// the photographs of the mate-backgrounds package's nature folder (BT.601
// luma of the decoded JPEG, shrunk by half; see SHRINK), each embedding is run on every tile, and a
// Fisher linear discriminant ensemble (src/analysis/Ensemble.h) is trained
// on SPAM-686 or on the 2639-feature rich-model subset (Features.h) of the
// clean tiles and their embedded twins. Tiles are split by source
// photograph into three folds (no photograph on both sides); each fold is
// scored by an ensemble trained on the other two, and the table gives the
// mean of the three folds' AUC of the ensemble's score (0.5: blind), then
// the lowest and highest fold. The four classic detectors of the analyze
// command (chi-square, SPA, RS, WS) are run on the same tiles, written as
// gray PNG files, and scored by AUC over all tiles (they learn nothing).
//
// Rows:
//   LSB replacement, simulated: each pixel carries a bit with probability
//     the rate, replacing its low bit (half of them change);
//   random +-1, simulated: the same pixels, moved up or down at random where
//     the bit differs;
//   HILL, simulated: HILL costs and the optimal embedding simulator
//     (analysis/HillSimulator.h), the bound a syndrome-trellis coder nears;
//   stealth (old layout): the old stealth layout's real output over the
//     tile's samples (password, salt, sealing and Hamming codes as a hide
//     makes them), filled to the smallest size class at or above the payload;
//   stealth (adaptive layout): the adaptive layout's real output
//     (stealth/AdaptiveLayout.h: HILL costs, syndrome-trellis codes, sealed
//     size classes, keyed order), filled likewise and read back to check it.
// The literature expects LSB replacement to be the easiest to see, then
// random +-1, then HILL.
//
// Columns: 0.05, 0.1, 0.2 and 0.4 bits per pixel, then the adaptive layout's
// default cap: on each tile the largest size class within one sealed bit for
// every kCapSamplesPerBit dry samples (the samples a hide may change), and
// every row hides that many bits there. The adaptive layout refuses more than
// one bit per two dry samples; a tile it refuses is left out of that cell
// (the count is printed).
//
//   bench_features [TILES_PER_PHOTO [SPAM_DSUB RICH_DSUB [SHRINK]]]
//     TILES_PER_PHOTO: default 16; each photograph gives at most that many,
//     on its grid of whole tiles, picked with a fixed seed.
//     SPAM_DSUB, RICH_DSUB: the ensembles' subspace sizes (default 80, 150).
//     SHRINK: take the mean of each SHRINK x SHRINK block of the photograph
//     before cutting tiles (default 2; 1 keeps them as they are). The
//     photographs were JPEG files: shrinking blurs the 8 x 8 block traces that
//     make changes easier to see than in pictures that never were JPEG.
//   Environment, for a smaller or a searching run (the default is complete):
//     BENCH_FEATURES_ROWS=new,hill   only these rows (lsb, pm1, hill, old, new);
//     BENCH_FEATURES_RATES=0.1,0.2   these bits per pixel instead of the four
//                                    (none: no such column);
//     BENCH_FEATURES_CAPS=5,7.5      candidate caps, in dry samples per sealed
//                                    bit, instead of the default cap alone;
//     BENCH_FEATURES_SEED=1          another draw of the photographs' folds, of
//                                    the ensembles' subspaces and bootstraps and
//                                    of the payloads (0: the default, photograph
//                                    p in fold p mod 3), to see how much a
//                                    figure owes to the draw.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "analysis/Auc.h"
#include "analysis/Ensemble.h"
#include "analysis/Features.h"
#include "analysis/HillSimulator.h"
#include "engine/stealth/AdaptiveLayout.h"
#include "support/Photos.h"

namespace {

using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;
namespace ad = tovi::stealth::adaptive;

constexpr uint32_t kSide = 256;
constexpr uint64_t kPixels = uint64_t(kSide) * kSide;
constexpr int kFolds = 3;
const char kPassword[] = "correct horse battery staple";
EnsembleSettings kSpamSettings{51, 80, 1e-3, 1};
EnsembleSettings kRichSettings{51, 150, 1e-3, 2};

struct Tile {
    int photo, fold;
    std::vector<uint8_t> px;   // kSide x kSide gray samples
};

// The mean of each k x k block, rounded.
Samples Shrunk(const Samples& g, uint32_t k) {
    if (k <= 1) return g;
    Samples out{g.width / k, g.height / k, 1, {}};
    out.px.resize(size_t(out.width) * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            uint32_t sum = 0;
            for (uint32_t dy = 0; dy < k; ++dy)
                for (uint32_t dx = 0; dx < k; ++dx) sum += g.px[size_t(y * k + dy) * g.width + x * k + dx];
            out.px[size_t(y) * out.width + x] = uint8_t((sum + k * k / 2) / (k * k));
        }
    return out;
}

// Up to `perPhoto` tiles of each photograph, on its grid of whole tiles.
std::vector<Tile> Tiles(const std::vector<std::string>& photos, int perPhoto, uint32_t shrink) {
    std::vector<Tile> out;
    std::mt19937 gen(2029);
    for (size_t p = 0; p < photos.size(); ++p) {
        const Rgb whole = LoadJpeg(photos[p]);
        const Samples gray = Shrunk(GraySamples(whole), shrink);
        std::vector<std::pair<uint32_t, uint32_t>> spots;
        for (uint32_t y = 0; y + kSide <= gray.height; y += kSide)
            for (uint32_t x = 0; x + kSide <= gray.width; x += kSide) spots.push_back({x, y});
        std::shuffle(spots.begin(), spots.end(), gen);
        if (spots.size() > size_t(perPhoto)) spots.resize(size_t(perPhoto));
        for (auto [x, y] : spots) {
            Tile t{int(p), int(p % kFolds), std::vector<uint8_t>(size_t(kSide) * kSide)};
            for (uint32_t r = 0; r < kSide; ++r)
                std::copy_n(&gray.px[size_t(y + r) * gray.width + x], kSide, &t.px[size_t(r) * kSide]);
            out.push_back(std::move(t));
        }
    }
    return out;
}

// Hides `bits` bits in the tile's samples, in place; `seed` differs per
// tile. Sets `carried` to the bits it really hid (a layout fills to its size
// class) and returns false when it cannot.
using Embed = std::function<bool(std::vector<uint8_t>& px, double bits, uint32_t seed, double& carried)>;

struct Row {
    std::string key, name;
    Embed embed;
};

bool LsbReplacement(std::vector<uint8_t>& px, double bits, uint32_t seed, double& carried) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution carries(bits / double(px.size()));
    for (auto& s : px)
        if (carries(gen)) s = uint8_t((s & 0xFE) | (gen() & 1));
    carried = bits;
    return true;
}

bool RandomPlusMinusOne(std::vector<uint8_t>& px, double bits, uint32_t seed, double& carried) {
    Rgb as{kSide, kSide, std::move(px)};   // one sample a "pixel": the helper walks every byte
    as = PlusMinusOne(std::move(as), bits / double(as.px.size()), seed);
    px = std::move(as.px);
    carried = bits;
    return true;
}

bool Hill(std::vector<uint8_t>& px, double bits, uint32_t seed, double& carried) {
    const std::vector<double> costs = HillCosts(GrayPicture{px.data(), kSide, kSide});
    SimulateOptimalEmbedding(px, costs, bits, seed);
    carried = bits;
    return true;
}

bool OldStealth(std::vector<uint8_t>& px, double bits, uint32_t seed, double& carried) {
    Samples s{kSide, kSide, 1, std::move(px)};
    const int cls = StealthClass(bits / double(s.px.size()), s.px.size(), false);
    passwordkey::KeyCache keys;   // a fresh salt for each tile, as each hide has
    const bool ok = cls >= 0 && HideStealth(s, cls, kPassword, keys, seed);
    px = std::move(s.px);
    if (ok) carried = 8.0 * double(stealth::SealedBytes(cls));
    return ok;
}

const stealth::Shape kTileShape{stealth::Shape::Kind::kPicture, kSide, kSide, 1, kSide};

ad::Samples AdaptiveSamples(const std::vector<int32_t>& v) { return {v.data(), nullptr, kTileShape, 0, 255}; }

// One file of noise whose file list fills adaptive class `cls` exactly.
std::vector<stealth::HiddenFile> AdaptiveFiles(int cls, uint32_t seed) {
    std::vector<stealth::HiddenFile> files{{"photo notes.bin", {}}};
    const uint64_t overhead = *stealth::PlainBytesFor(files);
    const Bytes body = Noise(size_t(ad::PlainBytes(cls) - overhead), seed);
    files[0].body.assign(body.begin(), body.end());
    return files;
}

bool Adaptive(std::vector<uint8_t>& px, double bits, uint32_t seed, double& carried) {
    int cls = 0;
    while (cls < ad::kClassCount && 8.0 * double(ad::SealedBytes(cls)) < bits) ++cls;
    if (cls == ad::kClassCount) return false;
    const std::vector<stealth::HiddenFile> files = AdaptiveFiles(cls, seed);
    std::vector<int32_t> v(px.begin(), px.end());
    const ad::HideReport r = ad::Hide(v, AdaptiveSamples(v), files, kPassword, true);
    if (r.failure != ad::Failure::kNone) return false;
    passwordkey::KeyCache keys;
    const auto back = ad::Look(AdaptiveSamples(v), kPassword, keys);
    if (!back || *back != files) {
        std::fprintf(stderr, "bench_features: the adaptive layout's hide did not read back\n");
        std::exit(1);
    }
    std::copy(v.begin(), v.end(), px.begin());
    carried = 8.0 * double(ad::SealedBytes(cls));
    return true;
}

// The sealed bits the adaptive layout hides in the tile at a cap of one bit
// for every `samplesPerBit` dry samples: its largest class within that cap
// (and within what the layout takes at all); 0 when none fits.
double CapBits(const std::vector<uint8_t>& px, double samplesPerBit) {
    const std::vector<int32_t> v(px.begin(), px.end());
    const ad::Count count = ad::CountSamples(AdaptiveSamples(v));
    double best = 0;
    for (int c = 0; c < ad::kClassCount; ++c) {
        const double bits = 8.0 * double(ad::SealedBytes(c));
        if (count.candidates < ad::kHeaderSamples ||
            bits * double(ad::kMaxSamplesPerBit) > double(count.candidates - ad::kHeaderSamples) ||
            bits * double(ad::kMaxSamplesPerBit) > double(count.dry) || bits * samplesPerBit > double(count.dry))
            break;
        best = bits;
    }
    return best;
}

// The default cap through the layout's own capacity, to keep CapBits honest.
double DefaultCapBits(const std::vector<uint8_t>& px) {
    const std::vector<int32_t> v(px.begin(), px.end());
    const auto plain = ad::PlainCapacity(ad::CountSamples(AdaptiveSamples(v)), false);
    const auto cls = plain ? ad::ClassFor(*plain) : std::nullopt;
    return cls ? 8.0 * double(ad::SealedBytes(*cls)) : 0;
}

struct Features {
    std::vector<double> spam, rich;
};

Features Of(const std::vector<uint8_t>& px) {
    const GrayPicture p{px.data(), kSide, kSide};
    return {SpamFeatures(p), RichFeatures(p)};
}

// The four classic estimates of the tile, written as a gray PNG.
Estimates Classic(const std::vector<uint8_t>& px, const std::string& dir) {
    const std::string path = dir + "/tile.png";
    WriteFile(path, PngOf(Samples{kSide, kSide, 1, px}));
    const Analysis a = AnalyzeFile(path);
    if (!a.ok) {
        std::fprintf(stderr, "bench_features: a tile was not analysed: %s\n", a.error.c_str());
        std::exit(1);
    }
    return a.estimates;
}

struct Score {
    double mean = -1, lo = -1, hi = -1;
};

// The AUC on held-out photographs of each fold, over the tiles in `used`.
Score CrossValidatedAuc(const std::vector<Tile>& tiles, const std::vector<size_t>& used,
                        const std::vector<std::vector<double>>& clean, const std::vector<std::vector<double>>& stego,
                        const EnsembleSettings& settings) {
    Score out{0, 1, 0};
    for (int fold = 0; fold < kFolds; ++fold) {
        FldEnsemble::Rows trainClean, trainStego;
        std::vector<size_t> test;
        for (size_t i : used) {
            if (tiles[i].fold == fold) {
                test.push_back(i);
            } else {
                trainClean.push_back(clean[i]);
                trainStego.push_back(stego[i]);
            }
        }
        const auto e = FldEnsemble::Train(trainClean, trainStego, settings);
        if (!e || test.empty()) return Score{};
        std::vector<double> c, s;
        for (size_t i : test) {
            c.push_back(e->Score(clean[i]));
            s.push_back(e->Score(stego[i]));
        }
        const double auc = Auc(c, s);
        out.mean += auc / kFolds;
        out.lo = std::min(out.lo, auc);
        out.hi = std::max(out.hi, auc);
    }
    return out;
}

std::vector<double> NumbersFrom(const char* env, std::vector<double> fallback) {
    const char* text = std::getenv(env);
    if (!text || !*text) return fallback;
    std::vector<double> out;
    if (std::string(text) == "none") return out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::atof(item.c_str()));
    return out;
}

// A column: a payload in bits per pixel, or a cap in dry samples per bit.
struct Column {
    std::string label;
    double bpp = 0, samplesPerBit = 0;
};

struct Cell {
    Score spam, rich;
    double changed = 0, carried = 0;   // per pixel, over the tiles used
    size_t refused = 0;
    double classic[4] = {-1, -1, -1, -1};   // chi, spa, rs, ws
};

std::string Value(double v) {
    if (v < 0) return "failed";
    char b[16];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    const int perPhoto = argc > 1 ? std::atoi(argv[1]) : 16;
    if (argc > 3) {
        kSpamSettings.subspace = size_t(std::atoi(argv[2]));
        kRichSettings.subspace = size_t(std::atoi(argv[3]));
    }
    const uint32_t shrink = argc > 4 ? uint32_t(std::max(1, std::atoi(argv[4]))) : 2;
    const std::vector<std::string> photos = PhotoPaths();
    if (photos.size() < size_t(kFolds)) {
        std::fprintf(stderr, "bench_features: too few photographs in %s (install mate-backgrounds)\n", kPhotoFolder);
        return 1;
    }
    // The key's cost changes nothing in the carrier: keep the many hides quick.
    passwordkey::SetCostForTesting(passwordkey::Cost{1, 64});
    const char* seedText = std::getenv("BENCH_FEATURES_SEED");
    const uint32_t draw = seedText ? uint32_t(std::atoi(seedText)) : 0;
    kSpamSettings.seed += 1000 * draw;
    kRichSettings.seed += 1000 * draw;
    const std::string dir = TempFolder() + "/bench_features." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::vector<Tile> tiles = Tiles(photos, perPhoto, shrink);
    if (draw) {
        std::vector<int> order(photos.size());
        for (size_t p = 0; p < order.size(); ++p) order[p] = int(p);
        std::shuffle(order.begin(), order.end(), std::mt19937(draw));
        for (Tile& t : tiles)
            t.fold = int(std::find(order.begin(), order.end(), t.photo) - order.begin()) % kFolds;
    }

    const std::vector<Row> all = {
        {"lsb", "LSB replacement (simulated)", LsbReplacement},
        {"pm1", "random +-1 (simulated)", RandomPlusMinusOne},
        {"hill", "HILL, optimal coding (simulated)", Hill},
        {"old", "stealth, old layout (real output)", OldStealth},
        {"new", "stealth, adaptive layout (real output)", Adaptive},
    };
    std::vector<Row> rows;
    const char* only = std::getenv("BENCH_FEATURES_ROWS");
    for (const Row& r : all)
        if (!only || !*only || ("," + std::string(only) + ",").find("," + r.key + ",") != std::string::npos)
            rows.push_back(r);
    std::vector<Column> columns;
    for (double bpp : NumbersFrom("BENCH_FEATURES_RATES", {0.05, 0.1, 0.2, 0.4})) {
        char b[32];
        std::snprintf(b, sizeof b, "%g bpp", bpp);
        columns.push_back({b, bpp, 0});
    }
    for (double spb : NumbersFrom("BENCH_FEATURES_CAPS", {double(ad::kCapSamplesPerBit)})) {
        char b[48];
        std::snprintf(b, sizeof b, "cap 1/%g dry", spb);
        columns.push_back({b, 0, spb});
    }
    for (const Tile& t : tiles)
        if (CapBits(t.px, double(ad::kCapSamplesPerBit)) != DefaultCapBits(t.px)) {
            std::fprintf(stderr, "bench_features: the bench's cap differs from the layout's\n");
            return 1;
        }

    std::vector<Features> clean;
    std::vector<Estimates> cleanClassic;
    for (const Tile& t : tiles) {
        clean.push_back(Of(t.px));
        cleanClassic.push_back(Classic(t.px, dir));
    }
    auto column = [](const std::vector<Features>& f, std::vector<double> Features::*m) {
        std::vector<std::vector<double>> out;
        for (const auto& x : f) out.push_back(x.*m);
        return out;
    };
    const auto cleanSpam = column(clean, &Features::spam), cleanRich = column(clean, &Features::rich);
    double Estimates::*const estimators[4] = {&Estimates::chi, &Estimates::spa, &Estimates::rs, &Estimates::ws};

    std::vector<std::vector<Cell>> table(rows.size(), std::vector<Cell>(columns.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < columns.size(); ++k) {
            Cell& cell = table[r][k];
            std::vector<Features> stego(tiles.size());
            std::vector<Estimates> stegoClassic(tiles.size());
            std::vector<size_t> used;
            uint64_t changed = 0;
            double carried = 0;
            for (size_t i = 0; i < tiles.size(); ++i) {
                const Column& col = columns[k];
                const double bits = col.samplesPerBit > 0 ? CapBits(tiles[i].px, col.samplesPerBit)
                                                          : col.bpp * double(kPixels);
                std::vector<uint8_t> px = tiles[i].px;
                double got = 0;
                const uint32_t seed = uint32_t(1000000 * draw + 10000 * (r + 1) + 200 * k + i);
                if (bits <= 0 || !rows[r].embed(px, bits, seed, got)) {
                    ++cell.refused;
                    continue;
                }
                used.push_back(i);
                for (size_t j = 0; j < px.size(); ++j) changed += px[j] != tiles[i].px[j];
                carried += got;
                stego[i] = Of(px);
                stegoClassic[i] = Classic(px, dir);
            }
            if (used.size() * 2 < tiles.size()) {
                std::fprintf(stderr, "bench_features: %s at %s refused on %zu of %zu tiles\n", rows[r].name.c_str(),
                             columns[k].label.c_str(), cell.refused, tiles.size());
                continue;
            }
            const double pixels = double(used.size() * kPixels);
            cell.changed = double(changed) / pixels;
            cell.carried = carried / pixels;
            cell.spam = CrossValidatedAuc(tiles, used, cleanSpam, column(stego, &Features::spam), kSpamSettings);
            cell.rich = CrossValidatedAuc(tiles, used, cleanRich, column(stego, &Features::rich), kRichSettings);
            for (int e = 0; e < 4; ++e) {
                std::vector<double> c, s;
                for (size_t i : used) {
                    c.push_back(cleanClassic[i].*estimators[e]);
                    s.push_back(stegoClassic[i].*estimators[e]);
                }
                cell.classic[e] = Auc(c, s);
            }
        }
    std::filesystem::remove_all(dir);

    std::printf("Corpus: %zu gray tiles of %u x %u from the %zu photographs of %s (at most %d a photograph; "
                "photographs shrunk %u times), "
                "split by photograph into %d folds. Fisher linear discriminant ensemble: SPAM-686 with L = %d, "
                "d_sub = %zu; rich subset (%zu features) with L = %d, d_sub = %zu. AUC on held-out photographs, "
                "mean of the folds (0.5: blind); draw %u. A cap column hides, on each tile, the adaptive layout's largest "
                "size class within one sealed bit for that many dry samples.\n\n",
                tiles.size(), kSide, kSide, photos.size(), kPhotoFolder, perPhoto, shrink, kFolds, kSpamSettings.learners,
                kSpamSettings.subspace, kRichFeatures, kRichSettings.learners, kRichSettings.subspace, draw);
    auto header = [&](const char* first) {
        std::printf("| %s |", first);
        for (const Column& c : columns) std::printf(" %s |", c.label.c_str());
        std::printf("\n|---|");
        if (std::string(first).find('|') != std::string::npos) std::printf("---|");
        for (size_t k = 0; k < columns.size(); ++k) std::printf("---:|");
        std::printf("\n");
    };
    header("embedding | features");
    for (size_t r = 0; r < rows.size(); ++r)
        for (int f = 0; f < 2; ++f) {
            std::printf("| %s | %s |", rows[r].name.c_str(), f ? "rich subset" : "SPAM");
            for (const Cell& c : table[r]) std::printf(" %s |", Value(f ? c.rich.mean : c.spam.mean).c_str());
            std::printf("\n");
        }
    std::printf("\nLowest and highest fold:\n\n");
    header("embedding | features");
    for (size_t r = 0; r < rows.size(); ++r)
        for (int f = 0; f < 2; ++f) {
            std::printf("| %s | %s |", rows[r].name.c_str(), f ? "rich subset" : "SPAM");
            for (const Cell& c : table[r]) {
                const Score& s = f ? c.rich : c.spam;
                std::printf(" %s–%s |", Value(s.lo).c_str(), Value(s.hi).c_str());
            }
            std::printf("\n");
        }
    std::printf("\nClassic detectors (analyze's chi / SPA / RS / WS), AUC over all tiles:\n\n");
    header("embedding");
    for (size_t r = 0; r < rows.size(); ++r) {
        std::printf("| %s |", rows[r].name.c_str());
        for (const Cell& c : table[r])
            std::printf(" %s / %s / %s / %s |", Value(c.classic[0]).c_str(), Value(c.classic[1]).c_str(),
                        Value(c.classic[2]).c_str(), Value(c.classic[3]).c_str());
        std::printf("\n");
    }
    std::printf("\nBits hidden per pixel, share of pixels changed (tiles refused):\n\n");
    header("embedding");
    for (size_t r = 0; r < rows.size(); ++r) {
        std::printf("| %s |", rows[r].name.c_str());
        for (const Cell& c : table[r]) {
            std::printf(" %.3f, %.4f", c.carried, c.changed);
            if (c.refused) std::printf(" (%zu)", c.refused);
            std::printf(" |");
        }
        std::printf("\n");
    }
    // The literature's order among the three simulated rows, at each rate.
    if (rows.size() >= 3 && rows[0].key == "lsb" && rows[1].key == "pm1" && rows[2].key == "hill")
        for (int f = 0; f < 2; ++f) {
            int held = 0, rates = 0;
            for (size_t k = 0; k < columns.size(); ++k) {
                if (columns[k].samplesPerBit > 0) continue;
                auto a = [&](size_t r) { return f ? table[r][k].rich.mean : table[r][k].spam.mean; };
                held += a(0) >= a(1) && a(1) >= a(2);
                ++rates;
            }
            std::printf("\n%s: LSB replacement >= random +-1 >= HILL at %d of %d rates.",
                        f ? "Rich subset" : "SPAM", held, rates);
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n\nRun time: %.0f s (%.0f s of processor time).\n", seconds,
                double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    return 0;
}
