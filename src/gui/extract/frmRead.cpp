#include "gui/extract/frmRead.h"

#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "core/OutputFile.h"
#include "engine/ClsStegano.h"
#include "cipher/Algorithms.h"
#include "cipher/WrongPassword.h"
#include "engine/ExtractNames.h"
#include "engine/Extraction.h"
#include "core/CodePage.h"
#include "core/PosixIo.h"
#include "core/Module.h"
#include "gui/widgets/PreviewPanel.h"
#include "gui/wizard/WizardParts.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"

namespace tovi {

frmRead::frmRead(QWidget* parent)
    : StepWizard({.name = "frmRead",
                  .title = QStringLiteral("Read File from a Image"),
                  .stepCaptions = {QStringLiteral("Step 1: Select the source file:"),
                                   QStringLiteral("Step 2: Extracting files into source:"),
                                   QStringLiteral("Step 3: Select the files you want to extract:")},
                  .finishFrom = 2,
                  .backSteps = false,
                  .panelRole = PreviewPanel::Role::Extract,
                  .width = 6975,
                  .height = 4560,
                  .back = {480, 4155, 240, 4170, 120, 4080, 1095, 375, "ImgBack", "ShpBack"},
                  .next = {1680, 4155, 1440, 4155, 1320, 4080, 1095, 375, "ImgNext", "ShpNext"},
                  .finish = {3000, 4155, 2640, 4125, 2520, 4080, 1095, 375, "ImgDone", "ShpDone"}},
                 parent),
      clsStegaRead_(Engine()) {
    ImgLst_[0] = QIcon(QStringLiteral(":/tovi/padlock.png"));
    ImgLst_[1] = QIcon(QStringLiteral(":/tovi/clip.png"));

    TextLabel(frStep(1), QStringLiteral("Wait while the files are read from the file..."), 240, 480, "lbWait", true);

    lbRema_ = TextLabel(frStep(2), QStringLiteral("KB in Image:"), 120, 120, "lbRema");
    QFont sans(QStringLiteral("MS Sans Serif"));
    sans.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    sans.setPointSizeF(8.25);
    lbRema_->setFont(sans);
    lbRema_->adjustSize();
    lvwFilesAdded_ = new QTreeWidget(frStep(2));
    lvwFilesAdded_->setObjectName(QStringLiteral("lvwFilesAdded"));
    lvwFilesAdded_->setGeometry(TwipRect(120, 360, 4935, 2415));
    lvwFilesAdded_->setHeaderLabels({QStringLiteral("File Type"), QStringLiteral("Name"), QStringLiteral("Size (K)")});
    lvwFilesAdded_->setRootIsDecorated(false);
    lvwFilesAdded_->setUniformRowHeights(true);
    lvwFilesAdded_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwFilesAdded_->setIconSize(QSize(16, 16));
    FitColumnsToView(lvwFilesAdded_);
    cmdExtract_ = Command(frStep(2), QStringLiteral("Extract File"), QStringLiteral(":/tovi/extractfile.png"),
                          {600, 2955, 240, 2925, 120, 2880, 1695, 375, "ImgExtract", "ShpExtract"}, "cmdExtract");

    // Beside the list, shown for the modern lock only: its rows carry
    // neutral names until the password has been typed.
    cmdNames_ = Command(frStep(2), QStringLiteral("Show names"), QStringLiteral(":/tovi/see.png"),
                        {5460, 435, 5220, 405, 5160, 360, 1455, 375, "ImgNames", "ShpNames"}, "cmdNames");
    for (const char* part : {"cmdNames", "ImgNames", "ShpNames"}) frStep(2)->findChild<QWidget*>(part)->hide();
    cmdNames_->setEnabled(false);
    // Out of the Tab order while hidden; when shown it follows the password.
    cmdNames_->setFocusPolicy(Qt::NoFocus);

    frLock_ = StepFrame(frStep(2), 1920, 2760, 4695, 615);
    frLock_->setObjectName(QStringLiteral("frLock"));
    frLock_->hide();
    lbLock_ = TextLabel(frLock_, QStringLiteral("Put the password to unlock files:"), 120, 240, "lbLock");
    QLabel* lbLock = lbLock_;
    txtLock_ = new QLineEdit(frLock_);
    txtLock_->setObjectName(QStringLiteral("txtLock"));
    txtLock_->setGeometry(TwipRect(3000, 200, 1575, 285));
    txtLock_->setEchoMode(QLineEdit::Password);
    // As long as the hide wizard's box for the carrier's cipher: the same
    // typing gives the same key.
    txtLock_->setMaxLength(algorithms::PasswordBoxLength(0));
    txtLock_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // The prompt must not run under the box on a wider font.
    if (lbLock->x() + lbLock->width() > txtLock_->x() - 2) lbLock->resize(txtLock_->x() - 2 - lbLock->x(), lbLock->height());

    // In the prompt's place for a carrier without a visible block: stealth
    // files show only to their password.
    cmdLook_ = Command(frLock_, QStringLiteral("Look with password"), QStringLiteral(":/tovi/see.png"),
                       {480, 195, 180, 165, 60, 120, 2820, 375, "ImgLook", "ShpLook"}, "cmdLook");
    for (const char* part : {"cmdLook", "ImgLook", "ShpLook"}) frLock_->findChild<QWidget*>(part)->hide();
    cmdLook_->setEnabled(false);
    cmdLook_->setFocusPolicy(Qt::NoFocus);

    // Step 3 reads top to bottom: the list, the password for it, then the command.
    setTabOrder(lvwFilesAdded_, txtLock_);
    setTabOrder(txtLock_, cmdLook_);
    setTabOrder(cmdLook_, cmdNames_);
    setTabOrder(cmdNames_, cmdExtract_);
    lvwFilesAdded_->installEventFilter(this);

    connect(cmdExtract_, &LinkLabel::clicked, this, &frmRead::cmdExtract_Click);
    connect(cmdNames_, &LinkLabel::clicked, this, &frmRead::cmdNames_Click);
    connect(cmdLook_, &LinkLabel::clicked, this, &frmRead::cmdLook_Click);
    connect(txtLock_, &QLineEdit::textChanged, this, [this](const QString& text) {
        cmdNames_->setEnabled(!TrimBlanks(text).isEmpty());
        cmdLook_->setEnabled(!TrimBlanks(text).isEmpty());
    });
    // Enter in the password box looks, as the link beside it does.
    connect(txtLock_, &QLineEdit::returnPressed, this, [this] {
        if (cmdLook_->isVisible() && cmdLook_->isEnabled()) cmdLook_Click();
    });
}

frmRead::~frmRead() { Unload(); }

void frmRead::EngineError(const QString& description) { Box(description); }

void frmRead::Box(const QString& text) {
    Seams().MessageBox(this, MsgTitle(), text, MsgIcon::None, MsgButtons::Ok);
}

bool frmRead::eventFilter(QObject* watched, QEvent* e) {
    // A list reached from the keyboard comes with a row to act on, so that
    // "Extract File" right after it saves something.
    if (watched == lvwFilesAdded_ && e->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(e)->reason() != Qt::MouseFocusReason)
        SelectFirstRowIfNone();
    return StepWizard::eventFilter(watched, e);
}

void frmRead::SelectFirstRowIfNone() {
    if (!lvwFilesAdded_->selectedItems().isEmpty() || lvwFilesAdded_->topLevelItemCount() == 0) return;
    lvwFilesAdded_->setCurrentItem(lvwFilesAdded_->topLevelItem(0));
    lvwFilesAdded_->topLevelItem(0)->setSelected(true);
}

void frmRead::StepEntered(int step) {
    if (step == 2 && clsStegaRead_->areLock()) {
        txtLock_->setMaxLength(algorithms::PasswordBoxLength(clsStegaRead_->EncryptionAlgorithm()));
        frLock_->show();
        IconIndex_ = 1;
        if (algorithms::SealsNames(clsStegaRead_->EncryptionAlgorithm()))
        {
            for (const char* part : {"cmdNames", "ImgNames", "ShpNames"}) frStep(2)->findChild<QWidget*>(part)->show();
            cmdNames_->setFocusPolicy(Qt::StrongFocus);
        }
    }
    if (step == 1) Decode();
}

QString frmRead::StopQuestion() const {
    return QStringLiteral("The hidden files are being read. Stop, and close the wizard?");
}

bool frmRead::HoldsWork() const { return !txtLock_->text().isEmpty(); }

void frmRead::Decode() {
    ShowProgress();
    extraction_ = std::make_unique<Extraction>(*clsStegaRead_);
    // The rows are the service's entries: nothing is copied out before a
    // file is saved, and each row saves the very record it shows.
    Found found{Found::Kind::kFailed, {}};
    OffThread([this, &found] { found = extraction_->Find(std::string(), entries_); });
    if (Stopping()) {
        close();
        return;
    }
    switch (found.kind) {
        case Found::Kind::kNothing:
            // No visible block: the carrier may still hold stealth files,
            // which nothing shows before the password; a clean one gets the
            // same offer.
            Next();
            OfferLook();
            break;
        case Found::Kind::kFailed:
            // The wizard has nothing to show.
            if (!found.why.empty()) Box(QString::fromStdString(found.why));
            close();
            break;
        case Found::Kind::kVisibleBlock:
        case Found::Kind::kKeyed:
            IconIndex_ = 2;
            Next();
            FillList();
            // The step opens on the list, which may have taken the focus while empty.
            SelectFirstRowIfNone();
            lvwFilesAdded_->setFocus(Qt::OtherFocusReason);
            break;
    }
    CloseProgress();
}

QTreeWidgetItem* frmRead::AddRow(size_t entry, const QString& type, const QString& name, int64_t size) {
    auto* item = new QTreeWidgetItem(lvwFilesAdded_);
    item->setData(0, Qt::UserRole, QStringLiteral("c0") + QString::number(entry + 1));
    item->setData(0, Qt::UserRole + 2, int(entry));
    item->setText(0, type);
    item->setIcon(0, ImgLst_[IconIndex_ - 1]);
    item->setText(1, name);
    item->setText(2, KiloBytes(double(size)));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

void frmRead::ShowAttached(int64_t total) {
    lbRema_->setText(QStringLiteral("KB attached in Image: ") + KiloBytes(double(total)));
    lbRema_->adjustSize();
}

void frmRead::FillList() {
    // Each row shows, and the save dialog proposes, the name tovi-cli extract
    // gives the same record.
    ExtractOutcome unused;
    std::vector<std::string> notes;
    const std::vector<std::string> names = extraction_->Names(entries_, std::string(), unused, notes);
    int64_t total = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const ClsStegano::HiddenEntry& h = entries_[i];
        AddRow(i, QString::fromStdString(ShownType(h.type)), QString::fromStdString(names[i]), h.length);
        // As the hide charged it.
        total += clsStegaRead_->BytesFor(h.length, h.title);
    }
    ShowAttached(total);
}

void frmRead::OfferLook() {
    lbRema_->setText(QStringLiteral("No hidden files in sight. Stealth files show only to their password."));
    lbRema_->adjustSize();
    // The prompt keeps its row and "Look with password" gets one of its own
    // under it: the frame grows up into the list, which is empty until the look.
    const int row = TwipRect(0, 0, 0, 420).height();
    lvwFilesAdded_->resize(lvwFilesAdded_->width(), lvwFilesAdded_->height() - row);
    frLock_->setGeometry(frLock_->geometry().adjusted(0, -row, 0, 0));
    for (const char* part : {"cmdLook", "ImgLook", "ShpLook"}) {
        QWidget* w = frLock_->findChild<QWidget*>(part);
        w->move(w->x(), w->y() + row);
        w->show();
    }
    cmdLook_->setFocusPolicy(Qt::StrongFocus);
    // Tab follows the screen: the password, the look, then what it finds.
    setTabOrder(txtLock_, cmdLook_);
    setTabOrder(cmdLook_, lvwFilesAdded_);
    setTabOrder(lvwFilesAdded_, cmdExtract_);
    setTabOrder(cmdExtract_, cmdFinish());
    txtLock_->setMaxLength(algorithms::PasswordBoxLength(algorithms::kStealth));
    frLock_->show();
    txtLock_->setFocus(Qt::OtherFocusReason);
}

void frmRead::cmdLook_Click() {
    const QString password = TrimBlanks(txtLock_->text());
    if (busy_ || !clsStegaRead_ || password.isEmpty() || !cmdLook_->isVisible()) return;
    const std::optional<std::string> bytes = algorithms::PasswordInEncoding(algorithms::kStealth, password.toStdString());
    if (!bytes) {
        Seams().MessageBox(this, MsgTitle(), PasswordRefusal(), MsgIcon::Warning, MsgButtons::Ok);
        return;
    }
    // The key derivation and a pass over the whole carrier: the progress
    // window stays up meanwhile, busy, since neither tells how far it is.
    ShowProgress();
    PostStatus(-1, QStringLiteral("Looking for files with this password..."));
    std::vector<ClsStegano::HiddenEntry> found;
    Found look;
    ExtractOutcome failure;
    std::vector<std::string> notes, names;
    std::vector<int64_t> sizes;
    // The visible block is looked for first, and its steps would show their
    // own texts over the one the user is told.
    engineQuiet_ = true;
    const bool ok = OffThread([&] {
        look = extraction_->Find(*bytes, found);
        if (look.kind != Found::Kind::kKeyed) return false;
        names = extraction_->Names(found, *bytes, failure, notes, &sizes);
        return true;
    });
    engineQuiet_ = false;
    CloseProgress();
    if (Stopping()) {
        close();
        return;
    }
    if (!ok) {
        // The very words a carrier without hidden files gets.
        Box(QString::fromStdString(look.kind == Found::Kind::kFailed ? look.why : std::string(kNothingHidden)));
        txtLock_->selectAll();
        txtLock_->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (const std::string& note : notes)
        if (!note.empty()) Box(QString::fromStdString(note));
    lvwFilesAdded_->clear();
    entries_ = std::move(found);
    looked_ = true;
    lookPassword_ = password;
    IconIndex_ = 1;
    int64_t total = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const QString name = i < names.size() ? QString::fromUtf8(names[i].c_str()) : QString();
        const int64_t size = i < sizes.size() ? sizes[i] : int64_t(entries_[i].length);
        total += size;
        AddRow(i, QFileInfo(name).suffix().right(3), name, size);
    }
    ShowAttached(total);
    SelectFirstRowIfNone();
    lvwFilesAdded_->setFocus(Qt::OtherFocusReason);
}

const ClsStegano::HiddenEntry* frmRead::RowEntry(const QTreeWidgetItem* row) const {
    if (!row) return nullptr;
    bool ok = false;
    const int i = row->data(0, Qt::UserRole + 2).toInt(&ok);
    return ok && i >= 0 && size_t(i) < entries_.size() ? &entries_[size_t(i)] : nullptr;
}

QTreeWidgetItem* frmRead::ChosenRow() {
    const QList<QTreeWidgetItem*> selected = lvwFilesAdded_->selectedItems();
    if (selected.isEmpty()) {
        Box(QStringLiteral("Select the file to extract in the list first."));
        return nullptr;
    }
    return selected.first();
}

void frmRead::cmdExtract_Click() {
    if (busy_ || !clsStegaRead_) return;
    QTreeWidgetItem* row = ChosenRow();
    const ClsStegano::HiddenEntry* entry = RowEntry(row);
    if (!entry) return;
    if (looked_) {
        ExtractLooked(*row, *entry);
        return;
    }
    const QString password = TrimBlanks(txtLock_->text());
    const bool unlock = !password.isEmpty() && clsStegaRead_->areLock();
    if (unlock && !algorithms::PasswordInEncoding(clsStegaRead_->EncryptionAlgorithm(), password.toStdString())) {
        Seams().MessageBox(this, MsgTitle(), PasswordRefusal(), MsgIcon::Warning, MsgButtons::Ok);
        return;
    }
    QString filter = QStringLiteral("File|*.") + row->text(0), proposed = row->text(1);
    if (unlock && algorithms::SealsNames(clsStegaRead_->EncryptionAlgorithm()) &&
        !ProposeRealName(*entry, password, filter, proposed))
        return;
    const QString dest = Seams().SaveFile(this, QString(), filter, proposed);
    if (dest.isEmpty()) return;
    const ExtractOutcome o = Save(*entry, dest, unlock ? password : QString());
    if (!o.Written()) return;
    if (o.kind == ExtractOutcome::Kind::kCannotTell)
        WarnUnchecked();
    else
        Box(QStringLiteral("File extract was successful!"));
}

void frmRead::ExtractLooked(const QTreeWidgetItem& row, const ClsStegano::HiddenEntry& entry) {
    // Found with a password: the name and size came from inside already.
    const QString suffix = QFileInfo(row.text(1)).suffix();
    const QString dest = Seams().SaveFile(
        this, QString(), QStringLiteral("File|*.") + (suffix.isEmpty() ? QStringLiteral("*") : suffix), row.text(1));
    if (dest.isEmpty() || !Save(entry, dest, lookPassword_).Written()) return;
    Box(QStringLiteral("File extract was successful!"));
}

bool frmRead::ProposeRealName(const ClsStegano::HiddenEntry& entry, const QString& password, QString& filter,
                              QString& proposed) {
    // The real name travelled inside: unlocking it first proposes it, and
    // a wrong password is told before any dialog. The key derivation takes a
    // while: the window stays painted meanwhile. Every row's name is read, so
    // that this one is numbered as tovi-cli numbers it; each costs its sealed
    // name message alone.
    ShowProgress();
    ExtractOutcome failure;
    std::vector<std::string> notes;
    const std::vector<std::string> all = OffThread([this, pw = password.toStdString(), &failure, &notes] {
        return extraction_->Names(entries_, pw, failure, notes);
    });
    CloseProgress();
    if (Stopping()) {
        close();
        return false;
    }
    const size_t at = size_t(&entry - entries_.data());
    if (at < notes.size() && !notes[at].empty()) Box(QString::fromStdString(notes[at]));
    if (at >= all.size() || all[at].empty()) {
        Box(QString::fromStdString(failure.message));
        return false;
    }
    // The name came from the carrier, cleaned as tovi-cli cleans it.
    proposed = QString::fromStdString(all[at]);
    const QString suffix = QFileInfo(proposed).suffix();
    filter = QStringLiteral("File|*.") + (suffix.isEmpty() ? QStringLiteral("*") : suffix);
    return true;
}

void frmRead::WarnUnchecked() {
    // The file is in place, but its content is not vouched for. A stream
    // cipher never tells a wrong password; a block cipher only misses it for
    // a body that fills its last chunk, which is the file's doing.
    const int enc = clsStegaRead_->EncryptionAlgorithm();
    const bool streamCipher =
        enc >= 0 && size_t(enc) < algorithms::kCiphers.size() && !algorithms::kCiphers[size_t(enc)].block;
    if (streamCipher) {
        const std::string_view name = algorithms::kCiphers[size_t(enc)].name;
        Seams().MessageBox(this, MsgTitle(),
                           QString::fromUtf8(name.data(), qsizetype(name.size())) +
                               QStringLiteral(" cannot tell a wrong password; check the extracted file."),
                           MsgIcon::Warning, MsgButtons::Ok);
        Box(QStringLiteral("Extracted \u2014 this cipher cannot check the password; open the file to verify"));
        return;
    }
    Seams().MessageBox(this, MsgTitle(),
                       QStringLiteral("This file fills its last cipher chunk exactly, so a wrong password cannot be "
                                      "told; check the extracted file."),
                       MsgIcon::Warning, MsgButtons::Ok);
    Box(QStringLiteral("Extracted \u2014 this file cannot show a wrong password; open the file to verify"));
}

void frmRead::cmdNames_Click() {
    const QString password = TrimBlanks(txtLock_->text());
    if (busy_ || !clsStegaRead_ || password.isEmpty() ||
        !algorithms::SealsNames(clsStegaRead_->EncryptionAlgorithm()))
        return;
    // One pass for all rows, each reading its body's name alone; one
    // message for a wrong password.
    ShowProgress();
    ExtractOutcome failure;
    std::vector<std::string> notes;
    std::vector<int64_t> sizes;
    const std::vector<std::string> names = OffThread([this, pw = password.toStdString(), &failure, &notes, &sizes] {
        return extraction_->Names(entries_, pw, failure, notes, &sizes);
    });
    CloseProgress();
    if (Stopping()) {
        close();
        return;
    }
    for (const std::string& note : notes)
        if (!note.empty()) Box(QString::fromStdString(note));
    if (!failure.Written()) Box(QString::fromStdString(failure.message));
    for (int i = 0; i < lvwFilesAdded_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvwFilesAdded_->topLevelItem(i);
        bool ok = false;
        const int at = row->data(0, Qt::UserRole + 2).toInt(&ok);
        if (!ok || at < 0 || size_t(at) >= names.size() || names[size_t(at)].empty()) continue;
        const QString real = QString::fromUtf8(names[size_t(at)].c_str());
        row->setText(1, real);
        if (size_t(at) < sizes.size()) row->setText(2, KiloBytes(double(sizes[size_t(at)])));
        const QString suffix = QFileInfo(real).suffix();
        if (!suffix.isEmpty()) row->setText(0, suffix.right(3));
    }
    // The figure above the list is the sum of the sizes the rows now show.
    if (!sizes.empty()) {
        int64_t total = 0;
        for (int i = 0; i < lvwFilesAdded_->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = lvwFilesAdded_->topLevelItem(i);
            bool ok = false;
            const int at = row->data(0, Qt::UserRole + 2).toInt(&ok);
            if (!ok || at < 0 || size_t(at) >= entries_.size()) continue;
            const bool named = size_t(at) < sizes.size() && size_t(at) < names.size() && !names[size_t(at)].empty();
            total += named ? sizes[size_t(at)] : int64_t(entries_[size_t(at)].length);
        }
        ShowAttached(total);
    }
}

ExtractOutcome frmRead::Save(const ClsStegano::HiddenEntry& entry, const QString& dest, const QString& password) {
    // Written through a temporary file beside the destination: a wrong
    // password leaves no half-written file and an existing file as it was.
    ShowProgress();
    const ExtractOutcome o = OffThread([this, &entry, to = LocalPath(dest), pw = password.toStdString()] {
        return extraction_->Write(entry, pw, to, true);
    });
    CloseProgress();
    if (Stopping()) {
        close();
        return {ExtractOutcome::Kind::kCannotWrite, {}, 0};
    }
    if (!o.Written() && !o.message.empty()) Box(QString::fromStdString(o.message));
    return o;
}

void frmRead::Unloading() {
    extraction_.reset();
    clsStegaRead_ = nullptr;
}

}  // namespace tovi
