#include "gui/widgets/Seams.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include "core/Module.h"
#include "gui/widgets/AppInfo.h"

namespace tovi {
namespace {

GuiSeams& RealSeams() {
    static GuiSeams real;
    return real;
}
GuiSeams* g_seams = nullptr;

QWidget* ParentOrActive(QWidget* parent) {
    return parent ? parent : QApplication::activeWindow();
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
                    ToQtButtons(buttons), ParentOrActive(parent));
    const int r = box.exec();
    if (box.clickedButton() == nullptr) return EscapeAnswer(buttons);
    return FromQt(r);
}

QString GuiSeams::OpenFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& initialName) {
    return QFileDialog::getOpenFileName(ParentOrActive(parent), title, initialName, QtFilterFromPipes(filter));
}

QString GuiSeams::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& initialName) {
    QFileDialog dlg(ParentOrActive(parent), title, initialName, QtFilterFromPipes(filter));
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
    return dlg.selectedFiles().first();
}

bool GuiSeams::OpenWithDefaultProgram(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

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
    // per-byte engine loops fast while the progress window still repaints. Most
    // calls only count down; the timer is read every few thousand calls.
    constexpr unsigned kCallsPerLook = 4096;
    static unsigned countdown = 0;
    if (countdown != 0) {
        --countdown;
        return false;
    }
    countdown = kCallsPerLook - 1;
    static QElapsedTimer since;
    if (since.isValid() && since.elapsed() < 4) return false;
    since.start();
    if (!QCoreApplication::instance()) return false;
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    if (!d) return false;
    return d->processEvents(QEventLoop::ExcludeUserInputEvents);
}

void InstallGuiSeams() {
    SetMessageBoxHandler([](const std::string& title, const std::string& text, MsgIcon icon) {
        Seams().MessageBox(nullptr, QString::fromStdString(title), QString::fromStdString(text), icon,
                           MsgButtons::Ok);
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
    return true;
}

}  // namespace tovi
