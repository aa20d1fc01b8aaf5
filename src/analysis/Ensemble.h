#pragma once
// A Fisher linear discriminant ensemble (Kodovsky, Fridrich, Holub,
// "Ensemble classifiers for steganalysis of digital media", IEEE TIFS 7(2),
// 2012): each of L base learners sees a random subspace of the features and
// a bootstrap sample of each class, and finds the direction
//   w = (S_W + lambda I)^-1 (mu_stego - mu_clean)
// with S_W the within-class scatter, solved by Cholesky; its threshold is the
// midpoint of the two class means along w. Features are centred and scaled
// by the training set's mean and spread first, so one ridge fits every
// feature set. A picture's score is the sum of the learners' projections
// less their thresholds (above 0: stego-looking); its votes are how many
// learners put it on the stego side.
//
// Trained ensembles are written as plain text (Serialize) and read back
// (Parse) exactly, so a trained detector can be kept in a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::analysis {

struct EnsembleSettings {
    int learners = 51;         // L
    size_t subspace = 200;     // d_sub, cut to the feature count
    double ridge = 1e-3;       // lambda, as a share of the scatter's mean diagonal
    uint64_t seed = 1;
};

class FldEnsemble {
public:
    using Rows = std::vector<std::vector<double>>;

    // Nothing when the rows differ in length or a class has fewer than two.
    static std::optional<FldEnsemble> Train(const Rows& clean, const Rows& stego, const EnsembleSettings& settings);

    // `features` must have dimension() values.
    double Score(const std::vector<double>& features) const;
    int Votes(const std::vector<double>& features) const;

    size_t dimension() const { return mean_.size(); }
    size_t learners() const { return learners_.size(); }

    // The score as one linear function of the features: Score(x) equals
    // bias + sum of weights[f] * x[f] up to rounding, since every learner's
    // projection is linear. What a detector keeps when it needs only the score.
    struct Linear {
        std::vector<double> weights;
        double bias = 0;
    };
    Linear Collapse() const;

    std::string Serialize() const;
    // Nothing when the text is not a whole, consistent ensemble.
    static std::optional<FldEnsemble> Parse(std::string_view text);

private:
    struct Learner {
        std::vector<uint32_t> subspace;
        std::vector<double> weights;
        double threshold = 0;
    };
    double Projection(const Learner& l, const std::vector<double>& features) const;

    std::vector<double> mean_, scale_;
    std::vector<Learner> learners_;
};

}  // namespace tovi::analysis
