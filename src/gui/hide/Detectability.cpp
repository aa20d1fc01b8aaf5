#include "gui/hide/Detectability.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "analysis/FeatureCheck.h"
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
    return analysis::Judge(a).verdict == analysis::Verdict::LsbReplacementLikely ||
           (a.features && a.features->verdict == analysis::kPm1Likely);
}

// The share the verdict rests on, or "not given" when no estimator could
// apply to the file (a sound too short or silent for every one of them).
QString Share(const analysis::Analysis& a) {
    const analysis::Estimates& e = a.estimates;
    if (!a.coefficients && !e.spaGiven && !e.rsGiven && !e.wsGiven) return QStringLiteral("not given");
    return Percent(analysis::Judge(a).share);
}

QString FeatureScore(const analysis::Analysis& a) {
    if (!a.features) return QStringLiteral("not given");
    const double v = std::round(a.features->score * 100) / 100;
    return QLocale().toString(v == 0 ? 0.0 : v, 'f', 2);
}

}  // namespace

bool DetectabilityMeasured(int32_t kind) {
    return kind == kCarrierBitmap || kind == kCarrierPng || kind == kCarrierWave || kind == kCarrierJpeg;
}

DetectabilityText DescribeDetectability(const Detectability& d) {
    DetectabilityText t;
    const QString what = d.kind == kCarrierWave ? QStringLiteral("sound") : QStringLiteral("picture");
    const QString noTrace = QStringLiteral(" Stealth would leave no such trace.");
    if (d.visibleBlock)
        t.meaning = QStringLiteral("A detector would notice changes: this program finds the hidden block "
                                   "without a password.") + noTrace;
    if (!DetectabilityMeasured(d.kind)) {
        if (!d.visibleBlock) t.meaning = QStringLiteral("How detectable this ") + what + QStringLiteral(" is cannot be measured.");
        return t;
    }
    for (const analysis::Analysis* a : {&d.joined, &d.original})
        if (!a->ok) {
            if (d.visibleBlock) return t;
            return {QString(), QStringLiteral("Detectability not measured: ") + QString::fromStdString(a->error) +
                                   QLatin1Char('.')};
        }
    // The same judgement tovi-cli analyze gives each file, and the share it
    // rests on, which is 0 to 100 % by its meaning; then the feature check's
    // score where it applies (above 0: +-1 changes likely).
    t.figures = QStringLiteral("Estimated share of changed values: ") + Share(d.joined) +
                QStringLiteral(" \u2014 the original: ") + Share(d.original);
    if (d.joined.features)
        t.figures += QStringLiteral("\nFeature score (above 0: \u00b11 changes likely): ") + FeatureScore(d.joined) +
                     QStringLiteral(" \u2014 the original: ") + FeatureScore(d.original);
    if (d.visibleBlock) return t;
    if (!Flagged(d.joined))
        t.meaning = QStringLiteral("Looks like an untouched ") + what + QLatin1Char('.');
    else if (Flagged(d.original))
        t.meaning = QStringLiteral("A detector would notice changes, but it says the same of the original ") + what +
                    QLatin1Char('.');
    else
        t.meaning = QStringLiteral("A detector would notice changes.");
    return t;
}

}  // namespace tovi
