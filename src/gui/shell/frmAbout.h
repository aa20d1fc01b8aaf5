#pragma once
// The About window: credits and a short explanation of the hiding method.
#include <QDialog>

class QLabel;
class QPushButton;

namespace tovi {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner);

    // The texts as composed on load, lines separated by CR LF.
    static QString MeText();
    static QString TipsText();

    QLabel* lbMe() const { return lbMe_; }
    QLabel* lbTips() const { return lbTips_; }
    QPushButton* cmdClose() const { return cmdClose_; }

private:
    QLabel* lbMe_;
    QLabel* lbTips_;
    QPushButton* cmdClose_;
};

}  // namespace tovi
