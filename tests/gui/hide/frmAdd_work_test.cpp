// The hide wizard's steps and its join as a user meets them: Next only
// while the files fit, the focus after Next, the join on a worker thread
// with the window answering, and a close during the join.
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>

#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "support/WizardFixture.h"
#include "support/WizardSteps.h"

using namespace tovi;
using namespace wiztest;

class FrmAddWorkTest : public QObject, public HideSteps {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        InstallGuiSeams();
    }
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { CloseAll(); }

    // Files that do not fit the carrier keep the user on the file list:
    // Next comes back once enough of them are removed.
    void nextWaitsUntilTheFilesFit() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        for (const char* name : {"one.bin", "two.bin", "three.bin"})
            AddFile(seams, w, Make(QString::fromLatin1(name), Pattern(name[1] == 'h' ? 30000 : 10000, 40)));
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "cmdBack");
        seams.paths.push_back(Make(QStringLiteral("small.bmp"), Bmp24(400, 300)));
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 1);
        QCOMPARE(Links(w), QStringLiteral("B--"));
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 1);
        Select(w, 2);
        Click(w, "cmdRemove");
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        // Adding a file too many for what is left is refused and changes nothing.
        AddFile(seams, w, Make(QStringLiteral("four.bin"), Pattern(30000, 41)));
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        w->close();
    }

    // Next puts the focus on the new step's first control: a second Space
    // never goes back a step.
    void nextFocusesTheStepsFirstControl() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = new frmAdd;
        w->show();
        seams.paths.push_back(Make(QStringLiteral("carrier.bmp"), Bmp24(640, 480)));
        Click(w, "cmdTarget");
        Find(w, "cmdNext")->setFocus();
        QTest::keyClick(Find(w, "cmdNext"), Qt::Key_Space);
        QCOMPARE(Step(w), 1);
        QCOMPARE(w->focusWidget(), Find(w, "lvwFilesAdded"));
        AddFile(seams, w, Make(QStringLiteral("f.txt"), Pattern(100, 3)));
        Find(w, "cmdNext")->setFocus();
        QTest::keyClick(Find(w, "cmdNext"), Qt::Key_Space);
        QCOMPARE(Step(w), 2);
        QCOMPARE(w->focusWidget(), Find(w, "OpEncAlgo0"));
        QTest::keyClick(w->focusWidget(), Qt::Key_Space);
        QCOMPARE(Step(w), 2);
        const QString out = dir_.filePath(QStringLiteral("focus-out.bmp"));
        seams.paths.push_back(out);
        Find(w, "cmdNext")->setFocus();
        QTest::keyClick(Find(w, "cmdNext"), Qt::Key_Space);
        QCOMPARE(Step(w), 4);
        QCOMPARE(w->focusWidget(), Find(w, "cmdSee"));
        w->close();
    }

    // The join runs off the interface thread: while the engine works, the
    // window answers and the progress window shows the engine's texts.
    void joinRunsOffTheInterfaceThread_data() {
        QTest::addColumn<int>("enc");
        QTest::newRow("Triple DES") << 3;
        QTest::newRow("modern lock, key derivation") << 5;
    }
    void joinRunsOffTheInterfaceThread() {
        QFETCH(int, enc);
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("big.bin"), Pattern(60000, 21)));
        Click(w, "cmdNext");
        Click(w, QStringLiteral("OpEncAlgo%1").arg(enc));
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), QStringLiteral("pw"));
        std::atomic<int> offThread{0}, onThread{0};
        QStringList seen;   // touched on the interface thread only
        PumpHandler previous = SetPumpHandler([&] {
            const bool off = OnGuiThread([&] {
                if (w && w->Busy() && ProgressWindowOpen()) seen << ProgressStatus();
            });
            ++(off ? offThread : onThread);
            return true;
        });
        const QString out = dir_.filePath(QStringLiteral("thread-%1.bmp").arg(enc));
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        SetPumpHandler(previous);
        QVERIFY(offThread > 0);
        QCOMPARE(int(onThread), 0);
        QCOMPARE(Step(w), 4);
        QVERIFY(QFile::exists(out));
        // The engine's texts reached the window in order while it worked:
        // the carrier read, then each file read with its title after the text.
        seen.removeDuplicates();
        const QString attach = QStringLiteral("Reading file to attach...");
        const int data = seen.indexOf(QStringLiteral("Reading Data..."));
        const int first = seen.indexOf(attach);
        QVERIFY2(data >= 0 && first > data, qPrintable(seen.join('|')));
        QVERIFY2(seen.last().startsWith(attach) && seen.last().size() > attach.size(), qPrintable(seen.join('|')));
        w->close();
    }

    // A close during the join asks; No lets the join finish as if nothing
    // happened, Yes stops: no save dialog, no output, no copies left.
    void closingDuringTheJoinAsks_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("keep joining") << false;
        QTest::newRow("stop") << true;
    }
    void closingDuringTheJoinAsks() {
        QFETCH(bool, stop);
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("busy.txt"), Pattern(2000, 11)));
        Click(w, "cmdNext");
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), QStringLiteral("pw"));
        const QStringList copiesBefore = TempCopies();
        bool asked = false, stayed = true;
        std::atomic<bool> tried{false};
        PumpHandler previous = SetPumpHandler([&] {
            if (tried.exchange(true)) return true;
            OnGuiThread([&] {
                const size_t boxes = seams.boxes.size();
                seams.answers.push_back(stop ? MsgAnswer::Yes : MsgAnswer::No);
                w->close();
                if (!stop) {   // the close box, Finish and Escape all ask, and No keeps the join going
                    seams.answers.push_back(MsgAnswer::No);
                    Click(w, "cmdFinish");
                    seams.answers.push_back(MsgAnswer::No);
                    QTest::keyClick(w, Qt::Key_Escape);
                }
                asked = seams.boxes.size() == boxes + (stop ? 1 : 3) &&
                        seams.boxes.back().buttons == MsgButtons::YesNo;
                stayed = w->isVisible();
            });
            return true;
        });
        const size_t dialogs = seams.dialogs.size();
        const QString out = dir_.filePath(QStringLiteral("busy-out-%1.bmp").arg(stop));
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        SetPumpHandler(previous);
        FlushDeletes();
        QVERIFY(tried);
        QVERIFY(asked);
        if (stop) {
            QVERIFY(!stayed);
            QVERIFY(w.isNull());
            QCOMPARE(seams.dialogs.size(), dialogs);
            QVERIFY(!QFile::exists(out));
            QCOMPARE(TempCopies(), copiesBefore);
            seams.paths.clear();
            return;
        }
        QVERIFY(stayed);
        QVERIFY(!w.isNull());
        QCOMPARE(Step(w), 4);
        QVERIFY(QFile::exists(out));
        const QString copy = QString::fromStdString(w->Engine()->GetFile("f01")->filename);
        QVERIFY(QFile::exists(copy));
        w->close();
        FlushDeletes();
        QVERIFY(w.isNull());
        QVERIFY(!QFile::exists(copy));
    }
};

QTEST_MAIN(FrmAddWorkTest)
#include "frmAdd_work_test.moc"
