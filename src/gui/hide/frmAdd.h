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

    // Read by tests, which reach every control by its object name: the
    // engine and whether it is working have no control of their own.
    ClsStegano* Engine() const { return clsStega_.get(); }
    bool Busy() const { return busy_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Add File without the dialog (the chosen path); also the path of a
    // file dropped on the list. Returns true when the engine took the file.
    bool AddChosenFile(const QString& path);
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
