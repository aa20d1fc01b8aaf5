#include "gui/wizard/StepWizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <atomic>
#include <thread>

#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Windows.h"
#include "gui/widgets/frmLoad.h"
#include "gui/wizard/CarrierPanel.h"

namespace tovi {

StepWizard::StepWizard(const Design& design, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      engine_(std::make_unique<ClsStegano>()),
      StepCaptions_(design.stepCaptions),
      finishFrom_(design.finishFrom) {
    setObjectName(QString::fromLatin1(design.name));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(design.title);
    InitResources();
    setFont(DesignFont());

    // An engine working on a worker thread reports through this thread's
    // queue: status texts are posted, an error waits until its box has been
    // answered, so both arrive in the order they were raised.
    engine_->StatusChanged = [this](int32_t prcDone, const std::string& strStatus) {
        if (engineQuiet_) return;
        PostStatus(prcDone, QString::fromStdString(strStatus));
    };
    engine_->SomeError = [this](const std::string& strDescription) {
        const QString description = QString::fromStdString(strDescription);
        const auto report = [this, description] {
            // Nobody waits for the outcome of work the user chose to stop.
            if (!stopping_) EngineError(description);
        };
        if (QThread::currentThread() == thread())
            report();
        else
            QMetaObject::invokeMethod(this, report, Qt::BlockingQueuedConnection);
    };

    lbStep_ = TextLabel(this, StepCaptions_[0], 120, 120, "lbStep", true);
    for (int i = 0; i < StepCaptions_.size(); ++i) {
        QFrame* frame = StepFrame(this, 120, 480, 6735, 3495);
        frame->setObjectName(QStringLiteral("frStep%1").arg(i));
        frame->setVisible(i == 0);
        frStep_.push_back(frame);
    }
    panel_ = MakeCarrierPanel(design.panelRole, [this] { return engine_.get(); }, frStep_[0]);
    panel_->move(0, 0);

    cmdBack_ = Command(this, QStringLiteral("Back"), QStringLiteral(":/tovi/back.png"), design.back, "cmdBack");
    cmdNext_ = Command(this, QStringLiteral("Next"), QStringLiteral(":/tovi/next.png"), design.next, "cmdNext");
    cmdFinish_ =
        Command(this, QStringLiteral("Finish"), QStringLiteral(":/tovi/finish.png"), design.finish, "cmdFinish");
    cmdBack_->setEnabled(false);
    cmdNext_->setEnabled(false);
    cmdFinish_->setEnabled(false);

    connect(panel_, &PreviewPanel::carrierLoaded, this, [this] {
        if (StepIndex_ == 0) cmdNext_->setEnabled(true);
    });
    connect(cmdNext_, &LinkLabel::clicked, this, &StepWizard::Next);
    if (design.backSteps) connect(cmdBack_, &LinkLabel::clicked, this, &StepWizard::Back);
    connect(cmdFinish_, &LinkLabel::clicked, this, &QWidget::close);

    FixAndCentre(this, design.width, design.height);
}

StepWizard::~StepWizard() = default;

void StepWizard::ShowStep(int index) {
    frStep_[size_t(StepIndex_)]->hide();
    StepIndex_ = index;
    lbStep_->setText(StepCaptions_[StepIndex_]);
    lbStep_->adjustSize();
    frStep_[size_t(StepIndex_)]->show();
}

void StepWizard::Next() {
    if (busy_ || StepIndex_ >= int(frStep_.size()) - 1) return;
    if (!MayLeave(StepIndex_)) return;
    cmdNext_->setEnabled(false);
    cmdBack_->setEnabled(true);
    ShowStep(StepIndex_ + 1);
    if (StepIndex_ >= finishFrom_) {
        cmdBack_->setEnabled(false);
        cmdNext_->setEnabled(false);
        cmdFinish_->setEnabled(true);
    }
    FocusStep();
    StepEntered(StepIndex_);
}

void StepWizard::FocusStep() {
    QWidget* frame = frStep_[size_t(StepIndex_)];
    for (QWidget* w = frame->nextInFocusChain(); w && w != frame; w = w->nextInFocusChain())
        if (frame->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
            w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    // A step without controls of its own: the link that goes on.
    if (cmdNext_->isEnabled())
        cmdNext_->setFocus(Qt::TabFocusReason);
    else if (cmdFinish_->isEnabled())
        cmdFinish_->setFocus(Qt::TabFocusReason);
    else   // a step that only waits: the focus must not fall to Back
        frame->setFocus(Qt::OtherFocusReason);
}

void StepWizard::Back() {
    if (busy_ || StepIndex_ == 0 || StepIndex_ >= finishFrom_) return;
    cmdNext_->setEnabled(true);
    cmdFinish_->setEnabled(false);
    ShowStep(StepIndex_ - 1);
    if (StepIndex_ == 0) cmdBack_->setEnabled(false);
    SteppedBack(StepIndex_);
}

void StepWizard::ReturnTo(int step) {
    if (step < 0 || step >= StepIndex_) return;
    ShowStep(step);
    cmdFinish_->setEnabled(false);
    cmdBack_->setEnabled(step > 0);
    cmdNext_->setEnabled(step > 0 || panel_->Kind() != 0);
    SteppedBack(step);
    FocusStep();
}

void StepWizard::RunOffThread(const std::function<void()>& work) {
    struct Done {
        bool& busy;
        ~Done() { busy = false; }
    } done{busy_};
    busy_ = true;
    std::atomic<bool> ended{false};
    std::thread worker([&work, &ended, this] {
        work();
        ended = true;
        // Wakes this thread, queued behind every status the work posted.
        QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
    });
    // Not a QEventLoop: the program quitting meanwhile must not stop the
    // waiting while the worker may still ask this thread for a message box.
    while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    // Statuses posted just before the end still reach the window.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void StepWizard::PostStatus(int prcDone, const QString& status) {
    if (QThread::currentThread() == thread())
        ShowStatus(prcDone, status);
    else
        QMetaObject::invokeMethod(this, [this, prcDone, status] { ShowStatus(prcDone, status); },
                                  Qt::QueuedConnection);
}

void StepWizard::ShowStatus(int prcDone, const QString& status) {
    if (load_) load_->StatusChanged(prcDone, status);
}

void StepWizard::ShowProgress() {
    load_ = new frmLoad(this);
    load_->show();
}

void StepWizard::CloseProgress() {
    // A window manager may have given the progress window the focus after
    // all; the keyboard goes back to the wizard with it.
    const bool hadFocus = load_ && (load_->isActiveWindow() || !QApplication::activeWindow());
    if (load_) load_->close();
    load_ = nullptr;
    if (hadFocus && isVisible()) activateWindow();
}

void StepWizard::showEvent(QShowEvent* e) {
    // The links are made before the steps' contents; Tab still reaches them last.
    if (!linksOrdered_) {
        linksOrdered_ = true;
        QWidget* last = nullptr;
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
            if (w->window() == this && (w->focusPolicy() & Qt::TabFocus) && w != cmdBack_ && w != cmdNext_ &&
                w != cmdFinish_)
                last = w;
        if (last) {
            setTabOrder(last, cmdBack_);
            setTabOrder(cmdBack_, cmdNext_);
            setTabOrder(cmdNext_, cmdFinish_);
        }
        // Step 1 opens with its one command focused and outlined.
        if (StepIndex_ == 0) panel_->findChild<QWidget*>(QStringLiteral("cmdTarget"))->setFocus();
    }
    QWidget::showEvent(e);
}

void StepWizard::keyPressEvent(QKeyEvent* e) {
    // Escape is the keyboard's close box, with the same guard while the engine works.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        // A stray Escape must not throw away files gathered or a password typed.
        if (!busy_ && HoldsWork() &&
            Seams().MessageBox(this, MsgTitle(), QStringLiteral("Close the wizard? What you chose here is lost."),
                               MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
            return;
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void StepWizard::closeEvent(QCloseEvent* e) {
    // The engine pumps window events while it works: a close now would pull
    // the engine and its files from under it.
    if (busy_) {
        e->ignore();
        // The work itself cannot be cut short without leaving half-written
        // copies; once the user agrees, the window goes away and the wizard
        // closes as soon as the work has ended, dropping its result.
        if (!stopping_ && Seams().MessageBox(this, MsgTitle(), StopQuestion(), MsgIcon::Question,
                                             MsgButtons::YesNo) == MsgAnswer::Yes && busy_) {
            stopping_ = true;
            CloseProgress();
            hide();
        }
        return;
    }
    Unload();
    e->accept();
}

void StepWizard::Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    Unloading();
    engine_->StatusChanged = nullptr;
    engine_->SomeError = nullptr;
    engine_.reset();
    emit closed();
}

}  // namespace tovi
