#pragma once
// Extract wizard: choose the source carrier, let the engine find and unpack
// the hidden files, list them, and save the chosen ones (unlocking them with
// the password when they were hidden enciphered).
#include <QIcon>
#include <QStringList>
#include <memory>
#include <vector>

#include "engine/ClsStegano.h"
#include "gui/wizard/StepWizard.h"

class QFrame;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tovi {

struct ClsFile;
class Extraction;

class frmRead : public StepWizard {
    Q_OBJECT
public:
    explicit frmRead(QWidget* parent = nullptr);
    ~frmRead() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void StepEntered(int step) override;
    void EngineError(const QString& description) override;
    void Unloading() override;
    QString StopQuestion() const override;
    bool HoldsWork() const override;

private:
    void Decode();
    void cmdExtract_Click();
    // Modern lock: the rows' neutral names replaced by the real ones that
    // travelled inside, read with the typed password.
    void cmdNames_Click();
    void FillList();
    // A carrier without a visible block: the step offers the password box
    // and "Look with password" instead of a list.
    void OfferLook();
    // Looks for stealth files with the typed password, off the interface
    // thread, and lists what it finds with the names that travelled inside.
    void cmdLook_Click();
    void SelectFirstRowIfNone();
    // The entry behind a row, written through the engine's extraction
    // service; false after the outcome has been shown.
    bool Save(const ClsStegano::HiddenEntry& entry, const QString& dest, const QString& password);
    const ClsStegano::HiddenEntry* RowEntry(const QTreeWidgetItem* row) const;
    void Box(const QString& text);
    const ClsFile* RowFile(const QTreeWidgetItem* row) const;

    ClsStegano* clsStegaRead_;   // owned by the wizard base; gone once unloaded
    int IconIndex_ = 2;
    QIcon ImgLst_[2];
    // The record behind each row: rows are numbered in stored order, since
    // the engine's three-character keys repeat from the tenth file on.
    std::vector<std::shared_ptr<ClsFile>> rows_;
    // The same records as the extraction service lists them, in the same order.
    std::unique_ptr<Extraction> extraction_;
    std::vector<ClsStegano::HiddenEntry> entries_;
    int errors_ = 0;
    // While decoding, the engine's messages are kept here rather than shown:
    // the one for a carrier without a visible block leads to the look.
    QStringList* decodeErrors_ = nullptr;
    // The rows came from a look; their files open with the password that found them.
    bool looked_ = false;
    QString lookPassword_;

    QLabel* lbRema_;
    QTreeWidget* lvwFilesAdded_;
    LinkLabel* cmdExtract_;
    LinkLabel* cmdNames_;
    LinkLabel* cmdLook_;
    QLabel* lbLock_;
    QFrame* frLock_;
    QLineEdit* txtLock_;
};

}  // namespace tovi
