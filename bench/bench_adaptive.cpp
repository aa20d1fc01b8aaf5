// The adaptive stealth layout on photographs: the syndrome-trellis code's
// loss against the payload-limited sender on real HILL costs, and the time
// to hide into and read from a 12-megapixel RGB mosaic of the photographs at
// 0.2 bits a pixel, key derivation apart (the key cost is set to its least),
// and the trellis's samples a second. The process's peak memory is printed
// at the end; it holds the mosaic twice, so whole-process figures come from
// bench/adaptive_vs_cp.sh.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "engine/stealth/AdaptiveLayout.h"
#include "engine/stealth/Stc.h"
#include "support/Photos.h"

namespace ad = tovi::stealth::adaptive;
namespace st = tovi::stealth;
namespace stc = tovi::stealth::stc;
namespace tt = tovi::testing;

namespace {

// The Viterbi pass's vector width on this processor.
const char* VectorName() {
    switch (stc::UseLanesForTesting(0)) {
    case 16: return "16 floats a vector (AVX-512)";
    case 8: return "8 floats a vector (AVX2)";
    default: return "4 floats a vector (SSE2)";
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void CodingLoss(const std::vector<std::string>& photos) {
    std::printf("coding loss, height %d, 512x512 gray crops of %zu photographs (HILL costs)\n", stc::kHeight,
                photos.size());
    // STC/bound: the code's distortion over the payload-limited sender's
    // expected one; payload loss: 1 - m / (what that sender carries at the
    // code's distortion).
    std::printf("%10s %14s %14s %12s\n", "bits/px", "STC/bound med", "payload loss", "changes/bit");
    const std::vector<tt::Rgb> crops = tt::PhotoCrops(photos, 1, 512, 3);
    for (const double rate : {0.05, 0.1, 0.2, 0.4}) {
        double loss = 0, changesPerBit = 0;
        std::vector<double> ratios;
        int runs = 0;
        for (size_t k = 0; k < crops.size(); ++k) {
            const tt::Samples g = tt::GraySamples(crops[k]);
            const std::vector<int32_t> v(g.px.begin(), g.px.end());
            const st::Shape shape{st::Shape::Kind::kPicture, g.width, g.height, 1, g.width};
            std::vector<float> cost = st::ChangeCosts(v.data(), nullptr, shape, 0, 255);
            const uint64_t n = v.size(), m = uint64_t(rate * double(n));
            std::mt19937 rng{uint32_t(k)};
            std::vector<uint8_t> y(n), cover(n), msg(m);
            for (uint64_t j = 0; j < n; ++j) cover[j] = y[j] = uint8_t(v[j] & 1);
            for (auto& b : msg) b = uint8_t(rng() & 1);
            // The code sees the samples in a random order, as the layout gives them.
            std::vector<uint32_t> order(n);
            for (uint32_t j = 0; j < n; ++j) order[j] = j;
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<float> c(n);
            for (uint64_t j = 0; j < n; ++j) c[j] = cost[order[j]], y[j] = cover[order[j]];
            const std::vector<uint8_t> before = y;
            double d = 0;
            if (!stc::Embed(c.data(), y.data(), n, msg.data(), m, &d)) {
                std::printf("  no room in crop %zu at %.2f\n", k, rate);
                continue;
            }
            uint64_t flips = 0;
            for (uint64_t j = 0; j < n; ++j) flips += y[j] != before[j];
            double lambda = 0;
            const double bound = stc::BoundDistortion(c.data(), n, m, &lambda);
            ratios.push_back(d / bound);
            // The payload the bound carries at the code's distortion: find
            // the lambda whose expected distortion is d.
            double lo = 0, hi = lambda;
            auto at = [&](double l, double* h) {
                double dist = 0, ent = 0;
                for (uint64_t j = 0; j < n; ++j) {
                    if (!std::isfinite(c[j])) continue;
                    const double e = std::exp(-l * c[j]), p = e / (1 + e);
                    dist += p * c[j];
                    if (p > 0 && p < 1) ent -= p * std::log2(p) + (1 - p) * std::log2(1 - p);
                }
                *h = ent;
                return dist;
            };
            double ent = 0;
            for (int it = 0; it < 50; ++it) {
                const double mid = (lo + hi) / 2;
                (at(mid, &ent) > d ? lo : hi) = mid;
            }
            at((lo + hi) / 2, &ent);
            loss += 1 - double(m) / ent;
            changesPerBit += double(flips) / double(m);
            ++runs;
        }
        const double k = double(std::max(runs, 1));
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
        std::printf("%10.2f %14.3f %13.1f%% %12.3f   (STC/bound per crop:", rate, median, 100 * loss / k,
                    changesPerBit / k);
        for (const double r : ratios) std::printf(" %.2f", r);
        std::printf(")\n");
    }
}

// The trellis alone: samples a second through the Viterbi pass at the
// code's height, on real HILL costs in a random order, at 0.2 bits a sample.
void TrellisRate(const std::vector<std::string>& photos) {
    const std::vector<tt::Rgb> crops = tt::PhotoCrops(photos, 1, 1024, 9);
    if (crops.empty()) return;
    const tt::Samples g = tt::GraySamples(crops[0]);
    const std::vector<int32_t> v(g.px.begin(), g.px.end());
    const st::Shape shape{st::Shape::Kind::kPicture, g.width, g.height, 1, g.width};
    const std::vector<float> cost = st::ChangeCosts(v.data(), nullptr, shape, 0, 255);
    const uint64_t n = v.size(), m = n / 5;
    std::mt19937 rng(3);
    std::vector<uint32_t> order(n);
    for (uint32_t j = 0; j < n; ++j) order[j] = j;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<float> c(n);
    std::vector<uint8_t> cover(n), msg(m);
    for (uint64_t j = 0; j < n; ++j) c[j] = cost[order[j]], cover[j] = uint8_t(v[order[j]] & 1);
    for (auto& b : msg) b = uint8_t(rng() & 1);
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        std::vector<uint8_t> y = cover;
        const std::clock_t c0 = std::clock();
        if (!stc::Embed(c.data(), y.data(), n, msg.data(), m)) return;
        best = std::min(best, double(std::clock() - c0) / CLOCKS_PER_SEC);
    }
    std::printf("trellis, height %d (%u states), %s: %.1f million samples a second (best CPU of 5, %llu samples)\n",
                stc::kHeight, stc::kStates, VectorName(), double(n) / best / 1e6, (unsigned long long)n);
}

void Mosaic(const std::vector<std::string>& photos) {
    // 4000 x 3000 pixels from 1000 x 1000 tiles of the photographs, 8-bit
    // samples handed over as they are.
    constexpr uint32_t kW = 4000, kH = 3000, kTile = 1000;
    const std::vector<tt::Rgb> tiles = tt::PhotoCrops(photos, 1, kTile, 5);
    if (tiles.empty()) return;
    st::Shape shape{st::Shape::Kind::kPicture, kW, kH, 3, uint64_t(kW) * 3};
    std::vector<uint8_t> v(shape.Samples());
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const tt::Rgb& t = tiles[((y / kTile) * (kW / kTile) + x / kTile) % tiles.size()];
            for (int c = 0; c < 3; ++c)
                v[(uint64_t(y) * kW + x) * 3 + c] = t.px[(uint64_t(y % kTile) * kTile + x % kTile) * 3 + c];
        }
    tovi::passwordkey::SetCostForTesting(tovi::passwordkey::Cost{1, 8});
    // 0.2 bits a pixel, the file list included.
    const uint64_t plain = uint64_t(0.2 * kW * kH / 8) * 94 / 100;
    std::vector<st::HiddenFile> files{{"notes.bin", std::vector<uint8_t>(plain - 23)}};
    std::mt19937 rng(1);
    for (auto& b : files[0].body) b = uint8_t(rng());
    std::vector<uint8_t> stego = v;
    auto t0 = std::chrono::steady_clock::now();
    std::clock_t c0 = std::clock();
    const ad::HideReport r = ad::Hide(stego.data(), ad::Samples8{stego.data(), nullptr, shape, 0, 255}, files,
                                      "bench", true);
    const double hide = Seconds(t0), hideCpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    tovi::passwordkey::KeyCache keys;
    t0 = std::chrono::steady_clock::now();
    c0 = std::clock();
    const auto got = ad::Look(ad::Samples8{stego.data(), nullptr, shape, 0, 255}, "bench", keys);
    const double look = Seconds(t0), lookCpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    std::printf("12-megapixel RGB mosaic, %llu bytes (0.2 bits a pixel, class %d): hide %.2f s (cpu %.2f s), "
                "extract %.2f s (cpu %.2f s), %llu changes, read back %s\n",
                (unsigned long long)plain, r.cls, hide, hideCpu, look, lookCpu, (unsigned long long)r.changes,
                got && *got == files ? "intact" : "WRONG");
    std::printf("(whole processes, peak memory and the 200 MB sound: bench/adaptive_vs_cp.sh)\n");
}

}  // namespace

int main() {
    std::vector<std::string> photos = tt::PhotoPaths();
    if (photos.empty()) {
        std::printf("no photographs in %s\n", tt::kPhotoFolder);
        return 0;
    }
    // Every other photograph for the loss, so that it is not one scene's figure.
    std::vector<std::string> some;
    for (size_t i = 0; i < photos.size(); i += 2) some.push_back(photos[i]);
    CodingLoss(some);
    TrellisRate(photos);
    Mosaic(photos);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak memory %.0f MB\n", double(u.ru_maxrss) / 1024);
    return 0;
}
