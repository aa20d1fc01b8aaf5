#include "gui/hide/frmAdd.h"

#include <climits>

#include <QDir>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QThreadPool>
#include <QTreeWidget>
#include <QUrl>

#include "engine/ClsStegano.h"
#include "cipher/Algorithms.h"
#include "engine/HiddenBlock.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "gui/widgets/PreviewPanel.h"
#include "gui/wizard/CarrierPanel.h"
#include "gui/wizard/WizardParts.h"
#include "gui/hide/clsGetIcon.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"

namespace tovi {
namespace {

// The option places were laid out for a frame whose top line runs through the
// middle of its caption. Qt's styles draw the caption above the line, so an
// option at its designed place would sit on the line: the options move down
// by the difference and keep their designed distance below the line.
int CaptionDrop(const QGroupBox* box) {
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect caption = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    return std::max(0, caption.bottom() + 1 - box->fontMetrics().height() / 2);
}

// The modern lock takes a fourth row of its own (its caption is too long for
// the free place beside "Triple DES 112"); both frames and the password line
// move down by that row, so the step stays aligned.
constexpr double kRow = 337;
// A layout without a visible block is no cipher of the frame: its option has
// a row of its own under both frames, as wide as the step (its caption is
// wider than the frame), and the password line moves down by another row.
constexpr double kLayoutRow = 480 + 1455 + kRow + 90;
constexpr double kPasswordDrop = kRow + kRow;

QRadioButton* Option(QGroupBox* parent, const QString& text, double left, double top, const QString& name) {
    auto* o = new QRadioButton(text, parent);
    o->setObjectName(name);
    o->move(TwipPoint(left, top) + QPoint(0, CaptionDrop(parent)));
    o->adjustSize();
    return o;
}

// The file list: empty, it has no row to draw its focus on, so the list
// marks the focus itself and Tab visibly lands on it.
class FileList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    void focusInEvent(QFocusEvent* e) override {
        QTreeWidget::focusInEvent(e);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QTreeWidget::focusOutEvent(e);
        viewport()->update();
    }
    void paintEvent(QPaintEvent* e) override {
        QTreeWidget::paintEvent(e);
        if (!hasFocus() || topLevelItemCount() > 0) return;
        QPainter p(viewport());
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
        opt.backgroundColor = palette().color(QPalette::Base);
        opt.rect = viewport()->rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
};

}  // namespace

frmAdd::frmAdd(QWidget* parent)
    : StepWizard({.name = "frmAdd",
                  .title = QStringLiteral("Add file to image"),
                  .stepCaptions = {QStringLiteral("Step 1: Select the target file:"),
                                   QStringLiteral("Step 2: Select the file must be add into the target file:"),
                                   QStringLiteral("Step 3: Encryptation Options"),
                                   QStringLiteral("Step 4: Joining the files with the target file:"),
                                   QStringLiteral("Finished: Files joined")},
                  .finishFrom = 3,
                  .backSteps = true,
                  .panelRole = PreviewPanel::Role::Hide,
                  .width = 7020,
                  .height = 4575,
                  .back = {480, 4155, 240, 4170, 120, 4080, 1095, 375, "Image2", "Shape2"},
                  .next = {1680, 4140, 1440, 4155, 1320, 4080, 1095, 375, "Image3", "Shape3"},
                  .finish = {3000, 4155, 2640, 4125, 2520, 4080, 1095, 375, "Image4", "Shape4"}},
                 parent),
      clsStega_(Engine()) {
    lbRema_ = TextLabel(frStep(1), QStringLiteral("Remaining KB:"), 120, 120, "lbRema");
    lvwFilesAdded_ = new FileList(frStep(1));
    lvwFilesAdded_->setObjectName(QStringLiteral("lvwFilesAdded"));
    lvwFilesAdded_->setGeometry(TwipRect(120, 360, 4935, 2415));
    lvwFilesAdded_->setHeaderLabels({QStringLiteral("File Type"), QStringLiteral("Name"), QStringLiteral("Size (KB)")});
    lvwFilesAdded_->setRootIsDecorated(false);
    lvwFilesAdded_->setUniformRowHeights(true);
    lvwFilesAdded_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwFilesAdded_->setIconSize(QSize(16, 16));
    FitColumnsToView(lvwFilesAdded_);
    lvwFilesAdded_->viewport()->setAcceptDrops(true);
    lvwFilesAdded_->viewport()->installEventFilter(this);
    cmdAddFile_ = Command(frStep(1), QStringLiteral("Add File"), QStringLiteral(":/tovi/addfile.png"),
                          {600, 2955, 240, 2925, 120, 2880, 1695, 375, "Image6", "Shape6"}, "cmdAddFile");
    // Its dialog opens where files were last added from, not at the carriers.
    cmdAddFile_->setProperty("dialogFolder", QStringLiteral("files"));
    cmdRemove_ = Command(frStep(1), QStringLiteral("Remove File"), QStringLiteral(":/tovi/removefile.png"),
                         {2400, 2955, 2040, 2925, 1920, 2880, 1695, 375, "Image5", "Shape5"}, "cmdRemove");

    BuildAlgorithmOptions();
    // In agreement with the engine, which starts with RC2 and MD5.
    OpEncAlgo_[0]->setChecked(true);
    OpAlgoId_[2]->setChecked(true);
    TextLabel(frStep(2), QStringLiteral("Password:"), 120, 2160 + kPasswordDrop, "lbPwd");
    txtPwd_ = new QLineEdit(frStep(2));
    txtPwd_->setObjectName(QStringLiteral("txtPwd"));
    txtPwd_->setGeometry(TwipRect(1080, 2145 + kPasswordDrop, 2415, 285));
    txtPwd_->setEchoMode(QLineEdit::Password);
    txtPwd_->setMaxLength(algorithms::PasswordBoxLength(0));   // RC2, checked above
    for (size_t i = 0; i < OpEncAlgo_.size(); ++i)
        connect(OpEncAlgo_[i], &QRadioButton::toggled, txtPwd_, [this, i](bool on) {
            if (on) txtPwd_->setMaxLength(algorithms::PasswordBoxLength(int(i)));
        });
    // Tab follows the eye: the frames, the layout row under them, the password.
    QWidget* previous = nullptr;
    for (QRadioButton* o : OpAlgoId_)
        if (o) previous = o;
    for (QRadioButton* o : OpEncAlgo_)
        if (o->parentWidget() == frStep(2)) {
            setTabOrder(previous, o);
            previous = o;
        }
    setTabOrder(previous, txtPwd_);
    // With the stealth layout chosen: whether the files stay under its safe
    // rate, and the choice its refusal names, a detectable carrier.
    lbCap_ = TextLabel(frStep(2), QString(), 120, 2160 + kPasswordDrop + 390, "lbCap");
    lbCap_->hide();
    chkDetectable_ = new QCheckBox(QStringLiteral("Allow a detectable carrier"), frStep(2));
    chkDetectable_->setObjectName(QStringLiteral("chkDetectable"));
    chkDetectable_->move(TwipPoint(3720, 2160 + kPasswordDrop - 15));
    chkDetectable_->adjustSize();
    chkDetectable_->hide();
    setTabOrder(txtPwd_, chkDetectable_);
    connect(chkDetectable_, &QCheckBox::toggled, this, &frmAdd::chkDetectable_Toggled);
    // Enter goes on, as Enter in the extract wizard's password box looks.
    connect(txtPwd_, &QLineEdit::returnPressed, this, [this] {
        if (StepIndex() == 2 && cmdNext()->isEnabled()) Next();
    });
    // Shows "*" for every character, as the password boxes always did.
    txtPwd_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    TextLabel(frStep(3), QStringLiteral("Wait while the files are joined..."), 240, 480, "Label2", true);
    TextLabel(frStep(3), QStringLiteral("The files are joined, but not saved yet."), 240, 480, "lbNotSaved", true);

    TextLabel(frStep(4), QStringLiteral("The process has finished."), 240, 480, "lbDone", true);
    lbDetect_ = TextLabel(frStep(4), QString(), 240, 960, "lbDetect");
    lbDetectMeaning_ = TextLabel(frStep(4), QString(), 240, 1200, "lbDetectMeaning");
    for (QLabel* l : {lbDetect_, lbDetectMeaning_}) {
        l->setWordWrap(true);
        l->setFixedWidth(TwipRect(240, 0, 6375, 0).width());
    }
    cmdSee_ = Command(frStep(4), QStringLiteral("See final file"), QStringLiteral(":/tovi/see.png"),
                      {3240, 1755, 2880, 1725, 2760, 1680, 1935, 375, "Image7", "Shape7"}, "cmdSee");
    cmdSee_->setEnabled(false);
    // Offered on the join step after a save that was cancelled or failed.
    cmdSave_ = Command(frStep(3), QStringLiteral("Save joined file"), QStringLiteral(":/tovi/save.png"),
                       {3240, 1755, 2880, 1725, 2760, 1680, 1935, 375, "ImgSave", "ShpSave"}, "cmdSave");
    ShowSaveAgain(false);

    // The engine has the new carrier by now (the wizard base gave it).
    connect(Panel(), &PreviewPanel::carrierLoaded, this, [this] {
        if (!clsStega_) return;
        lbRema_->setText(RemainingAfterCarrier(*clsStega_));
        lbRema_->adjustSize();
    });
    connect(cmdAddFile_, &LinkLabel::clicked, this, &frmAdd::cmdAddFile_Click);
    connect(cmdRemove_, &LinkLabel::clicked, this, &frmAdd::cmdRemove_Click);
    connect(cmdSee_, &LinkLabel::clicked, this, &frmAdd::cmdSee_Click);
    connect(cmdSave_, &LinkLabel::clicked, this, &frmAdd::cmdSave_Click);
    connect(Panel(), &PreviewPanel::carrierLoaded, this, &frmAdd::CarrierChanged);
    connect(Panel(), &PreviewPanel::carrierLoaded, this, &frmAdd::MeasureOriginal);
}

frmAdd::~frmAdd() { Unload(); }

// The cipher and hash options come from the algorithm table; only their
// places are the wizard's own, in the table's order.
void frmAdd::BuildAlgorithmOptions() {
    auto* frEnc = new QGroupBox(QStringLiteral("Encryption Algorithms"), frStep(2));
    frEnc->setObjectName(QStringLiteral("frEncryption"));
    frEnc->setGeometry(TwipRect(120, 480, 3420, 1455 + kRow));
    frHash_ = new QGroupBox(QStringLiteral("Hashing Algorithms"), frStep(2));
    frHash_->setObjectName(QStringLiteral("frHashing"));
    frHash_->setGeometry(TwipRect(3720, 480, 2820, 1455 + kRow));
    struct Place { double left, top; };
    // In the frame, or (a layout row) in the step under the frames.
    constexpr Place kEncPlaces[] = {{330, 315}, {1860, 315}, {315, 652}, {1860, 652}, {315, 990}, {315, 990 + kRow},
                                   {120 + 315, kLayoutRow}};
    static_assert(std::size(kEncPlaces) == algorithms::kCiphers.size(), "every cipher needs a place");
    constexpr Place kHashPlaces[] = {{165, 240}, {1680, 240}, {165, 750}, {1680, 750}};
    static_assert(std::size(kHashPlaces) == algorithms::kOfferedHashes, "every hash offered needs a place");
    // One choice across the frame and the layout row.
    auto* group = new QButtonGroup(this);
    for (size_t i = 0; i < algorithms::kCiphers.size(); ++i) {
        const std::string_view name = algorithms::kCiphers[i].name;
        const QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
        const QString objectName = QStringLiteral("OpEncAlgo%1").arg(i);
        if (algorithms::kCiphers[i].stealth) {
            auto* o = new QRadioButton(text, frStep(2));
            o->setObjectName(objectName);
            o->move(TwipPoint(kEncPlaces[i].left, kEncPlaces[i].top));
            o->adjustSize();
            OpEncAlgo_.push_back(o);
        } else {
            OpEncAlgo_.push_back(Option(frEnc, text, kEncPlaces[i].left, kEncPlaces[i].top, objectName));
        }
        group->addButton(OpEncAlgo_[i], int(i));
        connect(OpEncAlgo_[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (!on || !clsStega_) return;
            clsStega_->EncryptionAlgorithm(int(i));
            // The stealth layout is chosen with EncrypMe; from then on the
            // engine's room is what its rate cap allows, and "Remaining KB"
            // says so at once. Any other choice leaves EncrypMe to the join.
            clsStega_->EncrypMe(algorithms::IsStealth(int(i)));
            if (!clsStega_->ImageFile().empty()) ShowRemaining();
            ShowCapFit();
            // A cipher with its own key derivation leaves no hash to choose.
            const bool hashApplies = algorithms::HashApplies(int(i));
            frHash_->setEnabled(hashApplies);
            if (hashApplies)
                for (size_t h = 0; h < OpAlgoId_.size(); ++h)
                    if (OpAlgoId_[h] && OpAlgoId_[h]->isChecked()) clsStega_->HashAlgorithm(int(h));
        });
    }
    size_t placed = 0;
    for (size_t i = 0; i < algorithms::kHashes.size(); ++i) {
        if (!algorithms::HashOffered(int(i))) {
            OpAlgoId_.push_back(nullptr);
            continue;
        }
        const std::string_view name = algorithms::kHashes[i].name;
        const Place at = kHashPlaces[placed++];
        OpAlgoId_.push_back(Option(frHash_, QString::fromLatin1(name.data(), qsizetype(name.size())), at.left,
                                   at.top, QStringLiteral("OpAlgoId%1").arg(i)));
        connect(OpAlgoId_[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on && clsStega_) clsStega_->HashAlgorithm(int(i));
        });
    }
}

