// The hide wizard driven as a user would, with the dialogs and message boxes
// answered through the scripted seams.
#include <cmath>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QScrollBar>
#include <QUrl>
#include <QtTest>

#include "cipher/Algorithms.h"
#include "engine/ClsStegano.h"
#include "engine/carrier/CarrierKind.h"
#include "core/Module.h"
#include "support/WizardFixture.h"
#include "support/WizardSteps.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/Twips.h"
#include "gui/hide/Detectability.h"
#include "gui/widgets/frmLoad.h"
#include "gui/wizard/WizardParts.h"

using namespace tovi;
using namespace wiztest;

namespace {

QStringList Keys(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return out;
}

}  // namespace

class FrmAddTest : public QObject, public HideSteps {
    Q_OBJECT

    // On the join step after a save that did not happen: "Save joined file"
    // writes the carrier that is still in memory, holding the one file hidden.
    void SaveAgainFinishes(ScriptedSeams& seams, frmAdd* w, const QByteArray& hidden) {
        for (const char* part : {"cmdSave", "ImgSave", "ShpSave"}) QVERIFY(Find(w, part)->isVisibleTo(w));
        const size_t boxes = seams.boxes.size();
        const QString out = dir_.filePath(QStringLiteral("again-%1.bmp").arg(seams.dialogs.size()));
        seams.paths.push_back(out);
        Click(w, "cmdSave");
        QCOMPARE(seams.boxes.size(), boxes);
        QCOMPARE(seams.dialogs.back().filter, QStringLiteral("Bmp File|*.bmp"));
        QCOMPARE(Step(w), 4);
        QCOMPARE(Links(w), QStringLiteral("--F"));
        QVERIFY(Find<LinkLabel>(w, "cmdSee")->isEnabled());
        QVERIFY(!Find(w, "cmdSave")->isVisibleTo(w));
        QVERIFY(!ProgressWindowOpen());
        // What was joined before the failed save is what the file holds.
        ClsStegano reader;
        reader.CarrierKind(kCarrierBitmap);
        reader.ImageFile(LocalPath(out));
        QVERIFY(reader.Decodeit());
        QCOMPARE(reader.FilesAdded(), 1);
        const QString copy = QFile::decodeName((*reader.begin())->filename.c_str());
        QCOMPARE(ReadBytes(copy), hidden);
        RemoveTempCopy((*reader.begin())->filename);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        InstallGuiSeams();
    }
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { CloseAll(); }

