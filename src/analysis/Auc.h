#pragma once
// How well a score tells two sets apart: the area under the ROC curve, the
// probability that a positive's score exceeds a negative's, ties counted
// half. 0.5: blind; 1: always apart; below 0.5: the score points the wrong way.
#include <vector>

namespace tovi::analysis {

// 0.5 when either set is empty.
double Auc(const std::vector<double>& negatives, const std::vector<double>& positives);

}  // namespace tovi::analysis
