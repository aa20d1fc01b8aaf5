/*
 * Tells two classes of feature vectors apart by summing linear discriminants, each fitted on its
 * own random subset of the features and its own bootstrap samples. Train standardizes the
 * features, solves one ridge-regularized system per learner and stores weights and a threshold;
 * scoring and collapsing read these together with the shared mean and scale. Serialize and Parse
 * carry the same state through text and must agree on the order of its tokens.
 */
#include "analysis/Ensemble.h"
#include "analysis/WeightsText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numeric>
#include <random>

namespace tovi::analysis {

namespace {

// Solves (A) x = b for a symmetric positive definite A (n x n, row-major,
// upper triangle used) by Cholesky; false when A is not positive definite.
bool CholeskySolve(std::vector<double> a, size_t n, std::vector<double>& x) {
    // The matrix comes by value because the factor overwrites it; x enters as b and leaves as the
    // solution.
    for (size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        // Written as a negation so that a NaN pivot is refused too.
        if (!(d > 0)) return false;
        const double l = std::sqrt(d);
        a[j * n + j] = l;
        for (size_t i = j + 1; i < n; ++i) {
            // Here i > j, so this reads the upper triangle, which the factor below the diagonal
            // never overwrites.
            double s = a[std::min(i, j) * n + std::max(i, j)];
            for (size_t k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / l;   // L, stored in the lower triangle
        }
    }
    for (size_t i = 0; i < n; ++i) {   // L y = b
        double s = x[i];
        for (size_t k = 0; k < i; ++k) s -= a[i * n + k] * x[k];
        x[i] = s / a[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {   // L^T x = y
        double s = x[i];
        // Row i of L^T is column i of L, hence the swapped indices.
        for (size_t k = i + 1; k < n; ++k) s -= a[k * n + i] * x[k];
        x[i] = s / a[i * n + i];
    }
    return true;
}

using weightstext::AppendNumber;
using weightstext::Tokens;

constexpr std::string_view kMagic = "tovi-fld-ensemble";
constexpr int kFormat = 1;

}  // namespace

std::optional<FldEnsemble> FldEnsemble::Train(const Rows& clean, const Rows& stego, const EnsembleSettings& settings) {
    if (clean.size() < 2 || stego.size() < 2 || settings.learners < 1) return std::nullopt;
    const size_t dim = clean[0].size();
    for (const Rows* rows : {&clean, &stego})
        for (const auto& r : *rows)
            if (r.size() != dim) return std::nullopt;
    if (dim == 0) return std::nullopt;

    FldEnsemble e;
    e.mean_.assign(dim, 0);
    e.scale_.assign(dim, 0);
    const double total = double(clean.size() + stego.size());
    for (const Rows* rows : {&clean, &stego})
        for (const auto& r : *rows)
            for (size_t j = 0; j < dim; ++j) e.mean_[j] += r[j] / total;
    // A second pass, since the variance needs the finished mean of both classes pooled.
    for (const Rows* rows : {&clean, &stego})
        for (const auto& r : *rows)
            for (size_t j = 0; j < dim; ++j) e.scale_[j] += (r[j] - e.mean_[j]) * (r[j] - e.mean_[j]) / total;
    for (double& s : e.scale_) s = s > 1e-24 ? 1.0 / std::sqrt(s) : 1.0;   // a constant feature stays 0

    const size_t sub = std::min(std::max<size_t>(settings.subspace, 1), dim);
    std::mt19937_64 gen(settings.seed);
    std::vector<uint32_t> all(dim);
    std::iota(all.begin(), all.end(), 0u);
    std::vector<double> scatter(sub * sub), mu[2];
    for (int l = 0; l < settings.learners; ++l) {
        Learner learner;
        // A partial shuffle: only the first sub places are drawn. The list stays a permutation of
        // all features, so the next learner can start from it as it is. Changing the number or
        // order of draws from gen changes every model trained from a given seed.
        for (size_t j = 0; j < sub; ++j) std::swap(all[j], all[j + gen() % (dim - j)]);
        learner.subspace.assign(all.begin(), all.begin() + long(sub));
        std::sort(learner.subspace.begin(), learner.subspace.end());

        // Standardized rows of each class's bootstrap sample on the subspace,
        // centred on their class mean: the within-class scatter is A^T A.
        const Rows* classes[2] = {&clean, &stego};
        std::vector<double> a;
        for (int c = 0; c < 2; ++c) {
            const Rows& rows = *classes[c];
            // 0 for the clean rows; for the stego rows, the number of clean rows already stored.
            const size_t first = a.size() / sub;
            a.resize(a.size() + rows.size() * sub);
            mu[c].assign(sub, 0);
            for (size_t i = 0; i < rows.size(); ++i) {
                // Drawn with replacement, as many as the class has, so a row may occur several
                // times or not at all.
                const std::vector<double>& row = rows[gen() % rows.size()];
                double* z = &a[(first + i) * sub];
                for (size_t j = 0; j < sub; ++j) {
                    const uint32_t f = learner.subspace[j];
                    z[j] = (row[f] - e.mean_[f]) * e.scale_[f];
                    mu[c][j] += z[j];
                }
            }
            for (double& m : mu[c]) m /= double(rows.size());
            // Centred on the mean of the rows drawn, not of the whole class; it has to wait until
            // mu[c] is complete.
            for (size_t i = first; i < a.size() / sub; ++i)
                for (size_t j = 0; j < sub; ++j) a[i * sub + j] -= mu[c][j];
        }
        // Upper triangle, eight rows at a time so the scatter is swept 1/8 as often.
        std::fill(scatter.begin(), scatter.end(), 0.0);
        const size_t n = a.size() / sub;
        for (size_t i = 0; i < n; i += 8) {
            const size_t m = std::min<size_t>(8, n - i);
            const double* r[8];
            // In a short last block the spare pointers repeat the last row so that they stay
            // inside a, and a zero in on cancels their products. With n = 10 the block at i = 8
            // has m = 2: r[1] to r[7] all point to row 9, and only r[0] and r[1] count.
            for (size_t k = 0; k < 8; ++k) r[k] = &a[(i + std::min(k, m - 1)) * sub];
            const double on[8] = {1, m > 1 ? 1.0 : 0, m > 2 ? 1.0 : 0, m > 3 ? 1.0 : 0,
                                  m > 4 ? 1.0 : 0, m > 5 ? 1.0 : 0, m > 6 ? 1.0 : 0, m > 7 ? 1.0 : 0};
            for (size_t p = 0; p < sub; ++p) {
                double c[8];
                for (size_t k = 0; k < 8; ++k) c[k] = r[k][p] * on[k];
                double* out = &scatter[p * sub];
                for (size_t q = p; q < sub; ++q)
                    out[q] += c[0] * r[0][q] + c[1] * r[1][q] + c[2] * r[2][q] + c[3] * r[3][q] + c[4] * r[4][q] +
                              c[5] * r[5][q] + c[6] * r[6][q] + c[7] * r[7][q];
            }
        }
        double trace = 0;
        for (size_t j = 0; j < sub; ++j) trace += scatter[j * sub + j];
        // Scaled by the mean of the diagonal, so the setting means the same whatever the number of
        // rows; the small constant keeps the ridge above zero when the scatter is all zero.
        double ridge = settings.ridge * trace / double(sub) + 1e-12;
        for (int attempt = 0;; ++attempt) {
            // Each attempt starts again from the untouched scatter, so ridges do not add up. The
            // weights go in as the difference of the class means, stego minus clean, and come out
            // as the solution, which makes higher projections lean towards stego.
            std::vector<double> a(scatter);
            for (size_t j = 0; j < sub; ++j) a[j * sub + j] += ridge;
            learner.weights.resize(sub);
            for (size_t j = 0; j < sub; ++j) learner.weights[j] = mu[1][j] - mu[0][j];
            if (CholeskySolve(std::move(a), sub, learner.weights)) break;
            // Nine attempts in all, the last with 10^8 times the first ridge.
            if (attempt == 8) return std::nullopt;
            ridge *= 10;   // rounding left it indefinite: lean on the ridge harder
        }
        // The threshold lies halfway between the projected class means: with one weight 3 and
        // means 0 and 2 it is 3, and the means then project to -3 and +3.
        double mid = 0;
        for (size_t j = 0; j < sub; ++j) mid += learner.weights[j] * (mu[0][j] + mu[1][j]) / 2;
        learner.threshold = mid;
        e.learners_.push_back(std::move(learner));
    }
    return e;
}

// x must hold dimension() features in the order used for training, as the subspace indexes
// straight into it.
double FldEnsemble::Projection(const Learner& l, const std::vector<double>& x) const {
    double s = 0;
    for (size_t j = 0; j < l.subspace.size(); ++j) {
        const uint32_t f = l.subspace[j];
        s += l.weights[j] * (x[f] - mean_[f]) * scale_[f];
    }
    return s - l.threshold;
}

// A sum, not a mean: its size grows with the number of learners, while the boundary stays at 0.
double FldEnsemble::Score(const std::vector<double>& x) const {
    double s = 0;
    for (const Learner& l : learners_) s += Projection(l, x);
    return s;
}

int FldEnsemble::Votes(const std::vector<double>& x) const {
    int v = 0;
    // A projection of exactly 0 is no vote for stego.
    for (const Learner& l : learners_) v += Projection(l, x) > 0;
    return v;
}

// Folds all learners into one weight per feature and a bias, so that weights * x + bias equals
// Score up to rounding. A weight 3 with scale 0.5, mean 4 and threshold 1 becomes weight 1.5 and
// bias -1 - 6 = -7; x = 6 gives 2 either way.
FldEnsemble::Linear FldEnsemble::Collapse() const {
    Linear out;
    out.weights.assign(dimension(), 0);
    for (const Learner& l : learners_) {
        for (size_t j = 0; j < l.subspace.size(); ++j) out.weights[l.subspace[j]] += l.weights[j];
        out.bias -= l.threshold;
    }
    for (size_t f = 0; f < dimension(); ++f) {
        out.weights[f] *= scale_[f];
        // Uses the weight already multiplied by its scale, so the line above must come first.
        out.bias -= out.weights[f] * mean_[f];
    }
    return out;
}

std::string FldEnsemble::Serialize() const {
    std::string out(kMagic);
    out += " " + std::to_string(kFormat) + "\ndimension " + std::to_string(dimension()) + " learners " +
           std::to_string(learners()) + "\nmean";
    for (double v : mean_) out += ' ', AppendNumber(out, v);
    out += "\nscale";
    for (double v : scale_) out += ' ', AppendNumber(out, v);
    out += '\n';
    for (const Learner& l : learners_) {
        out += "learner " + std::to_string(l.subspace.size()) + ' ';
        AppendNumber(out, l.threshold);
        out += "\n";
        for (uint32_t f : l.subspace) out += std::to_string(f) + ' ';
        // Turns the space after the last index into the line end; a subspace is never empty, so
        // there is one.
        out.back() = '\n';
        for (double w : l.weights) out += ' ', AppendNumber(out, w);
        out += '\n';
    }
    return out;
}

std::optional<FldEnsemble> FldEnsemble::Parse(std::string_view text) {
    Tokens t(text);
    int format = 0;
    size_t dim = 0, count = 0;
    if (!t.Word(kMagic) || !t.Number(format) || format != kFormat) return std::nullopt;
    if (!t.Word("dimension") || !t.Number(dim) || !t.Word("learners") || !t.Number(count)) return std::nullopt;
    // Checked before the vectors are sized, so a damaged header cannot ask for a huge allocation.
    if (dim == 0 || dim > (1u << 24) || count > 100000) return std::nullopt;
    FldEnsemble e;
    e.mean_.resize(dim);
    e.scale_.resize(dim);
    if (!t.Word("mean")) return std::nullopt;
    for (double& v : e.mean_)
        if (!t.Number(v)) return std::nullopt;
    if (!t.Word("scale")) return std::nullopt;
    for (double& v : e.scale_)
        if (!t.Number(v)) return std::nullopt;
    for (size_t k = 0; k < count; ++k) {
        Learner l;
        size_t sub = 0;
        if (!t.Word("learner") || !t.Number(sub) || sub == 0 || sub > dim || !t.Number(l.threshold))
            return std::nullopt;
        l.subspace.resize(sub);
        l.weights.resize(sub);
        // Scoring and Collapse index by these without a check of their own, so each must be below
        // dim here.
        for (uint32_t& f : l.subspace)
            if (!t.Number(f) || f >= dim) return std::nullopt;
        for (double& w : l.weights)
            if (!t.Number(w)) return std::nullopt;
        e.learners_.push_back(std::move(l));
    }
    // Text left over after the last learner makes the whole parse fail.
    if (!t.AtEnd()) return std::nullopt;
    return e;
}

}  // namespace tovi::analysis
