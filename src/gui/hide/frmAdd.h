#pragma once
// Hide wizard: choose the carrier, gather the files to hide, choose the cipher
// and the password, join them with the carrier and save the new carrier.
#include <QIcon>
#include <QList>
#include <QString>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/hide/Detectability.h"
#include "gui/wizard/StepWizard.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace tovi {

class frmAdd : public StepWizard {
    Q_OBJECT
public:
    explicit frmAdd(QWidget* parent = nullptr);
    ~frmAdd() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void StepEntered(int step) override;
    bool MayLeave(int step) override;
    void EngineError(const QString& description) override;
    void Unloading() override;
    QString StopQuestion() const override;
    bool HoldsWork() const override;
    void SteppedBack(int step) override;

private:
    void cmdAddFile_Click();
    // Add File without the dialog (the chosen path); also the path of a
    // file dropped on the list. Returns true when the engine took the file.
    bool AddChosenFile(const QString& path);
    void cmdRemove_Click();
    void cmdSee_Click();
    void Join();
    // The save dialog and Save2File for the joined carrier held by the engine.
    void SaveJoined();
    void cmdSave_Click();
    // "Save joined file" with its picture and outline.
    void ShowSaveAgain(bool on);
    // The last step's lines on how detectable the saved carrier is.
    void ShowDetectability();
    // Starts measuring the chosen carrier off the interface thread.
    void MeasureOriginal();
    // A carrier chosen after files were added: new figure, and the files it cannot take.
    void CarrierChanged();
    void ShowRemaining();
    // Next on the file step: only while files are listed and all of them fit.
    void EnableNextIfFits();
    // The options step with the stealth layout chosen: whether the files stay
    // under its safe rate; Next only when they do or a detectable carrier is allowed.
    void ShowCapFit();
    void chkDetectable_Toggled(bool on);
    void BuildAlgorithmOptions();
    // The index of the cipher option that is checked.
    int CheckedCipher() const;

    ClsStegano* clsStega_;   // owned by the wizard base; gone once unloaded
    int NextFileNumber_ = 1;
    QList<QIcon> ImgLst_;
    // Path each key was added with: a record naming anything else after the
    // join names the engine's enciphered copy.
    std::map<std::string, std::string> addedPaths_;
    bool joinEnciphered_ = false;
    // While AddFile runs, the engine's refusal is kept here to be shown with
    // the sizes rather than at once.
    QString* addRefusal_ = nullptr;
    QString outputFile_;
    // The carrier as chosen and the saved one, analysed after each save.
    Detectability detect_;
    // The chosen carrier's analysis, made while the user works on the later
    // steps; shared with the worker, which may outlive the wizard.
    struct OriginalMeasure {
        std::string path;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        analysis::Analysis result;
        analysis::Analysis Wait() {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return done; });
            return result;
        }
    };
    std::shared_ptr<OriginalMeasure> originalMeasure_;

    QLabel* lbRema_;
    QTreeWidget* lvwFilesAdded_;
    LinkLabel* cmdAddFile_;
    LinkLabel* cmdRemove_;
    // One option a cipher, and one a hash, at the index of its table row; a
    // hash that is no option (a cipher's own derivation) has none.
    std::vector<QRadioButton*> OpEncAlgo_;
    QGroupBox* frHash_;
    std::vector<QRadioButton*> OpAlgoId_;
    QLineEdit* txtPwd_;
    // Made after the options, whose first check already asks ShowCapFit.
    QLabel* lbCap_ = nullptr;
    QCheckBox* chkDetectable_ = nullptr;
    LinkLabel* cmdSee_;
    QLabel* lbDetect_;
    QLabel* lbDetectMeaning_;
    LinkLabel* cmdSave_;
};

}  // namespace tovi
