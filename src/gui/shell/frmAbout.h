#pragma once
// The About window: credits and a short explanation of the hiding method.
#include <QDialog>

namespace tovi {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner);

    // The texts as composed on load, lines separated by CR LF.
    static QString MeText();
    static QString TipsText();
};

}  // namespace tovi