void frmAdd::EngineError(const QString& description) {
    if (addRefusal_) {
        *addRefusal_ = description;
        return;
    }
    Seams().MessageBox(this, MsgTitle(), QStringLiteral("Some error: ") + description, MsgIcon::None, MsgButtons::Ok);
}

void frmAdd::StepEntered(int step) {
    if (step == 1) EnableNextIfFits();
    if (step == 2) ShowCapFit();
    if (step == 3) Join();
}

void frmAdd::SteppedBack(int step) {
    if (step == 1) EnableNextIfFits();
}

void frmAdd::EnableNextIfFits() {
    // Files above the stealth layout's safe rate may go on: the options step
    // says so and offers another cipher, which needs no file removed.
    cmdNext()->setEnabled(clsStega_ && lvwFilesAdded_->topLevelItemCount() > 0 &&
                          (!clsStega_->VisibleBlockChosen() || clsStega_->BytesAdded() <= clsStega_->BytesTotal()));
}

void frmAdd::ShowCapFit() {
    if (!lbCap_) return;
    const bool stealth = clsStega_ && algorithms::IsStealth(CheckedCipher()) && !clsStega_->ImageFile().empty();
    bool fits = true;
    if (stealth) {
        const double room = double(clsStega_->BytesTotal()), taken = double(clsStega_->BytesAdded());
        const bool under = taken <= room;
        const bool allowed = !under && chkDetectable_->isChecked();
        fits = under || allowed;
        lbCap_->setText(under     ? QStringLiteral("Under the safe rate: %1 KB to hide, room for %2 KB.")
                                        .arg(KiloBytes(taken), KiloBytes(room))
                        : allowed ? QStringLiteral("Over the safe rate: detectors can tell this file holds hidden data.")
                                  : QStringLiteral("Over the safe rate: %1 KB to hide, room for %2 KB.")
                                        .arg(KiloBytes(taken), KiloBytes(room)));
        lbCap_->adjustSize();
        chkDetectable_->setVisible(!under);
    } else {
        chkDetectable_->hide();
    }
    lbCap_->setVisible(stealth);
    if (StepIndex() == 2) cmdNext()->setEnabled(fits);
}

