// How well the four detectors of tovi-cli analyze tell carriers with hidden
// data from clean ones: the area under the ROC curve of each detector's
// estimate over crops of real photographs (the mate-backgrounds package's
// nature pictures), clean against low-bit replacement (simulated at random
// places, and this program's visible block written by the engine), against
// simulated +-1 embedding, and against the stealth layout's real output
// (password, salt, sealing and selection as a hide makes them), in colour
// and in gray, at 0.05 and 0.2 bits per sample and at the default rate cap.
// 0.5: the detector is blind; 1.0: it always tells them apart.
//
// First it times the whole analysis (the four detectors and the feature
// check) of a 12-megapixel photograph: the Wood photograph (2560 x 1920)
// enlarged to 4000 x 3000 by bilinear interpolation, as a 24-bit BMP and an
// RGB PNG; goal 1 s.
//
//   bench_analyze [CROPS_PER_PHOTO [SIDE]]   (default 5 crops of 192 x 192)
//   BENCH_ANALYZE_DETAIL=1 also prints each crop's estimates, clean and with the
//   visible block at 0.2.
//
// The table is Markdown, to paste as it is. Stealth rows name the bits the
// layout hid per usable sample (the sealed payload, filled to its size class,
// so at or just above the row's rate) and the share of samples it changed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "analysis/Auc.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "support/Photos.h"

namespace {

using namespace tovi;
using namespace tovi::testing;
using analysis::Auc;

// Bilinear enlargement to w x h.
Rgb Enlarged(const Rgb& p, uint32_t w, uint32_t h) {
    Rgb out{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (uint32_t y = 0; y < h; ++y) {
        const double fy = double(y) * (p.height - 1) / (h - 1);
        const uint32_t y0 = uint32_t(fy), y1 = std::min(y0 + 1, p.height - 1);
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) * (p.width - 1) / (w - 1);
            const uint32_t x0 = uint32_t(fx), x1 = std::min(x0 + 1, p.width - 1);
            const double ay = fy - y0, ax = fx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](uint32_t yy, uint32_t xx) { return double(p.px[(size_t(yy) * p.width + xx) * 3 + c]); };
                const double v = (1 - ay) * ((1 - ax) * at(y0, x0) + ax * at(y0, x1)) + ay * ((1 - ax) * at(y1, x0) + ax * at(y1, x1));
                out.px[(size_t(y) * w + x) * 3 + c] = uint8_t(v + 0.5);
            }
        }
    }
    return out;
}

