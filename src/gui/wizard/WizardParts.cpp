#include "gui/wizard/WizardParts.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>

#include "core/CodePage.h"
#include "core/Module.h"
#include "gui/widgets/GreyOutline.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"

namespace tovi {

QFrame* StepFrame(QWidget* parent, double left, double top, double width, double height) {
    auto* f = new QFrame(parent);
    f->setFrameStyle(QFrame::Box | QFrame::Sunken);
    f->setGeometry(TwipRect(left, top, width, height));
    return f;
}

LinkLabel* Command(QWidget* parent, const QString& text, const QString& picture, const CommandLayout& at,
                   const char* name) {
    auto* shape = new GreyOutline(parent);
    shape->setObjectName(QString::fromLatin1(at.outlineName));
    shape->setGeometry(TwipRect(at.shapeLeft, at.shapeTop, at.shapeWidth, at.shapeHeight));
    auto* pic = new QLabel(parent);
    pic->setObjectName(QString::fromLatin1(at.pictureName));
    pic->setPixmap(QPixmap(picture));
    pic->setScaledContents(true);
    pic->setGeometry(TwipRect(at.picLeft, at.picTop, 240, 240));
    auto* link = new LinkLabel(text, parent);
    link->setObjectName(QString::fromLatin1(name));
    link->move(TwipPoint(at.linkLeft, at.linkTop));
    link->adjustSize();
    // The link stays inside its outline, so it never covers a neighbour.
    const int right = TwipsX(at.shapeLeft + at.shapeWidth) - 2;
    if (link->x() + link->width() > right) link->resize(std::max(1, right - link->x()), link->height());
    return link;
}

QLabel* TextLabel(QWidget* parent, const QString& text, double left, double top, const char* name, bool bold) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    if (bold) l->setFont(DesignFont(9.75, true));
    l->move(TwipPoint(left, top));
    l->adjustSize();
    return l;
}

QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == QLatin1Char(' ')) ++b;
    while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}

QString PasswordRefusal() {
    QString text = QString::fromUtf8(kPasswordNotCp1252);
    text[0] = text[0].toUpper();
    return text + QStringLiteral(".");
}

QString KiloBytes(double bytes) { return QLocale().toString(bytes / 1024.0, 'f', 3); }

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool RemoveTempCopy(const std::string& path) { return RemoveTempFile(path); }

}  // namespace tovi