void frmAdd::chkDetectable_Toggled(bool on) {
    if (on && Seams().MessageBox(this, MsgTitle(),
                                 QStringLiteral("Above the safe rate, detectors can tell that the target file holds "
                                                "hidden data. Allow a detectable carrier?"),
                                 MsgIcon::Warning, MsgButtons::YesNo) != MsgAnswer::Yes) {
        const QSignalBlocker quiet(chkDetectable_);
        chkDetectable_->setChecked(false);
        on = false;
    }
    if (clsStega_) clsStega_->AllowDetectable(on);
    ShowCapFit();
}

QString frmAdd::StopQuestion() const {
    return QStringLiteral("The files are being joined. Stop, and close the wizard?");
}

bool frmAdd::HoldsWork() const {
    return lvwFilesAdded_->topLevelItemCount() > 0 || !txtPwd_->text().isEmpty() || StepIndex() >= 3;
}

bool frmAdd::MayLeave(int step) {
    if (step != 2) return true;
    // Without a password the files would go into a visible block instead.
    if (algorithms::IsStealth(CheckedCipher()) && TrimBlanks(txtPwd_->text()).isEmpty()) {
        Seams().MessageBox(this, MsgTitle(), QStringLiteral("The stealth layout needs a password."),
                           MsgIcon::Warning, MsgButtons::Ok);
        txtPwd_->setFocus();
        return false;
    }
    if (algorithms::PasswordInEncoding(CheckedCipher(), TrimBlanks(txtPwd_->text()).toStdString()))
        return true;
    Seams().MessageBox(this, MsgTitle(), PasswordRefusal(), MsgIcon::Warning, MsgButtons::Ok);
    txtPwd_->setFocus();
    return false;
}

