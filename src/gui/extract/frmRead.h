#pragma once
// Extract wizard: choose the source carrier, let the engine find and unpack
// the hidden files, list them, and save the chosen ones (unlocking them with
// the password when they were hidden enciphered).
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tovi {

class ClsStegano;
struct ClsFile;
class LinkLabel;
class PreviewPanel;
class frmLoad;

class frmRead : public QWidget {
    Q_OBJECT
public:
    explicit frmRead(QWidget* parent = nullptr);
    ~frmRead() override;

    // Read by tests, which reach every control by its object name: the
    // engine and whether it is working have no control of their own.
    ClsStegano* Engine() const { return clsStegaRead_.get(); }
    bool Busy() const { return busy_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void cmdNext_Click();
    void cmdExtract_Click();
    void FillList();
    bool Unlock(const ClsFile& file, const QString& dest, const QString& password);
    bool CopyOut(const ClsFile& file, const QString& dest);
    void Box(const QString& text);
    void Form_Unload();
    const ClsFile* RowFile(const QTreeWidgetItem* row) const;

    std::unique_ptr<ClsStegano> clsStegaRead_;
    int StepIndex_ = 0;
    QStringList StepCaptions_;
    int IconIndex_ = 2;
    QIcon ImgLst_[2];
    // The record behind each row: rows are numbered in stored order, since
    // the engine's three-character keys repeat from the tenth file on.
    std::vector<std::shared_ptr<ClsFile>> rows_;
    int errors_ = 0;
    bool busy_ = false;
    bool unloaded_ = false;
    QPointer<frmLoad> load_;

    PreviewPanel* panel_;
    QLabel* lbStep_;
    QWidget* frStep_[3];
    QLabel* lbRema_;
    QTreeWidget* lvwFilesAdded_;
    LinkLabel* cmdExtract_;
    QFrame* frLock_;
    QLineEdit* txtLock_;
    LinkLabel* cmdBack_;
    LinkLabel* cmdNext_;
    LinkLabel* cmdFinish_;
};

}  // namespace tovi
