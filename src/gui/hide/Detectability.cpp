#include "gui/hide/Detectability.h"

#include <QLocale>
#include <cmath>

namespace tovi {

namespace {

// How far above the original's figure a new carrier's may read and still be
// called near it: one percentage point.
constexpr double kNearOriginal = 0.01;

// A share of samples as a percentage with one decimal, in the user's locale.
QString Percent(double share) {
    // Rounded first, so that a figure just below zero shows as 0.0, not -0.0.
    double tenths = std::round(share * 1000.0);
    if (tenths == 0) tenths = 0;
    return QLocale().toString(tenths / 10.0, 'f', 1) + QStringLiteral(" %");
}

}  // namespace

DetectabilityText DescribeDetectability(const Detectability& d) {
    for (const analysis::Analysis* a : {&d.joined, &d.original})
        if (!a->ok)
            return {QStringLiteral("Detectability not measured: ") + QString::fromStdString(a->error) +
                        QLatin1Char('.'),
                    QString()};
    DetectabilityText t;
    t.figures = QStringLiteral("Weighted stego estimate ") + Percent(d.joined.estimates.ws) +
                QStringLiteral(" \u2014 the original: ") + Percent(d.original.estimates.ws);
    // What the figure shown says, and tovi-cli analyze's verdict on the new
    // carrier, which also asks every colour or sound channel. A picture that
    // reads high by itself (grain, noise) reads so after the hiding too: then
    // it is the difference that tells.
    const auto flagged = [](const analysis::Analysis& a) {
        return a.estimates.ws >= analysis::kFlagShare ||
               analysis::Judge(a).verdict == analysis::Verdict::LsbReplacementLikely;
    };
    const QString share = QStringLiteral("Share of samples that look changed: ");
    const bool near = flagged(d.original) && d.joined.estimates.ws - d.original.estimates.ws < kNearOriginal;
    if (flagged(d.joined) && !near)
        t.meaning = share + QStringLiteral("%1 or more, detectors would flag it.").arg(Percent(analysis::kFlagShare));
    else if (d.visibleBlock)
        t.meaning = QStringLiteral("Few samples look changed, but this program sees the visible block.");
    else if (near)
        t.meaning = share + QStringLiteral("near the original's, the hiding adds little to it.");
    else
        t.meaning = share + QStringLiteral("under %1, as clean files show.").arg(Percent(analysis::kFlagShare));
    return t;
}

}  // namespace tovi