int frmAdd::CheckedCipher() const {
    for (size_t i = 0; i < OpEncAlgo_.size(); ++i)
        if (OpEncAlgo_[i]->isChecked()) return int(i);
    return 0;
}

void frmAdd::cmdAddFile_Click() {
    const QString path = Seams().OpenFile(cmdAddFile_, QString(), QStringLiteral("All Files|*.*"), QString());
    if (path.isEmpty()) return;
    AddChosenFile(path);
}

bool frmAdd::AddChosenFile(const QString& path) {
    if (path.isEmpty() || !clsStega_ || Busy()) return false;
    const QFileInfo info(path);
    // The name less its last four characters (".txt" in the common case);
    // a name that short keeps all of it.
    QString title = info.fileName();
    if (title.size() >= 4) title.chop(4);
    const QString key = QStringLiteral("f0") + QString::number(NextFileNumber_);
    const qint64 length = info.size();
    QString refusal;
    addRefusal_ = &refusal;
    const bool added = clsStega_->AddFile(LocalPath(path), title.toStdString(), key.toStdString());
    addRefusal_ = nullptr;
    if (!added) {
        // Too long for the carrier: say by how much, in the figures of "Remaining KB",
        // as the chosen layout charges the file.
        const double needed = double(clsStega_->BytesFor(length, info.fileName().toStdString()));
        if (clsStega_->AddRefusedForRoom())
            refusal += QStringLiteral("\nNeeded KB: ") + KiloBytes(needed) + QStringLiteral(", Remaining KB: ") +
                       KiloBytes(double(clsStega_->BytesTotal()) - double(clsStega_->BytesAdded()));
        if (!refusal.isEmpty()) EngineError(refusal);
        return false;
    }
    addedPaths_[key.toStdString()] = LocalPath(path);
    ++NextFileNumber_;

    ImgLst_.append(clsGetIcon().SetIcon(path));
    auto* item = new QTreeWidgetItem(lvwFilesAdded_);
    item->setData(0, Qt::UserRole, key);
    item->setText(0, info.fileName().right(3));
    item->setIcon(0, ImgLst_.last());
    item->setText(1, title);
    item->setText(2, KiloBytes(double(length)));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    lvwFilesAdded_->scrollToItem(item);
    ShowRemaining();
    EnableNextIfFits();
    return true;
}

