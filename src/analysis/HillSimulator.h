#pragma once
// Content-adaptive hiding as the literature measures it, without a code:
// HILL costs (Li, Wang, Huang, Li, "A new cost function for spatial image
// steganography", ICIP 2014) and the optimal embedding simulator (Filler,
// Fridrich, "Gibbs construction in steganography", IEEE TIFS 2010): each
// sample changes by +1 or -1 with probability e^(-lambda rho) / (1 + 2
// e^(-lambda rho)), lambda chosen by bisection so that the changes' entropy
// equals the payload. A coder such as syndrome-trellis codes comes close to
// this bound, so the simulator's output is what such a coder would leave.
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/Features.h"

namespace tovi::analysis {

// Costs at or above this never change (flat areas under HILL).
inline constexpr double kWetCost = 1e10;

// HILL's cost of changing each sample by one, either way:
// rho = (1 / (|X * KB| * L3)) * L15, with KB the 3x3 high-pass filter
// [-1 2 -1; 2 -4 2; -1 2 -1], L3 and L15 the 3x3 and 15x15 means, borders
// mirrored; capped at kWetCost.
std::vector<double> HillCosts(const GrayPicture& picture);

struct Simulation {
    uint64_t changes = 0;
    double lambda = 0;
    double bits = 0;         // the entropy of the changes the simulator drew from
    double distortion = 0;   // their expected total cost, the bound a coder's loss is measured against
};

// The lambda at which a simulator's changes carry `payloadBits` (the
// entropy falls as lambda grows: bracket the payload, then halve); 0 when
// even lambda 0 carries no more than the payload.
template <class Entropy>
double LambdaForPayload(const Entropy& entropy, double payloadBits) {
    double lambda = 0;
    if (entropy(0.0) <= payloadBits) return lambda;
    double lo = 0, hi = 1;
    while (entropy(hi) > payloadBits && hi < 1e300) {
        lo = hi;
        hi *= 2;
    }
    for (int step = 0; step < 60; ++step) {
        lambda = (lo + hi) / 2;
        const double bits = entropy(lambda);
        if (std::fabs(bits - payloadBits) <= 1e-4 * payloadBits) break;
        (bits > payloadBits ? lo : hi) = lambda;
    }
    return lambda;
}

// Changes `px` as an optimal coder hiding `payloadBits` bits under `costs`
// (one a sample, the same for +1 and -1) would; 0 never goes down and 255
// never up. When the payload exceeds what the costs allow, every non-wet
// sample changes with probability 2/3.
Simulation SimulateOptimalEmbedding(std::vector<uint8_t>& px, const std::vector<double>& costs, double payloadBits,
                                    uint64_t seed);

}  // namespace tovi::analysis
