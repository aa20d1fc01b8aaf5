#include "gui/widgets/frmLoad.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyleOptionFrame>
#include <QTimer>

#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"

namespace tovi {

frmLoad::frmLoad(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The window only reports: the keyboard stays with the wizard, whose
    // close box and Escape keep working while the engine does.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(DesignFont());
    setWindowTitle(QString());

    lbStatus_ = new QLabel(QStringLiteral("Status..."), this);
    lbStatus_->setObjectName(QStringLiteral("lbStatus"));
    lbStatus_->move(TwipPoint(120, 360));
    lbStatus_->adjustSize();

    ProgBar_ = new QProgressBar(this);
    ProgBar_->setObjectName(QStringLiteral("ProgBar"));
    ProgBar_->setRange(0, 100);
    ProgBar_->setValue(0);
    ProgBar_->setTextVisible(false);
    ProgBar_->setGeometry(TwipRect(120, 720, 4335, 375));

    FixAndCentre(this, 4665, 1485);

    // Work that has told no share of itself yet: after half a second the bar
    // moves as a busy indicator rather than stand empty as if nothing ran.
    stall_ = new QTimer(this);
    stall_->setSingleShot(true);
    stall_->setInterval(kStallMs);
    connect(stall_, &QTimer::timeout, this, [this] { ProgBar_->setRange(0, 0); });
    stall_->start();
}

void frmLoad::StatusChanged(int prcDone, const QString& strStatus) {
    lbStatus_->setText(strStatus);
    lbStatus_->adjustSize();
    if (prcDone < 0) {   // a phase that cannot tell how far it is
        stall_->stop();
        ProgBar_->setRange(0, 0);
        return;
    }
    ProgBar_->setRange(0, 100);
    ProgBar_->setValue(qBound(0, prcDone, 100));
    if (prcDone == 0)
        stall_->start();
    else
        stall_->stop();
}

void frmLoad::showEvent(QShowEvent* e) {
    CentreOnScreen(this);
    QWidget::showEvent(e);
}

void frmLoad::paintEvent(QPaintEvent*) {
    // No title bar: the window draws its own raised dialog border.
    QPainter p(this);
    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = 2;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Raised;
    opt.frameShape = QFrame::Panel;
    style()->drawPrimitive(QStyle::PE_Frame, &opt, &p, this);
}

}  // namespace tovi