void frmAdd::ShowRemaining() {
    // Files above the stealth layout's rate leave no room under it, not less
    // than none: the options step says by how much.
    double left = double(clsStega_->BytesTotal()) - double(clsStega_->BytesAdded());
    if (!clsStega_->VisibleBlockChosen()) left = std::max(0.0, left);
    lbRema_->setText(QStringLiteral("Remaining KB: ") + KiloBytes(left));
    lbRema_->adjustSize();
}

void frmAdd::cmdRemove_Click() {
    if (Busy()) return;
    const QList<QTreeWidgetItem*> selected = lvwFilesAdded_->selectedItems();
    if (!selected.isEmpty() && clsStega_) {
        QTreeWidgetItem* item = selected.first();
        const std::string key = item->data(0, Qt::UserRole).toString().toStdString();
        clsStega_->RemoveFile(key);
        addedPaths_.erase(key);
        ShowRemaining();
        delete item;
    }
    EnableNextIfFits();
}

void frmAdd::cmdSee_Click() {
    if (outputFile_.isEmpty() || Busy()) return;
    // The opener is watched for a moment, with window events let through:
    // the wizard stays until that is over.
    if (WhileBusy([this] { return Seams().OpenWithDefaultProgram(outputFile_); })) return;
    Seams().MessageBox(this, MsgTitle(),
                       QStringLiteral("No program could open \"%1\". Open it with a program of your choice.")
                           .arg(QDir::toNativeSeparators(outputFile_)),
                       MsgIcon::Warning, MsgButtons::Ok);
}

