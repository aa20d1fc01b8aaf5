// Takes the README's pictures of every wizard step. Run under an X server
// (docs/screenshots/take.sh starts Xvfb); each picture is the root window
// cropped to the wizard, grabbed with ImageMagick's import.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <cmath>
#include <cstdio>

#include <atomic>

#include "core/Module.h"
#include "gui/extract/frmRead.h"
#include "gui/hide/frmAdd.h"
#include "support/WizardFixture.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"

using namespace tovi;

namespace {

// Set once in main before the first Shot, which builds every file path from it.
QString g_out;
// A QPointer turns null by itself when its widget is destroyed, so a Shot after the window is gone
// finds nothing to picture instead of a dangling pointer. It does not own the window.
QPointer<QWidget> g_window;
// Once set it stays set: the remaining pictures are still attempted, and main turns it into exit
// code 1 at the end.
bool g_failed = false;

// The grab is made by another process from what the X server displays, so pending paints must
// reach the screen first. Five rounds of events and a 60 ms wait give about 300 ms, which also
// lets follow-up events queued by earlier ones run.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(60);
    }
}

// Takes the name without its extension. With no live window it returns without a picture and
// without marking a failure.
void Shot(const QString& name) {
    if (!g_window) return;
    Settle();
    const QRect r = g_window->frameGeometry();
    // Builds an X geometry string from the outer frame: a window of 600 by 400 at x 10, y 20 gives
    // "600x400+10+20".
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    const QString file = QDir(g_out).filePath(name + QStringLiteral(".png"));
    // Blocks until import has ended, so the window cannot change during the grab.
    // QProcess::execute gives a negative code if the program cannot start or crashes, so the test
    // against zero covers those cases too.
    const int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                               QStringLiteral("-crop"), crop, QStringLiteral("+repage"), file});
    std::printf("%s %s\n", rc == 0 ? "wrote" : "FAILED", qPrintable(file));
    if (rc != 0) g_failed = true;
}

// The join step shows while the save dialog is up: picture it then.
class ShotSeams : public ScriptedSeams {
public:
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& initialName) override {
        if (takeJoinShot) {
            // Cleared before the picture is taken because Shot processes events. One setting of
            // the flag gives one picture, and later saves go straight to the scripted answer.
            takeJoinShot = false;
            Shot(QStringLiteral("hide-4-joining"));
        }
        return ScriptedSeams::SaveFile(parent, title, filter, initialName);
    }
    bool takeJoinShot = false;
};

