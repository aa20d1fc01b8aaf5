#pragma once
// The main window: opens the hide and extract wizards and the About window.
#include <QPointer>
#include <QWidget>
#include <functional>

namespace tovi {

class frmMain : public QWidget {
    Q_OBJECT
public:
    enum class Wizard { Add, Read };

    // Hook for the wizards. The factory builds a fresh top-level wizard window
    // (frmAdd or frmRead, parentless); frmMain makes it owned by the main window
    // at the window-system level (it stays above the main window and out of the
    // task bar), releases it when it closes, and enables the main window again
    // then. The wizard itself resets CarrierKind and enables the main window in
    // its unload as well (harmless twice). Register both from main.cpp:
    //   frmMain::SetWizardFactory(frmMain::Wizard::Add, [] { return new frmAdd; });
    // Without a factory a plain placeholder window opens.
    using WizardFactory = std::function<QWidget*()>;
    static void SetWizardFactory(Wizard which, WizardFactory factory);

    // The open main window, or nullptr once it has closed.
    static frmMain* Instance();

    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Opens a wizard modeless; with disableMain the main window stays disabled
    // until that wizard closes. A wizard that is already open is brought
    // forward instead of built again. Returns the wizard window.
    QWidget* OpenWizard(Wizard which, bool disableMain);
    // Shows the About window modally; returns when it closes.
    void ShowAbout();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QPointer<QWidget> addWizard_;
    QPointer<QWidget> readWizard_;
};

// Ends the program when its last window has closed: the main window may close
// while a wizard it opened stays on screen, and the program then ends with the
// wizard. Call once after the QApplication exists.
void QuitWithLastWindow();

}  // namespace tovi