void frmAdd::CarrierChanged() {
    if (!clsStega_ || lvwFilesAdded_->topLevelItemCount() == 0) return;
    // The list outlives a change of carrier: the figure and the files must
    // agree with the new one at once, not only at the join.
    ShowRemaining();
    const int64_t room = clsStega_->BytesTotal();
    int64_t taken = 0;
    QStringList misfits;
    for (int i = 0; i < lvwFilesAdded_->topLevelItemCount(); ++i) {
        const std::string key = lvwFilesAdded_->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString();
        const ClsFile* rec = clsStega_->GetFile(key);
        if (!rec) continue;
        taken += clsStega_->BytesFor(rec->LenBytes, rec->FileTitle);
        if (taken > room) misfits << QFileInfo(QFile::decodeName(addedPaths_[key].c_str())).fileName();
    }
    if (misfits.isEmpty()) return;
    Seams().MessageBox(this, MsgTitle(),
                       QStringLiteral("The new target file has room for %1 KB. These files no longer fit:\n%2\n"
                                      "Remove them, or choose a larger target file.")
                           .arg(KiloBytes(double(room)), misfits.join(QLatin1Char('\n'))),
                       MsgIcon::Warning, MsgButtons::Ok);
}

void frmAdd::Join() {
    const QString pwd = TrimBlanks(txtPwd_->text());
    if (!pwd.isEmpty()) {
        clsStega_->Pwd(algorithms::PasswordInEncoding(CheckedCipher(), pwd.toStdString()).value_or(std::string()));
        clsStega_->EncrypMe(true);
        joinEnciphered_ = true;
    }
    ShowProgress();

    detect_ = Detectability{};
    detect_.visibleBlock = clsStega_->VisibleBlockChosen();
    detect_.kind = clsStega_->CarrierKind();
    OffThread([engine = clsStega_] { engine->Encodeit(); });
    if (Stopping()) {
        close();
        return;
    }
    if (clsStega_->EncodeSucceeded()) {
        Panel()->ClearPicture();
        SaveJoined();
        return;
    }
    CloseProgress();
    // After the engine's message the user goes back to where the cause can be
    // mended, with the files, options and password kept: the carrier when it
    // is gone, else the file list (a carrier too small, a file changed).
    ReturnTo(QFileInfo::exists(QFile::decodeName(clsStega_->ImageFile().c_str())) ? 1 : 0);
    if (StepIndex() == 1) EnableNextIfFits();
}