    void stepsEnableTheirLinks() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = new frmAdd;
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("Add file to image"));
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Step 1: Select the target file:"));
        QCOMPARE(Links(w), QStringLiteral("---"));
        // Tab goes through the steps' controls, then Back, Next and Finish.
        QCOMPARE(TabOrder(w), (QStringList{"cmdTarget", "lvwFilesAdded", "cmdAddFile", "cmdRemove", "OpEncAlgo0",
                                           "OpEncAlgo1", "OpEncAlgo2", "OpEncAlgo3", "OpEncAlgo4", "OpEncAlgo5",
                                           "OpAlgoId0",
                                           "OpAlgoId1", "OpAlgoId2", "OpAlgoId3", "OpEncAlgo6", "txtPwd", "chkDetectable", "cmdSee", "cmdSave",
                                           "cmdBack", "cmdNext", "cmdFinish"}));
        Click(w, "cmdNext");   // disabled: nothing happens
        QCOMPARE(Step(w), 0);

        seams.paths.push_back(Make(QStringLiteral("steps.bmp"), Bmp24(64, 64)));
        Click(w, "cmdTarget");
        QCOMPARE(Links(w), QStringLiteral("-N-"));
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 1);
        QVERIFY(Find(w, "frStep1")->isVisible() && !Find(w, "frStep0")->isVisible());
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Step 2: Select the file must be add into the target file:"));
        QCOMPARE(Links(w), QStringLiteral("B--"));   // no file yet
        AddFile(seams, w, Make(QStringLiteral("a.txt"), "abc"));
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "cmdBack");
        QCOMPARE(Step(w), 0);
        QCOMPARE(Links(w), QStringLiteral("-N-"));
        Click(w, "cmdNext");   // back again with a file listed: Next stays usable
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 2);
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Step 3: Encryptation Options"));
        QCOMPARE(Links(w), QStringLiteral("BN-"));

        // Options start at RC2 / MD5 and feed their own index to the engine.
        QVERIFY(Find<QRadioButton>(w, "OpEncAlgo0")->isChecked() && Find<QRadioButton>(w, "OpAlgoId2")->isChecked());
        Click(w, "OpEncAlgo3");
        Click(w, "OpAlgoId0");
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 3);
        QCOMPARE(w->Engine()->HashAlgorithm(), 0);
        Click(w, "OpEncAlgo1");
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 1);
        // The modern lock derives its key itself: the hash frame is off while
        // it is chosen, and the chosen hash comes back with another cipher.
        QCOMPARE(Find<QRadioButton>(w, "OpEncAlgo5")->text(), QStringLiteral("Modern (authenticated)"));
        Click(w, "OpEncAlgo5");
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 5);
        QCOMPARE(w->Engine()->HashAlgorithm(), 4);
        QVERIFY(!Find(w, "frHashing")->isEnabled());
        QVERIFY(!Find<QRadioButton>(w, "OpAlgoId0")->isEnabled());
        Click(w, "OpEncAlgo2");
        QVERIFY(Find(w, "frHashing")->isEnabled());
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 2);
        QCOMPARE(w->Engine()->HashAlgorithm(), 0);
        // The stealth layout, too, derives its own key; its caption is the table's.
        QCOMPARE(Find<QRadioButton>(w, "OpEncAlgo6")->text(), QStringLiteral("Stealth (no trace without the password)"));
        Click(w, "OpEncAlgo6");
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 6);
        QVERIFY(!Find<QRadioButton>(w, "OpEncAlgo2")->isChecked());
        QVERIFY(!Find(w, "frHashing")->isEnabled());
        Click(w, "OpEncAlgo1");
        QVERIFY(!Find<QRadioButton>(w, "OpEncAlgo6")->isChecked());
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 1);
        // Every option lies whole inside its frame or step, clear of the
        // others, the frames (a row of its own) and the password line.
        const auto inWindow = [&](const QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
        for (int i = 0; i < int(algorithms::kCiphers.size()); ++i) {
            QWidget* o = Find(w, QStringLiteral("OpEncAlgo%1").arg(i));
            QVERIFY(o->parentWidget()->rect().contains(o->geometry()));
            QVERIFY(inWindow(o).width() >= o->sizeHint().width());
            for (int j = 0; j < i; ++j)
                QVERIFY(!inWindow(o).intersects(inWindow(Find(w, QStringLiteral("OpEncAlgo%1").arg(j)))));
            QVERIFY(inWindow(o).bottom() < inWindow(Find(w, "txtPwd")).top());
            if (o->parentWidget() == Find(w, "frStep2"))
                for (const char* frame : {"frEncryption", "frHashing"})
                    QVERIFY(!inWindow(o).intersects(inWindow(Find(w, frame))));
        }
        QVERIFY(Find(w, "OpEncAlgo5")->parentWidget()->geometry().bottom() < Find(w, "txtPwd")->geometry().top());

        // Masked, 16 characters at most.
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), QStringLiteral("0123456789abcdefXYZ"));
        QCOMPARE(Find<QLineEdit>(w, "txtPwd")->text(), QStringLiteral("0123456789abcdef"));
        QCOMPARE(Find<QLineEdit>(w, "txtPwd")->echoMode(), QLineEdit::Password);

        Click(w, "cmdBack");
        QCOMPARE(Step(w), 1);
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "cmdFinish");   // disabled before the join
        QVERIFY(!w.isNull() && w->isVisible());
        w->close();
        FlushDeletes();
        QVERIFY(w.isNull());
    }

    void fileListRowsAndRemainingLine() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: 112.466"));

        AddFile(seams, w, Make(QStringLiteral("notes.txt"), Pattern(1500, 1)));
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: 110.984"));
        AddFile(seams, w, Make(QStringLiteral("README"), Pattern(1536, 2)));
        AddFile(seams, w, Make(QStringLiteral("photo.jpeg"), Pattern(10, 3)));
        QCOMPARE(Keys(List(w)), (QStringList{"f01", "f02", "f03"}));
        QCOMPARE(Column(List(w), 0), (QStringList{"txt", "DME", "peg"}));
        QCOMPARE(Column(List(w), 1), (QStringList{"notes", "RE", "photo."}));
        QCOMPARE(Column(List(w), 2), (QStringList{"1.465", "1.500", "0.010"}));
        QVERIFY(!List(w)->topLevelItem(0)->icon(0).isNull());

        // A cancelled dialog changes neither the list nor the figure.
        const QString before = Text(w, "lbRema");
        Click(w, "cmdAddFile");
        QCOMPARE(List(w)->topLevelItemCount(), 3);
        QCOMPARE(Text(w, "lbRema"), before);

        // Remove File without a selection does nothing.
        Click(w, "cmdRemove");
        QCOMPARE(List(w)->topLevelItemCount(), 3);

        // Removing the second gives its bytes back; the next key is still new.
        Select(w, 1);
        Click(w, "cmdRemove");
        QCOMPARE(Keys(List(w)), (QStringList{"f01", "f03"}));
        const int left = 115165 - (1500 + 17) - (10 + 17);
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: ") + QLocale::c().toString(left / 1024.0, 'f', 3));
        AddFile(seams, w, Make(QStringLiteral("more.bin"), Pattern(100, 4)));
        QCOMPARE(Keys(List(w)), (QStringList{"f01", "f03", "f04"}));
        QVERIFY(w->Engine()->GetFile("f04") != nullptr);
        QCOMPARE(w->Engine()->FilesAdded(), 3);

        // A file too large for what is left is refused by the engine, with its
        // message and the sizes: 120000 + 17 bytes needed, 115165 - 1517 - 27 -
        // 117 = 113504 bytes left.
        const int boxes = int(seams.boxes.size());
        AddFile(seams, w, Make(QStringLiteral("big.bin"), QByteArray(120000, 'x')));
        QCOMPARE(List(w)->topLevelItemCount(), 3);
        QCOMPARE(int(seams.boxes.size()), boxes + 1);
        QCOMPARE(seams.boxes.back().title, QStringLiteral("Tovi 2.6.1"));
        QCOMPARE(seams.boxes.back().text,
                 QStringLiteral("Some error: The File can't be add. Too long to be attach! in AddFile\n"
                                "Needed KB: 117.204, Remaining KB: 110.844"));
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: 110.844"));

        // Removing every file disables Next; adding one enables it.
        while (List(w)->topLevelItemCount() > 0) {
            Select(w, 0);
            Click(w, "cmdRemove");
        }
        QVERIFY(!Find<LinkLabel>(w, "cmdNext")->isEnabled());
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: 112.466"));
        AddFile(seams, w, Make(QStringLiteral("last.txt"), "x"));
        QVERIFY(Find<LinkLabel>(w, "cmdNext")->isEnabled());
        w->close();
    }

    void sizesFollowTheUsersLocale() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: 112,466"));
        AddFile(seams, w, Make(QStringLiteral("de.txt"), Pattern(1500, 5)));
        QCOMPARE(List(w)->topLevelItem(0)->text(2), QStringLiteral("1,465"));
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: 110,984"));
        w->close();
    }

    void tenFilesListTenRows() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        for (int i = 1; i <= 10; ++i) AddFile(seams, w, Make(QStringLiteral("ten%1.dat").arg(i), Pattern(20 + i, 10u + i)));
        QCOMPARE(List(w)->topLevelItemCount(), 10);
        QCOMPARE(Keys(List(w)).last(), QStringLiteral("f010"));
        QCOMPARE(w->Engine()->FilesAdded(), 10);
        // The tenth row reaches its own file, not the first one's.
        QCOMPARE(QString::fromStdString(w->Engine()->GetFile("f010")->filename), dir_.filePath("ten10.dat"));
        // With a scroll bar the columns still fit the view; nothing is cut.
        QTRY_VERIFY(List(w)->verticalScrollBar()->isVisible());
        const QString why = ColumnsDoNotFit(List(w));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The list has scrolled to the row just added.
        QVERIFY(List(w)->viewport()->rect().contains(List(w)->visualItemRect(List(w)->topLevelItem(9))));
        w->close();
    }


    void filesDroppedOnTheListAreAdded() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(Make(QStringLiteral("drop1.txt"), "one")),
                      QUrl::fromLocalFile(Make(QStringLiteral("drop2.txt"), "two")),
                      QUrl::fromLocalFile(dir_.path())});   // a folder is passed over
        QWidget* viewport = List(w)->viewport();
        QDragEnterEvent enter(viewport->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(viewport->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QCOMPARE(Column(List(w), 1), (QStringList{"drop1", "drop2"}));
        QCOMPARE(Keys(List(w)), (QStringList{"f01", "f02"}));
        QVERIFY(Find<LinkLabel>(w, "cmdNext")->isEnabled());
        w->close();
    }

    // Characters outside Windows-1252 would become '_' and let another
    // password open the file: such a password keeps the wizard on its step.
    void passwordOutsideWindows1252IsRefused() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("p.txt"), Pattern(300, 6)));
        Click(w, "cmdNext");
        auto* box = Find<QLineEdit>(w, "txtPwd");
        QCOMPARE(box->maxLength(), 16);
        box->setText(QStringLiteral("пароль"));
        const size_t dialogs = seams.dialogs.size();
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 2);
        QCOMPARE(seams.dialogs.size(), dialogs);
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(seams.boxes[0].text, QStringLiteral("The password has characters that Windows-1252 cannot hold; "
                                                         "the modern lock takes a password in any script."));
        QCOMPARE(seams.boxes[0].title, QStringLiteral("Tovi 2.6.1"));

        // A password of the code page goes on to the join.
        box->setText(QStringLiteral(" Müller€ "));
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 3);
        QCOMPARE(seams.dialogs.size(), dialogs + 1);
        Click(w, "cmdFinish");
        FlushDeletes();
        QVERIFY(w.isNull());
    }

    // The password box takes 16 characters for the Windows ciphers and as
    // many as tovi-cli reads for the modern lock.
    void passwordBoxLengthFollowsTheCipher() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("len.txt"), Pattern(300, 7)));
        Click(w, "cmdNext");
        auto* box = Find<QLineEdit>(w, "txtPwd");
        const QString longPass(1024, QLatin1Char('p'));
        struct Case {
            const char* option;
            int length;
        };
        for (const Case& c : {Case{"OpEncAlgo5", 1024}, Case{"OpEncAlgo0", 16}, Case{"OpEncAlgo3", 16},
                              Case{"OpEncAlgo5", 1024}}) {
            Click(w, c.option);
            QCOMPARE(box->maxLength(), c.length);
            box->clear();
            box->setText(longPass + QStringLiteral("q"));
            QCOMPARE(box->text(), longPass.left(c.length));
        }
        w->close();
    }

    void cancelledSaveIsOfferedAgain() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("c.txt"), Pattern(300, 6)));
        Click(w, "cmdNext");
        const size_t dialogs = seams.dialogs.size();
        Click(w, "cmdNext");   // the join; the save dialog is cancelled
        QCOMPARE(seams.dialogs.size(), dialogs + 1);
        QVERIFY(seams.dialogs.back().save);
        QCOMPARE(seams.dialogs.back().filter, QStringLiteral("Bmp File|*.bmp"));
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes.back().text, QStringLiteral("Save image was cancel!"));
        QCOMPARE(seams.boxes.back().title, QStringLiteral("Tovi 2.6.1"));
        QCOMPARE(Step(w), 3);
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Step 4: Joining the files with the target file:"));
        QCOMPARE(Links(w), QStringLiteral("--F"));
        QVERIFY(!Find<LinkLabel>(w, "cmdSee")->isEnabled());
        QVERIFY(!ProgressWindowOpen());
        // The join is over: the step no longer says to wait for it.
        QVERIFY(!Find(w, "Label2")->isVisibleTo(w));
        QVERIFY(Find(w, "lbNotSaved")->isVisibleTo(w));
        QCOMPARE(Text(w, "lbNotSaved"), QStringLiteral("The files are joined, but not saved yet."));
        // The joined carrier is still there: the save is offered again, and
        // a second cancel changes nothing.
        QVERIFY(Find(w, "cmdSave")->isVisibleTo(w));
        Click(w, "cmdSave");
        QCOMPARE(seams.boxes.size(), size_t(2));
        QCOMPARE(Step(w), 3);
        SaveAgainFinishes(seams, w, Pattern(300, 6));
        Click(w, "cmdFinish");
        FlushDeletes();
        QVERIFY(w.isNull());
    }

    void failedSaveIsOfferedAgain() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("s.txt"), Pattern(300, 14)));
        Click(w, "cmdNext");
        seams.paths.push_back(dir_.filePath("no-such-folder/out.bmp"));
        Click(w, "cmdNext");
        QCOMPARE(seams.boxes.size(), size_t(1));
        QVERIFY(seams.boxes.back().text.startsWith(QStringLiteral("Some error: ")));
        QCOMPARE(Step(w), 3);
        QCOMPARE(Links(w), QStringLiteral("--F"));
        QVERIFY(!Find<LinkLabel>(w, "cmdSee")->isEnabled());
        QVERIFY(!ProgressWindowOpen());
        SaveAgainFinishes(seams, w, Pattern(300, 14));
        w->close();
    }

    // A carrier chosen after files were added: the figure follows it at once,
    // and the files it cannot take are named, counted in list order.
    void smallerCarrierNamesTheFilesThatNoLongerFit() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        for (const char* name : {"one.bin", "two.bin", "three.bin"})
            AddFile(seams, w, Make(QString::fromLatin1(name), Pattern(name[1] == 'h' ? 30000 : 10000, 40)));
        QVERIFY(seams.boxes.empty());
        Click(w, "cmdBack");
        seams.paths.push_back(Make(QStringLiteral("small.bmp"), Bmp24(400, 300)));
        Click(w, "cmdTarget");
        const qint64 room = w->Engine()->BytesTotal();
        QVERIFY(room > 2 * 10017 && room < 2 * 10017 + 30017);   // the third file is the one too many
        QCOMPARE(Text(w, "lbRema"),
                 QStringLiteral("Remaining KB: ") + KiloBytes(double(room) - double(w->Engine()->BytesAdded())));
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes[0].title, QStringLiteral("Tovi 2.6.1"));
        const QString text = seams.boxes[0].text;
        QVERIFY2(text.contains(QStringLiteral("three.bin")) && !text.contains(QStringLiteral("one.bin")) &&
                     !text.contains(QStringLiteral("two.bin")) && text.contains(KiloBytes(double(room))),
                 qPrintable(text));
        QCOMPARE(List(w)->topLevelItemCount(), 3);   // the list is the user's to change

        // A carrier that takes them all says nothing and shows what is left.
        seams.paths.push_back(dir_.filePath("carrier.bmp"));
        Click(w, "cmdTarget");
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: ") +
                                        KiloBytes(115165.0 - double(w->Engine()->BytesAdded())));
        w->close();
    }

    void seeFinalFileSaysWhenNothingOpensIt() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("see.txt"), Pattern(100, 41)));
        Click(w, "cmdNext");
        const QString out = dir_.filePath("see-out.bmp");
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 4);
        seams.openSucceeds = false;
        Click(w, "cmdSee");
        QCOMPARE(seams.opened, QStringList{out});
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes[0].title, QStringLiteral("Tovi 2.6.1"));
        QVERIFY2(seams.boxes[0].text.contains(out), qPrintable(seams.boxes[0].text));
        w->close();
    }

    // Escape acts as the close box wherever the focus is.
    void escapeClosesTheWizard_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("focus");
        QTest::newRow("carrier step, link") << 0 << "cmdTarget";
        QTest::newRow("file step, list") << 1 << "lvwFilesAdded";
        QTest::newRow("options step, password") << 2 << "txtPwd";
        QTest::newRow("options step, option") << 2 << "OpAlgoId1";
    }
    void escapeClosesTheWizard() {
        QFETCH(int, step);
        QFETCH(QString, focus);
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("esc.txt"), "x"));
        if (step == 0) Click(w, "cmdBack");
        if (step == 2) Click(w, "cmdNext");
        QCOMPARE(Step(w), step);
        // Files are listed: Escape asks first, and No keeps everything.
        seams.answers.push_back(MsgAnswer::No);
        QTest::keyClick(Find(w, focus), Qt::Key_Escape);
        FlushDeletes();
        QVERIFY(!w.isNull());
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes[0].buttons, MsgButtons::YesNo);
        QCOMPARE(List(w)->topLevelItemCount(), 1);
        seams.answers.push_back(MsgAnswer::Yes);
        QTest::keyClick(Find(w, focus), Qt::Key_Escape);
        FlushDeletes();
        QVERIFY(w.isNull());
    }

    // A wizard that holds nothing yet closes on Escape without a question.
    void escapeClosesAnEmptyWizardAtOnce() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        QTest::keyClick(Find(w, "lvwFilesAdded"), Qt::Key_Escape);
        FlushDeletes();
        QVERIFY(w.isNull());
        QVERIFY(seams.boxes.empty());
    }

    // The options stay clear of their frame's caption and of the line that
    // Qt's styles draw under it, and inside the box; across and between
    // rows they keep their designed places.
    void optionsClearTheFrameCaptions() {
        frmAdd w;
        w.show();
        for (const char* frame : {"frEncryption", "frHashing"}) {
            auto* box = Find<QGroupBox>(&w, frame);
            QStyleOptionGroupBox opt;
            opt.initFrom(box);
            opt.text = box->title();
            opt.lineWidth = 1;
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            const QRect caption =
                box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
            const QList<QRadioButton*> options = box->findChildren<QRadioButton*>();
            // The stealth layout, the seventh, is no cipher: its row lies under both frames.
            QCOMPARE(options.size(), frame[2] == 'E' ? 6 : 4);
            for (QRadioButton* o : options) {
                const QString name = o->objectName();
                QVERIFY2(o->geometry().top() >= caption.bottom() + 4, qPrintable(name));
                QVERIFY2(o->geometry().bottom() < box->height() - 1, qPrintable(name));
            }
        }
        // Left edges are the designed ones; the rows keep their spacing.
        QCOMPARE(Find(&w, "OpAlgoId0")->x(), TwipsX(165));
        QCOMPARE(Find(&w, "OpAlgoId1")->x(), TwipsX(1680));
        QCOMPARE(Find(&w, "OpAlgoId2")->y() - Find(&w, "OpAlgoId0")->y(), TwipsY(750) - TwipsY(240));
        QCOMPARE(Find(&w, "OpEncAlgo4")->y() - Find(&w, "OpEncAlgo0")->y(), TwipsY(990) - TwipsY(315));
    }

    void failedJoinSkipsTheSaveDialog() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("f.txt"), Pattern(300, 7)));
        Click(w, "cmdNext");
        QVERIFY(QFile::remove(dir_.filePath("carrier.bmp")));
        const size_t dialogs = seams.dialogs.size();
        seams.paths.push_back(dir_.filePath("never.bmp"));
        Click(w, "cmdNext");
        QCOMPARE(seams.dialogs.size(), dialogs);   // no save dialog after the error
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes.back().text, QStringLiteral("Some error: File doesn't exist"));
        // The carrier is gone: back to where another is chosen, files kept.
        QCOMPARE(Step(w), 0);
        QCOMPARE(Links(w), QStringLiteral("-N-"));
        QVERIFY(!ProgressWindowOpen());
        QVERIFY(!Find(w, "cmdSave")->isVisibleTo(w));   // nothing joined, nothing to save
        QVERIFY(!QFile::exists(dir_.filePath("never.bmp")));
        QCOMPARE(List(w)->topLevelItemCount(), 1);
        // With a carrier again the same files join and save.
        seams.paths.clear();
        seams.paths.push_back(Make(QStringLiteral("carrier.bmp"), Bmp24(640, 480)));
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        Click(w, "cmdNext");
        seams.paths.push_back(dir_.filePath("again.bmp"));
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 4);
        QVERIFY(QFile::exists(dir_.filePath("again.bmp")));
        w->close();
    }

    void closingRemovesOnlyTheEncipheredCopies() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        // A file of the user's that itself ends in "enc" must survive.
        const QStringList mine = {Make(QStringLiteral("one.txt"), Pattern(700, 8)),
                                  Make(QStringLiteral("two.enc"), Pattern(900, 9)),
                                  Make(QStringLiteral("three.doc"), Pattern(50, 10))};
        for (const QString& f : mine) AddFile(seams, w, f);
        Click(w, "cmdNext");
        Find<QLineEdit>(w, "txtPwd")->setText(QStringLiteral("  s\u00e9cret \u20ac  "));
        const QString out = dir_.filePath("out.bmp");
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 4);
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Finished: Files joined"));
        QCOMPARE(Links(w), QStringLiteral("--F"));
        QVERIFY(seams.boxes.empty());
        QVERIFY(QFileInfo(out).size() == 921654);
        QVERIFY(w->Engine()->EncrypMe());
        // Trimmed, and handed over as Windows-1252 bytes.
        QCOMPARE(w->Engine()->Pwd(), std::string("s\xe9" "cret \x80"));

        QStringList copies;
        for (const char* key : {"f01", "f02", "f03"}) copies << QString::fromStdString(w->Engine()->GetFile(key)->filename);
        for (const QString& c : copies) {
            QVERIFY2(QFile::exists(c) && !mine.contains(c), qPrintable(c));
            QVERIFY(c.endsWith(QStringLiteral("enc")));
        }
        Click(w, "cmdSee");
        QCOMPARE(seams.opened, QStringList{out});

        QFile::remove(copies[1]);   // already gone: passed over
        Click(w, "cmdFinish");
        FlushDeletes();
        QVERIFY(w.isNull());
        for (const QString& c : copies) QVERIFY2(!QFile::exists(c), qPrintable(c));
        for (const QString& f : mine) QVERIFY2(QFile::exists(f), qPrintable(f));
        QVERIFY(QFile::exists(out));
        QVERIFY(seams.boxes.empty());
    }

    void failedEncipheringKeepsTheUsersFiles() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        const QString mine = Make(QStringLiteral("keep.enc"), Pattern(400, 12));
        const QString gone = Make(QStringLiteral("gone.txt"), Pattern(400, 13));
        AddFile(seams, w, mine);
        AddFile(seams, w, gone);
        Click(w, "cmdNext");
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), QStringLiteral("pw"));
        QFile::remove(gone);   // cannot be enciphered: the engine takes back the first copy
        const size_t dialogs = seams.dialogs.size();
        Click(w, "cmdNext");
        QCOMPARE(seams.dialogs.size(), dialogs);
        QVERIFY(!seams.boxes.empty());
        // Back on the file list, where the missing file can be removed.
        QCOMPARE(Step(w), 1);
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        QCOMPARE(QString::fromStdString(w->Engine()->GetFile("f01")->filename), mine);
        w->close();
        FlushDeletes();
        QVERIFY(w.isNull());
        QCOMPARE(ReadBytes(mine), Pattern(400, 12));
    }


    // The last step's two lines from the two analyses: what a detector would
    // make of the new carrier in plain words (the verdict of tovi-cli
    // analyze, the feature check's pm1-likely included), then the share of
    // changed values each file's estimates give, held to 0 to 100 %, and the
    // feature check's score where it was given. A visible block is named,
    // with what stealth would do instead.
    void detectabilityLines_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("joined");
        QTest::addColumn<double>("original");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("figures");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<double>("joinedScore");     // NaN: the feature check not given
        QTest::addColumn<double>("originalScore");
        const double none = std::nan("");
        const auto shares = [](const char* joined, const char* original) {
            return QStringLiteral("Estimated share of changed values: %1 % \u2014 the original: %2 %")
                .arg(QLatin1String(joined), QLatin1String(original));
        };
        const auto scores = [](const char* joined, const char* original) {
            return QStringLiteral("\nFeature score (above 0: \u00b11 changes likely): %1 \u2014 the original: %2")
                .arg(QLatin1String(joined), QLatin1String(original));
        };
        const QString untouched = QStringLiteral("Looks like an untouched picture.");
        const QString noticed = QStringLiteral("A detector would notice changes.");
        const QString block = QStringLiteral("A detector would notice changes: this program finds the hidden block "
                                             "without a password. Stealth would leave no such trace.");
        QTest::newRow("clean-looking") << int(kCarrierBitmap) << 0.004 << 0.003 << false << shares("0.4", "0.3")
                                       << untouched << none << none;
        QTest::newRow("negative estimate") << int(kCarrierPng) << -0.002 << 0.001 << false << shares("0.0", "0.1")
                                           << untouched << none << none;
        QTest::newRow("replaced") << int(kCarrierBitmap) << 0.134 << 0.001 << false << shares("13.4", "0.1") << noticed
                                  << none << none;
        QTest::newRow("beyond every sample") << int(kCarrierPng) << 9.201 << 8.634 << false << shares("100.0", "100.0")
                                             << QStringLiteral("A detector would notice changes, but it says the same "
                                                               "of the original picture.")
                                             << none << none;
        QTest::newRow("visible block") << int(kCarrierBitmap) << 0.014 << 0.001 << true << shares("1.4", "0.1") << block
                                       << none << none;
        QTest::newRow("features, clean") << int(kCarrierPng) << 0.004 << 0.003 << false
                                         << shares("0.4", "0.3") + scores("-0.21", "-0.25") << untouched << -0.214 << -0.249;
        QTest::newRow("features, pm1-likely") << int(kCarrierBitmap) << 0.004 << 0.003 << false
                                              << shares("0.4", "0.3") + scores("0.12", "-0.25") << noticed << 0.118
                                              << -0.249;
        QTest::newRow("sound, stealth") << int(kCarrierWave) << 0.004 << 0.003 << false << shares("0.4", "0.3")
                                        << QStringLiteral("Looks like an untouched sound.") << none << none;
        QTest::newRow("sound, filled") << int(kCarrierWave) << 0.31 << 0.001 << false << shares("31.0", "0.1") << noticed
                                       << none << none;
        QTest::newRow("sound, visible block") << int(kCarrierWave) << 9.201 << 8.634 << true << shares("100.0", "100.0")
                                              << block << none << none;
        QTest::newRow("jpeg, stealth") << int(kCarrierJpeg) << 0.0 << 0.0 << false << shares("0.0", "0.0") << untouched
                                       << none << none;
        QTest::newRow("jpeg, visible block") << int(kCarrierJpeg) << 0.0 << 0.0 << true << shares("0.0", "0.0") << block
                                             << none << none;
    }
    void detectabilityLines() {
        QFETCH(int, kind);
        QFETCH(double, joined);
        QFETCH(double, original);
        QFETCH(bool, visible);
        QFETCH(QString, figures);
        QFETCH(QString, meaning);
        QFETCH(double, joinedScore);
        QFETCH(double, originalScore);
        QLocale::setDefault(QLocale::c());
        // Every estimate and every channel alike: the verdict follows the share.
        const auto analysed = [](double share) {
            analysis::Analysis a;
            a.ok = true;
            a.estimates.spa = a.estimates.rs = a.estimates.ws = share;
            a.channels = {a.estimates, a.estimates, a.estimates};
            return a;
        };
        Detectability d;
        d.kind = kind;
        d.visibleBlock = visible;
        d.joined = analysed(joined);
        d.original = analysed(original);
        const auto score = [](analysis::Analysis& a, double v) {
            if (!std::isnan(v)) a.features = analysis::Analysis::Features{v, v > 0 ? "pm1-likely" : "clean-looking"};
        };
        score(d.joined, joinedScore);
        score(d.original, originalScore);
        const DetectabilityText t = DescribeDetectability(d);
        QCOMPARE(t.figures, figures);
        QCOMPARE(t.meaning, meaning);
        if (!DetectabilityMeasured(kind)) return;
        // Either file unreadable: no figure; the meaning says so unless a
        // visible block has said all there is to say.
        for (analysis::Analysis* a : {&d.joined, &d.original}) {
            Detectability one = d;
            (a == &d.joined ? one.joined : one.original) = analysis::Analysis{.ok = false, .error = "no samples"};
            const DetectabilityText u = DescribeDetectability(one);
            QVERIFY(u.figures.isEmpty());
            QCOMPARE(u.meaning, visible ? block() : QStringLiteral("Detectability not measured: no samples."));
        }
    }

private:
    static QString block() {
        return QStringLiteral("A detector would notice changes: this program finds the hidden block without a "
                              "password. Stealth would leave no such trace.");
    }
};

QTEST_MAIN(FrmAddTest)
#include "frmAdd_test.moc"
