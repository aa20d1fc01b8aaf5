// Screenshot harness (not a test): opens one window of the program with
// sample carriers made on the spot, for docs/screenshots/take.sh.
//   tovi_screens main | about | picture | sound | focus | beside
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "support/Find.h"
#include "support/Carriers.h"
#include "gui/extract/frmRead.h"
#include "gui/widgets/PreviewPanel.h"
#include "gui/hide/frmAdd.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Windows.h"
#include "gui/shell/frmMain.h"

using namespace tovi;
using tovi::testing::Find;

// Draws its sample carriers from code, so no media files are needed: the picture is painted with
// QPainter, the sound computed sample by sample, and each helper returns the path it wrote. main
// sets up the application, registers the wizard factories, shows the main window, then lets the
// first argument choose what opens on top. Picture and sound go through the preview panel's
// LoadCarrier. An unknown argument matches no branch and leaves the plain main window.
static QString SamplePicture(const QDir& dir) {
    QImage img(480, 360, QImage::Format_RGB32);
    QPainter p(&img);
    // The middle stop falls at 0.6 * 360 = 216, below the lowest point of the hill line (200), so
    // the hills drawn later cover it.
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(0.6, QColor(250, 190, 120));
    sky.setColorAt(1, QColor(60, 120, 60));
    p.fillRect(img.rect(), sky);
    p.setBrush(QColor(255, 230, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(150, 70), 30, 30);
    p.setBrush(QColor(40, 70, 50));
    p.drawPolygon(QPolygon({QPoint(0, 170), QPoint(70, 110), QPoint(140, 160), QPoint(210, 120), QPoint(480, 200),
                            QPoint(480, 360), QPoint(0, 360)}));
    p.setBrush(QColor(200, 60, 50));
    p.drawRect(40, 150, 40, 30);
    p.setBrush(QColor(120, 40, 30));
    p.drawPolygon(QPolygon({QPoint(34, 150), QPoint(60, 128), QPoint(86, 150)}));
    // Painting has to finish before the image is converted and saved.
    p.end();
    const QString path = dir.filePath(QStringLiteral("sunset.bmp"));
    img.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
    return path;
}

// Writes three seconds of 16-bit stereo, 22050 * 3 = 66150 frames, left sample before right in
// each.
static QString SampleSound(const QDir& dir) {
    testing::Bytes data;
    const int rate = 22050, frames = rate * 3;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // Half a sine over the whole length: 0 at the start, 1 at 1.5 s, back to nearly 0 at the
        // end, so the sound fades in and out.
        const double env = std::sin(M_PI * t / 3.0);
        const double l = 0.8 * env * std::sin(2 * M_PI * 1.7 * t) * std::sin(2 * M_PI * 211 * t);
        const double r = 0.6 * env * std::cos(2 * M_PI * 0.9 * t) * std::sin(2 * M_PI * 157 * t + 1);
        // The 0.8 factor keeps the peak near 26214, inside int16_t; the cast to uint16_t keeps the
        // bit pattern of negative samples, -1 becoming 0xFFFF.
        testing::Put16(data, uint16_t(int16_t(std::lrint(l * 32767))));
        testing::Put16(data, uint16_t(int16_t(std::lrint(r * 32767))));
    }
    const QString path = dir.filePath(QStringLiteral("voice.wav"));
    testing::WriteFile(path.toStdString(), testing::Wav(2, 16, rate, data));
    return path;
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    InitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tovi/program.png")));
    InstallGuiSeams();
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main");
    QDir dir(QDir::temp().filePath(QStringLiteral("tovi-screens")));
    // Creates the folder itself; the samples have fixed names, so a later run overwrites them.
    dir.mkpath(QStringLiteral("."));
    // Registered before any OpenWizard call, which gets its window from these factories.
    frmMain::SetWizardFactory(frmMain::Wizard::Add, [] { return new frmAdd; });
    frmMain::SetWizardFactory(frmMain::Wizard::Read, [] { return new frmRead; });

    frmMain main;
    main.show();
    if (what == QLatin1String("about")) {
        QTimer::singleShot(200, &main, [&] { main.ShowAbout(); });
    } else if (what == QLatin1String("focus")) {
        // The delay lets the window come up with its initial focus on lbAdd before the focus
        // moves, as if by Tab.
        QTimer::singleShot(800, &main, [&] { Find<LinkLabel>(&main, "lbExtract")->setFocus(Qt::TabFocusReason); });
    } else if (what == QLatin1String("picture") || what == QLatin1String("sound")) {
        QWidget* w = main.OpenWizard(frmMain::Wizard::Add, true);
        const QString carrier = what == QLatin1String("picture") ? SamplePicture(dir) : SampleSound(dir);
        Find<PreviewPanel>(w, "PreviewPanel")->LoadCarrier(carrier);
        main.hide();
    } else if (what == QLatin1String("beside")) {
        // Opened through the picture: the main window stays usable beside it.
        QTimer::singleShot(500, &main, [&] { main.OpenWizard(frmMain::Wizard::Add, false); });
    } else if (what == QLatin1String("source")) {
        QWidget* w = main.OpenWizard(frmMain::Wizard::Read, true);
        Find<PreviewPanel>(w, "PreviewPanel")->LoadCarrier(SampleSound(dir));
        main.hide();
    }
    // The timers' lambdas hold main by reference, which stays valid because it outlives this event
    // loop.
    return app.exec();
}