void frmAdd::MeasureOriginal() {
    originalMeasure_.reset();
    if (!clsStega_ || !DetectabilityMeasured(clsStega_->CarrierKind())) return;
    // Measured while the user gathers files and chooses: the save dialog
    // then comes as soon as the files are joined.
    auto measure = std::make_shared<OriginalMeasure>();
    measure->path = clsStega_->ImageFile();
    originalMeasure_ = measure;
    QThreadPool::globalInstance()->start([measure] {
        analysis::Analysis a = analysis::AnalyzeFile(measure->path);
        {
            const std::lock_guard<std::mutex> lock(measure->m);
            measure->result = std::move(a);
            measure->done = true;
        }
        measure->cv.notify_all();
    });
}

void frmAdd::SaveJoined() {
    // The dialog has the screen to itself: no progress window telling of
    // work that waits for the user.
    CloseProgress();
    const QString out = Seams().SaveFile(this, QString(), SaveFilterFor(*clsStega_), QString());
    if (!out.isEmpty()) {
        clsStega_->OutputImageFile(LocalPath(out));
        std::shared_ptr<OriginalMeasure> original = originalMeasure_;
        if (original && original->path != clsStega_->ImageFile()) original.reset();
        const bool measure = DetectabilityMeasured(detect_.kind);
        // A save over the chosen carrier waits for its figures first.
        const bool overOriginal = measure && original && QFileInfo(out) == QFileInfo(QFile::decodeName(original->path.c_str()));
        ShowProgress();
        OffThread([this, engine = clsStega_, original, measure, overOriginal] {
            if (overOriginal) {
                PostStatus(-1, QStringLiteral("Measuring how detectable the target file is..."));
                original->Wait();
            }
            engine->Save2File();
            if (!engine->SaveSucceeded() || !measure) return;
            PostStatus(-1, QStringLiteral("Measuring how detectable the new file is..."));
            detect_.original = original ? original->Wait() : analysis::AnalyzeFile(engine->ImageFile());
            detect_.joined = analysis::AnalyzeFile(engine->OutputImageFile());
        });
        CloseProgress();
        if (Stopping()) {
            close();
            return;
        }
        // Only a carrier really written counts as finished.
        if (clsStega_->SaveSucceeded()) {
            outputFile_ = out;
            ShowSaveAgain(false);
            cmdSee_->setEnabled(true);
            ShowDetectability();
            Next();
            return;
        }
    } else {
        Seams().MessageBox(this, MsgTitle(), QStringLiteral("Save image was cancel!"), MsgIcon::None,
                           MsgButtons::Ok);
    }
    // The joined carrier stays in the engine: a dialog cancelled or a folder
    // that refused the file must not cost the user the files and choices.
    ShowSaveAgain(true);
    cmdSave_->setFocus();
}

