#pragma once
// What the hide and extract wizards share: step frames stacked under a
// caption line, the carrier preview panel on the first step, the Back, Next
// and Finish links with their enabling, the wizard's engine with the progress
// window it feeds, the guard that keeps the window open while the engine
// works, and the unloading. A wizard adds only what its own steps do.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "gui/widgets/PreviewPanel.h"
#include "gui/wizard/WizardParts.h"

class QLabel;

namespace tovi {

class ClsStegano;
class LinkLabel;
class frmLoad;

class StepWizard : public QWidget {
    Q_OBJECT
public:
    ~StepWizard() override;

    // Read by tests, which reach every control by its object name: the
    // engine and whether it is working have no control of their own.
    ClsStegano* Engine() const { return engine_.get(); }
    bool Busy() const { return busy_; }

signals:
    // The wizard has unloaded: its temporary copies and its engine are gone.
    void closed();

protected:
    struct Design {
        const char* name;           // the window's object name
        QString title;
        QStringList stepCaptions;   // one per step frame; the first shows at start
        int finishFrom;             // the first step on which only Finish is left
        bool backSteps;             // whether Back goes one step back or is inert
        PreviewPanel::Role panelRole;
        double width, height;       // twips
        CommandLayout back, next, finish;
    };
    StepWizard(const Design& design, QWidget* parent);

    int StepIndex() const { return StepIndex_; }
    QWidget* frStep(int i) const { return frStep_[size_t(i)]; }
    PreviewPanel* Panel() const { return panel_; }
    LinkLabel* cmdBack() const { return cmdBack_; }
    LinkLabel* cmdNext() const { return cmdNext_; }
    LinkLabel* cmdFinish() const { return cmdFinish_; }

    // The Next link: moves one step on, sets the links, then lets the wizard
    // act on the step it entered.
    void Next();
    virtual void StepEntered(int step) = 0;
    // Back to an earlier step from any step, after work that failed there:
    // the step's links as Back would leave them, the focus on its first control.
    void ReturnTo(int step);
    // Asked by Next before it leaves `step`; false keeps the wizard there
    // (the wizard has told the user why).
    virtual bool MayLeave(int /*step*/) { return true; }
    // The engine's SomeError, in the wizard's own words.
    virtual void EngineError(const QString& description) = 0;
    // The wizard's share of unloading (its temporary copies), run while the
    // engine is still there.
    virtual void Unloading() {}

    // Runs an engine call that lets window events through; closing is held
    // off until it returns.
    template <class Call>
    auto WhileBusy(Call&& call) {
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy_};
        busy_ = true;
        return call();
    }
    // Runs a long engine call (key derivation, enciphering, the whole join or
    // decoding) on a worker thread while this thread keeps the windows
    // painted and answering; returns the call's result once it has ended.
    // The engine's events reach the window in the order they were raised.
    // A close meanwhile asks first; see Stopping().
    template <class Call>
    auto OffThread(Call&& call) {
        using Result = decltype(call());
        if constexpr (std::is_void_v<Result>) {
            RunOffThread([&call] { call(); });
        } else {
            std::optional<Result> result;
            RunOffThread([&call, &result] { result.emplace(call()); });
            return std::move(*result);
        }
    }
    // True once the user chose to stop during an OffThread call: the caller
    // drops the result and closes the wizard.
    bool Stopping() const { return stopping_; }
    // Asked before a close while the engine works ("Stop ... and close?").
    virtual QString StopQuestion() const = 0;
    // Whether Escape must ask before closing: the wizard holds something the
    // user would lose.
    virtual bool HoldsWork() const { return false; }
    // After Back has shown `step`: a wizard may take Next away again.
    virtual void SteppedBack(int /*step*/) {}
    void ShowProgress();
    void CloseProgress();
    // Feeds the progress window as the engine's StatusChanged does, from the
    // interface thread or a worker (then queued behind what came before).
    void PostStatus(int prcDone, const QString& status);
    // Idempotent; closing the window runs it, a derived destructor must too.
    void Unload();

    bool busy_ = false;
    // While set, the engine's own status texts stay out of the progress
    // window: a step that shows one honest text of its own sets it.
    std::atomic<bool> engineQuiet_{false};

    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Back();
    void ShowStep(int index);
    void RunOffThread(const std::function<void()>& work);
    void ShowStatus(int prcDone, const QString& status);
    // The focus goes to the first control of the step shown, never to Back.
    void FocusStep();

    std::unique_ptr<ClsStegano> engine_;
    QStringList StepCaptions_;
    int StepIndex_ = 0;
    int finishFrom_;
    bool unloaded_ = false;
    bool linksOrdered_ = false;
    bool stopping_ = false;
    QPointer<frmLoad> load_;

    QLabel* lbStep_;
    std::vector<QWidget*> frStep_;
    PreviewPanel* panel_;
    LinkLabel* cmdBack_;
    LinkLabel* cmdNext_;
    LinkLabel* cmdFinish_;
};

}  // namespace tovi
