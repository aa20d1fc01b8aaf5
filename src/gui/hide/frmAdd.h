#pragma once
// Hide wizard: choose the carrier, gather the files to hide, choose the cipher
// and the password, join them with the carrier and save the new carrier.
#include <QList>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace tovi {

class ClsStegano;
class LinkLabel;
class PreviewPanel;
class frmLoad;

class frmAdd : public QWidget {
    Q_OBJECT
public:
    explicit frmAdd(QWidget* parent = nullptr);
    ~frmAdd() override;

    // Add File without the dialog (the chosen path); also the path of a
    // file dropped on the list. Returns true when the engine took the file.
    bool AddChosenFile(const QString& path);

    // State and controls, for the tests.
    int StepIndex() const { return StepIndex_; }
    ClsStegano* Engine() const { return clsStega_.get(); }
    bool Busy() const { return busy_; }
    PreviewPanel* Panel() const { return panel_; }
    QTreeWidget* lvwFilesAdded() const { return lvwFilesAdded_; }
    QLabel* lbRema() const { return lbRema_; }
    QLabel* lbStep() const { return lbStep_; }
    QLineEdit* txtPwd() const { return txtPwd_; }
    QRadioButton* OpEncAlgo(int i) const { return OpEncAlgo_[i]; }
    QRadioButton* OpAlgoId(int i) const { return OpAlgoId_[i]; }
    LinkLabel* cmdBack() const { return cmdBack_; }
    LinkLabel* cmdNext() const { return cmdNext_; }
    LinkLabel* cmdFinish() const { return cmdFinish_; }
    LinkLabel* cmdAddFile() const { return cmdAddFile_; }
    LinkLabel* cmdRemove() const { return cmdRemove_; }
    LinkLabel* cmdSee() const { return cmdSee_; }
    QWidget* frStep(int i) const { return frStep_[i]; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void cmdNext_Click();
    void cmdBack_Click();
    void cmdAddFile_Click();
    void cmdRemove_Click();
    void cmdSee_Click();
    void ShowFrame(int index);
    void Join();
    void ShowRemaining();
    void Form_Unload();

    std::unique_ptr<ClsStegano> clsStega_;
    int StepIndex_ = 0;
    QStringList StepCaptions_;
    int NextFileNumber_ = 1;
    QList<QIcon> ImgLst_;
    // Path each key was added with: a record naming anything else after the
    // join names the engine's enciphered copy.
    std::map<std::string, std::string> addedPaths_;
    bool joinEnciphered_ = false;
    bool busy_ = false;
    bool unloaded_ = false;
    QString outputFile_;
    frmLoad* load_ = nullptr;

    PreviewPanel* panel_;
    QLabel* lbStep_;
    QWidget* frStep_[5];
    QLabel* lbRema_;
    QTreeWidget* lvwFilesAdded_;
    LinkLabel* cmdAddFile_;
    LinkLabel* cmdRemove_;
    QRadioButton* OpEncAlgo_[5];
    QRadioButton* OpAlgoId_[4];
    QLineEdit* txtPwd_;
    LinkLabel* cmdSee_;
    LinkLabel* cmdBack_;
    LinkLabel* cmdNext_;
    LinkLabel* cmdFinish_;
};

}  // namespace tovi
