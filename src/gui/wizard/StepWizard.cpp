#include "gui/wizard/StepWizard.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Windows.h"
#include "gui/widgets/frmLoad.h"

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

    engine_->StatusChanged = [this](int32_t prcDone, const std::string& strStatus) {
        if (load_) load_->StatusChanged(prcDone, QString::fromStdString(strStatus));
    };
    engine_->SomeError = [this](const std::string& strDescription) {
        EngineError(QString::fromStdString(strDescription));
    };

    lbStep_ = TextLabel(this, StepCaptions_[0], 120, 120, "lbStep", true);
    for (int i = 0; i < StepCaptions_.size(); ++i) {
        QFrame* frame = StepFrame(this, 120, 480, 6735, 3495);
        frame->setObjectName(QStringLiteral("frStep%1").arg(i));
        frame->setVisible(i == 0);
        frStep_.push_back(frame);
    }
    panel_ = new PreviewPanel(design.panelRole, engine_.get(), frStep_[0]);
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
    StepEntered(StepIndex_);
}

void StepWizard::Back() {
    if (busy_ || StepIndex_ == 0 || StepIndex_ >= finishFrom_) return;
    cmdNext_->setEnabled(true);
    cmdFinish_->setEnabled(false);
    ShowStep(StepIndex_ - 1);
    if (StepIndex_ == 0) cmdBack_->setEnabled(false);
}

void StepWizard::ShowProgress() {
    load_ = new frmLoad(this);
    load_->show();
}

void StepWizard::CloseProgress() {
    if (load_) load_->close();
    load_ = nullptr;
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
        close();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void StepWizard::closeEvent(QCloseEvent* e) {
    // The engine pumps window events while it works: a close now would pull
    // the engine and its files from under it.
    if (busy_) {
        e->ignore();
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
    panel_->SetEngine(nullptr);
    engine_.reset();
    emit closed();
}

}  // namespace tovi
