// The extract wizard reading carriers that the hide wizard made, driven
// through the scripted seams; saved files are compared byte for byte.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <QScrollBar>

#include "cipher/ModernLock.h"
#include "engine/ClsStegano.h"
#include "core/Module.h"
#include "gui/extract/frmRead.h"
#include "support/Carriers.h"
#include "support/WizardFixture.h"
#include "support/WizardSteps.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/frmLoad.h"
#include "gui/shell/frmMain.h"

using namespace tovi;
using namespace wiztest;

namespace {

// The icon of each row: "padlock" for a file hidden enciphered, "clip" otherwise.
QStringList RowIcons(QTreeWidget* list) {
    const QImage padlock = QIcon(QStringLiteral(":/tovi/padlock.png")).pixmap(16, 16).toImage();
    const QImage clip = QIcon(QStringLiteral(":/tovi/clip.png")).pixmap(16, 16).toImage();
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QImage icon = list->topLevelItem(i)->icon(0).pixmap(16, 16).toImage();
        out << (icon == padlock ? "padlock" : icon == clip ? "clip" : "other");
    }
    return out;
}

}  // namespace

class FrmReadTest : public QObject, public ReadSteps {
    Q_OBJECT

    int Successes(const ScriptedSeams& seams) {
        int n = 0;
        for (const auto& b : seams.boxes)
            if (b.text == QStringLiteral("File extract was successful!") && b.title == QStringLiteral("Tovi 2.6.1")) ++n;
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        InstallGuiSeams();
    }
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { CloseAll(); }

