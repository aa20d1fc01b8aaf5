// The hide wizard's steps and its join as a user meets them: Next only
// while the files fit, the focus after Next, the join on a worker thread
// with the window answering, and a close during the join.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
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
#include "engine/AdaptiveCarrier.h"
#include "engine/ClsStegano.h"
#include "engine/Extraction.h"
#include "engine/carrier/CarrierKind.h"
#include "engine/stealth/AdaptiveLayout.h"
#include "gui/wizard/WizardParts.h"
#include "support/Carriers.h"
#include "support/Jpegs.h"
#include "support/Photos.h"
#include "support/WizardFixture.h"
#include "support/WizardSteps.h"

using namespace tovi;
using namespace wiztest;

class FrmAddWorkTest : public QObject, public HideSteps {
    Q_OBJECT
    QString lastMeaning_, lastFigures_;

    // HideWithWizard, keeping the last step's two lines before it closes.
    bool HideWithWizardTo(ScriptedSeams& seams, const HideRun& run) {
        QPointer<frmAdd> w = new frmAdd;
        w->show();
        seams.paths.push_back(run.carrier);
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        for (const QString& f : run.files) AddFile(seams, w, f);
        Click(w, "cmdNext");
        Click(w, QStringLiteral("OpEncAlgo%1").arg(run.enc));
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), run.password);
        seams.paths.push_back(run.output);
        Click(w, "cmdNext");
        const bool done = Step(w) == 4;
        lastMeaning_ = Find<QLabel>(w, "lbDetectMeaning")->isVisibleTo(w) ? Text(w, "lbDetectMeaning") : QString();
        lastFigures_ = Find<QLabel>(w, "lbDetect")->isVisibleTo(w) ? Text(w, "lbDetect") : QString();
        w->close();
        FlushDeletes();
        return done && QFileInfo::exists(run.output);
    }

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

    // Enter in the password box goes on to the join, as Next does; without
    // the password the stealth layout needs, it stays and says why.
    void enterInThePasswordBoxGoesOn() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        AddFile(seams, w, Make(QStringLiteral("enter.txt"), Pattern(300, 5)));
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 2);
        auto* pwd = Find<QLineEdit>(w, "txtPwd");
        Click(w, "OpEncAlgo6");
        QTest::keyClick(pwd, Qt::Key_Return);
        QCOMPARE(Step(w), 2);
        QCOMPARE(int(seams.boxes.size()), 1);
        QCOMPARE(seams.boxes[0].text, QStringLiteral("The stealth layout needs a password."));
        Click(w, "OpEncAlgo3");
        QTest::keyClicks(pwd, QStringLiteral("pw"));
        const QString out = dir_.filePath(QStringLiteral("enter-out.bmp"));
        seams.paths.push_back(out);
        QTest::keyClick(pwd, Qt::Key_Return);
        QCOMPARE(Step(w), 4);
        QVERIFY(QFileInfo::exists(out));
        w->close();
    }

    // The empty file list that has the focus on step 2 shows it: without a
    // row there is nothing else to draw the focus on.
    void focusedEmptyListShowsItsFocus() {
        ScriptedSeams seams;
        QPointer<frmAdd> w = OnFileStep(seams);
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(List(w)));
        const QImage focused = List(w)->viewport()->grab().toImage();
        Find(w, "cmdAddFile")->setFocus();
        const QImage unfocused = List(w)->viewport()->grab().toImage();
        QVERIFY(focused != unfocused);
        List(w)->setFocus();
        QCOMPARE(List(w)->viewport()->grab().toImage(), focused);
        w->close();
    }

    // The last step says how detectable the saved carrier is beside the
    // chosen one: a visible block in words, with the share of changed values
    // the analysis gives the two files where it can read them.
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
        // A visible block says so whatever the figures; the figures follow
        // where the analysis can read the carrier.
        QVERIFY2(meaning.startsWith(QStringLiteral("A detector would notice changes: this program finds the hidden "
                                                   "block")),
                 qPrintable(meaning));
        if (!measured) {
            QVERIFY(!Find(w, "lbDetect")->isVisibleTo(w));
            w->close();
            return;
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Estimated share of changed values: (\\d+\\.\\d) % \u2014 the original: "
                                              "(\\d+\\.\\d) %(\nFeature score .*)?$"))
                .match(figures);
        QVERIFY2(m.hasMatch(), qPrintable(figures));
        const auto percent = [](const QString& path) {
            const analysis::Analysis a = analysis::AnalyzeFile(QFile::encodeName(path).toStdString());
            return a.ok ? QString::number(analysis::Judge(a).share * 100, 'f', 1) : QString();
        };
        QCOMPARE(m.captured(1), percent(out));
        QCOMPARE(m.captured(2), percent(in));
        // The low bits of the head region replaced: the new figure stands well
        // above the original's.
        QVERIFY2(m.captured(1).toDouble() > m.captured(2).toDouble() + 1, qPrintable(figures));
        w->close();
    }

    // The last step agrees with tovi-cli analyze on the same two files: its
    // words follow the verdict the command gives the new file, its figures are
    // the share the command's estimates give each file (0 to 100 %), for
    // pictures, JPEG photographs and sounds alike, and the feature check's
    // score where the command gives one.
    void lastStepAgreesWithAnalyze_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("carrier");
        QTest::addColumn<int>("enc");
        QTest::addColumn<bool>("figures");
        const std::vector<std::string> photos = tovi::testing::PhotoPaths();
        if (photos.empty()) QSKIP("the mate-backgrounds photographs are not installed");
        const tovi::testing::Rgb crop = tovi::testing::PhotoCrops(photos, 1, 400, 7).at(0);
        const auto bytes = [](const tovi::testing::Bytes& b) { return QByteArray(b.data(), qsizetype(b.size())); };
        const QByteArray bmp = bytes(tovi::testing::BmpOf(crop));
        const QByteArray png = bytes(tovi::testing::PngOf(tovi::testing::RgbSamples(crop)));
        const QByteArray jpeg = ReadBytes(QString::fromStdString(tovi::testing::Photo("FreshFlower.jpg")));
        QTest::newRow("bitmap, visible block") << "agree.bmp" << bmp << 3 << true;
        QTest::newRow("bitmap, stealth") << "agree-s.bmp" << bmp << 6 << true;
        QTest::newRow("png, stealth") << "agree-s.png" << png << 6 << true;
        QTest::newRow("png, visible block") << "agree.png" << png << 5 << true;
        QTest::newRow("jpeg, stealth") << "agree-s.jpg" << jpeg << 6 << true;
        QTest::newRow("jpeg, visible block") << "agree.jpg" << jpeg << 3 << true;
        QTest::newRow("sound, stealth") << "agree-s.wav" << Wav16(200000) << 6 << true;
        QTest::newRow("sound, visible block") << "agree.wav" << Wav16(200000) << 3 << true;
    }
    void lastStepAgreesWithAnalyze() {
        QFETCH(QString, name);
        QFETCH(QByteArray, carrier);
        QFETCH(int, enc);
        QFETCH(bool, figures);
        QVERIFY(!carrier.isEmpty());
        ScriptedSeams seams;
        const QString in = Make(QStringLiteral("in-") + name, carrier);
        const QString out = dir_.filePath(QStringLiteral("out-") + name);
        const bool hidden = HideWithWizardTo(seams, {in, {Make(QStringLiteral("agree.txt"), Pattern(300, 9))},
                                                    QStringLiteral("agree pass"), enc, -1, out});
        QStringList boxes;
        for (const auto& b : seams.boxes) boxes << b.text;
        QVERIFY2(hidden && boxes.isEmpty(), qPrintable(boxes.join('|')));
        const QString meaning = lastMeaning_, figure = lastFigures_;
        const bool visible = enc != 6;
        if (visible)
            QVERIFY2(meaning.startsWith(QStringLiteral("A detector would notice changes")) &&
                         meaning.endsWith(QStringLiteral("Stealth would leave no such trace.")),
                     qPrintable(meaning));
        if (!figures) {
            QVERIFY2(figure.isEmpty(), qPrintable(figure));
            if (!visible) QVERIFY2(meaning.endsWith(QStringLiteral("cannot be measured yet.")), qPrintable(meaning));
            return;
        }
        QProcess cli;
        cli.start(QStringLiteral(TOVI_CLI), {QStringLiteral("analyze"), QStringLiteral("--json"), in, out});
        QVERIFY(cli.waitForFinished(120000));
        QMap<QString, QJsonObject> lines;
        for (const QByteArray& line : cli.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                lines[o.value("file").toString()] = o;
            }
        QVERIFY2(lines.contains(in) && lines.contains(out), qPrintable(QString::number(lines.size())));
        // The command prints each estimate to four decimals, the step each
        // share to one decimal of a percent: they agree within both roundings.
        // A JPEG's share: the larger of its spread share (the smaller of
        // calibration and shape) and chi-square; else the middle of the given
        // pixel or sound estimates.
        const auto share = [&](const QString& file) {
            const QJsonObject e = lines[file].value("estimates").toObject();
            if (e.contains("calibration"))
                return std::clamp(std::max(std::min(e.value("calibration").toDouble(), e.value("shape").toDouble()),
                                           e.value("chi").toDouble()), 0.0, 1.0) * 100;
            std::vector<double> v;
            for (const char* k : {"spa", "rs", "ws"})
                if (!e.value(k).isNull()) v.push_back(e.value(k).toDouble());
            std::sort(v.begin(), v.end());
            return v.empty() ? -1.0 : std::clamp(v[(v.size() - 1) / 2], 0.0, 1.0) * 100;
        };
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Estimated share of changed values: (\\d+\\.\\d|not given)( %)? \u2014 the "
                                              "original: (\\d+\\.\\d|not given)( %)?(\nFeature score \\(above 0: \u00b11 "
                                              "changes likely\\): (-?\\d+\\.\\d\\d) \u2014 the original: "
                                              "(-?\\d+\\.\\d\\d))?$"))
                .match(figure);
        QVERIFY2(m.hasMatch(), qPrintable(figure));
        const auto agrees = [&](const QString& shown, const QString& file) {
            return shown == QLatin1String("not given") ? share(file) < 0
                                                       : std::abs(shown.toDouble() - share(file)) <= 0.0501 + 0.005;
        };
        QVERIFY2(agrees(m.captured(1), out), qPrintable(figure));
        QVERIFY2(agrees(m.captured(3), in), qPrintable(figure));
        // The score to two decimals, as the command's to four.
        const QJsonValue features = lines[out].value("features").toObject().value("score");
        QCOMPARE(m.captured(5).isEmpty(), features.isNull() || features.isUndefined());
        if (!m.captured(5).isEmpty()) {
            QVERIFY2(std::abs(m.captured(6).toDouble() - features.toDouble()) <= 0.0051, qPrintable(figure));
            QVERIFY2(std::abs(m.captured(7).toDouble() -
                              lines[in].value("features").toObject().value("score").toDouble()) <= 0.0051,
                     qPrintable(figure));
        }
        const QString verdict = lines[out].value("verdict").toString();
        QCOMPARE(verdict, visible ? QStringLiteral("visible-block") : verdict);
        if (verdict == QLatin1String("clean-looking"))
            QCOMPARE(meaning, name.endsWith(QLatin1String(".wav")) ? QStringLiteral("Looks like an untouched sound.")
                                                                   : QStringLiteral("Looks like an untouched picture."));
        else
            QVERIFY2(meaning.startsWith(QStringLiteral("A detector would notice changes")), qPrintable(meaning));
        // The stealth layout at its safe rate leaves a real photograph clean-looking.
        if (!visible) QCOMPARE(verdict, QStringLiteral("clean-looking"));
    }

    // The chosen carrier is measured while the user works on the later
    // steps: the save dialog comes right after the join, with no measuring
    // before it and no progress window over it.
    void saveDialogComesWithoutMeasuring() {
        const std::vector<std::string> photos = tovi::testing::PhotoPaths();
        if (photos.empty()) QSKIP("the mate-backgrounds photographs are not installed");
        const tovi::testing::Bytes big = tovi::testing::BmpOf(tovi::testing::PhotoCrops(photos, 1, 1200, 3).at(0));
        struct Seams : ScriptedSeams {
            QStringList beforeDialog;
            bool progressAtDialog = true;
            bool asked = false;
            QString SaveFile(QWidget* p, const QString& t, const QString& f, const QString& n) override {
                asked = true;
                progressAtDialog = ProgressWindowOpen();
                return ScriptedSeams::SaveFile(p, t, f, n);
            }
        } seams;
        QPointer<frmAdd> w = new frmAdd;
        w->show();
        seams.paths.push_back(Make(QStringLiteral("measure-in.bmp"), QByteArray(big.data(), qsizetype(big.size()))));
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        AddFile(seams, w, Make(QStringLiteral("measure.txt"), Pattern(3000, 2)));
        Click(w, "cmdNext");
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), QStringLiteral("pw"));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!seams.asked && ProgressWindowOpen()) seams.beforeDialog << ProgressStatus();
        });
        poll.start(1);
        const QString out = dir_.filePath(QStringLiteral("measure-out.bmp"));
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        poll.stop();
        QVERIFY(seams.asked);
        QVERIFY(!seams.progressAtDialog);
        seams.beforeDialog.removeDuplicates();
        for (const QString& status : seams.beforeDialog)
            QVERIFY2(!status.startsWith(QStringLiteral("Measuring")), qPrintable(seams.beforeDialog.join('|')));
        QCOMPARE(Step(w), 4);
        QVERIFY2(Text(w, "lbDetect").startsWith(QStringLiteral("Estimated share of changed values: ")),
                 qPrintable(Text(w, "lbDetect")));
        w->close();
    }

    // Files gathered for a visible block and then the stealth layout chosen:
    // the options step says they are above its safe rate and holds Next with
    // the figures; a visible cipher, or a detectable carrier allowed after a
    // warning, lets the join go on, and no file has to be removed first. The
    // file step's room is then none, never less.
    void stealthAboveTheCapIsHeldOnTheOptionsStep() {
        ScriptedSeams seams;
        // 640 x 480: about 15 KB under the cap, 35 KB above it at most, 112 KB in a block.
        QPointer<frmAdd> w = OnFileStep(seams);
        const QByteArray secret = Pattern(30000, 17);
        AddFile(seams, w, Make(QStringLiteral("over-cap.bin"), secret));
        QCOMPARE(List(w)->topLevelItemCount(), 1);
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 2);
        QVERIFY(!Find(w, "lbCap")->isVisible());
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "OpEncAlgo6");
        QTest::keyClicks(Find<QLineEdit>(w, "txtPwd"), QStringLiteral("pw"));
        const QString room = KiloBytes(double(w->Engine()->BytesTotal()));
        const QString over = QStringLiteral("Over the safe rate: %1 KB to hide, room for %2 KB.")
                                 .arg(KiloBytes(double(w->Engine()->BytesAdded())), room);
        QVERIFY(w->Engine()->BytesAdded() > w->Engine()->BytesTotal());
        QVERIFY(Find(w, "lbCap")->isVisible());
        QCOMPARE(Text(w, "lbCap"), over);
        QVERIFY(Find(w, "chkDetectable")->isVisible());
        QCOMPARE(Links(w), QStringLiteral("B--"));
        QTest::keyClick(Find<QLineEdit>(w, "txtPwd"), Qt::Key_Return);   // held by Enter as well
        QCOMPARE(Step(w), 2);
        // The file step shows no room, not a negative figure, and lets the user come back.
        Click(w, "cmdBack");
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: ") + KiloBytes(0));
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "cmdNext");
        QCOMPARE(Links(w), QStringLiteral("B--"));
        // A visible cipher takes the same file.
        Click(w, "OpEncAlgo3");
        QVERIFY(!Find(w, "lbCap")->isVisible());
        QVERIFY(!Find(w, "chkDetectable")->isVisible());
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        Click(w, "OpEncAlgo6");
        QCOMPARE(Links(w), QStringLiteral("B--"));
        // Allowing a detectable carrier warns first; No leaves it refused.
        const size_t boxes = seams.boxes.size();
        seams.answers.push_back(MsgAnswer::No);
        Click(w, "chkDetectable");
        QCOMPARE(seams.boxes.size(), boxes + 1);
        QCOMPARE(seams.boxes.back().icon, MsgIcon::Warning);
        QVERIFY2(seams.boxes.back().text.contains(QStringLiteral("detectors can tell")), qPrintable(seams.boxes.back().text));
        QVERIFY(!Find<QCheckBox>(w, "chkDetectable")->isChecked());
        QVERIFY(!w->Engine()->AllowDetectable());
        QCOMPARE(Links(w), QStringLiteral("B--"));
        seams.answers.push_back(MsgAnswer::Yes);
        Click(w, "chkDetectable");
        QVERIFY(Find<QCheckBox>(w, "chkDetectable")->isChecked());
        QVERIFY(w->Engine()->AllowDetectable());
        QCOMPARE(Text(w, "lbCap"), QStringLiteral("Over the safe rate: detectors can tell this file holds hidden data."));
        QCOMPARE(Links(w), QStringLiteral("BN-"));
        const QString out = dir_.filePath(QStringLiteral("over-cap-out.bmp"));
        seams.paths.push_back(out);
        Click(w, "cmdNext");
        QCOMPARE(Step(w), 4);
        QCOMPARE(seams.boxes.size(), boxes + 2);   // no refusal at the join
        // What was saved holds the file, for the password, without a visible block.
        ClsStegano reader;
        reader.CarrierKind(kCarrierBitmap);
        reader.ImageFile(QFile::encodeName(out).toStdString());
        Extraction extraction(reader);
        std::vector<ClsStegano::HiddenEntry> found;
        const Found kind = extraction.Find("pw", found);
        QVERIFY2(kind.kind == Found::Kind::kKeyed, kind.why.c_str());
        QCOMPARE(int(found.size()), 1);
        const QString back = dir_.filePath(QStringLiteral("over-cap-back.bin"));
        QVERIFY(extraction.Write(found[0], "pw", QFile::encodeName(back).toStdString(), true).Written());
        QCOMPARE(ReadBytes(back), secret);
        w->close();
    }

    // With the stealth layout chosen, "Remaining KB" is the room under its
    // rate cap (at most one sealed bit per kCapSamplesPerBit of the carrier's
    // dry samples), far below what a visible block takes, and a file beyond it is refused with the rate and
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
        stealth::adaptive::Count count;
        QVERIFY(AdaptiveCount(QFile::encodeName(dir_.filePath(QStringLiteral("carrier.bmp"))).toStdString(),
                              kCarrierBitmap, count).ok);
        QVERIFY(count.dry > 0);
        const double cap = double(count.dry) / double(stealth::adaptive::kCapSamplesPerBit) / 8 / 1024;
        QVERIFY2(capped > cap / 2 && capped < cap, qPrintable(Text(w, "lbRema")));
        QVERIFY(capped < visible / 4);
        QCOMPARE(Text(w, "lbRema"), QStringLiteral("Remaining KB: ") +
                                        KiloBytes(double(w->Engine()->BytesTotal() - w->Engine()->BytesAdded())));
        const size_t boxes = seams.boxes.size();
        AddFile(seams, w, Make(QStringLiteral("too-big.bin"), Pattern(int(capped * 1024) + 1, 4)));
        QCOMPARE(seams.boxes.size(), boxes + 1);
        const QString safe = QStringLiteral("above the safe rate of %1").arg(AdaptiveCapRate(), 0, 'f', 2);
        QVERIFY2(seams.boxes.back().text.contains(safe), qPrintable(seams.boxes.back().text));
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
