// The linear ensemble on features drawn from known distributions: it tells
// two that differ apart on samples it never saw, stays blind when they do
// not differ, and a trained ensemble survives being written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/Auc.h"
#include "analysis/Ensemble.h"

using namespace tovi::analysis;

namespace {

using Rows = FldEnsemble::Rows;

// `n` rows of `dim` correlated Gaussian features; the stego class is moved
// by `shift` along the first 10 features' difference from their neighbours,
// a direction a single feature's mean does not show well.
Rows Draw(size_t n, size_t dim, double shift, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    Rows rows(n, std::vector<double>(dim));
    for (auto& r : rows) {
        const double common = normal(gen) * 3;   // a shared component, much larger than the shift
        for (size_t j = 0; j < dim; ++j) r[j] = common + normal(gen) + (j < 10 ? (j % 2 ? shift : -shift) : 0);
    }
    return rows;
}

std::vector<double> Scores(const FldEnsemble& e, const Rows& rows) {
    std::vector<double> out;
    for (const auto& r : rows) out.push_back(e.Score(r));
    return out;
}

const EnsembleSettings kSettings{15, 20, 1e-3, 7};

}  // namespace

// The mean difference d has ten entries of +-1.5 summing to 0, so it is
// orthogonal to the common component and the best linear score separates the
// classes by sqrt(d.d) = sqrt(22.5) = 4.74 standard deviations: AUC
// Phi(4.74 / sqrt 2) = 0.9996, and 0.9 % errors at the midpoint. Learners see
// a third of the features each, so the ensemble is held to somewhat less.
TEST(Ensemble, SeparatesDifferentDistributionsOnUnseenSamples) {
    const auto e = FldEnsemble::Train(Draw(200, 60, 0, 1), Draw(200, 60, 1.5, 2), kSettings);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->learners(), 15u);
    EXPECT_EQ(e->dimension(), 60u);
    const Rows clean = Draw(300, 60, 0, 3), stego = Draw(300, 60, 1.5, 4);
    EXPECT_GT(Auc(Scores(*e, clean), Scores(*e, stego)), 0.98);
    int right = 0;
    for (const auto& r : clean) right += e->Votes(r) <= 7;
    for (const auto& r : stego) right += e->Votes(r) > 7;
    EXPECT_GT(right, 540);   // the majority vote is right over 90 % of the time
}

TEST(Ensemble, StaysBlindWhenTheClassesDoNotDiffer) {
    const auto e = FldEnsemble::Train(Draw(200, 60, 0, 1), Draw(200, 60, 0, 2), kSettings);
    ASSERT_TRUE(e);
    const double auc = Auc(Scores(*e, Draw(400, 60, 0, 3)), Scores(*e, Draw(400, 60, 0, 4)));
    EXPECT_NEAR(auc, 0.5, 0.06);
}

TEST(Ensemble, RefusesRowsOfDifferentLengthsAndTooFewRows) {
    Rows clean = Draw(10, 8, 0, 1), stego = Draw(10, 8, 1, 2);
    stego[3].pop_back();
    EXPECT_FALSE(FldEnsemble::Train(clean, stego, kSettings));
    EXPECT_FALSE(FldEnsemble::Train(Draw(1, 8, 0, 1), Draw(10, 8, 1, 2), kSettings));
}

TEST(Ensemble, TextRoundTripKeepsEveryScore) {
    // A constant feature (scale kept at 1) and tiny values, as SPAM has.
    Rows clean = Draw(60, 30, 0, 5), stego = Draw(60, 30, 0.7, 6);
    for (Rows* rows : {&clean, &stego})
        for (auto& r : *rows) {
            r[4] = 0.125;
            r[5] *= 1e-7;
        }
    const auto e = FldEnsemble::Train(clean, stego, kSettings);
    ASSERT_TRUE(e);
    const std::string text = e->Serialize();
    const auto back = FldEnsemble::Parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Serialize(), text);
    for (const auto& r : Draw(20, 30, 0.3, 8)) {
        EXPECT_EQ(back->Score(r), e->Score(r));
        EXPECT_EQ(back->Votes(r), e->Votes(r));
    }
}

// A detector keeps only the collapsed form: it must give every score the
// ensemble gives, including on rows far from the training set.
TEST(Ensemble, CollapsedScoreIsTheEnsemblesScore) {
    const auto e = FldEnsemble::Train(Draw(80, 40, 0, 9), Draw(80, 40, 0.8, 10), kSettings);
    ASSERT_TRUE(e);
    const FldEnsemble::Linear l = e->Collapse();
    ASSERT_EQ(l.weights.size(), 40u);
    for (double shift : {0.0, 0.8, 5.0})
        for (const auto& r : Draw(10, 40, shift, 11)) {
            double s = l.bias;
            for (size_t f = 0; f < r.size(); ++f) s += l.weights[f] * r[f];
            EXPECT_NEAR(s, e->Score(r), 1e-9 * (1 + std::abs(e->Score(r))));
        }
}

TEST(Ensemble, ParseRefusesBrokenText) {
    const std::string text = FldEnsemble::Train(Draw(20, 12, 0, 1), Draw(20, 12, 1, 2), {3, 5, 1e-3, 1})->Serialize();
    ASSERT_TRUE(FldEnsemble::Parse(text));
    EXPECT_FALSE(FldEnsemble::Parse(text.substr(0, text.rfind('\n', text.size() - 2))));   // last line lost
    EXPECT_FALSE(FldEnsemble::Parse(text + " 1"));                        // trailing value
    EXPECT_FALSE(FldEnsemble::Parse("tovi-fld-ensemble 2" + text.substr(text.find('\n'))));   // unknown format
    std::string badIndex = text;
    const size_t line = badIndex.find('\n', badIndex.find("learner ")) + 1;
    badIndex.replace(line, badIndex.find(' ', line) - line, "12");   // a feature past the dimension
    EXPECT_FALSE(FldEnsemble::Parse(badIndex));
}
