/*
 * Sorts only the negatives, then finds for each positive by binary search how many lie below it
 * and how many equal it.
 */
#include "analysis/Auc.h"

#include <algorithm>

namespace tovi::analysis {

double Auc(const std::vector<double>& negatives, const std::vector<double>& positives) {
    if (negatives.empty() || positives.empty()) return 0.5;
    std::vector<double> sorted(negatives);
    std::sort(sorted.begin(), sorted.end());
    double wins = 0;
    for (double p : positives) {
        const auto below = std::lower_bound(sorted.begin(), sorted.end(), p);
        const auto above = std::upper_bound(below, sorted.end(), p);
        // Negatives 1, 2, 2, 3 and p = 2: one below, two equal, so 1 + 0.5 * 2 = 2 wins of 4.
        wins += double(below - sorted.begin()) + 0.5 * double(above - below);
    }
    return wins / (double(negatives.size()) * double(positives.size()));
}

}  // namespace tovi::analysis
