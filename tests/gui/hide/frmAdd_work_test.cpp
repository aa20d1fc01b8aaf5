// The hide wizard's steps and its join as a user meets them: Next only
// while the files fit, the focus after Next, the join on a worker thread
// with the window answering, and a close during the join.
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>

#include "analysis/Analyze.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "gui/wizard/WizardParts.h"
#include "support/Carriers.h"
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

    // The last step says how detectable the saved carrier is beside the
    // chosen one, in the weighted stego figures tovi-cli analyze gives the
    // two files, with what that means; a carrier whose samples the analysis
    // cannot read says so instead.
    void lastStepShowsDetectability_data() {
        QTest::addColumn<QByteArray>("carrier");
        QTest::addColumn<bool>("measured");
        QTest::newRow("24-bit bitmap") << Bmp24(640, 480) << true;
        const tovi::testing::Bytes packed = tovi::testing::Bmp(400, 300, 16);
        QTest::newRow("16-bit bitmap") << QByteArray(packed.data(), qsizetype(packed.size())) << false;
    }
    void lastStepShowsDetectability() {
        QFETCH(QByteArray, carrier);
        QFETCH(bool, measured);
        ScriptedSeams seams;
        QPointer<frmAdd> w = new frmAdd;
        w->show();
        const QString in = Make(QStringLiteral("detect-in-%1.bmp").arg(measured), carrier);
        seams.paths.push_back(in);
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        AddFile(seams, w, Make(QStringLiteral("detect.bin"), Pattern(15000, 8)));
        Click(w, "cmdNext");
        const QString out = dir_.filePath(QStringLiteral("detect-out-%1.bmp").arg(measured));
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 4);
        const QString figures = Text(w, "lbDetect"), meaning = Text(w, "lbDetectMeaning");
        if (!measured) {
            QVERIFY2(figures.startsWith(QStringLiteral("Detectability not measured: ")), qPrintable(figures));
            QVERIFY(!figures.contains('\n'));
            QVERIFY(meaning.isEmpty());
            w->close();
            return;
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Weighted stego estimate (-?\\d+\\.\\d) % \u2014 the original: "
                                              "(-?\\d+\\.\\d) %$"))
                .match(figures);
        QVERIFY2(m.hasMatch(), qPrintable(figures));
        const auto percent = [](const QString& path) {
            const analysis::Analysis a = analysis::AnalyzeFile(QFile::encodeName(path).toStdString());
            return a.ok ? QString::number(a.estimates.ws * 100, 'f', 1) : QString();
        };
        QCOMPARE(m.captured(1), percent(out));
        QCOMPARE(m.captured(2), percent(in));
        // The low bits of the head region replaced: the new figure stands well
        // above the original's, and the meaning says a detector would see it.
        QVERIFY2(m.captured(1).toDouble() > m.captured(2).toDouble() + 1, qPrintable(figures));
        QVERIFY2(meaning.contains(QStringLiteral("would flag it")), qPrintable(figures + QLatin1Char('\n') + meaning));
        w->close();
    }

    // With the stealth layout chosen, "Remaining KB" is the room under its
    // rate cap (at most one hidden bit per five samples), far below what a
    // visible block takes, and a file beyond it is refused with the rate and
    // the risk named; another choice gives the visible block's room back.
    void remainingFollowsTheStealthCap() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);   // 640 x 480, three samples a pixel
        AddFile(seams, w, Make(QStringLiteral("small.txt"), Pattern(1000, 3)));
        const auto remaining = [&] {
            const QString text = Text(w, "lbRema");
            return text.startsWith(QStringLiteral("Remaining KB: ")) ? text.mid(14).toDouble() : -1.0;
        };
        const double visible = remaining();
        Click(w, "cmdNext");
        Click(w, "OpEncAlgo6");
        Click(w, "cmdBack");
        const double capped = remaining();
        const double cap = 640.0 * 480 * 3 / 5 / 8 / 1024;
        QVERIFY2(capped > cap / 2 && capped < cap, qPrintable(Text(w, "lbRema")));
        QVERIFY(capped < visible / 4);
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: ") +
                                        KiloBytes(double(w->Engine()->BytesTotal() - w->Engine()->BytesAdded())));
        const size_t boxes = seams.boxes.size();
        AddFile(seams, w, Make(QStringLiteral("too-big.bin"), Pattern(int(capped * 1024) + 1, 4)));
        QCOMPARE(seams.boxes.size(), boxes + 1);
        QVERIFY2(seams.boxes.back().text.contains(QStringLiteral("above the safe rate of 0.20")), qPrintable(seams.boxes.back().text));
        QCOMPARE(List(w)->topLevelItemCount(), 1);
        QCOMPARE(remaining(), capped);
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "cmdNext");
        Click(w, "OpEncAlgo5");
        Click(w, "cmdBack");
        QCOMPARE(remaining(), visible);
        w->close();
    }
};

QTEST_MAIN(FrmAddWorkTest)
#include "frmAdd_work_test.moc"
