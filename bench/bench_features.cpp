// The feature-based check: how well a trained classifier tells clean
// photographs from ones with hidden data. Gray 256 x 256 tiles are cut from
// the photographs of the mate-backgrounds package's nature folder (BT.601
// luma of the decoded JPEG, shrunk by half; see SHRINK), each embedding is run on every tile, and a
// Fisher linear discriminant ensemble (src/analysis/Ensemble.h) is trained
// on SPAM-686 or on the 2639-feature rich-model subset (Features.h) of the
// clean tiles and their embedded twins. Tiles are split by source
// photograph into three folds (no photograph on both sides); each fold is
// scored by an ensemble trained on the other two, and the table gives the
// mean of the three folds' AUC of the ensemble's score. 0.5: blind.
//
// Rows, at 0.05, 0.1, 0.2 and 0.4 bits per pixel:
//   LSB replacement, simulated: each pixel carries a bit with probability
//     the rate, replacing its low bit (half of them change);
//   random +-1, simulated: the same pixels, moved up or down at random where
//     the bit differs;
//   HILL, simulated: HILL costs and the optimal embedding simulator
//     (analysis/HillSimulator.h), the bound a syndrome-trellis coder nears;
//   stealth (old layout): the stealth layout's real output over the tile's
//     samples (password, salt, sealing and Hamming codes as a hide makes them),
//     filled to the smallest size class at or above the rate.
// The literature expects LSB replacement to be the easiest to see, then
// random +-1, then HILL.
//
//   bench_features [TILES_PER_PHOTO [SPAM_DSUB RICH_DSUB [SHRINK]]]
//     TILES_PER_PHOTO: default 16; each photograph gives at most that many,
//     on its grid of whole tiles, picked with a fixed seed.
//     SPAM_DSUB, RICH_DSUB: the ensembles' subspace sizes (default 80, 150).
//     SHRINK: take the mean of each SHRINK x SHRINK block of the photograph
//     before cutting tiles (default 2; 1 keeps them as they are). The
//     photographs were JPEG files: shrinking blurs the 8 x 8 block traces that
//     make changes easier to see than in pictures that never were JPEG.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/Auc.h"
#include "analysis/Ensemble.h"
#include "analysis/Features.h"
#include "analysis/HillSimulator.h"
#include "support/Photos.h"

namespace {

using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;

constexpr uint32_t kSide = 256;
constexpr int kFolds = 3;
const double kRates[] = {0.05, 0.1, 0.2, 0.4};
EnsembleSettings kSpamSettings{51, 80, 1e-3, 1};
EnsembleSettings kRichSettings{51, 150, 1e-3, 2};

struct Tile {
    int photo;
    std::vector<uint8_t> px;   // kSide x kSide gray samples
};

// Up to `perPhoto` tiles of each photograph, on its grid of whole tiles.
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
            Tile t{int(p), std::vector<uint8_t>(size_t(kSide) * kSide)};
            for (uint32_t r = 0; r < kSide; ++r)
                std::copy_n(&gray.px[size_t(y + r) * gray.width + x], kSide, &t.px[size_t(r) * kSide]);
            out.push_back(std::move(t));
        }
    }
    return out;
}

// Hides at `bpp` bits per pixel in the tile's samples, in place; `seed`
// differs per tile. Returns false when it cannot (the row is then marked).
using Embed = std::function<bool(std::vector<uint8_t>& px, double bpp, uint32_t seed)>;

struct Row {
    std::string name;
    Embed embed;
};

bool LsbReplacement(std::vector<uint8_t>& px, double bpp, uint32_t seed) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution carries(bpp);
    for (auto& s : px)
        if (carries(gen)) s = uint8_t((s & 0xFE) | (gen() & 1));
    return true;
}

bool RandomPlusMinusOne(std::vector<uint8_t>& px, double bpp, uint32_t seed) {
    Rgb as{kSide, kSide, std::move(px)};   // one sample a "pixel": the helper walks every byte
    as = PlusMinusOne(std::move(as), bpp, seed);
    px = std::move(as.px);
    return true;
}

bool Hill(std::vector<uint8_t>& px, double bpp, uint32_t seed) {
    const std::vector<double> costs = HillCosts(GrayPicture{px.data(), kSide, kSide});
    SimulateOptimalEmbedding(px, costs, bpp * double(px.size()), seed);
    return true;
}

bool OldStealth(std::vector<uint8_t>& px, double bpp, uint32_t seed) {
    Samples s{kSide, kSide, 1, std::move(px)};
    const int cls = StealthClass(bpp, s.px.size(), false);
    passwordkey::KeyCache keys;   // a fresh salt for each tile, as each hide has
    const bool ok = cls >= 0 && HideStealth(s, cls, "correct horse battery staple", keys, seed);
    px = std::move(s.px);
    return ok;
}

struct Features {
    std::vector<double> spam, rich;
};

Features Of(const std::vector<uint8_t>& px) {
    const GrayPicture p{px.data(), kSide, kSide};
    return {SpamFeatures(p), RichFeatures(p)};
}

