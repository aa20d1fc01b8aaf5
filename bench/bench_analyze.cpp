// How well the four detectors of tovi-cli analyze tell carriers with hidden
// data from clean ones: the area under the ROC curve of each detector's
// estimate over crops of real photographs (the mate-backgrounds package's
// nature pictures), clean against low-bit replacement (simulated at random
// places, and this program's visible block written by the engine) and
// against simulated +-1 embedding, at 0.05 and 0.2 bits per sample.
// 0.5: the detector is blind; 1.0: it always tells them apart.
//
//   bench_analyze [CROPS_PER_PHOTO [SIDE]]   (default 5 crops of 192 x 192)
//   BENCH_ANALYZE_DETAIL=1 also prints each crop's estimates, clean and with the
//   visible block at 0.2.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "support/Photos.h"

namespace {

using namespace tovi;
using namespace tovi::testing;

// P(stego estimate > clean estimate), ties counted half.
double Auc(const std::vector<double>& clean, const std::vector<double>& stego) {
    double wins = 0;
    for (double s : stego)
        for (double c : clean) wins += s > c ? 1 : s == c ? 0.5 : 0;
    return wins / (double(clean.size()) * double(stego.size()));
}

std::string HideVisible(const Rgb& crop, double rate, const std::string& dir, int n, uint32_t seed) {
    const std::string out = dir + "/v" + std::to_string(n) + ".bmp";
    std::string why;
    if (HideInBitmap(crop, rate, dir + "/vc" + std::to_string(n) + ".bmp", dir + "/secret" + std::to_string(n) + ".bin",
                     out, seed, why))
        return out;
    std::fprintf(stderr, "hide: %s\n", why.c_str());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const int perPhoto = argc > 1 ? std::atoi(argv[1]) : 5;
    const uint32_t side = argc > 2 ? uint32_t(std::atoi(argv[2])) : 192;
    const std::vector<std::string> photos = PhotoPaths();
    if (photos.empty()) {
        std::fprintf(stderr, "bench_analyze: no photographs in %s (install mate-backgrounds)\n", kPhotoFolder);
        return 1;
    }
    const std::vector<Rgb> crops = PhotoCrops(photos, perPhoto, side, 2026);
    std::string dir = TempFolder() + "/bench_analyze";
    std::filesystem::create_directories(dir);

    struct Case {
        std::string name;
        std::function<std::string(const Rgb&, int)> make;   // the file to analyse
    };
    auto plain = [&](const Rgb& p, const std::string& name) {
        const std::string path = dir + "/" + name + ".bmp";
        WriteFile(path, BmpOf(p));
        return path;
    };
    const std::vector<Case> cases = {
        {"clean", [&](const Rgb& c, int i) { return plain(c, "c" + std::to_string(i)); }},
        {"lsb-replace 0.05", [&](const Rgb& c, int i) { return plain(ReplaceLowBits(c, 0.05, 100 + i), "r" + std::to_string(i)); }},
        {"lsb-replace 0.20", [&](const Rgb& c, int i) { return plain(ReplaceLowBits(c, 0.2, 200 + i), "r" + std::to_string(i)); }},
        {"visible block 0.05", [&](const Rgb& c, int i) { return HideVisible(c, 0.05, dir, i, 300 + i); }},
        {"visible block 0.20", [&](const Rgb& c, int i) { return HideVisible(c, 0.2, dir, i, 400 + i); }},
        {"+-1 0.05", [&](const Rgb& c, int i) { return plain(PlusMinusOne(c, 0.05, 500 + i), "m" + std::to_string(i)); }},
        {"+-1 0.20", [&](const Rgb& c, int i) { return plain(PlusMinusOne(c, 0.2, 600 + i), "m" + std::to_string(i)); }},
    };
    std::vector<std::vector<analysis::Estimates>> results(cases.size());
    std::vector<int> flagged(cases.size(), 0);
    std::vector<std::vector<double>> shares(cases.size());
    for (size_t k = 0; k < cases.size(); ++k)
        for (size_t i = 0; i < crops.size(); ++i) {
            const std::string path = cases[k].make(crops[i], int(i));
            const analysis::Analysis a = path.empty() ? analysis::Analysis{} : analysis::AnalyzeFile(path);
            if (!a.ok) {
                std::fprintf(stderr, "bench_analyze: %s crop %zu not analysed: %s\n", cases[k].name.c_str(), i, a.error.c_str());
                return 1;
            }
            results[k].push_back(a.estimates);
            shares[k].push_back(analysis::Judge(a).share);
            if (analysis::Judge(a).verdict == analysis::Verdict::LsbReplacementLikely) ++flagged[k];
        }
    std::printf("corpus: %zu crops of %u x %u from %zu photographs in %s\n", crops.size(), side, side, photos.size(),
                kPhotoFolder);
    std::printf("%-20s %6s %6s %6s %6s   flagged   mean chi/spa/rs/ws\n", "AUC vs clean", "chi", "spa", "rs", "ws");
    auto pick = [](const std::vector<analysis::Estimates>& v, double analysis::Estimates::*m) {
        std::vector<double> out;
        for (const auto& e : v) out.push_back(e.*m);
        return out;
    };
    double analysis::Estimates::*const members[4] = {&analysis::Estimates::chi, &analysis::Estimates::spa,
                                                     &analysis::Estimates::rs, &analysis::Estimates::ws};
    for (size_t k = 0; k < cases.size(); ++k) {
        std::printf("%-20s", cases[k].name.c_str());
        for (auto m : members) {
            if (k == 0)
                std::printf(" %6s", "-");
            else
                std::printf(" %6.3f", Auc(pick(results[0], m), pick(results[k], m)));
        }
        std::printf("   %3d/%-3zu ", flagged[k], crops.size());
        for (auto m : members) {
            double sum = 0;
            for (double v : pick(results[k], m)) sum += v;
            std::printf(" %.3f", sum / double(crops.size()));
        }
        std::vector<double> med = shares[k];
        std::sort(med.begin(), med.end());
        std::vector<double> ws = pick(results[k], &analysis::Estimates::ws);
        std::sort(ws.begin(), ws.end());
        std::printf("  share %.3f..%.3f ws %.3f..%.3f\n", med.front(), med.back(), ws.front(), ws.back());
    }
    if (std::getenv("BENCH_ANALYZE_DETAIL"))
        for (size_t i = 0; i < crops.size(); ++i)
            std::printf("crop %2zu clean %.3f %.3f %.3f %.3f | vis.2 %.3f %.3f %.3f %.3f\n", i, results[0][i].chi,
                        results[0][i].spa, results[0][i].rs, results[0][i].ws, results[4][i].chi, results[4][i].spa,
                        results[4][i].rs, results[4][i].ws);
    std::filesystem::remove_all(dir);
    return 0;
}