void frmAdd::ShowSaveAgain(bool on) {
    for (const char* name : {"cmdSave", "ImgSave", "ShpSave"}) frStep(3)->findChild<QWidget*>(name)->setVisible(on);
    // The files are joined by then: the step says what waits, not that the join does.
    frStep(3)->findChild<QWidget*>(QStringLiteral("Label2"))->setVisible(!on);
    frStep(3)->findChild<QWidget*>(QStringLiteral("lbNotSaved"))->setVisible(on);
}

void frmAdd::ShowDetectability() {
    const DetectabilityText t = DescribeDetectability(detect_);
    lbDetect_->setText(t.figures);
    lbDetectMeaning_->setText(t.meaning);
    for (QLabel* l : {lbDetect_, lbDetectMeaning_}) {
        l->setVisible(!l->text().isEmpty());
        if (!l->text().isEmpty()) l->setFixedHeight(l->heightForWidth(l->width()));
    }
    // The words first, the figure under them for those who want it; a
    // meaning that wraps pushes the figure down, not over it.
    lbDetectMeaning_->move(TwipPoint(240, 960));
    lbDetect_->move(lbDetectMeaning_->x(), lbDetectMeaning_->y() + lbDetectMeaning_->height() + 2);
    // "See final file" stays under the lines, however many they wrap to.
    const QLabel* last = lbDetect_->text().isEmpty() ? lbDetectMeaning_ : lbDetect_;
    const int bottom = last->text().isEmpty() ? 0 : last->y() + last->height() + 6;
    QWidget* parts[] = {frStep(4)->findChild<QWidget*>(QStringLiteral("Shape7")),
                        frStep(4)->findChild<QWidget*>(QStringLiteral("Image7")), cmdSee_};
    int top = INT_MAX;
    for (QWidget* w : parts) {
        if (!w) continue;
        if (!w->property("laidOutY").isValid()) w->setProperty("laidOutY", w->y());
        top = std::min(top, w->property("laidOutY").toInt());
    }
    const int shift = std::max(0, bottom - top);
    for (QWidget* w : parts)
        if (w) w->move(w->x(), w->property("laidOutY").toInt() + shift);
}

void frmAdd::cmdSave_Click() {
    if (Busy() || !clsStega_ || StepIndex() != 3 || !clsStega_->EncodeSucceeded()) return;
    SaveJoined();
}

bool frmAdd::eventFilter(QObject* watched, QEvent* e) {
    if (watched != lvwFilesAdded_->viewport()) return StepWizard::eventFilter(watched, e);
    auto localFiles = [](const QMimeData* mime) {
        QStringList files;
        if (!mime || !mime->hasUrls()) return files;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
        return files;
    };
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* d = static_cast<QDropEvent*>(e);
        if (!Busy() && StepIndex() == 1 && !localFiles(d->mimeData()).isEmpty())
            d->acceptProposedAction();
        else
            d->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        const QStringList files = localFiles(d->mimeData());
        if (Busy() || StepIndex() != 1 || files.isEmpty()) {
            d->ignore();
            return true;
        }
        d->acceptProposedAction();
        for (const QString& f : files) AddChosenFile(f);
        return true;
    }
    default:
        return StepWizard::eventFilter(watched, e);
    }
}

void frmAdd::Unloading() {
    if (StepIndex() >= 3 && joinEnciphered_) {
        for (int i = 0; i < lvwFilesAdded_->topLevelItemCount(); ++i) {
            const std::string key = lvwFilesAdded_->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString();
            const ClsFile* rec = clsStega_->GetFile(key);
            if (!rec) continue;
            const std::string& path = rec->filename;
            const auto added = addedPaths_.find(key);
            const bool isCopy = path.size() >= 3 && path.compare(path.size() - 3, 3, "enc") == 0 &&
                                (added == addedPaths_.end() || added->second != path);
            // A copy that is already gone is passed over.
            if (isCopy) RemoveTempCopy(path);
        }
    }
    clsStega_ = nullptr;
}

}  // namespace tovi
