#pragma once
// How detectable a new carrier is next to the one it was made from: the two
// carriers analysed, and the lines the hide wizard's last step shows.
#include <QString>
#include <cstdint>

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
    // The carrier's kind (engine/carrier/CarrierKind).
    int32_t kind = 0;
};

// Whether the analysis gives a share of changed samples that means something
// for a kind: pictures of pixels, sounds and JPEG photographs.
bool DetectabilityMeasured(int32_t kind);

// The line that says in plain words what a detector would make of the new
// carrier (the verdict tovi-cli analyze gives it), and the figure line under
// it for those who want the figure ("Estimated share of changed values:
// 0.4 % — the original: 0.3 %", and for a picture the feature check's
// score on a second line), empty where no figure means anything. For a
// carrier the analysis cannot read, the meaning says so.
struct DetectabilityText {
    QString figures;
    QString meaning;
};
DetectabilityText DescribeDetectability(const Detectability& d);

}  // namespace tovi
