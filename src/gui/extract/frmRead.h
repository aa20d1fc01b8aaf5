#pragma once
// Extract wizard: choose the source carrier, let the extraction service find
// the hidden files, list them, and save the chosen ones (unlocking them with
// the password when they were hidden enciphered).
#include <QIcon>
#include <QStringList>
#include <memory>
#include <vector>

#include "engine/ClsStegano.h"
#include "engine/Extraction.h"
#include "gui/wizard/StepWizard.h"

class QFrame;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tovi {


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
    // Finds what the carrier holds through the extraction service; its
    // entries are the rows.
    void Decode();
    void cmdExtract_Click();
    // The selected row, or nullptr after saying that one must be selected.
    QTreeWidgetItem* ChosenRow();
    // A row found by the look: saved under the name that travelled inside.
    void ExtractLooked(const QTreeWidgetItem& row, const ClsStegano::HiddenEntry& entry);
    // Modern lock: the real name of `entry`, read with the typed password,
    // and a filter for it; false after the reason has been shown.
    bool ProposeRealName(const ClsStegano::HiddenEntry& entry, const QString& password, QString& filter,
                         QString& proposed);
    // After a save whose cipher could not tell a wrong password: says so,
    // by what the cipher is, instead of claiming a success.
    void WarnUnchecked();
    // Modern lock: the rows' neutral names replaced by the real ones that
    // travelled inside, read with the typed password.
    void cmdNames_Click();
    void FillList();
    // One row for entries_[entry]; its icon follows IconIndex_.
    QTreeWidgetItem* AddRow(size_t entry, const QString& type, const QString& name, int64_t size);
    void ShowAttached(int64_t total);
    // A carrier without a visible block: the step offers the password box
    // and "Look with password" instead of a list.
    void OfferLook();
    // Looks for stealth files with the typed password, off the interface
    // thread, and lists what it finds with the names that travelled inside.
    void cmdLook_Click();
    void SelectFirstRowIfNone();
    // The entry behind a row, written through the engine's extraction
    // service; its message has been shown when it was not written.
    ExtractOutcome Save(const ClsStegano::HiddenEntry& entry, const QString& dest, const QString& password);
    const ClsStegano::HiddenEntry* RowEntry(const QTreeWidgetItem* row) const;
    void Box(const QString& text);

    ClsStegano* clsStegaRead_;   // owned by the wizard base; gone once unloaded
    int IconIndex_ = 2;
    QIcon ImgLst_[2];
    // The service that lists the carrier's records and writes them; each
    // row holds the place of its entry, in stored order.
    std::unique_ptr<Extraction> extraction_;
    std::vector<ClsStegano::HiddenEntry> entries_;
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
