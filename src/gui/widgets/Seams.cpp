#include "gui/widgets/Seams.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "core/Module.h"
#include "core/PumpThrottle.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/Windows.h"

namespace tovi {
namespace {

// How long the desktop's opener may take to say that no program takes a file;
// one still running after that is showing it.
constexpr int kOpenerWaitMs = 3000;

GuiSeams& RealSeams() {
    static GuiSeams real;
    return real;
}
GuiSeams* g_seams = nullptr;

QWidget* ParentOrActive(QWidget* parent) {
    return parent ? parent : QApplication::activeWindow();
}

// The folder a window's file dialogs used last, kept between runs: each
// wizard remembers its own, so carriers and hidden files need not share one,
// and its open and save dialogs apart, so that a save elsewhere does not move
// where the next file is looked for. A control may keep a folder of its own
// (its "dialogFolder" property names it): the files added to a carrier are
// seldom where the carrier is.
enum class DialogKind { Open, Save };

QString WindowName(QWidget* parent) {
    QWidget* w = parent ? parent->window() : nullptr;
    return w && !w->objectName().isEmpty() ? w->objectName() : QStringLiteral("frmMain");
}

QString FolderKey(QWidget* parent, DialogKind kind) {
    const QString own = parent ? parent->property("dialogFolder").toString() : QString();
    const QString leaf = !own.isEmpty() ? own : kind == DialogKind::Open ? QStringLiteral("open") : QStringLiteral("save");
    return QStringLiteral("folders/") + WindowName(parent) + QLatin1Char('/') + leaf;
}

// A remembered folder that is still there; empty otherwise.
QString ExistingFolder(const QSettings& settings, const QString& key) {
    const QVariant v = settings.value(key);
    const QString dir = v.typeId() == QMetaType::QString ? v.toString() : QString();
    return !dir.isEmpty() && QFileInfo(dir).isDir() ? dir : QString();
}

// Where a dialog opens when nothing it remembers is still there: never the
// folder the program was started from, which a user did not choose.
QString UsersFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

QString LastFolder(QWidget* parent, DialogKind kind) {
    const QSettings settings = ProgramSettings();
    if (QString dir = ExistingFolder(settings, FolderKey(parent, kind)); !dir.isEmpty()) return dir;
    const bool own = parent && !parent->property("dialogFolder").toString().isEmpty();
    if (own) return QDir::homePath();
    const QString name = WindowName(parent);
    // Settings of earlier versions kept one folder a window for both dialogs.
    if (QString dir = ExistingFolder(settings, QStringLiteral("folders/") + name); !dir.isEmpty()) return dir;
    // A first save goes where the carrier came from.
    if (kind == DialogKind::Save) {
        if (QString dir = ExistingFolder(settings, QStringLiteral("folders/") + name + QStringLiteral("/open"));
            !dir.isEmpty())
            return dir;
    }
    // The extract wizard's first carrier is most likely the one just saved.
    if (kind == DialogKind::Open && name == QLatin1String("frmRead")) {
        if (QString dir = ExistingFolder(settings, QStringLiteral("folders/frmAdd/save")); !dir.isEmpty()) return dir;
    }
    return UsersFolder();
}

// Only a folder that exists is kept: a save that failed for a missing folder
// must not send the next dialog somewhere the user never chose.
void RememberFolder(QWidget* parent, DialogKind kind, const QString& chosen) {
    if (chosen.isEmpty()) return;
    const QString dir = QFileInfo(chosen).absolutePath();
    if (!QFileInfo(dir).isDir()) return;
    QSettings settings = ProgramSettings();
    settings.setValue(FolderKey(parent, kind), dir);
}

// A proposed name starts in the remembered folder unless it names one itself.
QString StartPath(QWidget* parent, DialogKind kind, const QString& initialName) {
    const QString dir = LastFolder(parent, kind);
    if (dir.isEmpty() || QFileInfo(initialName).isAbsolute()) return initialName;
    return initialName.isEmpty() ? dir : QDir(dir).filePath(initialName);
}

QMessageBox::Icon ToQtIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Stop: return QMessageBox::Critical;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(MsgButtons b) {
    switch (b) {
    case MsgButtons::Ok: return QMessageBox::Ok;
    case MsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case MsgButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

MsgAnswer FromQt(int r) {
    switch (r) {
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Retry: return MsgAnswer::Retry;
    case QMessageBox::Abort: return MsgAnswer::Abort;
    case QMessageBox::Ignore: return MsgAnswer::Ignore;
    default: return MsgAnswer::Ok;
    }
}

// Escape closes a box; it then answers its "no" button as the original boxes do.
MsgAnswer EscapeAnswer(MsgButtons b) {
    switch (b) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::YesNo: return MsgAnswer::No;
    case MsgButtons::AbortRetryIgnore: return MsgAnswer::Abort;
    default: return MsgAnswer::Cancel;
    }
}

}  // namespace

MsgAnswer GuiSeams::MessageBox(QWidget* parent, const QString& title, const QString& text,
                               MsgIcon icon, MsgButtons buttons) {
    QMessageBox box(ToQtIcon(icon), title, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    ToQtButtons(buttons), ParentOrActive(parent), FixedDialogFlags());
    const int r = box.exec();
    if (box.clickedButton() == nullptr) return EscapeAnswer(buttons);
    return FromQt(r);
}

QString GuiSeams::OpenFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& initialName) {
    const QString chosen = QFileDialog::getOpenFileName(
        ParentOrActive(parent), title, StartPath(parent, DialogKind::Open, initialName), QtFilterFromPipes(filter));
    RememberFolder(parent, DialogKind::Open, chosen);
    return chosen;
}

QString GuiSeams::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& initialName) {
    QFileDialog dlg(ParentOrActive(parent), title, StartPath(parent, DialogKind::Save, initialName),
                    QtFilterFromPipes(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the chosen filter's, as users of
    // the save dialog expect: a carrier saved as "holiday" must still be found
    // as a picture or a sound afterwards.
    const auto suffixOf = [](const QString& nameFilter) {
        static const QRegularExpression re(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
        const QRegularExpressionMatch m = re.match(nameFilter);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    dlg.setDefaultSuffix(suffixOf(dlg.selectedNameFilter()));
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg,
                     [&dlg, suffixOf](const QString& f) { dlg.setDefaultSuffix(suffixOf(f)); });
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    RememberFolder(parent, DialogKind::Save, dlg.selectedFiles().first());
    return dlg.selectedFiles().first();
}

bool GuiSeams::OpenWithDefaultProgram(const QString& path) {
    // The desktop's opener is run and watched for a while: QDesktopServices
    // reports neither a missing opener nor "no program for this type" beyond
    // a line on the standard error, which a desktop user never sees.
    QString program;
    QStringList args;
    if (const QString xdg = QStandardPaths::findExecutable(QStringLiteral("xdg-open")); !xdg.isEmpty()) {
        program = xdg;
        args = {path};
    } else if (const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio")); !gio.isEmpty()) {
        program = gio;
        args = {QStringLiteral("open"), path};
    } else {
        return false;
    }
    // Not parented: an opener still running when the program ends (some run
    // the viewer in the foreground) must not be killed with it.
    auto* opener = new QProcess;
    opener->setProgram(program);
    opener->setArguments(args);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    bool ended = false, failed = false;
    QEventLoop wait;
    QObject::connect(opener, &QProcess::finished, opener, [&ended, &failed, &wait](int code, QProcess::ExitStatus st) {
        ended = true;
        failed = st != QProcess::NormalExit || code != 0;
        wait.quit();
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [&ended, &failed, &wait](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        ended = failed = true;
        wait.quit();
    });
    QTimer::singleShot(kOpenerWaitMs, &wait, &QEventLoop::quit);
    opener->start();
    if (!ended) wait.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(opener, nullptr, nullptr, nullptr);
    if (ended)
        opener->deleteLater();
    else   // still showing the file: it goes when the viewer does
        QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    return !failed;
}

QSettings ProgramSettings() { return QSettings(QStringLiteral("tovi"), QStringLiteral("tovi")); }

GuiSeams& Seams() { return g_seams ? *g_seams : RealSeams(); }

GuiSeams* SetSeams(GuiSeams* seams) {
    GuiSeams* prev = g_seams;
    g_seams = seams;
    return prev;
}

QString QtFilterFromPipes(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList pats = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : pats) {
            p = p.trimmed();
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        }
        out << parts[i] + QStringLiteral(" (") + pats.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

bool GuiPumpMessage() {
    // Looking costs a system call; doing it at most every few milliseconds keeps
    // per-byte engine loops fast while the progress window still repaints.
    // Each thread counts for itself: two wizards may each have an engine working.
    thread_local PumpThrottle beat(std::chrono::milliseconds(4));
    if (!beat.Due()) return false;
    if (!QCoreApplication::instance()) return false;
    // An engine working off the interface thread has no events to run: the
    // interface thread runs its own. It only learns that it may report now.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return true;
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    if (!d) return false;
    return d->processEvents(QEventLoop::ExcludeUserInputEvents);
}

void InstallGuiSeams() {
    SetMessageBoxHandler([](const std::string& title, const std::string& text, MsgIcon icon) {
        const auto show = [t = QString::fromStdString(title), x = QString::fromStdString(text), icon] {
            Seams().MessageBox(nullptr, t, x, icon, MsgButtons::Ok);
        };
        // A box asked for by an engine working off the interface thread is
        // shown by the interface thread, and the engine waits for the answer.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            show();
        else
            QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
    });
    SetPumpHandler([] { return GuiPumpMessage(); });
}

ScriptedSeams::ScriptedSeams() : previous_(SetSeams(this)) {}
ScriptedSeams::~ScriptedSeams() { SetSeams(previous_); }

MsgAnswer ScriptedSeams::MessageBox(QWidget*, const QString& title, const QString& text, MsgIcon icon,
                                    MsgButtons buttons) {
    boxes.push_back({title, text, icon, buttons});
    if (answers.empty()) return MsgAnswer::Ok;
    MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
}

QString ScriptedSeams::OpenFile(QWidget*, const QString& title, const QString& filter,
                                const QString& initialName) {
    dialogs.push_back({false, title, filter, initialName});
    if (paths.empty()) return {};
    QString p = paths.front();
    paths.pop_front();
    return p;
}

QString ScriptedSeams::SaveFile(QWidget*, const QString& title, const QString& filter,
                                const QString& initialName) {
    dialogs.push_back({true, title, filter, initialName});
    if (paths.empty()) return {};
    QString p = paths.front();
    paths.pop_front();
    return p;
}

bool ScriptedSeams::OpenWithDefaultProgram(const QString& path) {
    opened << path;
    return openSucceeds;
}

}  // namespace tovi
