#include <gtest/gtest.h>

#include <vector>

#include "analysis/Auc.h"

using tovi::analysis::Auc;

TEST(Auc, KnownCases) {
    struct Case {
        std::vector<double> negatives, positives;
        double auc;
    };
    const Case cases[] = {
        {{1, 2, 3}, {4, 5}, 1.0},             // apart
        {{4, 5}, {1, 2, 3}, 0.0},             // apart, the wrong way
        {{2, 2}, {2, 2, 2}, 0.5},             // all tied
        // 2 beats 1, ties 2, loses to 3 (1.5); 4 beats all three (3): 4.5 / 6.
        {{1, 2, 3}, {2, 4}, 0.75},
        // 0 loses to 1 and 3; 2 beats 1 only; 5 beats both: 3 / 6.
        {{3, 1}, {0, 2, 5}, 0.5},
        {{}, {1}, 0.5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Auc(c.negatives, c.positives), c.auc);
}