// Mean over the folds of the AUC on held-out photographs.
double CrossValidatedAuc(const std::vector<Tile>& tiles, const std::vector<std::vector<double>>& clean,
                         const std::vector<std::vector<double>>& stego, const EnsembleSettings& settings) {
    double sum = 0;
    for (int fold = 0; fold < kFolds; ++fold) {
        FldEnsemble::Rows trainClean, trainStego;
        std::vector<size_t> test;
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].photo % kFolds == fold) {
                test.push_back(i);
            } else {
                trainClean.push_back(clean[i]);
                trainStego.push_back(stego[i]);
            }
        }
        const auto e = FldEnsemble::Train(trainClean, trainStego, settings);
        if (!e) return -1;
        std::vector<double> c, s;
        for (size_t i : test) {
            c.push_back(e->Score(clean[i]));
            s.push_back(e->Score(stego[i]));
        }
        sum += Auc(c, s);
    }
    return sum / kFolds;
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
    const std::vector<Tile> tiles = Tiles(photos, perPhoto, shrink);
    std::vector<Features> clean;
    for (const Tile& t : tiles) clean.push_back(Of(t.px));

    const std::vector<Row> rows = {
        {"LSB replacement (simulated)", LsbReplacement},
        {"random +-1 (simulated)", RandomPlusMinusOne},
        {"HILL, optimal coding (simulated)", Hill},
        {"stealth, old layout (real output)", OldStealth},
        // The adaptive stealth layout's real output goes here as one more row:
        // an Embed that runs its hide over the tile's samples at `bpp`.
    };

    struct Cell {
        double spam = -1, rich = -1, changed = 0;
    };
    std::vector<std::vector<Cell>> table(rows.size(), std::vector<Cell>(std::size(kRates)));
    auto column = [](const std::vector<Features>& f, std::vector<double> Features::*m) {
        std::vector<std::vector<double>> out;
        for (const auto& x : f) out.push_back(x.*m);
        return out;
    };
    const auto cleanSpam = column(clean, &Features::spam), cleanRich = column(clean, &Features::rich);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < std::size(kRates); ++k) {
            std::vector<Features> stego;
            bool ok = true;
            uint64_t changed = 0;
            for (size_t i = 0; i < tiles.size() && ok; ++i) {
                std::vector<uint8_t> px = tiles[i].px;
                ok = rows[r].embed(px, kRates[k], uint32_t(1000 * (r + 1) + 100 * k + i));
                for (size_t j = 0; j < px.size(); ++j) changed += px[j] != tiles[i].px[j];
                stego.push_back(Of(px));
            }
            if (!ok) {
                std::fprintf(stderr, "bench_features: %s at %.2f failed\n", rows[r].name.c_str(), kRates[k]);
                continue;
            }
            Cell& c = table[r][k];
            c.changed = double(changed) / double(tiles.size() * size_t(kSide) * kSide);
            c.spam = CrossValidatedAuc(tiles, cleanSpam, column(stego, &Features::spam), kSpamSettings);
            c.rich = CrossValidatedAuc(tiles, cleanRich, column(stego, &Features::rich), kRichSettings);
        }

    std::printf("Corpus: %zu gray tiles of %u x %u from the %zu photographs of %s (at most %d a photograph; "
                "photographs shrunk %u times), "
                "split by photograph into %d folds. Fisher linear discriminant ensemble: SPAM-686 with L = %d, "
                "d_sub = %zu; rich subset (%zu features) with L = %d, d_sub = %zu. AUC on held-out photographs, "
                "mean of the folds (0.5: blind).\n\n",
                tiles.size(), kSide, kSide, photos.size(), kPhotoFolder, perPhoto, shrink, kFolds, kSpamSettings.learners,
                kSpamSettings.subspace, kRichFeatures, kRichSettings.learners, kRichSettings.subspace);
    std::printf("| embedding | features | 0.05 bpp | 0.1 bpp | 0.2 bpp | 0.4 bpp |\n|---|---|---:|---:|---:|---:|\n");
    auto value = [](double v) {
        char b[16];
        if (v < 0) return std::string("failed");
        std::snprintf(b, sizeof b, "%.3f", v);
        return std::string(b);
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int f = 0; f < 2; ++f) {
            std::printf("| %s | %s |", rows[r].name.c_str(), f ? "rich subset" : "SPAM");
            for (const Cell& c : table[r]) std::printf(" %s |", value(f ? c.rich : c.spam).c_str());
            std::printf("\n");
        }
    }
    std::printf("\nShare of pixels changed:\n\n| embedding | 0.05 bpp | 0.1 bpp | 0.2 bpp | 0.4 bpp |\n"
                "|---|---:|---:|---:|---:|\n");
    for (size_t r = 0; r < rows.size(); ++r) {
        std::printf("| %s |", rows[r].name.c_str());
        for (const Cell& c : table[r]) std::printf(" %.4f |", c.changed);
        std::printf("\n");
    }
    // The literature's order among the three simulated rows, at each rate.
    for (int f = 0; f < 2; ++f) {
        int held = 0;
        for (size_t k = 0; k < std::size(kRates); ++k) {
            auto a = [&](size_t r) { return f ? table[r][k].rich : table[r][k].spam; };
            held += a(0) >= a(1) && a(1) >= a(2);
        }
        std::printf("\n%s: LSB replacement >= random +-1 >= HILL at %d of %zu rates.", f ? "Rich subset" : "SPAM",
                    held, std::size(kRates));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n\nRun time: %.0f s (%.0f s of processor time).\n", seconds,
                double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    return 0;
}
