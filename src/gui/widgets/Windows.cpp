#include "gui/widgets/Windows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "gui/widgets/Twips.h"

// The pictures live in a static library, so they are registered by hand.
static void InitToviResources() { Q_INIT_RESOURCE(tovi); }

namespace tovi {

void InitResources() {
    static const bool done = (InitToviResources(), true);
    (void)done;
}

QFont DesignFont(double pointSize, bool bold) {
    QFont f(QStringLiteral("Verdana"));
    f.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

void FixAndCentre(QWidget* window, double widthTwips, double heightTwips) {
    window->setFixedSize(TwipSize(widthTwips, heightTwips));
    CentreOnScreen(window);
}

void CentreOnScreen(QWidget* window) {
    QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    window->move(avail.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace tovi
