#pragma once
// GUI seams: every message box, file dialog and "open with the default program"
// of the desktop program goes through here, so tests can answer them.
// The real implementation uses QMessageBox, QFileDialog and QDesktopServices.
// InstallGuiSeams() also routes the core code's boxes (tovi::ShowMessageBox)
// and the engine's PumpMessage to the GUI.
#include <QSettings>
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "core/MsgBox.h"

class QWidget;

namespace tovi {

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

class GuiSeams {
public:
    virtual ~GuiSeams() = default;
    // Modal message box over parent (nullptr: the active window).
    virtual MsgAnswer MessageBox(QWidget* parent, const QString& title, const QString& text,
                                 MsgIcon icon, MsgButtons buttons);
    // Open / save dialogs. filter uses the "Desc|*.ext;*.ext2|Desc2|*.ext3" form;
    // initialName is the proposed file name (may be empty). They open in the
    // folder that parent's window used last, in this run or an earlier one
    // (a parent with a "dialogFolder" property keeps a folder of its own), and
    // in the user's Pictures or home folder when that folder is gone. Returns
    // the chosen full path, or an empty string when the dialog was cancelled.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& initialName);
    virtual QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& initialName);
    // Opens the file with the program the desktop associates with its kind.
    // False when no opener could be started or the opener reported that no
    // program takes the file.
    virtual bool OpenWithDefaultProgram(const QString& path);
};

// What the program keeps between runs (~/.config/tovi/tovi.conf): the
// folder each window's file dialogs used last.
QSettings ProgramSettings();

// The seams in use. Never null: the real ones unless a test installed others.
GuiSeams& Seams();
// Installs seams (not owned; nullptr restores the real ones); returns the previous.
GuiSeams* SetSeams(GuiSeams* seams);

// "Desc|*.bmp;*.wav|Desc2|*.bmp" -> "Desc (*.bmp *.wav);;Desc2 (*.bmp)".
// "*.*" becomes "*" so that names without a dot are offered too.
QString QtFilterFromPipes(const QString& filter);

// Routes tovi::ShowMessageBox to Seams().MessageBox (OK button) and installs the
// GUI PumpMessage handler. Call once after the QApplication exists.
void InstallGuiSeams();

// The GUI pump: one non-waiting pass of the event dispatcher, at most every
// few milliseconds, user input held back until the running operation returns
// (so a window cannot be closed under the engine that is pumping).
// Returns whether an event was processed.
bool GuiPumpMessage();

// A scripted implementation for tests: records every call and answers from
// queues (an empty queue answers Ok / cancel / true).
class ScriptedSeams : public GuiSeams {
public:
    struct Box { QString title, text; MsgIcon icon; MsgButtons buttons; };
    struct Dialog { bool save; QString title, filter, initialName; };
    std::vector<Box> boxes;
    std::vector<Dialog> dialogs;
    QStringList opened;
    std::deque<MsgAnswer> answers;
    std::deque<QString> paths;
    bool openSucceeds = true;   // the answer of OpenWithDefaultProgram

    MsgAnswer MessageBox(QWidget*, const QString& title, const QString& text, MsgIcon icon,
                         MsgButtons buttons) override;
    QString OpenFile(QWidget*, const QString& title, const QString& filter,
                     const QString& initialName) override;
    QString SaveFile(QWidget*, const QString& title, const QString& filter,
                     const QString& initialName) override;
    bool OpenWithDefaultProgram(const QString& path) override;

    // Installs itself in the constructor and puts back the previous seams when destroyed.
    ScriptedSeams();
    ~ScriptedSeams() override;
    ScriptedSeams(const ScriptedSeams&) = delete;
    ScriptedSeams& operator=(const ScriptedSeams&) = delete;

private:
    GuiSeams* previous_;
};

}  // namespace tovi
