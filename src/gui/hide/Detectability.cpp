#include "gui/hide/Detectability.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "engine/carrier/CarrierKind.h"

namespace tovi {

namespace {

// A share of samples (0 to 1) as a percentage with one decimal, in the
// user's locale; rounded first, so that it never shows as -0.0.
QString Percent(double share) {
    double tenths = std::round(std::clamp(share, 0.0, 1.0) * 1000.0);
    if (tenths == 0) tenths = 0;
    return QLocale().toString(tenths / 10.0, 'f', 1) + QStringLiteral(" %");
}

bool Flagged(const analysis::Analysis& a) {
    return analysis::Judge(a).verdict == analysis::Verdict::LsbReplacementLikely;
}

}  // namespace

bool DetectabilityMeasured(int32_t kind) { return kind == kCarrierBitmap || kind == kCarrierPng; }

DetectabilityText DescribeDetectability(const Detectability& d) {
    DetectabilityText t;
    const bool picture = d.kind != kCarrierWave;
    const QString noTrace = QStringLiteral(" Stealth would leave no such trace.");
    if (d.visibleBlock)
        t.meaning = QStringLiteral("A detector would notice changes: this program finds the hidden block "
                                   "without a password.") + noTrace;
    if (!DetectabilityMeasured(d.kind)) {
        if (!d.visibleBlock)
            t.meaning = picture ? QStringLiteral("How detectable a JPEG picture is cannot be measured yet.")
                                : QStringLiteral("How detectable a sound is cannot be measured yet.");
        return t;
    }
    for (const analysis::Analysis* a : {&d.joined, &d.original})
        if (!a->ok) {
            if (d.visibleBlock) return t;
            return {QString(), QStringLiteral("Detectability not measured: ") + QString::fromStdString(a->error) +
                                   QLatin1Char('.')};
        }
    // The same judgement tovi-cli analyze gives each file, and the share it
    // rests on, which is 0 to 100 % by its meaning.
    t.figures = QStringLiteral("Estimated share of changed values: ") + Percent(analysis::Judge(d.joined).share) +
                QStringLiteral(" \u2014 the original: ") + Percent(analysis::Judge(d.original).share);
    if (d.visibleBlock) return t;
    if (!Flagged(d.joined))
        t.meaning = QStringLiteral("Looks like an untouched picture.");
    else if (Flagged(d.original))
        t.meaning = QStringLiteral("A detector would notice changes, but it says the same of the original picture.");
    else
        t.meaning = QStringLiteral("A detector would notice changes.");
    return t;
}

}  // namespace tovi
