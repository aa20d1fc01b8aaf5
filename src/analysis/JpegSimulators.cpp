/*
 * Changes AC coefficients in place at the rate an ideally coded payload would need, without laying
 * down any message. Both simulators first turn the payload into change probabilities, by a
 * bisected inverse entropy or by a lambda for given costs, and then draw for the samples from a
 * generator seeded by the caller. EachAc fixes the sample order, which ties coefficients to the
 * entries of `costs` and `uses` and makes a seed repeatable.
 */
#include "analysis/JpegSimulators.h"

#include <cmath>
#include <random>

#include "engine/stealth/Samples.h"

namespace tovi::analysis {

namespace {

double BinaryEntropy(double p) {
    // The limit at both ends is 0, while the formula would multiply 0 by an infinite logarithm and
    // give NaN.
    if (p <= 0 || p >= 1) return 0;
    return -p * std::log2(p) - (1 - p) * std::log2(1 - p);
}

// Calls f(coefficient) for every AC coefficient in sample order.
template <typename F>
void EachAc(const std::vector<CoefficientBlocks>& picture, F&& f) {
    // Starting at k = 1 skips the DC, so a block gives 63 samples and the third block of the first
    // component starts at sample 126.
    for (const CoefficientBlocks& c : picture)
        for (uint64_t b = 0; b < c.blocks; ++b)
            for (int k = 1; k < 64; ++k) f(c.first[b * 64 + uint64_t(k)]);
}

}  // namespace

double InverseBinaryEntropy(double relativePayload) {
    if (relativePayload <= 0) return 0;
    // One bit an element is the most binary changes can carry, so larger payloads end at a rate of
    // one half.
    if (relativePayload >= 1) return 0.5;
    double lo = 0, hi = 0.5;
    // Entropy rises over [0, 1/2], so the answer stays between lo and hi while 60 halvings narrow
    // the gap to 2^-61. A payload of 0.5 gives about 0.11.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (BinaryEntropy(mid) < relativePayload ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

Simulation SimulateNsF5(const std::vector<CoefficientBlocks>& picture, double payloadBits, uint64_t seed) {
    uint64_t nonzero = 0;
    // Counted in a pass of its own, because the rate must be known before the first change.
    EachAc(picture, [&](int16_t& v) { nonzero += v != 0; });
    Simulation sim;
    if (nonzero == 0 || payloadBits <= 0) return sim;
    const double beta = InverseBinaryEntropy(payloadBits / double(nonzero));
    // With 1000 nonzero coefficients and 500 bits, beta is about 0.11 and some 110 change. A
    // payload above 1000 is reported as 1000.
    sim.bits = double(nonzero) * BinaryEntropy(beta);
    std::mt19937_64 gen(seed);
    std::bernoulli_distribution changes(beta);
    EachAc(picture, [&](int16_t& v) {
        // Zeros take no draw from the generator, so moving the test would change the outcome for a
        // given seed.
        if (v == 0 || !changes(gen)) return;
        v = int16_t(v > 0 ? v - 1 : v + 1);
        ++sim.changes;
    });
    return sim;
}

Simulation SimulateTernaryJpeg(const std::vector<CoefficientBlocks>& picture, const std::vector<float>& costs,
                               const std::vector<uint8_t>& uses, double payloadBits, uint64_t seed) {
    Simulation sim;
    if (payloadBits <= 0) return sim;
    // With p = e^(-lambda rho) / z for each open direction and 1 / z for
    // staying, the entropy is ln z + lambda rho (p+ + p-) nats.
    const auto open = [&](size_t i) {
        if (!std::isfinite(costs[i]) || uses[i] == kUnusable) return 0.0;
        return uses[i] == kFree ? 2.0 : 1.0;
    };
    const auto entropy = [&](double lambda) {
        double nats = 0;
        for (size_t i = 0; i < costs.size(); ++i) {
            const double n = open(i);
            if (n == 0) continue;
            const double e = std::exp(-lambda * double(costs[i]));
            // Staying has weight 1 and an open direction e. At cost 0 with both open, z = 3 and
            // the sample carries log2(3), about 1.58 bits.
            const double z = 1 + n * e;
            nats += std::log(z) + lambda * double(costs[i]) * n * e / z;
        }
        return nats / std::log(2.0);
    };
    const double lambda = LambdaForPayload(entropy, payloadBits);
    sim.lambda = lambda;
    // Taken from the entropy at the lambda found, not from the request, which the costs may be
    // unable to carry.
    sim.bits = entropy(lambda);
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    size_t i = 0;
    EachAc(picture, [&](int16_t& v) {
        // The index advances for closed samples too, or later ones would read the wrong cost. Both
        // vectors need an entry for each AC coefficient.
        const size_t at = i++;
        const double n = open(at);
        if (n == 0) return;
        const double e = std::exp(-lambda * double(costs[at]));
        const double z = 1 + n * e;
        const double up = uses[at] != kDownOnly ? e / z : 0, down = uses[at] != kUpOnly ? e / z : 0;
        // This adds the expected cost, not that of the change drawn below, so it does not depend
        // on the seed.
        sim.distortion += (up + down) * double(costs[at]);
        // One draw decides all three outcomes: with up and down at 0.2 each, below 0.2 adds one,
        // from there to 0.4 takes one away, and the rest stays.
        const double r = uniform(gen);
        if (r < up) {
            ++v;
            ++sim.changes;
        } else if (r < up + down) {
            --v;
            ++sim.changes;
        }
    });
    return sim;
}

}  // namespace tovi::analysis
