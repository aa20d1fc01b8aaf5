#pragma once
// Carriers, files and widget helpers shared by the hide and extract wizard tests.
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QStringList>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <QThread>
#include <cstdint>
#include <cstring>
#include <functional>

#include "core/Module.h"
#include "gui/hide/frmAdd.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/frmLoad.h"
#include "gui/widgets/Seams.h"
#include "support/Find.h"

namespace wiztest {

inline void PutLe(QByteArray& b, int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes that differ from file to file and do not repeat with a short period.
inline QByteArray Pattern(int size, uint32_t seed) {
    QByteArray b(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        b[i] = char(x >> 24);
    }
    return b;
}

// 24-bit bottom-up bitmap with a 54-byte header.
inline QByteArray Bmp24(int w, int h) {
    const int row = (w * 3 + 3) & ~3;
    QByteArray b(54 + row * h, '\0');
    b[0] = 'B'; b[1] = 'M';
    PutLe(b, 2, uint32_t(b.size()), 4);
    PutLe(b, 10, 54, 4);
    PutLe(b, 14, 40, 4);
    PutLe(b, 18, uint32_t(w), 4);
    PutLe(b, 22, uint32_t(h), 4);
    PutLe(b, 26, 1, 2);
    PutLe(b, 28, 24, 2);
    PutLe(b, 34, uint32_t(row * h), 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char* p = b.data() + 54 + y * row + x * 3;
            p[0] = char(x * 255 / w); p[1] = char(y * 255 / h); p[2] = char((x + y) & 0xFF);
        }
    return b;
}

// 16-bit stereo PCM sound at 44100 samples per second.
inline QByteArray Wav16(int frames) {
    const int data = frames * 4;
    QByteArray b(44 + data, '\0');
    memcpy(b.data(), "RIFF", 4);
    PutLe(b, 4, uint32_t(36 + data), 4);
    memcpy(b.data() + 8, "WAVEfmt ", 8);
    PutLe(b, 16, 16, 4);
    PutLe(b, 20, 1, 2);
    PutLe(b, 22, 2, 2);
    PutLe(b, 24, 44100, 4);
    PutLe(b, 28, 44100 * 4, 4);
    PutLe(b, 32, 4, 2);
    PutLe(b, 34, 16, 2);
    memcpy(b.data() + 36, "data", 4);
    PutLe(b, 40, uint32_t(data), 4);
    const QByteArray noise = Pattern(data, 99);
    memcpy(b.data() + 44, noise.constData(), size_t(data));
    return b;
}

using tovi::testing::Find;

// Clicks a control (a link label, an option, any widget) as a user would.
inline void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }
inline void Click(QWidget* window, const QString& name) { Click(Find(window, name)); }

// The step a wizard shows: the number of its one visible step frame, frStep0,
// frStep1 and so on; -1 when none or more than one is shown.
inline int Step(const QWidget* wizard) {
    int shown = -1;
    for (int i = 0;; ++i) {
        const QWidget* frame = wizard->findChild<QWidget*>(QStringLiteral("frStep%1").arg(i));
        if (!frame) return shown;
        if (frame->isHidden()) continue;
        if (shown >= 0) return -1;
        shown = i;
    }
}

// Lets closed windows (WA_DeleteOnClose) really go.
inline void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Closes what a failed test left open, so the next test starts clean.
inline void CloseAll() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    FlushDeletes();
}

// Enabled state of Back, Next, Finish as "BNF" letters, "-" for disabled.
inline QString Links(const QWidget* wizard) {
    return QString(Find(wizard, "cmdBack")->isEnabled() ? 'B' : '-') +
           (Find(wizard, "cmdNext")->isEnabled() ? 'N' : '-') + (Find(wizard, "cmdFinish")->isEnabled() ? 'F' : '-');
}

// Object names of the controls that Tab visits, in order, from the window on.
inline QStringList TabOrder(QWidget* window) {
    QStringList names;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (w->window() == window && (w->focusPolicy() & Qt::TabFocus)) names << w->objectName();
    return names;
}

