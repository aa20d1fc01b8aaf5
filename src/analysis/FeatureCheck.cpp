#include "analysis/FeatureCheck.h"
#include "analysis/WeightsText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tovi::analysis {

// The checked-in text, compiled in (SpamDetectorText.cpp, generated).
extern const char kSpamDetectorText[];

namespace {

constexpr std::string_view kMagic = "tovi-spam-detector";
constexpr int kFormat = 1;

using weightstext::AppendNumber;
using weightstext::Tokens;

}  // namespace

double LinearDetector::Score(const std::vector<double>& f) const {
    double s = bias;
    for (size_t i = 0; i < weights.size() && i < f.size(); ++i) s += weights[i] * f[i];
    return s - threshold;
}

std::string LinearDetector::Serialize() const {
    std::string out(kMagic);
    out += " " + std::to_string(kFormat) + "\nthreshold ";
    AppendNumber(out, threshold);
    out += "\nbias ";
    AppendNumber(out, bias);
    out += "\nweights " + std::to_string(weights.size());
    for (size_t i = 0; i < weights.size(); ++i) {
        out += i % 8 == 0 ? '\n' : ' ';
        AppendNumber(out, weights[i]);
    }
    out += '\n';
    return out;
}

std::optional<LinearDetector> LinearDetector::Parse(std::string_view text) {
    Tokens t(text);
    LinearDetector d;
    int format = 0;
    size_t n = 0;
    if (!t.Word(kMagic) || !t.Number(format) || format != kFormat) return std::nullopt;
    if (!t.Word("threshold") || !t.Number(d.threshold) || !t.Word("bias") || !t.Number(d.bias)) return std::nullopt;
    if (!t.Word("weights") || !t.Number(n) || n != kSpamFeatures) return std::nullopt;
    d.weights.resize(n);
    for (double& w : d.weights)
        if (!t.Number(w)) return std::nullopt;
    if (!t.Next().empty()) return std::nullopt;
    return d;
}

const LinearDetector& BuiltInDetector() {
    // A build whose text does not parse must not pass for one that judges:
    // the tests parse it, so this only guards against a broken checkout.
    static const LinearDetector d = [] {
        std::optional<LinearDetector> p = LinearDetector::Parse(kSpamDetectorText);
        if (!p) std::abort();
        return *p;
    }();
    return d;
}

std::vector<std::pair<uint32_t, uint32_t>> TileSpots(uint64_t width, uint64_t height, size_t most) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (width < kTileSide || height < kTileSide || most == 0) return out;
    // The grid of whole tiles, thinned to at most `most` by taking every
    // k-th row and column of it, and spread to the picture's edges.
    uint64_t cols = std::min<uint64_t>(width / kTileSide, most), rows = std::min<uint64_t>(height / kTileSide, most);
    while (cols * rows > most) {
        if (cols >= rows) --cols;
        else --rows;
    }
    auto at = [](uint64_t i, uint64_t n, uint64_t size) {
        return n == 1 ? (size - kTileSide) / 2 : i * (size - kTileSide) / (n - 1);
    };
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < cols; ++c) out.push_back({uint32_t(at(c, cols, width)), uint32_t(at(r, rows, height))});
    return out;
}

double MeanTileScore(const LinearDetector& d, const std::vector<std::vector<uint8_t>>& tiles) {
    if (tiles.empty()) return 0;
    double sum = 0;
    for (const std::vector<uint8_t>& t : tiles) sum += d.ScoreTile(GrayPicture{t.data(), kTileSide, kTileSide});
    return sum / double(tiles.size());
}

}  // namespace tovi::analysis
