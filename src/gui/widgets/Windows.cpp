#include "gui/widgets/Windows.h"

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
    return base | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

bool InstallQtTranslations(const QLocale& locale) {
    static QTranslator* installed = nullptr;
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

void CentreOnScreen(QWidget* window) {
    QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    window->move(avail.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace tovi
