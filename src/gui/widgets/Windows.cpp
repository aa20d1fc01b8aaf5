/*
 * Prepares the program's windows: pictures, font, dialog flags, Qt's translations, and size and
 * place on the screen. A window must have its size before it is placed, because both placing
 * functions work from its current size. They measure against the screen's available geometry,
 * which leaves out reserved areas such as panels, and do nothing when there is no screen.
 */
#include "gui/widgets/Windows.h"

#include <algorithm>

#include <QApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include "gui/widgets/Twips.h"

// The pictures live in a static library, so they are registered by hand.
static void InitToviResources() { Q_INIT_RESOURCE(tovi); }

namespace tovi {

void InitResources() {
    // The static's initialiser registers the pictures on the first call only. The helper stands
    // outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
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

Qt::WindowFlags FixedDialogFlags(Qt::WindowType base) {
    // CustomizeWindowHint switches off the default decorations, so only the hints listed here
    // apply.
    return base | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

bool InstallQtTranslations(const QLocale& locale) {
    static QTranslator* installed = nullptr;
    // The old translator goes before the new one is tried, so a failed load leaves none installed.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // qt_<lang> names the qtbase catalogue, with the older modules where a language still has them.
    auto* t = new QTranslator(qApp);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!t->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir) &&
        !t->load(locale, QStringLiteral("qt"), QStringLiteral("_"), dir)) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    installed = t;
    return true;
}

void PlaceBeside(QWidget* window, const QWidget* anchor) {
    QScreen* s = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QRect a = anchor->frameGeometry();
    // The window's frame is not known before it is shown: the anchor's
    // decorations stand in for its own.
    const QSize extra = anchor->frameGeometry().size() - anchor->size();
    const QSize size = window->size() + extra;
    constexpr int kGap = 8;
    // With an available height of 1080 from 0 and a window 400 high, an anchor top of 900 becomes
    // 680. The max keeps the upper bound from falling below the lower, which std::clamp requires;
    // a window taller than the screen starts at its top.
    const int top = std::clamp(a.top(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - size.height()));
    const int left = std::clamp(a.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - size.width()));
    // right() and bottom() name the last pixel inside, hence the + 1: an anchor ending at 599 puts
    // the window at 608.
    const QPoint tries[] = {{a.right() + 1 + kGap, top},
                            {a.left() - kGap - size.width(), top},
                            {left, a.bottom() + 1 + kGap},
                            {left, a.top() - kGap - size.height()}};
    QPoint best;
    qint64 bestHidden = -1;
    for (QPoint p : tries) {
        // Kept on the screen; what it then hides of the anchor decides.
        p.setX(std::clamp(p.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - size.width())));
        p.setY(std::clamp(p.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - size.height())));
        const QRect hidden = QRect(p, size).intersected(a);
        const qint64 area = hidden.isEmpty() ? 0 : qint64(hidden.width()) * hidden.height();
        // -1 means no place has been taken yet. The strict comparison lets the earlier side win a
        // tie.
        if (bestHidden < 0 || area < bestHidden) {
            best = p;
            bestHidden = area;
        }
        if (area == 0) break;
    }
    window->move(best);
}

void CentreOnScreen(QWidget* window) {
    QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    window->move(avail.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace tovi
