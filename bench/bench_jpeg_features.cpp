// The JPEG feature check: how well a trained classifier tells clean JPEG
// photographs from ones with hidden data, judged on the quantized
// coefficients. Gray 512 x 512 crops of the photographs of the
// mate-backgrounds package's nature folder (BT.601 luma of the decoded
// picture, cut 3 pixels off the original's 8 x 8 grid, every 256 pixels)
// are compressed again with libjpeg at quality 75, 80, 85 or 90 in turn.
// Each embedding runs on every crop; a Fisher linear discriminant ensemble
// (src/analysis/Ensemble.h) is trained on the features of the clean crops
// and their embedded twins, two sets apart (analysis/JpegFeatures.h): the
// cartesian-calibrated Markov features (648) and the cartesian-calibrated
// DCT co-occurrences after the JPEG rich model (2560). Crops are split by source photograph into three folds (no
// photograph on both sides); each fold is scored by an ensemble trained on
// the other two, and the table gives the mean of the folds' AUC. 0.5: blind.
//
// Payloads are in bits per nonzero AC coefficient (bpnzac) of the crop.
// Rows:
//   nsF5, simulated (analysis/JpegSimulators.h): optimal binary coding,
//     each change one step towards zero;
//   UERD, simulated: UERD costs (engine/stealth/JpegCosts.h) over every AC
//     coefficient and the optimal ternary embedding simulator, the bound a
//     syndrome-trellis coder nears;
//   stealth, old layout (real output): the stealth layout a hide makes today
//     on the crop as a JPEG file, with its smallest size class; its column
//     gives the payload that class is. Crops too smooth to take that class
//     at all are left out of this row;
//   stealth, adaptive layout (real codes): the adaptive layout's hide over
//     the crop's coefficients as a JPEG carrier hands them (every AC
//     coefficient, UERD costs), with the largest size class whose sealed
//     bits stay within the rate; its payload is that class's.
// The literature expects nsF5 to be seen more easily than UERD.
//
//   bench_jpeg_features [CROPS_PER_PHOTO [DSUB [RATE ...]]]
//     CROPS_PER_PHOTO: default 24, picked with a fixed seed; DSUB: the
//     ensembles' subspace (default 150 for the Markov set; the
//     co-occurrences take twice it); RATEs: the payloads (default 0.05 0.1
//     0.2). With more rates than the default, the UERD row's largest rate at
//     which both sets stay at or below an AUC of 0.60 is printed as the cap
//     it suggests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/Auc.h"
#include "analysis/Ensemble.h"
#include "analysis/JpegFeatures.h"
#include "analysis/JpegSimulators.h"
#include "cipher/PasswordKey.h"
#include "engine/StealthCarrier.h"
#include "engine/carrier/CarrierKind.h"
#include "engine/stealth/AdaptiveLayout.h"
#include "engine/stealth/JpegCosts.h"
#include "engine/stealth/StealthPlan.h"
#include "support/JpegPlanes.h"
#include "support/Photos.h"

