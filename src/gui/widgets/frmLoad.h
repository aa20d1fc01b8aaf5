#pragma once
// Progress window shown by a wizard while the engine runs a long operation:
// a status label and a bar of range 0 to 100. No title bar, no close box,
// out of the task bar. Create it with new, owned by the wizard; close()
// releases it, so every operation starts with a fresh "Status..." window.
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace tovi {

class frmLoad : public QWidget {
    Q_OBJECT
public:
    explicit frmLoad(QWidget* owner);

    // Feeds the window from the engine's StatusChanged: bar value and label
    // text. A negative prcDone, or 0 for longer than kStallMs, makes the bar a
    // busy indicator until a share of the work is told.
    void StatusChanged(int prcDone, const QString& strStatus);
    static constexpr int kStallMs = 500;

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* lbStatus_;
    QProgressBar* ProgBar_;
    QTimer* stall_;
};

}  // namespace tovi
