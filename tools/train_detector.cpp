// Builds the feature-based check's detector (src/analysis/SpamDetector.txt)
// from the photographs of the mate-backgrounds package's nature folder, and
// prints how well it does on photographs it never saw. `make train-detector`
// runs it; every random choice comes from a fixed seed, so the same
// photographs give the same file.
//
// Tiles: 256 x 256, on each photograph's grid of whole tiles, from the
// decoded photograph as it is and shrunk by half (the mean of 2 x 2 blocks,
// which blurs the 8 x 8 block traces of the JPEG it was); each tile is one
// plane: red, green, blue or BT.601 luma, picked at random. Photographs are
// split by name order: every third (the 3rd, 6th, ...) is held out, the
// others train. Each training tile gives one clean row and two embedded
// ones: random +-1 at 0.2 to 0.4 bits per pixel (the shape steghide's
// changes have), and low-bit replacement at 0.05 to 0.3.
//
// The ensemble (L = 51, d_sub = 200) is collapsed into one linear function,
// and its threshold is set on the held-out clean tiles: at most 2 % of them
// above it. The report gives the AUC on held-out tiles for each embedding,
// the share caught at the threshold, false alarms on the tiles of a second
// source (the package's Elephants picture, a photographed painting, never
// used to train or to set the threshold), and whole held-out photographs
// scored as analyze scores them.
//
//   train_detector OUT.txt [TILES_PER_PHOTO_AND_SCALE]   (default 80)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Auc.h"
#include "analysis/Ensemble.h"
#include "analysis/FeatureCheck.h"
#include "analysis/Features.h"
#include "support/Photos.h"

namespace {

using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;

constexpr uint32_t kSide = kTileSide;
const char kSecondSource[] = "/usr/share/backgrounds/mate/abstract/Elephants.jpg";
const EnsembleSettings kSettings{51, 200, 1e-3, 32};

using Plane = std::vector<uint8_t>;   // kSide x kSide samples

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;   // three samples a pixel
};

Picture Shrunk(const Rgb& p, uint32_t k) {
    Picture out{p.width / k, p.height / k, {}};
    out.rgb.resize(size_t(out.width) * out.height * 3);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < k; ++dy)
                    for (uint32_t dx = 0; dx < k; ++dx) sum += p.px[(size_t(y * k + dy) * p.width + x * k + dx) * 3 + c];
                out.rgb[(size_t(y) * out.width + x) * 3 + c] = uint8_t((sum + k * k / 2) / (k * k));
            }
    return out;
}

