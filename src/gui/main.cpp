/*
 * Prepares the application and its resources, registers a maker for each wizard, then shows the
 * main window and runs the event loop.
 */
#include <QApplication>

#include "gui/extract/frmRead.h"
#include "gui/hide/frmAdd.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Windows.h"
#include "gui/shell/frmMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovi Steganography"));
    tovi::InitResources();
    tovi::InstallQtTranslations();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tovi/program.png")));
    tovi::InstallGuiSeams();
    tovi::QuitWithLastWindow();

    // Registered before the window can be clicked; OpenWizard shows a placeholder for a kind
    // without a factory.
    tovi::frmMain::SetWizardFactory(tovi::frmMain::Wizard::Add, [] { return new tovi::frmAdd; });
    tovi::frmMain::SetWizardFactory(tovi::frmMain::Wizard::Read, [] { return new tovi::frmRead; });

    tovi::frmMain main;
    main.show();
    return app.exec();
}
