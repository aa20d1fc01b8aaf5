/*
 * Builds the widgets that the wizards' windows are put together from and does their small
 * conversions. Places arrive in twips and are turned into pixels on the way to each widget, which
 * becomes a child of the parent passed in and is deleted with it. A file list handed to
 * FitColumnsToView is fitted at once, then again through FitColumns whenever its rows, its data or
 * the size of its viewport change. The text, size and path helpers keep no state.
 */
#include "gui/wizard/WizardParts.h"

#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QTreeWidget>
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
    // With the outline's right edge at pixel 200, right is 198: a link at x = 120 that is 90 wide
    // would end at 210 and is cut to 78. The floor of 1 keeps the width positive when the link
    // starts at or beyond that limit.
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

namespace {

void FitColumns(QTreeWidget* list) {
    QHeaderView* header = list->header();
    const int view = list->viewport()->width();
    // The cast is needed because QTreeWidget's own sizeHintForColumn is protected, while the base
    // class declares it public; the virtual call still reaches the tree's version.
    const auto wanted = [&](int c) { return std::max(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c), header->sectionSizeHint(c)); };
    const int type = wanted(0), size = wanted(2);
    list->setColumnWidth(0, type);
    list->setColumnWidth(2, size);
    // A view of 300 with 60 for type and 70 for size leaves 170 for the name; when those two alone
    // fill the view, the name column gets 0, not a negative width.
    list->setColumnWidth(1, std::max(0, view - type - size));
}

// Refits on every change of the view's width (a scroll bar that comes or goes).
class ColumnFitter : public QObject {
public:
    // The viewport is kept from the start: its events still arrive while the
    // list is being destroyed, when the list may no longer be asked for it.
    explicit ColumnFitter(QTreeWidget* list) : QObject(list), list_(list), viewport_(list->viewport()) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Resize && watched == viewport_) FitColumns(list_);
        // False lets the viewport handle the event as well; true would swallow it.
        return false;
    }

private:
    QTreeWidget* list_;
    QObject* viewport_;
};

}  // namespace

void FitColumnsToView(QTreeWidget* list) {
    list->header()->setStretchLastSection(false);
    list->viewport()->installEventFilter(new ColumnFitter(list));
    auto refit = [list] { FitColumns(list); };
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, refit);
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, list, refit);
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, list, refit);
    FitColumns(list);
}

QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == QLatin1Char(' ')) ++b;
    while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
    // Two spaces, "ab" and one space give b = 2 and e = 4, hence "ab"; a string of spaces only
    // gives an empty one. Tabs stay.
    return s.mid(b, e - b);
}

QString PasswordRefusal() {
    QString text = QString::fromUtf8(kPasswordNotCp1252);
    // Writes the first character in place, so the shared text must not be empty.
    text[0] = text[0].toUpper();
    return text + QStringLiteral(".");
}

QString KiloBytes(double bytes) { return QLocale().toString(bytes / 1024.0, 'f', 3); }

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool RemoveTempCopy(const std::string& path) { return RemoveTempFile(path); }

}  // namespace tovi
