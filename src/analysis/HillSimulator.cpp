#include "analysis/HillSimulator.h"

#include <cmath>
#include <random>

namespace tovi::analysis {

namespace {

// Mirrors an index into 0..n-1 (the edge sample repeated, as MATLAB's 'symmetric').
long Mirror(long i, long n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
}

// The mean over a (2r+1) x (2r+1) square, borders mirrored; separable, by
// running sums over a mirrored copy of each row and column.
std::vector<double> BoxMean(const std::vector<double>& in, long w, long h, long r) {
    std::vector<double> rows(in.size()), out(in.size());
    const double n = double(2 * r + 1);
    auto pass = [&](const double* src, long stride, long len, double* dst) {
        double s = 0;
        for (long k = -r; k <= r; ++k) s += src[Mirror(k, len) * stride];
        dst[0] = s / n;
        for (long i = 1; i < len; ++i) {
            s += src[Mirror(i + r, len) * stride] - src[Mirror(i - r - 1, len) * stride];
            dst[i * stride] = s / n;
        }
    };
    for (long y = 0; y < h; ++y) pass(&in[size_t(y * w)], 1, w, &rows[size_t(y * w)]);
    for (long x = 0; x < w; ++x) pass(&rows[size_t(x)], w, h, &out[size_t(x)]);
    return out;
}

}  // namespace

std::vector<double> HillCosts(const GrayPicture& pic) {
    const long w = pic.width, h = pic.height;
    static constexpr int kKb[3][3] = {{-1, 2, -1}, {2, -4, 2}, {-1, 2, -1}};
    std::vector<double> residual(size_t(w) * size_t(h));
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            int r = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    r += kKb[dy + 1][dx + 1] * pic.at(uint32_t(Mirror(y + dy, h)), uint32_t(Mirror(x + dx, w)));
            residual[size_t(y * w + x)] = std::fabs(double(r));
        }
    std::vector<double> xi = BoxMean(residual, w, h, 1);
    for (double& v : xi) v = 1.0 / (v + 1e-10);
    std::vector<double> rho = BoxMean(xi, w, h, 7);
    for (double& v : rho)
        if (!(v < kWetCost)) v = kWetCost;
    return rho;
}

Simulation SimulateOptimalEmbedding(std::vector<uint8_t>& px, const std::vector<double>& costs, double payloadBits,
                                    uint64_t seed) {
    // The probabilities of +1 and -1 at sample i for a given lambda.
    auto probs = [&](size_t i, double lambda, double& up, double& down) {
        if (costs[i] >= kWetCost) {
            up = down = 0;
            return;
        }
        const double e = std::exp(-lambda * costs[i]);
        const double u = px[i] < 255 ? e : 0, d = px[i] > 0 ? e : 0;
        const double z = 1 + u + d;
        up = u / z;
        down = d / z;
    };
    // With p = e^(-lambda rho) / z for each open direction and 1 / z for
    // staying, the entropy is ln z + lambda rho (p+ + p-) nats.
    auto entropy = [&](double lambda) {
        double nats = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            if (costs[i] >= kWetCost) continue;
            const double e = std::exp(-lambda * costs[i]);
            const double open = double(px[i] < 255) + double(px[i] > 0);
            const double z = 1 + open * e;
            nats += std::log(z) + lambda * costs[i] * open * e / z;
        }
        return nats / std::log(2.0);
    };
    Simulation sim;
    if (payloadBits <= 0) return sim;
    const double lambda = LambdaForPayload(entropy, payloadBits);
    sim.lambda = lambda;
    sim.bits = entropy(lambda);
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (size_t i = 0; i < px.size(); ++i) {
        double up, down;
        probs(i, lambda, up, down);
        sim.distortion += (up + down) * costs[i];
        const double r = uniform(gen);
        if (r < up) {
            ++px[i];
            ++sim.changes;
        } else if (r < up + down) {
            --px[i];
            ++sim.changes;
        }
    }
    return sim;
}

}  // namespace tovi::analysis