// Shapes are placed as fractions of the size, so the same scene serves both the 640x480 carrier
// and the 120x90 attachment.
QImage Landscape(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(70, 130, 210));
    // The gradient's last stop is at 0.6, and the colour there carries on down to the bottom edge.
    sky.setColorAt(0.6, QColor(190, 220, 245));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 80));
    // The preview shows the top-left corner at full size: keep the scene there.
    p.drawEllipse(QPointF(w * 0.2, h * 0.14), h * 0.07, h * 0.07);
    // Two joined curves form the ridge, and the lines to both bottom corners close the area for
    // filling. At 480 high the ridge starts at y = 144.
    QPainterPath hills;
    hills.moveTo(0, h * 0.3);
    hills.cubicTo(w * 0.12, h * 0.22, w * 0.22, h * 0.42, w * 0.35, h * 0.3);
    hills.cubicTo(w * 0.6, h * 0.15, w, h * 0.4, w, h * 0.4);
    hills.lineTo(w, h);
    hills.lineTo(0, h);
    p.setBrush(QColor(70, 150, 80));
    p.drawPath(hills);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(g_out);
    InstallGuiSeams();
    QTemporaryDir dir;
    ShotSeams seams;

    const QString carrier = dir.filePath("holiday.bmp");
    Landscape(640, 480).save(carrier, "BMP");
    const QStringList files = {dir.filePath("letter.txt"), dir.filePath("budget.csv"), dir.filePath("photo.png")};
    wiztest::WriteBytes(files[0], "Dear friend,\nthe meeting is moved to Friday.\n");
    wiztest::WriteBytes(files[1], wiztest::Pattern(12000, 1));
    Landscape(120, 90).save(files[2], "PNG");
    const QString output = dir.filePath("holiday-2.bmp");

    // Hide wizard.
    auto* add = new frmAdd;
    g_window = add;
    add->show();
    // A sound first, to show its waveform; then the picture used below.
    const QString sound = dir.filePath("song.wav");
    // Two seconds at 44100 frames a second. The loop overwrites the samples after the 44-byte
    // header, at four bytes a frame: frame 1 has its left sample at byte 48 and its right at byte
    // 50.
    QByteArray wav = wiztest::Wav16(44100 * 2);
    for (int i = 0; i < 44100 * 2; ++i) {
        const double t = i / 44100.0;
        // A 440 Hz tone shaped by a 3 Hz sine, so the waveform swells and fades visibly. The peak
        // of 9000 stays well inside the 16-bit range.
        const auto v = qint16(9000 * std::sin(2 * M_PI * 3 * t) * std::sin(2 * M_PI * 440 * t));
        memcpy(wav.data() + 44 + 4 * i, &v, 2);
        // Half the level makes the two channels differ.
        const auto r = qint16(v / 2);
        memcpy(wav.data() + 46 + 4 * i, &r, 2);
    }
    wiztest::WriteBytes(sound, wav);
    // The scripted path is queued before the click that asks for it, an order kept throughout
    // main.
    seams.paths.push_back(sound);
    wiztest::Click(add, "cmdTarget");
    Shot(QStringLiteral("hide-1-carrier-sound"));
    seams.paths.push_back(carrier);
    wiztest::Click(add, "cmdTarget");
    Shot(QStringLiteral("hide-1-carrier"));
    wiztest::Click(add, "cmdNext");
    for (const QString& f : files) {
        seams.paths.push_back(f);
        wiztest::Click(add, "cmdAddFile");
    }
    wiztest::List(add)->setCurrentItem(wiztest::List(add)->topLevelItem(1));
    Shot(QStringLiteral("hide-2-files"));
    wiztest::Click(add, "cmdNext");
    wiztest::Click(add, "OpEncAlgo3");
    wiztest::Click(add, "OpAlgoId3");
    QTest::keyClicks(wiztest::Find<QLineEdit>(add, "txtPwd"), QStringLiteral("blue moon"));
    Shot(QStringLiteral("hide-3-options"));
    // Must be set before the click on Next, since the save dialog comes up during that click.
    seams.takeJoinShot = true;
    // The first save dialog is cancelled: the join step offers the save again.
    seams.paths.push_back(QString());
    wiztest::Click(add, "cmdNext");
    Shot(QStringLiteral("hide-4-save-again"));
    // This file is also the source the extract wizard opens below.
    seams.paths.push_back(output);
    wiztest::Click(add, "cmdSave");
    Shot(QStringLiteral("hide-5-finished"));
    wiztest::Click(add, "cmdFinish");
    wiztest::FlushDeletes();

    // Extract wizard.
    auto* read = new frmRead;
    g_window = read;
    read->show();
    seams.paths.push_back(output);
    wiztest::Click(read, "cmdTarget");
    Shot(QStringLiteral("extract-1-source"));
    // The engine decodes on a worker thread: the picture is taken by the
    // interface thread, which keeps the window painted meanwhile.
    std::atomic<bool> shotTaken{false};
    PumpHandler previous = SetPumpHandler([&] {
        // The handler may be called many times; exchange lets just the first call through.
        if (!shotTaken.exchange(true))
            wiztest::OnGuiThread([&] {
                // If the work has ended by the time this runs, the picture is skipped, with no
                // second try and no failure recorded.
                if (read->Busy()) Shot(QStringLiteral("extract-2-extracting"));
            });
        return true;
    });
    wiztest::Click(read, "cmdNext");
    // The handler holds references to locals and uses the window, so it is taken out before the
    // window is closed.
    SetPumpHandler(previous);
    QTest::keyClicks(wiztest::Find<QLineEdit>(read, "txtLock"), QStringLiteral("blue moon"));
    wiztest::List(read)->setCurrentItem(wiztest::List(read)->topLevelItem(0));
    Shot(QStringLiteral("extract-3-files"));
    read->close();
    wiztest::FlushDeletes();

    // The last step for the stealth layout, on a real photograph and on a
    // sound, and the options step with more than its safe rate.
    QImage photo(QStringLiteral("/usr/share/backgrounds/mate/nature/GreenMeadow.jpg"));
    const QString meadow = dir.filePath("meadow.png");
    (photo.isNull() ? Landscape(640, 480) : photo.copy(0, 0, 640, 480)).convertToFormat(QImage::Format_RGB888).save(meadow, "PNG");
    struct Run { QString carrier, out, shot; int enc; };
    for (const Run& r : {Run{meadow, dir.filePath("meadow-2.png"), QStringLiteral("hide-5-finished-stealth"), 6},
                         Run{sound, dir.filePath("song-2.wav"), QStringLiteral("hide-5-finished-sound"), 3}}) {
        auto* again = new frmAdd;
        g_window = again;
        again->show();
        seams.paths.push_back(r.carrier);
        wiztest::Click(again, "cmdTarget");
        wiztest::Click(again, "cmdNext");
        seams.paths.push_back(files[0]);
        wiztest::Click(again, "cmdAddFile");
        wiztest::Click(again, "cmdNext");
        // The number picks the option button by name: 6 gives "OpEncAlgo6".
        wiztest::Click(again, QStringLiteral("OpEncAlgo%1").arg(r.enc));
        QTest::keyClicks(wiztest::Find<QLineEdit>(again, "txtPwd"), QStringLiteral("blue moon"));
        seams.paths.push_back(r.out);
        wiztest::Click(again, "cmdNext");
        Shot(r.shot);
        wiztest::Click(again, "cmdFinish");
        wiztest::FlushDeletes();
    }
    auto* capped = new frmAdd;
    g_window = capped;
    capped->show();
    seams.paths.push_back(carrier);
    wiztest::Click(capped, "cmdTarget");
    wiztest::Click(capped, "cmdNext");
    const QString big = dir.filePath("report.pdf");
    wiztest::WriteBytes(big, wiztest::Pattern(40000, 2));
    seams.paths.push_back(big);
    wiztest::Click(capped, "cmdAddFile");
    wiztest::Click(capped, "cmdNext");
    wiztest::Click(capped, "OpEncAlgo6");
    QTest::keyClicks(wiztest::Find<QLineEdit>(capped, "txtPwd"), QStringLiteral("blue moon"));
    Shot(QStringLiteral("hide-3-over-cap"));
    // Closed at the options step, so this wizard is never taken on to saving.
    capped->close();
    wiztest::FlushDeletes();

    // The extract wizard's look, for a carrier without a visible block.
    auto* look = new frmRead;
    g_window = look;
    look->show();
    // Written by the first run of the loop above, so this part has to come after it.
    seams.paths.push_back(dir.filePath("meadow-2.png"));
    wiztest::Click(look, "cmdTarget");
    wiztest::Click(look, "cmdNext");
    QTest::keyClicks(wiztest::Find<QLineEdit>(look, "txtLock"), QStringLiteral("blue moon"));
    Shot(QStringLiteral("extract-3-look"));
    look->close();
    wiztest::FlushDeletes();

    // The one box expected is the cancelled save's.
    int unexpected = 0;
    for (const auto& b : seams.boxes) {
        std::printf("box: %s: %s\n", qPrintable(b.title), qPrintable(b.text));
        if (b.text != QStringLiteral("Save image was cancel!")) ++unexpected;
    }
    // Exactly one box is required: none at all fails the run, and so do two cancel messages, even
    // though unexpected is then still 0.
    return g_failed || unexpected || seams.boxes.size() != 1 ? 1 : 0;
}