// Plane 0..2: that colour; 3: BT.601 luma.
Plane Cut(const Picture& p, uint32_t x0, uint32_t y0, int plane) {
    Plane t(size_t(kSide) * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint8_t* px = &p.rgb[(size_t(y0 + y) * p.width + x0 + x) * 3];
            t[size_t(y) * kSide + x] =
                plane < 3 ? px[plane] : uint8_t((299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u);
        }
    return t;
}

void Pm1(Plane& t, double rate, std::mt19937& gen) {
    std::bernoulli_distribution carries(rate);
    for (auto& s : t) {
        if (!carries(gen)) continue;
        const unsigned bit = gen() & 1, up = gen() & 1;
        if ((s & 1u) == bit) continue;
        if (s == 0 || (s != 255 && up)) ++s;
        else --s;
    }
}

void LsbReplace(Plane& t, double rate, std::mt19937& gen) {
    std::bernoulli_distribution carries(rate);
    for (auto& s : t)
        if (carries(gen)) s = uint8_t((s & 0xFE) | (gen() & 1));
}

// As the visible block lays its bits: every sample from the first on, here
// the first `rate` of the tile's samples in row order.
void HeadReplacement(Plane& t, double rate, std::mt19937& gen) {
    const size_t n = size_t(rate * double(t.size()));
    for (size_t i = 0; i < n; ++i) t[i] = uint8_t((t[i] & 0xFE) | (gen() & 1));
}

struct Tile {
    int photo;
    Plane px;
};

std::vector<Tile> Tiles(const std::vector<std::string>& photos, int perScale, uint32_t seed) {
    std::vector<Tile> out;
    std::mt19937 gen(seed);
    for (size_t p = 0; p < photos.size(); ++p) {
        const Rgb whole = LoadJpeg(photos[p]);
        for (uint32_t k : {1u, 2u}) {
            const Picture pic = Shrunk(whole, k);
            std::vector<std::pair<uint32_t, uint32_t>> spots;
            for (uint32_t y = 0; y + kSide <= pic.height; y += kSide)
                for (uint32_t x = 0; x + kSide <= pic.width; x += kSide) spots.push_back({x, y});
            std::shuffle(spots.begin(), spots.end(), gen);
            if (spots.size() > size_t(perScale)) spots.resize(size_t(perScale));
            for (auto [x, y] : spots) out.push_back({int(p), Cut(pic, x, y, int(gen() % 4))});
        }
    }
    return out;
}

// SPAM of each plane, on two threads; rows in the planes' order.
FldEnsemble::Rows Features(const std::vector<Plane>& planes) {
    FldEnsemble::Rows out(planes.size());
    auto work = [&](size_t from) {
        for (size_t i = from; i < planes.size(); i += 2) out[i] = SpamFeatures(GrayPicture{planes[i].data(), kSide, kSide});
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    return out;
}

std::vector<double> Scores(const LinearDetector& d, const FldEnsemble::Rows& rows) {
    std::vector<double> out;
    for (const auto& r : rows) out.push_back(d.Score(r));
    return out;
}

double Above(const std::vector<double>& scores) {
    size_t n = 0;
    for (double s : scores) n += s > 0;
    return scores.empty() ? 0 : double(n) / double(scores.size());
}

using Embed = std::function<void(Plane&, double, std::mt19937&)>;

// A whole picture scored as analyze scores it: every colour channel of the
// tiles at TileSpots.
double WholeScore(const LinearDetector& d, const Picture& p) {
    std::vector<Plane> tiles;
    for (auto [x, y] : TileSpots(p.width, p.height))
        for (int c = 0; c < 3; ++c) tiles.push_back(Cut(p, x, y, c));
    return MeanTileScore(d, tiles);
}

Picture EmbedWhole(Picture p, const Embed& e, double rate, uint32_t seed) {
    std::mt19937 gen(seed);
    Plane all = std::move(p.rgb);
    e(all, rate, gen);
    p.rgb = std::move(all);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: train_detector OUT.txt [TILES_PER_PHOTO_AND_SCALE]\n");
        return 2;
    }
    const int perScale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 80;
    const std::vector<std::string> photos = PhotoPaths();
    if (photos.size() < 6) {
        std::fprintf(stderr, "train_detector: too few photographs in %s (install mate-backgrounds)\n", kPhotoFolder);
        return 1;
    }
    auto heldOut = [](int photo) { return photo % 3 == 2; };
    const std::vector<Tile> tiles = Tiles(photos, perScale, 2032);

    // Training rows: each clean tile, its +-1 twin and its replaced twin.
    std::vector<Plane> trainClean, trainStego, testClean;
    std::mt19937 gen(32);
    std::uniform_real_distribution<double> pm1Rate(0.2, 0.4), lsbRate(0.05, 0.3);
    for (const Tile& t : tiles) {
        if (heldOut(t.photo)) {
            testClean.push_back(t.px);
            continue;
        }
        trainClean.push_back(t.px);
        Plane a = t.px, b = t.px;
        Pm1(a, pm1Rate(gen), gen);
        LsbReplace(b, lsbRate(gen), gen);
        trainStego.push_back(std::move(a));
        trainStego.push_back(std::move(b));
    }
    const auto ensemble = FldEnsemble::Train(Features(trainClean), Features(trainStego), kSettings);
    if (!ensemble) {
        std::fprintf(stderr, "train_detector: the ensemble could not be trained\n");
        return 1;
    }
    const FldEnsemble::Linear linear = ensemble->Collapse();
    LinearDetector d{linear.weights, linear.bias, 0};

    // The threshold: at most 2 % of the held-out clean tiles above it.
    const FldEnsemble::Rows cleanRows = Features(testClean);
    std::vector<double> clean = Scores(d, cleanRows);
    std::vector<double> sorted = clean;
    std::sort(sorted.begin(), sorted.end());
    const size_t allowed = sorted.size() / 50;
    d.threshold = sorted[sorted.size() - 1 - allowed];
    clean = Scores(d, cleanRows);

    const std::string text = d.Serialize();
    if (FILE* f = std::fopen(argv[1], "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "train_detector: cannot write %s\n", argv[1]);
        return 1;
    }

    std::string held;
    for (size_t p = 0; p < photos.size(); ++p)
        if (heldOut(int(p))) held += (held.empty() ? "" : ", ") + std::filesystem::path(photos[p]).stem().string();
    std::printf("Detector written to %s (%zu bytes). Trained on %zu clean tiles and %zu embedded ones from %zu "
                "photographs; held out: %s (%zu clean tiles).\n\n",
                argv[1], text.size(), trainClean.size(), trainStego.size(), photos.size() - photos.size() / 3,
                held.c_str(), testClean.size());
    std::printf("| held-out tiles | AUC | caught at the threshold |\n|---|---:|---:|\n");
    std::printf("| clean (false alarms) | - | %.3f |\n", Above(clean));
    struct Case {
        const char* name;
        Embed embed;
        double rate;
    };
    const std::vector<Case> cases = {
        {"random +-1, 0.4 bpp", Pm1, 0.4},      {"random +-1, 0.2 bpp", Pm1, 0.2},
        {"random +-1, 0.1 bpp", Pm1, 0.1},      {"LSB replacement, 0.05 bpp", LsbReplace, 0.05},
        {"LSB replacement, 0.2 bpp", LsbReplace, 0.2}, {"head replacement (visible-block-like), 0.05 bpp", HeadReplacement, 0.05},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        std::mt19937 g(uint32_t(100 + k));
        std::vector<Plane> stego = testClean;
        for (Plane& p : stego) cases[k].embed(p, cases[k].rate, g);
        const std::vector<double> s = Scores(d, Features(stego));
        std::printf("| %s | %.3f | %.3f |\n", cases[k].name, Auc(clean, s), Above(s));
    }

    // The second source: clean tiles only, for false alarms.
    if (const Rgb other = LoadJpeg(kSecondSource); other.width > 0) {
        std::vector<Plane> planes;
        for (uint32_t k : {1u, 2u}) {
            const Picture pic = Shrunk(other, k);
            for (uint32_t y = 0; y + kSide <= pic.height; y += kSide)
                for (uint32_t x = 0; x + kSide <= pic.width; x += kSide)
                    for (int c = 0; c < 4; ++c) planes.push_back(Cut(pic, x, y, c));
        }
        std::printf("| second source, clean: %zu planes of %s | - | %.3f |\n", planes.size(), kSecondSource,
                    Above(Scores(d, Features(planes))));
    }

    // Whole held-out photographs in colour, as analyze scores them.
    std::printf("\n| whole held-out photograph | clean | +-1 0.4 | +-1 0.2 | +-1 0.1 | LSB repl. 0.05 |\n"
                "|---|---:|---:|---:|---:|---:|\n");
    for (size_t p = 0; p < photos.size(); ++p) {
        if (!heldOut(int(p))) continue;
        const Rgb whole = LoadJpeg(photos[p]);
        for (uint32_t k : {1u, 2u}) {
            const Picture pic = Shrunk(whole, k);
            std::printf("| %s, %u x %u | %+.2f | %+.2f | %+.2f | %+.2f | %+.2f |\n",
                        std::filesystem::path(photos[p]).stem().c_str(), pic.width, pic.height, WholeScore(d, pic),
                        WholeScore(d, EmbedWhole(pic, Pm1, 0.4, 7)),
                        WholeScore(d, EmbedWhole(pic, Pm1, 0.2, 8)),
                        WholeScore(d, EmbedWhole(pic, Pm1, 0.1, 9)),
                        WholeScore(d, EmbedWhole(pic, LsbReplace, 0.05, 10)));
        }
    }
    std::printf("\nScores are less the threshold: above 0 is pm1-likely.\n");
    return 0;
}
