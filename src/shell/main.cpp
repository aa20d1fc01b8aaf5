#include <QApplication>

#include "shell/Seams.h"
#include "shell/frmMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovi Steganography"));
    tovi::InstallGuiSeams();
    tovi::QuitWithLastWindow();

    // Wizard hook: register frmAdd and frmRead here, e.g.
    //   tovi::frmMain::SetWizardFactory(tovi::frmMain::Wizard::Add, [] { return new tovi::frmAdd; });

    tovi::frmMain main;
    main.show();
    return app.exec();
}
