// The extract wizard's longer work and what it says about it: decoding on a
// worker thread with a close meanwhile, the modern lock's real names, and
// the closing box when a wrong password cannot be told.
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>

#include "cipher/Algorithms.h"
#include "cipher/ModernLock.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "gui/extract/frmRead.h"
#include "support/Photos.h"
#include "support/WizardFixture.h"
#include "support/WizardSteps.h"

using namespace tovi;
using namespace wiztest;

class FrmReadWorkTest : public QObject, public ReadSteps {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        InstallGuiSeams();
    }
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { CloseAll(); }

    // Decoding runs off the interface thread; a close meanwhile asks. No
    // lets it finish; Yes closes the wizard once it has, leaving no copies.
    void closingDuringDecodingAsks_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("keep reading") << false;
        QTest::newRow("stop") << true;
    }
    void closingDuringDecodingAsks() {
        QFETCH(bool, stop);
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("slow%1.bmp").arg(stop));
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("s.bmp"), Bmp24(150, 150)),
                                       {Make(QStringLiteral("s.txt"), Pattern(4000, 61))}, QString(), -1, -1, carrier}));
        const QStringList copiesBefore = TempCopies();
        QPointer<frmRead> w = new frmRead;
        w->show();
        seams.paths.push_back(carrier);
        Click(w, "cmdTarget");
        std::atomic<bool> tried{false};
        std::atomic<int> onThread{0};
        bool asked = false;
        QString focused;
        PumpHandler previous = SetPumpHandler([&] {
            if (tried.exchange(true)) return true;
            const bool off = OnGuiThread([&] {
                focused = w->focusWidget() ? w->focusWidget()->objectName() : QString();
                const size_t boxes = seams.boxes.size();
                seams.answers.push_back(stop ? MsgAnswer::Yes : MsgAnswer::No);
                w->close();
                asked = seams.boxes.size() == boxes + 1 && seams.boxes.back().buttons == MsgButtons::YesNo;
            });
            if (!off) ++onThread;
            return true;
        });
        // Next from the keyboard: while the step waits, a second key must not
        // land on Back.
        Find(w, "cmdNext")->setFocus();
        QTest::keyClick(Find(w, "cmdNext"), Qt::Key_Return);
        SetPumpHandler(previous);
        FlushDeletes();
        QVERIFY(tried);
        QCOMPARE(int(onThread), 0);
        QVERIFY(asked);
        QVERIFY2(focused != QStringLiteral("cmdBack") && focused != QStringLiteral("cmdNext"), qPrintable(focused));
        if (stop) {
            QVERIFY(w.isNull());
            QCOMPARE(TempCopies(), copiesBefore);
            return;
        }
        QVERIFY(!w.isNull());
        QCOMPARE(List(w)->topLevelItemCount(), 1);
        Extract(seams, w, 0, dir_.filePath("slow.txt"));
        QCOMPARE(ReadBytes(dir_.filePath("slow.txt")), Pattern(4000, 61));
        w->close();
        FlushDeletes();
        QVERIFY(w.isNull());
        QCOMPARE(TempCopies(), copiesBefore);
    }
    // The modern lock's rows can show their real names once the password is
    // typed; a wrong one is said once and leaves the rows as they were.
    void modernLockShowsTheRealNames() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("names.bmp"));
        const QStringList names{QStringLiteral("plan.txt"), QStringLiteral("zahlen.csv")};
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("names-in.bmp"), Bmp24(120, 120)),
                                       {Make(names[0], Pattern(900, 1)), Make(names[1], Pattern(700, 2))},
                                       QStringLiteral("pass"), 5, -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        const QStringList neutral = Column(List(w), 1);
        QCOMPARE(neutral, (QStringList{QStringLiteral("locked01.dat"), QStringLiteral("locked02.dat")}));
        QVERIFY(Find(w, "cmdNames")->isVisibleTo(w));
        QVERIFY(!Find(w, "cmdNames")->isEnabled());   // nothing to read them with yet
        seams.boxes.clear();
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("wrong"));
        QVERIFY(Find(w, "cmdNames")->isEnabled());
        Click(w, "cmdNames");
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(Column(List(w), 1), neutral);
        const QStringList sealedSizes = Column(List(w), 2);
        Find<QLineEdit>(w, "txtLock")->setText(QStringLiteral("pass"));
        Click(w, "cmdNames");
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(Column(List(w), 1), names);
        QCOMPARE(Column(List(w), 0), (QStringList{QStringLiteral("txt"), QStringLiteral("csv")}));
        // The sizes become the files' own, not those of their sealed bodies.
        QVERIFY(sealedSizes != Column(List(w), 2));
        QCOMPARE(Column(List(w), 2), (QStringList{QLocale().toString(900 / 1024.0, 'f', 3),
                                                  QLocale().toString(700 / 1024.0, 'f', 3)}));
        w->close();
        modernlock::SetCostForTesting(std::nullopt);
    }

    // Carriers without the modern lock have nothing to show: no such command.
    void showNamesOnlyForTheModernLock() {
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("rc2names.bmp"));
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("rc2-in.bmp"), Bmp24(100, 100)),
                                       {Make(QStringLiteral("rc2.txt"), Pattern(300, 5))}, QStringLiteral("pw"), 0,
                                       -1, carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        QVERIFY(Find(w, "frLock")->isVisibleTo(w));
        QVERIFY(!Find(w, "cmdNames")->isVisibleTo(w));
        w->close();
    }

    // A block cipher's body that fills its last chunk exactly carries no
    // padding to check: the warning says it is the file's doing, not the
    // cipher's, and the closing box does not claim a checked success.
    void wholeChunkBodyIsWarnedOfAsTheFilesDoing() {
        ScriptedSeams seams;
        const QString carrier = dir_.filePath(QStringLiteral("whole.bmp"));
        // DES pads 199999 bytes to 200000: two whole chunks of 100000.
        const QByteArray plain = Pattern(199999, 81);
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("whole-in.bmp"), Bmp24(800, 700)),
                                       {Make(QStringLiteral("whole.bin"), plain)}, QStringLiteral("right"), 2, -1,
                                       carrier}));
        QPointer<frmRead> w = Decode(seams, carrier);
        seams.boxes.clear();
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("right"));
        const QString dest = dir_.filePath(QStringLiteral("whole-out.bin"));
        Extract(seams, w, 0, dest);
        QStringList texts;
        for (const auto& b : seams.boxes) texts << b.text;
        QCOMPARE(texts, (QStringList{QStringLiteral("This file fills its last cipher chunk exactly, so a wrong password "
                                                    "cannot be told; check the extracted file."),
                                     QStringLiteral("Extracted \u2014 this file cannot show a wrong password; open "
                                                    "the file to verify")}));
        QCOMPARE(ReadBytes(dest), plain);
        w->close();
    }


    // The stealth layout through both wizards: the seventh option hides;
    // the extract wizard, seeing no block, offers the look; the right
    // password lists the files by their real names and extracts them
    // byte-identical, while a wrong password on the new carrier and the right
    // one on a clean carrier get the same answer.
    void stealthRoundTrip() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        ScriptedSeams seams;
        const QByteArray one = Pattern(1500, 71), two = Pattern(700, 72);
        const QString out = dir_.filePath(QStringLiteral("stealth-out.bmp"));
        // A photograph with room for both files under the stealth layout's rate cap.
        const tovi::testing::Rgb storm =
            tovi::testing::LoadJpeg(std::string(tovi::testing::kPhotoFolder) + "/Storm.jpg");
        QVERIFY2(storm.width > 0, "the photographs are missing");
        const tovi::testing::Bytes photo = tovi::testing::BmpOf(tovi::testing::Crop(storm, 600, 300, 480, 400));
        const QString clean =
            Make(QStringLiteral("stealth-in.bmp"), QByteArray(photo.data(), qsizetype(photo.size())));
        QVERIFY(HideWithWizard(seams, {clean, {Make(QStringLiteral("one.txt"), one), Make(QStringLiteral("two.bin"), two)},
                                       QStringLiteral("right horse"), algorithms::kStealth, -1, out}));
        QVERIFY(QFile::exists(out));
        QCOMPARE(int(seams.boxes.size()), 0);

        QStringList answers;
        for (const auto& [carrier, password] : {std::pair{out, QStringLiteral("wrong horse")},
                                                 std::pair{clean, QStringLiteral("right horse")}}) {
            QPointer<frmRead> w = Decode(seams, carrier);
            QCOMPARE(Step(w), 2);
            QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), password);
            Click(w, "cmdLook");
            QVERIFY(!ProgressWindowOpen());
            QCOMPARE(List(w)->topLevelItemCount(), 0);
            QVERIFY(!seams.boxes.empty());
            answers << seams.boxes.back().text;
            seams.boxes.clear();
            w->close();
        }
        QCOMPARE(answers[0], answers[1]);
        QCOMPARE(answers[0], QStringLiteral("No hidden files found"));

        QPointer<frmRead> w = Decode(seams, out);
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("right horse"));
        QTest::keyClick(Find<QLineEdit>(w, "txtLock"), Qt::Key_Return);   // Enter looks as the link does
        QCOMPARE(Column(List(w), 1), (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.bin")}));
        const QByteArray bodies[] = {one, two};
        for (int row = 0; row < 2; ++row) {
            const QString dest = dir_.filePath(QStringLiteral("stealth-got-%1").arg(row));
            Extract(seams, w, row, dest);
            QCOMPARE(seams.dialogs.back().initialName, Column(List(w), 1)[row]);
            QCOMPARE(seams.boxes.back().text, QStringLiteral("File extract was successful!"));
            QCOMPARE(ReadBytes(dest), bodies[row]);
        }
        w->close();
        modernlock::SetCostForTesting(std::nullopt);
    }

    // The look tells no share of its work (a key derivation, then a pass over
    // the whole carrier): its window says what it does and its bar moves as a
    // busy indicator from the start, never "Status..." over an empty bar.
    void lookShowsItIsBusy() {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        ScriptedSeams seams;
        const QString out = dir_.filePath(QStringLiteral("busy-out.bmp"));
        QVERIFY(HideWithWizard(seams, {Make(QStringLiteral("busy-in.bmp"), Bmp24(1600, 1200)),
                                       {Make(QStringLiteral("busy.txt"), Pattern(900, 73))},
                                       QStringLiteral("busy horse"), algorithms::kStealth, -1, out}));
        QPointer<frmRead> w = Decode(seams, out);
        QTest::keyClicks(Find<QLineEdit>(w, "txtLock"), QStringLiteral("busy horse"));
        QStringList seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ProgressWindowOpen()) seen << ProgressStatus() + (ProgressBusy() ? " (busy)" : "");
        });
        poll.start(1);
        Click(w, "cmdLook");
        poll.stop();
        QCOMPARE(Column(List(w), 1), QStringList{QStringLiteral("busy.txt")});
        seen.removeDuplicates();
        QCOMPARE(seen, QStringList{QStringLiteral("Looking for files with this password... (busy)")});
        w->close();
        modernlock::SetCostForTesting(std::nullopt);
    }
};

QTEST_MAIN(FrmReadWorkTest)
#include "frmRead_work_test.moc"
