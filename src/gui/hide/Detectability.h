#pragma once
// How detectable a new carrier is next to the one it was made from: the two
// carriers analysed, and the lines the hide wizard's last step shows.
#include <QString>

#include "analysis/Analyze.h"

namespace tovi {

// Each analysis takes a pass over its carrier (analysis::AnalyzeFile), so
// the wizard makes them off the interface thread.
struct Detectability {
    analysis::Analysis original;
    analysis::Analysis joined;
    // The new carrier holds a visible block: this program finds it whatever
    // the statistics say.
    bool visibleBlock = false;
};

// The figure line ("Weighted stego estimate 0.4 % — the original: 0.3 %") and
// the one line that says what it means; for a carrier the analysis cannot
// read, the figure line says so and the meaning is empty.
struct DetectabilityText {
    QString figures;
    QString meaning;
};
DetectabilityText DescribeDetectability(const Detectability& d);

}  // namespace tovi
