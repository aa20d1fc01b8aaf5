#include "gui/hide/Detectability.h"

#include <QLocale>

namespace tovi {

namespace {

// A share of samples as a percentage with one decimal, in the user's locale.
QString Percent(double share) { return QLocale().toString(share * 100.0, 'f', 1) + QStringLiteral(" %"); }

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
    // carrier, which also asks every colour or sound channel.
    const bool flagged = d.joined.estimates.ws >= analysis::kFlagShare ||
                         analysis::Judge(d.joined).verdict == analysis::Verdict::LsbReplacementLikely;
    t.meaning = flagged ? QStringLiteral("Share of samples that look changed: %1 or more, detectors would flag it.")
                              .arg(Percent(analysis::kFlagShare))
                        : QStringLiteral("Share of samples that look changed: under %1, as clean files show.")
                              .arg(Percent(analysis::kFlagShare));
    return t;
}

}  // namespace tovi