// The median wall time of three analyses of a 12-megapixel photograph.
void TimeTwelveMegapixels(const std::string& dir) {
    const Rgb wood = LoadJpeg(std::string(kPhotoFolder) + "/Wood.jpg");
    if (wood.width == 0) return;
    const Rgb big = Enlarged(wood, 4000, 3000);
    std::printf("| 12-megapixel photograph (Wood, 4000 x 3000) | seconds, median of 3 | features | goal |\n|---|---:|---|---|\n");
    const std::pair<std::string, Bytes> files[] = {{dir + "/wood12.bmp", BmpOf(big)}, {dir + "/wood12.png", PngOf(RgbSamples(big))}};
    for (const auto& [path, bytes] : files) {
        WriteFile(path, bytes);
        std::vector<double> times;
        analysis::Analysis a;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            a = analysis::AnalyzeFile(path);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("| %s | %.3f | %s | <= 1 s |\n", std::filesystem::path(path).extension().c_str() + 1, times[1],
                    a.features ? ("score " + std::to_string(a.features->score) + ", " + a.features->verdict).c_str()
                               : "not given");
        std::filesystem::remove(path);
    }
    std::printf("\n");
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
    TimeTwelveMegapixels(dir);
    // The key's cost changes nothing in the carrier: keep the many hides quick.
    passwordkey::SetCostForTesting(passwordkey::Cost{1, 64});

    // What a row hid in each crop: bits per sample and share of samples changed.
    struct Load {
        double rate = 0, changed = 0;
    };
    struct Case {
        std::string name;
        size_t clean;   // the row of the clean crops it is told from
        std::function<std::string(const Rgb&, int, Load&)> make;   // the file to analyse
    };
    auto bmp = [&](const Rgb& p, const std::string& name) {
        const std::string path = dir + "/" + name + ".bmp";
        WriteFile(path, BmpOf(p));
        return path;
    };
    auto png = [&](const Samples& s, const std::string& name) {
        const std::string path = dir + "/" + name + ".png";
        WriteFile(path, PngOf(s));
        return path;
    };
    auto stealthRow = [&](bool gray, double rate, bool atCap) {
        return [=, &png](const Rgb& c, int i, Load& load) -> std::string {
            Samples s = gray ? GraySamples(c) : RgbSamples(c);
            const int cls = StealthClass(rate, s.px.size(), atCap);
            passwordkey::KeyCache keys;   // a fresh salt for each carrier, as each hide has
            uint64_t changes = 0;
            if (cls < 0 || !HideStealth(s, cls, "correct horse battery staple", keys, uint32_t(900 + i), &changes)) {
                std::fprintf(stderr, "bench_analyze: stealth hide failed on crop %d\n", i);
                return {};
            }
            load.rate = 8.0 * double(stealth::SealedBytes(cls)) / double(s.px.size());
            load.changed = double(changes) / double(s.px.size());
            return png(s, "s" + std::to_string(i));
        };
    };
    auto none = [](auto f) {
        return [f](const Rgb& c, int i, Load& load) {
            load.rate = load.changed = -1;
            return f(c, i);
        };
    };
    const std::vector<Case> cases = {
        {"clean, 24-bit BMP", 0, none([&](const Rgb& c, int i) { return bmp(c, "c" + std::to_string(i)); })},
        {"lsb-replace 0.05", 0, none([&](const Rgb& c, int i) { return bmp(ReplaceLowBits(c, 0.05, 100 + i), "r" + std::to_string(i)); })},
        {"lsb-replace 0.20", 0, none([&](const Rgb& c, int i) { return bmp(ReplaceLowBits(c, 0.2, 200 + i), "r" + std::to_string(i)); })},
        {"visible block 0.05", 0, none([&](const Rgb& c, int i) { return HideVisible(c, 0.05, dir, i, 300 + i); })},
        {"visible block 0.20", 0, none([&](const Rgb& c, int i) { return HideVisible(c, 0.2, dir, i, 400 + i); })},
        {"+-1 simulated 0.05", 0, none([&](const Rgb& c, int i) { return bmp(PlusMinusOne(c, 0.05, 500 + i), "m" + std::to_string(i)); })},
        {"+-1 simulated 0.20", 0, none([&](const Rgb& c, int i) { return bmp(PlusMinusOne(c, 0.2, 600 + i), "m" + std::to_string(i)); })},
        {"clean, RGB PNG", 7, none([&](const Rgb& c, int i) { return png(RgbSamples(c), "c" + std::to_string(i)); })},
        {"stealth RGB 0.05", 7, stealthRow(false, 0.05, false)},
        {"stealth RGB 0.20", 7, stealthRow(false, 0.2, false)},
        {"stealth RGB at cap", 7, stealthRow(false, 0, true)},
        {"clean, gray PNG", 11, none([&](const Rgb& c, int i) { return png(GraySamples(c), "g" + std::to_string(i)); })},
        {"stealth gray 0.05", 11, stealthRow(true, 0.05, false)},
        {"stealth gray 0.20", 11, stealthRow(true, 0.2, false)},
        {"stealth gray at cap", 11, stealthRow(true, 0, true)},
    };
    std::vector<std::vector<analysis::Estimates>> results(cases.size());
    std::vector<int> flagged(cases.size(), 0);
    std::vector<Load> loads(cases.size());
    for (size_t k = 0; k < cases.size(); ++k)
        for (size_t i = 0; i < crops.size(); ++i) {
            Load load;
            const std::string path = cases[k].make(crops[i], int(i), load);
            const analysis::Analysis a = path.empty() ? analysis::Analysis{} : analysis::AnalyzeFile(path);
            if (!a.ok) {
                std::fprintf(stderr, "bench_analyze: %s crop %zu not analysed: %s\n", cases[k].name.c_str(), i, a.error.c_str());
                return 1;
            }
            loads[k].rate += load.rate / double(crops.size());
            loads[k].changed += load.changed / double(crops.size());
            results[k].push_back(a.estimates);
            if (analysis::Judge(a).verdict == analysis::Verdict::LsbReplacementLikely) ++flagged[k];
        }
    std::printf("Corpus: %zu crops of %u x %u pixels from the %zu photographs of %s (Debian package "
                "mate-backgrounds); gray crops are their BT.601 luma. AUC against the clean crops of the same "
                "format (0.5: blind).\n\n",
                crops.size(), side, side, photos.size(), kPhotoFolder);
    std::printf("| %-20s | %5s | %5s | %5s | %5s | %7s | %9s | %7s | %-23s | %-13s |\n", "carriers", "chi", "spa", "rs",
                "ws", "flagged", "bits/smp", "changed", "mean chi/spa/rs/ws", "ws min..max");
    std::printf("|%s|------:|------:|------:|------:|--------:|----------:|--------:|%s|%s|\n", std::string(22, '-').c_str(),
                std::string(25, '-').c_str(), std::string(15, '-').c_str());
    auto pick = [](const std::vector<analysis::Estimates>& v, double analysis::Estimates::*m) {
        std::vector<double> out;
        for (const auto& e : v) out.push_back(e.*m);
        return out;
    };
    double analysis::Estimates::*const members[4] = {&analysis::Estimates::chi, &analysis::Estimates::spa,
                                                     &analysis::Estimates::rs, &analysis::Estimates::ws};
    for (size_t k = 0; k < cases.size(); ++k) {
        std::printf("| %-20s |", cases[k].name.c_str());
        for (auto m : members) {
            if (cases[k].clean == k)
                std::printf(" %5s |", "-");
            else
                std::printf(" %5.3f |", Auc(pick(results[cases[k].clean], m), pick(results[k], m)));
        }
        std::printf(" %3d/%-3zu |", flagged[k], crops.size());
        if (loads[k].rate >= 0)
            std::printf(" %9.3f | %7.4f |", loads[k].rate, loads[k].changed);
        else
            std::printf(" %9s | %7s |", "", "");
        char means[64];
        double mean[4] = {};
        for (int m = 0; m < 4; ++m) {
            for (double v : pick(results[k], members[m])) mean[m] += v / double(crops.size());
        }
        std::snprintf(means, sizeof means, "%.3f/%.3f/%.3f/%.3f", mean[0], mean[1], mean[2], mean[3]);
        std::vector<double> ws = pick(results[k], &analysis::Estimates::ws);
        std::sort(ws.begin(), ws.end());
        std::printf(" %-23s | %6.3f..%-5.3f |\n", means, ws.front(), ws.back());
    }
    if (std::getenv("BENCH_ANALYZE_DETAIL"))
        for (size_t i = 0; i < crops.size(); ++i)
            std::printf("crop %2zu clean %.3f %.3f %.3f %.3f | vis.2 %.3f %.3f %.3f %.3f\n", i, results[0][i].chi,
                        results[0][i].spa, results[0][i].rs, results[0][i].ws, results[4][i].chi, results[4][i].spa,
                        results[4][i].rs, results[4][i].ws);
    std::filesystem::remove_all(dir);
    return 0;
}
