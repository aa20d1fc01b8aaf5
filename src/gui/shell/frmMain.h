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

    // Builds a fresh, parentless wizard window (frmAdd or frmRead); main.cpp
    // registers both. Without a factory a plain placeholder window opens.
    using WizardFactory = std::function<QWidget*()>;
    static void SetWizardFactory(Wizard which, WizardFactory factory);

    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Opens a wizard modeless and owned by the main window at the window-system
    // level: it stays above the main window and out of the task bar. With
    // disableMain the main window stays disabled until that wizard closes. A
    // wizard that is already open is brought forward (restored when minimised)
    // instead of built again, and the main window is left as it was.
    // Returns the wizard window.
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