    void bitmapWithPasswordRoundTrip() {
        ScriptedSeams seams;
        const QByteArray a = Pattern(1536, 21), b = Pattern(5000, 22), c = Pattern(1, 23);
        const QStringList files = {Make(QStringLiteral("alpha.txt"), a), Make(QStringLiteral("beta.bin"), b),
                                   Make(QStringLiteral("gamma.png"), c)};
        const QString carrier = dir_.filePath("locked.bmp");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("plain.bmp"), Bmp24(200, 150)), files,
                                       QStringLiteral("open sesame"), 3, 3, carrier}));
        QVERIFY(seams.boxes.empty());

        const QStringList copiesBefore = TempCopies();
        QPointer<frmRead> w = new frmRead;
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("Read File from a Image"));
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Step 1: Select the source file:"));
        QCOMPARE(Links(w), QStringLiteral("---"));
        QCOMPARE(TabOrder(w), (QStringList{"cmdTarget", "lvwFilesAdded", "txtLock", "cmdExtract", "cmdBack",
                                           "cmdNext", "cmdFinish"}));
        seams.paths.push_back(carrier);
        Click(w, "cmdTarget");
        QVERIFY(Find<LinkLabel>(w, "cmdNext")->isEnabled());
        Click(w, "cmdNext");

        QCOMPARE(Step(w), 2);
        QCOMPARE(Text(w, "lbStep"), QStringLiteral("Step 3: Select the files you want to extract:"));
        QCOMPARE(Links(w), QStringLiteral("--F"));
        QVERIFY(!ProgressWindowOpen());
        QVERIFY(Find<QFrame>(w, "frLock")->isVisible());
        QCOMPARE(Find<QLineEdit>(w, "txtLock")->text(), QString());
        QCOMPARE(RowIcons(List(w)), QStringList(3, QStringLiteral("padlock")));
        QCOMPARE(Column(List(w), 0), (QStringList{"txt", "bin", "png"}));
        QCOMPARE(Column(List(w), 1), (QStringList{"alpha.txt", "beta.bin", "gamma.png"}));
        QVERIFY(Text(w, "lbRema").startsWith(QStringLiteral("KB attached in Image: ")));
        // The algorithms travelled in the carrier.
        QCOMPARE(w->Engine()->EncryptionAlgorithm(), 3);
        QCOMPARE(w->Engine()->HashAlgorithm(), 3);

        // "Extract File" without a selected row opens no dialog and says why.
        List(w)->clearSelection();
        const size_t dialogs = seams.dialogs.size();
        Click(w, "cmdExtract");
        QCOMPARE(seams.dialogs.size(), dialogs);
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes[0].title, QStringLiteral("Tovi 2.6.1"));
        QCOMPARE(seams.boxes[0].text, QStringLiteral("Select the file to extract in the list first."));
        seams.boxes.clear();

        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral(" open sesame "));
        const QByteArray originals[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            const QString dest = dir_.filePath(QStringLiteral("out%1").arg(i));
            Extract(seams, w, i, dest);
            QCOMPARE(seams.dialogs.back().initialName, Column(List(w), 1)[i]);
            QCOMPARE(seams.dialogs.back().filter, QStringLiteral("File|*.") + Column(List(w), 0)[i]);
            QCOMPARE(ReadBytes(dest), originals[i]);
        }
        QCOMPARE(Successes(seams), 3);
        QCOMPARE(int(seams.boxes.size()), 3);

        // The files went from the carrier straight to their places: no copy
        // was made on the way, and none is left behind.
        QCOMPARE(TempCopies(), copiesBefore);
        Click(w, "cmdFinish");
        FlushDeletes();
        QVERIFY(w.isNull());
        QCOMPARE(TempCopies(), copiesBefore);
    }

    // Step 3 from the keyboard: the list has the focus with its first row
    // selected, Tab goes on to the password, "Extract File" and "Finish", and
    // Enter on "Extract File" saves that row.
    void listStepByKeyboard() {
        ScriptedSeams seams;
        const QStringList files = {Make(QStringLiteral("k1.txt"), Pattern(100, 51)),
                                   Make(QStringLiteral("k2.txt"), Pattern(200, 52))};
        const QString carrier = dir_.filePath("keys.bmp");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("keys-plain.bmp"), Bmp24(120, 90)), files,
                                       QStringLiteral("pw"), -1, -1, carrier}));
        QPointer<frmRead> w = new frmRead;
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        seams.paths.push_back(carrier);
        Click(w, "cmdTarget");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);   // the picture, then Next
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("PicCont"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmdNext"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(Step(w), 2);
        // The progress window has gone; the wizard is active again once the
        // platform has said so.
        QTRY_COMPARE(QApplication::focusWidget(), List(w));
        QVERIFY(List(w)->topLevelItem(0)->isSelected());
        QStringList visited;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, (QStringList{"txtLock", "cmdExtract", "cmdFinish", "lvwFilesAdded"}));
        // Coming back with Tab keeps the row the user chose.
        QTest::keyClick(List(w), Qt::Key_Down);
        QVERIFY(List(w)->topLevelItem(1)->isSelected());
        QTest::keyClick(List(w), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString dest = dir_.filePath("k2-out.txt");
        seams.paths.push_back(dest);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(ReadBytes(dest), Pattern(200, 52));
        QCOMPARE(Successes(seams), 1);
        // A typed password is work: Escape asks, and No keeps the wizard.
        const size_t boxes = seams.boxes.size();
        seams.answers.push_back(MsgAnswer::No);
        QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
        FlushDeletes();
        QVERIFY(!w.isNull());
        QCOMPARE(seams.boxes.size(), boxes + 1);
        QCOMPARE(seams.boxes.back().buttons, MsgButtons::YesNo);
        seams.answers.push_back(MsgAnswer::Yes);
        QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
        FlushDeletes();
        QVERIFY(w.isNull());
    }

    void waveWithoutPasswordRoundTrip() {
        ScriptedSeams seams;
        const QByteArray a = Pattern(3000, 31), b = Pattern(0, 32), c = Pattern(777, 33);
        const QStringList files = {Make(QStringLiteral("long name report.txt"), a), Make(QStringLiteral("two.dat"), b),
                                   Make(QStringLiteral("three.c"), c)};
        const QString carrier = dir_.filePath("hidden.wav");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("plain.wav"), Wav16(40000)), files, QString(), -1, -1, carrier}));
        QVERIFY(seams.boxes.empty());
        QCOMPARE(seams.dialogs.back().filter, QStringLiteral("Wave File|*.wav"));

        QPointer<frmRead> w = Decode(seams, carrier);
        QCOMPARE(Step(w), 2);
        QVERIFY(!Find<QFrame>(w, "frLock")->isVisible());
        QCOMPARE(RowIcons(List(w)), QStringList(3, QStringLiteral("clip")));
        QCOMPARE(Column(List(w), 0), (QStringList{"txt", "dat", "e.c"}));
        // The name each file carried (its first ten characters, trailing blanks
        // removed), with its type when the name does not end with it.
        QCOMPARE(Column(List(w), 1), (QStringList{"long name.txt", "two.dat", "three.c"}));
        QCOMPARE(Column(List(w), 2), (QStringList{"2.930", "0.000", "0.759"}));
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("KB attached in Image: ") +
                                          QLocale::c().toString((3000 + 0 + 777 + 3 * 17) / 1024.0, 'f', 3));

        // Saving over a longer existing file leaves exactly the hidden bytes.
        const QString over = Make(QStringLiteral("existing.txt"), QByteArray(10000, 'z'));
        Extract(seams, w, 0, over);
        QCOMPARE(ReadBytes(over), a);
        // The same row twice, under two names.
        Extract(seams, w, 2, dir_.filePath("c1"));
        Extract(seams, w, 2, dir_.filePath("c2"));
        QCOMPARE(ReadBytes(dir_.filePath("c1")), c);
        QCOMPARE(ReadBytes(dir_.filePath("c2")), c);
        Extract(seams, w, 1, dir_.filePath("empty"));
        QVERIFY(QFileInfo(dir_.filePath("empty")).isFile());
        QCOMPARE(QFileInfo(dir_.filePath("empty")).size(), 0);
        QCOMPARE(Successes(seams), 4);

        // A cancelled save dialog says nothing and writes nothing.
        const size_t boxes = seams.boxes.size();
        Select(w, 0);
        Click(w, "cmdExtract");
        QCOMPARE(seams.boxes.size(), boxes);
        w->close();
    }

    // Both wizards open at once, each on its own kind of carrier: neither the
    // other's carrier nor its closing disturbs a wizard's work.
    void wizardsOpenTogetherKeepTheirOwnCarriers() {
        ScriptedSeams seams;
        const QString sound = dir_.filePath("together.wav");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("together-in.wav"), Wav16(20000)),
                                       {Make(QStringLiteral("song.txt"), Pattern(500, 71))}, QString(), -1, -1, sound}));
        const QString picture = Make(QStringLiteral("together.bmp"), Bmp24(120, 90));
        const QString file = Make(QStringLiteral("picture.txt"), Pattern(700, 72));
        // A hide wizard holding the picture and the file, on its file step.
        auto holdPicture = [&] {
            QPointer<frmAdd> w = new frmAdd;
            w->show();
            seams.paths.push_back(picture);
            Click(w, "cmdTarget");
            Click(w, "cmdNext");
            seams.paths.push_back(file);
            Click(w, "cmdAddFile");
            return w;
        };
        // Joins and saves; true when the wizard reached its last step.
        auto join = [&](QPointer<frmAdd> w, const QString& out) {
            Click(w, "cmdNext");
            seams.paths.push_back(out);
            Click(w, "cmdNext");
            const bool done = Step(w) == 4;
            Click(w, "cmdFinish");
            FlushDeletes();
            return done && w.isNull();
        };

        // The extract wizard reads the sound while a hide wizard holds the picture.
        QPointer<frmAdd> first = holdPicture();
        QPointer<frmRead> read = Decode(seams, sound);
        QCOMPARE(Column(List(read), 1), QStringList{"song.txt"});
        QVERIFY(join(first, dir_.filePath("first.bmp")));

        // The extract wizard closes while another hide wizard holds the picture.
        QPointer<frmAdd> second = holdPicture();
        read->close();
        FlushDeletes();
        QVERIFY(read.isNull());
        QVERIFY(join(second, dir_.filePath("second.bmp")));
        QVERIFY(seams.boxes.empty());

        for (const QString out : {"first.bmp", "second.bmp"}) {
            QPointer<frmRead> back = Decode(seams, dir_.filePath(out));
            const QString dest = dir_.filePath(QStringLiteral("back-") + out);
            Extract(seams, back, 0, dest);
            QCOMPARE(ReadBytes(dest), Pattern(700, 72));
            back->close();
            FlushDeletes();
        }
    }

    // A PNG through both wizards; the written picture, decoded by Qt, differs
    // from the carrier only in the low bits of its first samples.
    void pngRoundTrip() {
        ScriptedSeams seams;
        const QByteArray secret = Pattern(4000, 81);
        const QString in = Make(QStringLiteral("plain.png"),
                                QByteArray::fromStdString(tovi::testing::Png(160, 120, PNG_COLOR_TYPE_RGB, 8, 82)));
        const QString out = dir_.filePath("hidden.png");
        QVERIFY(HideWithWizard(seams, {in, {Make(QStringLiteral("plan.txt"), secret)}, QStringLiteral("pw"), -1, -1, out}));
        QVERIFY(seams.boxes.empty());
        QCOMPARE(seams.dialogs.back().filter, QStringLiteral("Png File|*.png"));

        const QImage a = QImage(in).convertToFormat(QImage::Format_RGB888);
        const QImage b = QImage(out).convertToFormat(QImage::Format_RGB888);
        QCOMPARE(b.size(), a.size());
        const qsizetype head = 232 + 8 * (4000 + 8 + 17 + 17);   // enciphered: padded to whole blocks
        qsizetype sample = 0, high = 0, after = 0, low = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width() * 3; ++x, ++sample) {
                const int d = a.constScanLine(y)[x] ^ b.constScanLine(y)[x];
                high += (d & 0xFE) != 0;
                after += d != 0 && sample >= head;
                low += d != 0;
            }
        QCOMPARE(high, 0);
        QCOMPARE(after, 0);
        QVERIFY(low > 1000);

        QPointer<frmRead> w = Decode(seams, out);
        QCOMPARE(Step(w), 2);
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("pw"));
        const QString dest = dir_.filePath("plan-back.txt");
        Extract(seams, w, 0, dest);
        QCOMPARE(ReadBytes(dest), secret);
        w->close();
        FlushDeletes();
    }

    void wrongPasswordWritesNothing() {
        ScriptedSeams seams;
        const QString carrier = dir_.filePath("wrong.bmp");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("w.bmp"), Bmp24(100, 100)),
                                       {Make(QStringLiteral("secret.txt"), Pattern(2000, 41))}, QStringLiteral("right"),
                                       -1, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("wrong"));
        const QString dest = Make(QStringLiteral("keep-me.txt"), "untouched");
        const QStringList before = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
        Extract(seams, w, 0, dest);
        QCOMPARE(Successes(seams), 0);
        QCOMPARE(int(seams.boxes.size()), 1);   // the cipher service's message
       
        QCOMPARE(seams.boxes.back().title, QStringLiteral("Tovi 2.6.1"));
        QCOMPARE(ReadBytes(dest), QByteArray("untouched"));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), before);

        // With an empty box the stored, enciphered bytes are written as they are.
        Find<QLineEdit>(w, "txtLock")->clear();
        Extract(seams, w, 0, dir_.filePath("raw.bin"));
        QCOMPARE(Successes(seams), 1);
        QCOMPARE(ReadBytes(dir_.filePath("raw.bin")), StoredBodies(carrier).value(0));
        QVERIFY(ReadBytes(dir_.filePath("raw.bin")) != Pattern(2000, 41));

        // Saving reads the carrier again: one changed since it was read fails
        // visibly, with no success, and the file stays as it was.
        QFile changed(carrier);
        QVERIFY(changed.open(QIODevice::Append));
        QCOMPARE(changed.write("x", 1), qint64(1));
        changed.close();
        for (const QString& pwd : {QString(), QStringLiteral("right")}) {
            Find<QLineEdit>(w, "txtLock")->setText(pwd);
            const size_t boxes = seams.boxes.size();
            Extract(seams, w, 0, dest);
            QCOMPARE(seams.boxes.size(), boxes + 1);
            QVERIFY(seams.boxes.back().text != QStringLiteral("File extract was successful!"));
            QCOMPARE(ReadBytes(dest), QByteArray("untouched"));
        }
        QCOMPARE(Successes(seams), 1);
        w->close();
        FlushDeletes();
        QVERIFY(w.isNull());
    }

    // With a block cipher a wrong password shows as padding that does not
    // check out: it is named and nothing is written. RC4 cannot tell, which
    // the wizard says before the save; the right password brings no warning
    // where the cipher can tell.
    void wrongPasswordIsNamedOrWarnedOf_data() {
        QTest::addColumn<int>("enc");
        QTest::newRow("RC2") << 0;
        QTest::newRow("RC4") << 1;
        QTest::newRow("DES") << 2;
        QTest::newRow("Triple DES") << 3;
        QTest::newRow("Triple DES 112") << 4;
    }
    void wrongPasswordIsNamedOrWarnedOf() {
        QFETCH(int, enc);
        const bool block = enc != 1;
        const QString wrongText = QStringLiteral("Wrong password, or the hidden file is damaged");
        // The warning names the cipher that cannot tell; the closing box then
        // does not claim a success it cannot vouch for.
        const QString warning = QStringLiteral("RC4 cannot tell a wrong password; check the extracted file.");
        const QString unchecked =
            QStringLiteral("Extracted \u2014 this cipher cannot check the password; open the file to verify");
        ScriptedSeams seams;
        const QString tag = QString::number(enc);
        const QString carrier = dir_.filePath(QStringLiteral("named%1.bmp").arg(tag));
        const QByteArray plain = Pattern(3000, 77);
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("n%1.bmp").arg(tag), Bmp24(100, 100)),
                                       {Make(QStringLiteral("named%1.txt").arg(tag), plain)}, QStringLiteral("right"),
                                       enc, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        seams.boxes.clear();
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("wrong"));
        const QString wrongDest = dir_.filePath(QStringLiteral("wrong%1.txt").arg(tag));
        Extract(seams, w, 0, wrongDest);
        QStringList texts;
        for (const auto& b : seams.boxes) texts << b.text;
        if (block) {
            QCOMPARE(texts.size(), 1);
            QVERIFY2(texts[0].startsWith(wrongText), qPrintable(texts[0]));
            QVERIFY(!QFileInfo::exists(wrongDest));
        } else {
            QCOMPARE(texts, (QStringList{warning, unchecked}));
            QVERIFY(QFileInfo::exists(wrongDest));
            QVERIFY(ReadBytes(wrongDest) != plain);
        }

        seams.boxes.clear();
        Find<QLineEdit>(w, "txtLock")->setText(QStringLiteral("right"));
        const QString rightDest = dir_.filePath(QStringLiteral("right%1.txt").arg(tag));
        Extract(seams, w, 0, rightDest);
        texts.clear();
        for (const auto& b : seams.boxes) texts << b.text;
        const QStringList expected =
            block ? QStringList{QStringLiteral("File extract was successful!")} : QStringList{warning, unchecked};
        QCOMPARE(texts, expected);
        QCOMPARE(ReadBytes(rightDest), plain);
    }

    // A password with characters outside Windows-1252 would lose them to '_';
    // it is refused before the save dialog, and the box takes 16 characters
    // as the hide wizard's does.
    void passwordOutsideWindows1252IsRefused() {
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("cyr.bmp"));
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("cyr-in.bmp"), Bmp24(100, 100)),
                                       {Make(QStringLiteral("cyr.txt"), Pattern(500, 3))}, QStringLiteral("right"),
                                       -1, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        auto* box = Find<QLineEdit>(w, "txtLock");
        QCOMPARE(box->maxLength(), 16);
        QTest::keyClicks(box, QStringLiteral("abcdefghijklmnopqrst"));
        QCOMPARE(box->text(), QStringLiteral("abcdefghijklmnop"));
        box->setText(QStringLiteral("секрет"));
        seams.boxes.clear();
        const size_t dialogs = seams.dialogs.size();
        const QString dest = dir_.filePath(QStringLiteral("cyr-out.txt"));
        Select(w, 0);
        seams.paths.push_back(dest);
        Click(w, "cmdExtract");
        QCOMPARE(seams.dialogs.size(), dialogs);   // no save dialog
        seams.paths.clear();
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(seams.boxes[0].text, QStringLiteral("The password has characters that Windows-1252 cannot hold; "
                                                         "the modern lock takes a password in any script."));
        QVERIFY(!QFileInfo::exists(dest));
    }

    // The modern lock: the carrier shows neutral rows; with the password the
    // save dialog proposes the real name, a wrong one is named before any
    // dialog, and no warning comes since the lock always tells.
    void modernLockProposesTheRealName() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("modern.bmp"));
        const QString name = QStringLiteral("годовой отчёт 報告.txt");
        const QByteArray plain = Pattern(4000, 12);
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("modern-in.bmp"), Bmp24(120, 120)),
                                       {Make(name, plain)}, QStringLiteral("modern pass"), 5, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        QCOMPARE(Column(List(w), 1), QStringList{QStringLiteral("locked01.dat")});
        QCOMPARE(Column(List(w), 0), QStringList{QStringLiteral("dat")});
        seams.boxes.clear();

        Find<QLineEdit>(w, "txtLock")->setText(QStringLiteral("modern pas"));
        const size_t dialogs = seams.dialogs.size();
        Select(w, 0);
        Click(w, "cmdExtract");
        QCOMPARE(seams.dialogs.size(), dialogs);
        QCOMPARE(int(seams.boxes.size()), 1);
        QVERIFY2(seams.boxes[0].text.startsWith(QStringLiteral("Wrong password, or the hidden file is damaged")),
                 qPrintable(seams.boxes[0].text));

        seams.boxes.clear();
        Find<QLineEdit>(w, "txtLock")->setText(QStringLiteral("modern pass"));
        const QString dest = dir_.filePath(QStringLiteral("modern-out.txt"));
        Extract(seams, w, 0, dest);
        QCOMPARE(seams.dialogs.size(), dialogs + 1);
        QCOMPARE(seams.dialogs.back().initialName, name);
        QCOMPARE(seams.dialogs.back().filter, QStringLiteral("File|*.txt"));
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(seams.boxes[0].text, QStringLiteral("File extract was successful!"));
        QCOMPARE(ReadBytes(dest), plain);
        modernlock::SetCostForTesting(std::nullopt);
    }

    // "Show names" gives the rows their real names and sizes; the figure
    // above the list is then the sum of the sizes the rows show.
    void showNamesAddsUpTheRowsShown() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("names-total.bmp"));
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("names-total-in.bmp"), Bmp24(160, 160)),
                                       {Make(QStringLiteral("one.txt"), Pattern(5000, 41)),
                                        Make(QStringLiteral("two.txt"), Pattern(1234, 42))},
                                       QStringLiteral("total pass"), 5, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        QCOMPARE(List(w)->topLevelItemCount(), 2);
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("total pass"));
        Click(w, "cmdNames");
        QCOMPARE(Column(List(w), 1), (QStringList{"one.txt", "two.txt"}));
        QCOMPARE(Column(List(w), 2), (QStringList{KiloBytes(5000), KiloBytes(1234)}));
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("KB attached in Image: ") + KiloBytes(5000 + 1234));
        modernlock::SetCostForTesting(std::nullopt);
        w->close();
    }

    // A passphrase longer than the Windows ciphers' 16 characters, locked the
    // way tovi-cli locks, opens here. The real name the body carries is
    // proposed without its bidirectional override, as tovi-cli writes it.
    void longModernPassphraseOpensTheCarrier() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        const QString carrier = dir_.filePath(QStringLiteral("long-pass.bmp"));
        const QByteArray plain = Pattern(3000, 17);
        const std::string pass = "a passphrase of sixty bytes, far past sixteen characters ok.";
        {
            auto LocalPath = [](const QString& path) { return QFile::encodeName(path).toStdString(); };
            ClsStegano e;
            e.CarrierKind(kCarrierBitmap);
            e.ImageFile(LocalPath(Make(QStringLiteral("long-pass-in.bmp"), Bmp24(120, 120))));
            QVERIFY(e.AddFile(LocalPath(Make(QString::fromUtf8("\xE2\x80\xAEtxt.exe"), plain)), "", "k1"));
            e.EncryptionAlgorithm(5);
            e.Pwd(pass);
            e.EncrypMe(true);
            e.Encodeit();
            QVERIFY(e.EncodeSucceeded());
            e.OutputImageFile(LocalPath(carrier));
            e.Save2File();
            QVERIFY(e.SaveSucceeded());
        }
        ScriptedSeams seams;
        QPointer<frmRead> w = Decode(seams, carrier);
        auto* box = Find<QLineEdit>(w, "txtLock");
        QTest::keyClicks(box, QString::fromStdString(pass));
        QCOMPARE(box->text(), QString::fromStdString(pass));
        seams.boxes.clear();
        const QString dest = dir_.filePath(QStringLiteral("long-out.txt"));
        Extract(seams, w, 0, dest);
        QCOMPARE(seams.dialogs.back().initialName, QStringLiteral("txt.exe"));
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(seams.boxes[0].text, QStringLiteral("File extract was successful!"));
        QCOMPARE(ReadBytes(dest), plain);
        modernlock::SetCostForTesting(std::nullopt);
    }

    // A carrier without a visible block may still hold stealth files: the
    // wizard says nothing yet and offers the password box with "Look with
    // password"; closing it then enables the main window again.
    void carrierWithoutDataOffersTheLook() {
        ScriptedSeams seams;
        frmMain::SetWizardFactory(frmMain::Wizard::Read, [] { return new frmRead; });
        auto* main = new frmMain;
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->show();
        Click(main, "lbExtract");
        QVERIFY(!main->isEnabled());
        QPointer<frmRead> w;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<frmRead*>(t); r && r->isVisible()) w = r;
        QVERIFY(w);
        seams.paths.push_back(Make(QStringLiteral("nothing.bmp"), Bmp24(80, 80)));
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        QCOMPARE(int(seams.boxes.size()), 0);
        QVERIFY(!ProgressWindowOpen());
        QCOMPARE(Step(w), 2);
        QCOMPARE(List(w)->topLevelItemCount(), 0);
        QVERIFY(Find(w, "frLock")->isVisible());
        QCOMPARE(w->focusWidget(), Find(w, "txtLock"));
        QVERIFY(Find(w, "cmdLook")->isVisible());
        QVERIFY(!Find(w, "cmdLook")->isEnabled());   // until a password is typed
        // The frame keeps its prompt; the look has a row of its own under it.
        QVERIFY(Find(w, "lbLock")->isVisible());
        QCOMPARE(Text(w, "lbLock"), QStringLiteral("Put the password to unlock files:"));
        for (const char* part : {"lbLock", "txtLock", "cmdLook", "ShpLook"})
            QVERIFY2(Find(w, "frLock")->rect().contains(Find(w, part)->geometry()), part);
        QVERIFY(!Find(w, "lbLock")->geometry().intersects(Find(w, "ShpLook")->geometry()));
        QVERIFY(!Find(w, "txtLock")->geometry().intersects(Find(w, "ShpLook")->geometry()));
        for (const char* part : {"lbLock", "ShpLook"}) {   // nothing of the frame's rows over the list
            QWidget* p = Find(w, part);
            const QRect onStep(p->mapTo(List(w)->parentWidget(), QPoint(0, 0)), p->size());
            QVERIFY2(!List(w)->geometry().intersects(onStep), part);
        }
        QVERIFY(!Find(w, "cmdNames")->isVisible());
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("pw"));
        QVERIFY(Find(w, "cmdLook")->isEnabled());
        // Tab follows the screen: the password, the look, the list, Extract File, Finish.
        QStringList visited;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
            visited << w->focusWidget()->objectName();
        }
        QCOMPARE(visited, (QStringList{"cmdLook", "lvwFilesAdded", "cmdExtract", "cmdFinish", "txtLock"}));
        Click(w, "cmdFinish");
        QVERIFY(main->isEnabled());   // as soon as the wizard has unloaded, before it is deleted
        FlushDeletes();
        QVERIFY(w.isNull());
        QVERIFY(main->isEnabled());
        main->close();
        FlushDeletes();
    }

    // Both ways of saving (deciphered with the password, copied as stored
    // without it) refuse a file without write bits and replace the file a
    // link names, keeping the link.
    // The save dialog proposes, and the row shows, the name tovi-cli extract
    // writes for the same record: title and type, cleaned and numbered.
    void saveDialogProposesTheNameExtractWrites() {
        struct Rec {
            tovi::testing::Bytes type, title;
            QString name;
        };
        const std::vector<Rec> recs = {
            {"txt", "report", QStringLiteral("report.txt")},  // the title the wizards give: no extension
            {"pdf", "presentati", QStringLiteral("presentati.pdf")},  // a title cut to ten characters
            {"TXT", "NOTES.TXT", QStringLiteral("NOTES.TXT")},
            {"fig", ".gitconfig", QStringLiteral("_.gitconfig")},
            {"txt", "report", QStringLiteral("report-2.txt")},
            {"\x90tx", "a\x81" "b", QStringLiteral("ab.tx")},
            // Titles cut inside the extension come back whole.
            {"csv", "numbers.cs", QStringLiteral("numbers.csv")},
            {"peg", "holiday.jp", QStringLiteral("holiday.jpeg")},
        };
        const int32_t n = int32_t(recs.size());
        tovi::testing::Bytes records;
        int32_t charged = 0;
        for (const Rec& r : recs) {
            tovi::testing::Bytes title = r.title;
            title.resize(10, ' ');
            records += tovi::testing::FileRecord(r.type, 3, title, "abc");
            charged += 3 + 17;
        }
        tovi::testing::Carrier c = tovi::testing::Bitmap24(8 * (29 + 2 * 17 * n + 3 * n) + 64, 3);
        tovi::testing::Spread(c.bytes, c.dataOffset, tovi::testing::HiddenBlock(n, charged, 0, records));
        const QString carrier = dir_.filePath(QStringLiteral("names.bmp"));
        QVERIFY(tovi::testing::WriteFile(carrier.toStdString(), c.bytes));

        QStringList expected;
        for (const Rec& r : recs) expected << r.name;
        QTemporaryDir out;
        QProcess cli;
        cli.start(QStringLiteral(TOVI_CLI), {"extract", "-q", "-d", out.path(), carrier});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        QStringList written;
        for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            written << QFileInfo(line).fileName();
        QCOMPARE(written, expected);

        ScriptedSeams seams;
        frmRead* w = Decode(seams, carrier);
        QCOMPARE(Step(w), 2);
        QCOMPARE(Column(List(w), 1), expected);
        QCOMPARE(Column(List(w), 0), (QStringList{"txt", "pdf", "TXT", "fig", "txt", "tx", "csv", "peg"}));
        for (int i = 0; i < int(recs.size()); ++i) {
            Extract(seams, w, i, dir_.filePath(QStringLiteral("saved%1").arg(i)));
            QCOMPARE(seams.dialogs.back().initialName, expected[i]);
            QCOMPARE(seams.dialogs.back().filter, QStringLiteral("File|*.") + Column(List(w), 0)[i]);
        }
    }

    // tovi-cli extract and the wizard write the same files under the same
    // names, for a carrier locked with each kind of cipher: one extraction
    // path serves both.
    void cliAndWizardWriteTheSameFiles() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        // The last name repeats the first: both number it alike.
        const std::vector<QByteArray> bodies = {Pattern(20000, 91), Pattern(3, 92), Pattern(4096, 93), Pattern(10, 94)};
        const QStringList titles = {QStringLiteral("report.txt"), QStringLiteral("tiny.bin"), QString::fromUtf8("отчёт.pdf"),
                                    QStringLiteral("report.txt")};
        const QString pwFile = Make(QStringLiteral("same-pw"), "pw\n");
        for (int enc : {5, 0, 1}) {
            const QString tag = QStringLiteral("same%1").arg(enc);
            const QString carrier = dir_.filePath(tag + QStringLiteral(".bmp"));
            {
                auto LocalPath = [](const QString& path) { return QFile::encodeName(path).toStdString(); };
                ClsStegano e;
                e.CarrierKind(kCarrierBitmap);
                e.ImageFile(LocalPath(Make(tag + QStringLiteral("-in.bmp"), Bmp24(300, 300))));
                for (int i = 0; i < titles.size(); ++i) {
                    QVERIFY(QDir(dir_.path()).mkpath(tag + QString::number(i)));
                    const QString file = Make(tag + QString::number(i) + "/" + titles[i], bodies[size_t(i)]);
                    QVERIFY(e.AddFile(LocalPath(file), "", "k" + std::to_string(i)));
                }
                e.EncryptionAlgorithm(enc);
                e.Pwd("pw");
                e.EncrypMe(true);
                e.Encodeit();
                QVERIFY(e.EncodeSucceeded());
                e.OutputImageFile(LocalPath(carrier));
                e.Save2File();
                QVERIFY(e.SaveSucceeded());
                for (const auto& f : e) RemoveTempFile(f->filename);
            }
            QTemporaryDir out;
            QProcess cli;
            cli.start(QStringLiteral(TOVI_CLI), {"extract", "-q", "--password-file", pwFile, "-d", out.path(), carrier});
            QVERIFY(cli.waitForFinished(30000));
            QCOMPARE(cli.exitCode(), 0);
            const QStringList written = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(written.size(), titles.size());

            ScriptedSeams seams;
            QPointer<frmRead> w = Decode(seams, carrier);
            QCOMPARE(Step(w), 2);
            QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("pw"));
            for (int i = 0; i < titles.size(); ++i) {
                const QString dest = dir_.filePath(tag + QStringLiteral("-saved%1").arg(i));
                Extract(seams, w, i, dest);
                QCOMPARE(seams.dialogs.back().initialName, QFileInfo(written[i]).fileName());
                QCOMPARE(ReadBytes(dest), ReadBytes(written[i]));
                QCOMPARE(ReadBytes(dest), bodies[size_t(i)]);
            }
            w->close();
            FlushDeletes();
        }
        modernlock::SetCostForTesting(std::nullopt);
    }

    void savesFollowTheDestinationRule() {
        ScriptedSeams seams;
        const QByteArray secret = Pattern(3000, 61);
        const QString carrier = dir_.filePath("rule.bmp");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("rule-in.bmp"), Bmp24(100, 100)),
                                       {Make(QStringLiteral("rule.txt"), secret)}, QStringLiteral("pw"), -1, -1,
                                       carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        const QByteArray stored = StoredBodies(carrier).value(0);
        QVERIFY(!stored.isEmpty() && stored != secret);
        const QString readOnly = dir_.filePath("rule-ro.txt"), target = dir_.filePath("rule-target.txt"),
                      link = dir_.filePath("rule-link.txt");
        QVERIFY(QFile::link(target, link));
        for (const QString& pwd : {QStringLiteral("pw"), QString()}) {
            Find<QLineEdit>(w, "txtLock")->setText(pwd);
            QFile::remove(readOnly);
            Make(QStringLiteral("rule-ro.txt"), "keep");
            QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            const int before = Successes(seams);
            const size_t boxes = seams.boxes.size();
            Extract(seams, w, 0, readOnly);
            QCOMPARE(Successes(seams), before);
            QCOMPARE(seams.boxes.size(), boxes + 1);
            QCOMPARE(ReadBytes(readOnly), QByteArray("keep"));

            Make(QStringLiteral("rule-target.txt"), "old");
            Extract(seams, w, 0, link);
            QCOMPARE(Successes(seams), before + 1);
            QVERIFY(QFileInfo(link).isSymLink());
            QCOMPARE(ReadBytes(target), pwd.isEmpty() ? stored : secret);
        }
        w->close();
    }

    void tenFilesReachTheirOwnRecords() {
        ScriptedSeams seams;
        QStringList files;
        for (int i = 1; i <= 10; ++i) files << Make(QStringLiteral("file%1.txt").arg(i), Pattern(100 + i, 50u + i));
        const QString carrier = dir_.filePath("ten.bmp");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("t.bmp"), Bmp24(120, 120)), files, QString(), -1, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        QCOMPARE(List(w)->topLevelItemCount(), 10);
        QCOMPARE(Column(List(w), 1).last(), QStringLiteral("file10.txt"));
        // The scroll bar takes its share of the view; no column is cut.
        QTRY_VERIFY(List(w)->verticalScrollBar()->isVisible());
        const QString why = ColumnsDoNotFit(List(w));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QStringList copiesBefore = TempCopies();
        for (int i : {0, 8, 9}) {
            const QString dest = dir_.filePath(QStringLiteral("ten-out%1").arg(i));
            Extract(seams, w, i, dest);
            QCOMPARE(ReadBytes(dest), Pattern(100 + i + 1, 50u + i + 1));
        }
        QCOMPARE(TempCopies(), copiesBefore);
        w->close();
        FlushDeletes();
    }

    // Two records with the same name and length: each row saves its own,
    // since a row is its record's place, not a match by title and length.
    void twinRecordsSaveTheirOwnBodies() {
        ScriptedSeams seams;
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("one")) && QDir(dir_.path()).mkpath(QStringLiteral("two")));
        const QByteArray first = Pattern(300, 91), second = Pattern(300, 92);
        const QString carrier = dir_.filePath("twins.bmp");
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("twins-in.bmp"), Bmp24(100, 100)),
                                       {Make(QStringLiteral("one/twin.txt"), first),
                                        Make(QStringLiteral("two/twin.txt"), second)},
                                       QString(), -1, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        QCOMPARE(Column(List(w), 1), (QStringList{"twin.txt", "twin-2.txt"}));
        Extract(seams, w, 1, dir_.filePath("twin-b"));
        Extract(seams, w, 0, dir_.filePath("twin-a"));
        QCOMPARE(ReadBytes(dir_.filePath("twin-a")), first);
        QCOMPARE(ReadBytes(dir_.filePath("twin-b")), second);
        w->close();
    }

};

QTEST_MAIN(FrmReadTest)
#include "frmRead_test.moc"
