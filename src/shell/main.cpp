/*
 * Prepares the application, registers how each wizard is made, then shows the main window and runs
 * the event loop, whose result is the exit code.
 */
#include <QApplication>

#include "extract/frmRead.h"
#include "hide/frmAdd.h"
#include "shell/Seams.h"
#include "shell/Windows.h"
#include "shell/frmMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovi Steganography"));
    tovi::InitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tovi/program.png")));   // every window's icon
    tovi::InstallGuiSeams();
    tovi::QuitWithLastWindow();

    tovi::frmMain::SetWizardFactory(tovi::frmMain::Wizard::Add, [] { return new tovi::frmAdd; });
    tovi::frmMain::SetWizardFactory(tovi::frmMain::Wizard::Read, [] { return new tovi::frmRead; });

    // Declared after app, so it is destroyed first: Qt widgets must not outlive the QApplication.
    tovi::frmMain main;
    main.show();
    return app.exec();
}