namespace {

using namespace tovi;
using namespace tovi::analysis;
using namespace tovi::testing;

constexpr uint32_t kSide = 512, kStep = 256, kOffset = 3;
constexpr int kFolds = 3;
const int kQualities[] = {75, 80, 85, 90};
EnsembleSettings kMarkovSettings{51, 150, 1e-3, 3};
EnsembleSettings kCoocSettings{51, 300, 1e-3, 4};

struct JpegCrop {
    int photo;
    int quality;
    Bytes jpeg;
    CoefficientPicture coefficients;
    uint64_t nonzeroAc = 0;
};

std::vector<JpegCrop> JpegCrops(const std::vector<std::string>& photos, int perPhoto) {
    std::vector<JpegCrop> out;
    std::mt19937 gen(3030);
    int made = 0;
    for (size_t p = 0; p < photos.size(); ++p) {
        const Samples gray = GraySamples(LoadJpeg(photos[p]));
        std::vector<std::pair<uint32_t, uint32_t>> spots;
        for (uint32_t y = kOffset; y + kSide <= gray.height; y += kStep)
            for (uint32_t x = kOffset; x + kSide <= gray.width; x += kStep) spots.push_back({x, y});
        std::shuffle(spots.begin(), spots.end(), gen);
        if (spots.size() > size_t(perPhoto)) spots.resize(size_t(perPhoto));
        for (auto [x, y] : spots) {
            std::vector<uint8_t> px(size_t(kSide) * kSide);
            for (uint32_t r = 0; r < kSide; ++r)
                std::copy_n(&gray.px[size_t(y + r) * gray.width + x], kSide, &px[size_t(r) * kSide]);
            JpegCrop c{int(p), kQualities[made++ % std::size(kQualities)], {}, {}, 0};
            c.jpeg = GrayJpeg(px.data(), kSide, kSide, c.quality);
            c.coefficients = ReadCoefficients(c.jpeg);
            c.nonzeroAc = stealth::JpegNonzeroAc(c.coefficients.Planes());
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<CoefficientBlocks> Blocks(CoefficientPicture& pic) {
    std::vector<CoefficientBlocks> out;
    for (auto& c : pic.components) out.push_back({c.coefficients.data(), uint64_t(c.blockRows) * c.blockCols});
    return out;
}

// Hides `bpnzac` in the crop's coefficients, in place; `payload` gets the
// bits per nonzero AC coefficient it carried. False when it cannot.
using Embed = std::function<bool(const JpegCrop& crop, CoefficientPicture& pic, double bpnzac, uint32_t seed, double& payload)>;

bool NsF5(const JpegCrop& crop, CoefficientPicture& pic, double bpnzac, uint32_t seed, double& payload) {
    SimulateNsF5(Blocks(pic), bpnzac * double(crop.nonzeroAc), seed);
    payload = bpnzac;
    return true;
}

bool Uerd(const JpegCrop& crop, CoefficientPicture& pic, double bpnzac, uint32_t seed, double& payload) {
    const auto planes = pic.Planes();
    const std::vector<float> cost = stealth::JpegChangeCosts(planes);
    const std::vector<uint8_t> use = stealth::JpegSampleUses(planes);
    SimulateTernaryJpeg(Blocks(pic), cost, use, bpnzac * double(crop.nonzeroAc), seed);
    payload = bpnzac;
    return true;
}

// The first stealth layout's real output, its smallest size class; the rate
// asked is ignored.
bool OldStealth(const JpegCrop& crop, CoefficientPicture& pic, double, uint32_t seed, double& payload) {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/bench_jpeg_features." +
                            std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string in = dir + "/crop.jpg", out = dir + "/stego.jpg";
    WriteFile(in, crop.jpeg);
    std::vector<uint8_t> body(5);
    for (auto& b : body) b = uint8_t(seed >>= 1);
    StealthHide hide;
    Outcome o = hide.Begin(in, kCarrierJpeg, {{"note.txt", body}}, "correct horse battery staple", true);
    if (o) o = hide.Embed();
    if (o) o = hide.Write(out, true);
    // Refused on a crop too smooth for the class: the table counts the crops that took it.
    bool ok = bool(o);
    if (ok) {
        pic = ReadCoefficients(ReadFile(out));
        ok = !pic.Empty();
    }
    payload = 8.0 * double(stealth::SealedBytes(0)) / double(crop.nonzeroAc);
    std::filesystem::remove_all(dir);
    return ok;
}

// The adaptive layout's real hide, with the syndrome-trellis codes, at the
// largest size class whose sealed bits stay within `rate` bpnzac.
bool AdaptiveStealth(const JpegCrop& crop, CoefficientPicture& pic, double rate, uint32_t seed, double& payload) {
    namespace ad = stealth::adaptive;
    const std::vector<stealth::JpegPlane> planes = pic.Planes();
    int cls = -1;
    while (cls + 1 < ad::kClassCount && 8.0 * double(ad::SealedBytes(cls + 1)) <= rate * double(crop.nonzeroAc)) ++cls;
    if (cls < 0) return false;
    std::vector<stealth::HiddenFile> files{{"n", {}}};
    const uint64_t overhead = *stealth::PlainBytesFor(files);
    std::mt19937 gen(seed);
    files[0].body.resize(size_t(ad::PlainBytes(cls) - overhead));
    for (auto& b : files[0].body) b = uint8_t(gen());
    std::vector<int32_t> values;
    for (const stealth::JpegPlane& p : planes)
        for (uint32_t r = 0; r < p.blockRows; ++r)
            for (uint32_t c = 0; c < p.blockCols; ++c)
                values.insert(values.end(), p.rows[r] + size_t(c) * 64 + 1, p.rows[r] + size_t(c) * 64 + 64);
    const std::vector<uint8_t> use = stealth::JpegSampleUses(planes);
    const std::vector<float> costs = stealth::JpegChangeCosts(planes);
    ad::Samples s{values.data(), use.data(), {stealth::Shape::Kind::kCoefficients, uint32_t(values.size()), 1, 1, 0},
                  -stealth::kJpegAcLimit, stealth::kJpegAcLimit, costs.data(), stealth::JpegNonzeroAc(planes)};
    if (ad::Hide(values, s, files, "correct horse battery staple", true).failure != ad::Failure::kNone) return false;
    size_t i = 0;
    for (CoefficientPicture::Component& comp : pic.components)
        for (size_t b = 0; b < comp.coefficients.size(); b += 64)
            for (size_t k = 1; k < 64; ++k) comp.coefficients[b + k] = int16_t(values[i++]);
    payload = 8.0 * double(ad::SealedBytes(cls)) / double(crop.nonzeroAc);
    return true;
}

// The crops `used` (with their clean and embedded features in `clean` and
// `stego`, by crop) scored by folds of photographs.
double CrossValidatedAuc(const std::vector<JpegCrop>& crops, const std::vector<size_t>& used,
                         const FldEnsemble::Rows& clean, const FldEnsemble::Rows& stego,
                         const EnsembleSettings& settings) {
    double sum = 0;
    for (int fold = 0; fold < kFolds; ++fold) {
        FldEnsemble::Rows trainClean, trainStego;
        std::vector<size_t> test;
        for (size_t i : used) {
            if (crops[i].photo % kFolds == fold) {
                test.push_back(i);
            } else {
                trainClean.push_back(clean[i]);
                trainStego.push_back(stego[i]);
            }
        }
        const auto e = FldEnsemble::Train(trainClean, trainStego, settings);
        if (!e || test.empty()) return -1;
        std::vector<double> c, s;
        for (size_t i : test) {
            c.push_back(e->Score(clean[i]));
            s.push_back(e->Score(stego[i]));
        }
        sum += Auc(c, s);
    }
    return sum / kFolds;
}

CalibratedJpegFeatures FeaturesOf(const CoefficientPicture& pic) { return CalibratedFeatures(pic.Planes()[0]); }

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    const int perPhoto = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    if (argc > 2) {
        kMarkovSettings.subspace = size_t(std::max(1, std::atoi(argv[2])));
        kCoocSettings.subspace = 2 * kMarkovSettings.subspace;
    }
    std::vector<double> rates;
    for (int i = 3; i < argc; ++i) rates.push_back(std::atof(argv[i]));
    if (rates.empty()) rates = {0.05, 0.1, 0.2};
    const std::vector<std::string> photos = PhotoPaths();
    if (photos.size() < size_t(kFolds)) {
        std::fprintf(stderr, "bench_jpeg_features: too few photographs in %s (install mate-backgrounds)\n", kPhotoFolder);
        return 1;
    }
    // The key's cost changes nothing in the carrier: keep the many hides quick.
    passwordkey::SetCostForTesting(passwordkey::Cost{1, 64});
    const std::vector<JpegCrop> crops = JpegCrops(photos, perPhoto);
    FldEnsemble::Rows cleanMarkov, cleanCooc;
    double nonzero = 0;
    for (const JpegCrop& c : crops) {
        CalibratedJpegFeatures f = FeaturesOf(c.coefficients);
        cleanMarkov.push_back(std::move(f.markov));
        cleanCooc.push_back(std::move(f.cooccurrence));
        nonzero += double(c.nonzeroAc);
    }
    // Every photograph's count of nonzero AC coefficients, whole and in
    // colour as the package ships it: the capacity a cap in bpnzac gives.
    std::printf("Nonzero AC coefficients of the photographs as shipped (all components; luminance):\n\n"
                "| photograph | luminance samples | nonzero AC | luminance |\n|---|---:|---:|---:|\n");
    for (const std::string& path : photos) {
        const CoefficientPicture whole = ReadCoefficients(ReadFile(path));
        if (whole.Empty()) continue;
        const auto planes = whole.Planes();
        const uint64_t luma = stealth::JpegNonzeroAc({planes[0]});
        std::printf("| %s | %llu | %llu | %llu |\n", std::filesystem::path(path).filename().c_str(),
                    (unsigned long long)(planes[0].Blocks() * 64), (unsigned long long)stealth::JpegNonzeroAc(planes),
                    (unsigned long long)luma);
    }
    std::printf("\n");

    struct Row {
        std::string name;
        Embed embed;
        bool oneRate;   // its payload is fixed: one column
    };
    const std::vector<Row> rows = {
        {"nsF5 (simulated)", NsF5, false},
        {"UERD, optimal coding (simulated)", Uerd, false},
        {"stealth, old layout (real output, smallest class)", OldStealth, true},
        {"stealth, adaptive layout (real codes)", AdaptiveStealth, false},
    };
    struct Cell {
        double auc[2] = {-1, -1}, payload = 0, changed = 0;
        size_t used = 0;
    };
    std::vector<std::vector<Cell>> table(rows.size(), std::vector<Cell>(rates.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < (rows[r].oneRate ? 1 : rates.size()); ++k) {
            // A crop the embedding cannot take (the old layout's smallest
            // class on a smooth crop) leaves the row, clean twin and all.
            FldEnsemble::Rows stegoMarkov(crops.size()), stegoCooc(crops.size());
            std::vector<size_t> used;
            double payload = 0, changed = 0, nonzeroUsed = 0;
            for (size_t i = 0; i < crops.size(); ++i) {
                CoefficientPicture pic = crops[i].coefficients;
                double carried = 0;
                if (!rows[r].embed(crops[i], pic, rates[k], uint32_t(1000 * (r + 1) + 100 * k + i), carried)) continue;
                used.push_back(i);
                payload += carried;
                nonzeroUsed += double(crops[i].nonzeroAc);
                const auto& a = crops[i].coefficients.components[0].coefficients;
                const auto& b = pic.components[0].coefficients;
                for (size_t j = 0; j < a.size(); ++j) changed += a[j] != b[j];
                CalibratedJpegFeatures f = FeaturesOf(pic);
                stegoMarkov[i] = std::move(f.markov);
                stegoCooc[i] = std::move(f.cooccurrence);
            }
            Cell& c = table[r][k];
            c.used = used.size();
            if (used.empty()) continue;
            c.payload = payload / double(used.size());
            c.changed = changed / nonzeroUsed;
            c.auc[0] = CrossValidatedAuc(crops, used, cleanMarkov, stegoMarkov, kMarkovSettings);
            c.auc[1] = CrossValidatedAuc(crops, used, cleanCooc, stegoCooc, kCoocSettings);
        }

    std::printf("Corpus: %zu gray JPEG crops of %u x %u (quality 75 to 90) from the %zu photographs of %s (at most %d "
                "a photograph), %.0f nonzero AC coefficients a crop on average, split by photograph into %d folds. "
                "Fisher linear discriminant ensembles, L = %d: cartesian-calibrated Markov features (%zu), d_sub = %zu; "
                "cartesian-calibrated DCT co-occurrences (%zu), d_sub = %zu. AUC on held-out photographs, mean of the "
                "folds (0.5: blind).\n\n",
                crops.size(), kSide, kSide, photos.size(), kPhotoFolder, perPhoto, nonzero / double(crops.size()),
                kFolds, kMarkovSettings.learners, kCalibratedMarkovFeatures, kMarkovSettings.subspace,
                kCalibratedCooccurrenceFeatures, kCoocSettings.subspace);
    std::printf("| embedding | features |");
    for (double r : rates) std::printf(" %.2f bpnzac |", r);
    std::printf("\n|---|---|");
    for (size_t k = 0; k < rates.size(); ++k) std::printf("---:|");
    std::printf("\n");
    const char* setNames[2] = {"CC-Markov", "CC-co-occurrence"};
    for (size_t r = 0; r < rows.size(); ++r)
        for (int f = 0; f < 2; ++f) {
            std::printf("| %s | %s |", rows[r].name.c_str(), setNames[f]);
            for (size_t k = 0; k < rates.size(); ++k) {
                const Cell& c = table[r][k];
                if (rows[r].oneRate && k > 0) {
                    std::printf(" |");
                } else if (c.auc[f] < 0) {
                    std::printf(" failed |");
                } else if (rows[r].oneRate) {
                    std::printf(" %.3f (at %.3f bpnzac; %zu of %zu crops take it) |", c.auc[f], c.payload, c.used,
                                crops.size());
                } else {
                    std::printf(" %.3f |", c.auc[f]);
                }
            }
            std::printf("\n");
        }
    std::printf("\nChanged coefficients per nonzero AC coefficient:\n\n| embedding |");
    for (double r : rates) std::printf(" %.2f bpnzac |", r);
    std::printf("\n|---|");
    for (size_t k = 0; k < rates.size(); ++k) std::printf("---:|");
    std::printf("\n");
    for (size_t r = 0; r < rows.size(); ++r) {
        std::printf("| %s |", rows[r].name.c_str());
        for (size_t k = 0; k < rates.size(); ++k)
            std::printf(rows[r].oneRate && k > 0 ? " |" : " %.4f |", table[r][k].changed);
        std::printf("\n");
    }
    for (int f = 0; f < 2; ++f) {
        int held = 0;
        for (size_t k = 0; k < rates.size(); ++k) held += table[0][k].auc[f] >= table[1][k].auc[f];
        std::printf("\n%s: nsF5 >= UERD at %d of %zu rates.", setNames[f], held, rates.size());
    }
    std::printf("\n");
    if (rates.size() > 3) {
        double cap = 0;
        for (size_t k = 0; k < rates.size(); ++k) {
            const Cell& c = table[1][k];
            if (c.auc[0] >= 0 && c.auc[1] >= 0 && std::max(c.auc[0], c.auc[1]) <= 0.60) cap = std::max(cap, rates[k]);
        }
        std::printf("UERD's largest rate at which both sets stay at or below AUC 0.60: %.2f bpnzac.\n", cap);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nRun time: %.0f s (%.0f s of processor time).\n", seconds,
                double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    return 0;
}