// The text of a label.
inline QString Text(const QWidget* window, const QString& name) { return Find<QLabel>(window, name)->text(); }

// The wizard's list of files.
inline QTreeWidget* List(const QWidget* wizard) { return Find<QTreeWidget>(wizard, "lvwFilesAdded"); }

// The texts of one column of a file list, top to bottom.
inline QStringList Column(QTreeWidget* list, int column) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
}

// For a pump handler, which the engine calls from wherever it works: runs f
// on the interface thread and waits for it. False, without running f, when
// called on the interface thread itself: the engine was not working off it.
inline bool OnGuiThread(const std::function<void()>& f) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) return false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), f, Qt::BlockingQueuedConnection);
    return true;
}

// The files in the program's private temporary folder.
inline QStringList TempCopies() {
    QDir dir(QString::fromStdString(tovi::TempFolder()));
    return dir.entryList(QDir::Files);
}

// The status line of the progress window that is showing; empty when none is.
inline QString ProgressStatus() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<tovi::frmLoad*>(w) && w->isVisible()) return Find<QLabel>(w, "lbStatus")->text();
    return QString();
}

// Why a file list's columns do not fit its viewport or cut a cell's text;
// empty when every column is inside the viewport and wide enough.
inline QString ColumnsDoNotFit(QTreeWidget* list) {
    QCoreApplication::processEvents();   // scroll bars and layouts settle
    const int view = list->viewport()->width();
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c) total += list->columnWidth(c);
    if (total > view) return QStringLiteral("columns %1 px wide in a %2 px view").arg(total).arg(view);
    const QFontMetrics fm(list->font());
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        for (int c = 0; c < list->columnCount(); ++c) {
            const QTreeWidgetItem* item = list->topLevelItem(r);
            const int icon = item->icon(c).isNull() ? 0 : list->iconSize().width() + 4;
            if (fm.horizontalAdvance(item->text(c)) + icon > list->columnWidth(c))
                return QStringLiteral("\"%1\" does not fit column %2 (%3 px)").arg(item->text(c)).arg(c).arg(list->columnWidth(c));
        }
    return QString();
}

// Whether the progress window that is showing has its bar as a busy
// indicator (no share of the work told).
inline bool ProgressBusy() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<tovi::frmLoad*>(w) && w->isVisible()) {
            const auto* bar = Find<QProgressBar>(w, "ProgBar");
            return bar->minimum() == 0 && bar->maximum() == 0;
        }
    return false;
}

// Whether a progress window is showing.
inline bool ProgressWindowOpen() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<tovi::frmLoad*>(w) && w->isVisible()) return true;
    return false;
}

struct HideRun {
    QString carrier;
    QStringList files;
    QString password;
    int enc = -1, hash = -1;   // option buttons to click; -1 leaves the start values
    QString output;
};

// Drives the hide wizard from the carrier to the saved output and closes it.
// Returns true when the wizard reached its last step.
inline bool HideWithWizard(tovi::ScriptedSeams& seams, const HideRun& run) {
    QPointer<tovi::frmAdd> w = new tovi::frmAdd;
    w->show();
    seams.paths.push_back(run.carrier);
    Click(w, "cmdTarget");
    Click(w, "cmdNext");
    for (const QString& f : run.files) {
        seams.paths.push_back(f);
        Click(w, "cmdAddFile");
    }
    Click(w, "cmdNext");
    if (run.enc >= 0) Click(w, QStringLiteral("OpEncAlgo%1").arg(run.enc));
    if (run.hash >= 0) Click(w, QStringLiteral("OpAlgoId%1").arg(run.hash));
    if (!run.password.isEmpty()) QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), run.password);
    seams.paths.push_back(run.output);
    Click(w, "cmdNext");
    const bool done = Step(w) == 4;
    Click(w, "cmdFinish");
    FlushDeletes();
    return done && w.isNull();
}

}  // namespace wiztest
