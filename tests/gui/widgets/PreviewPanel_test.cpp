// The carrier preview panel: lines, warning, scroll ranges, CarrierKind, the
// engine's carrier and the remaining-capacity line for pictures and sounds,
// and refused files that leave the panel as it was. The panel is made as the
// wizards make it, joined to an engine; one test uses it alone.
#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QFrame>
#include <QWheelEvent>
#include <QLabel>
#include <QtEndian>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "support/Find.h"
#include "support/Carriers.h"
#include "support/Jpegs.h"
#include "engine/ClsStegano.h"
#include "core/Module.h"
#include "gui/widgets/wav_control.h"
#include "gui/widgets/PreviewPanel.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Twips.h"
#include "gui/wizard/CarrierPanel.h"

using namespace tovi;
using namespace tovi::testing;

class PreviewPanelTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString File(const QString& name, const Bytes& b) {
        const QString p = dir_.filePath(name);
        WriteFile(p.toStdString(), b);
        return p;
    }
    struct Lines {
        QString name, size, res;
        bool resShown, warningShown, waveShown;
        int kind;
        bool operator==(const Lines&) const = default;
    };
    static Lines Read(const PreviewPanel& p) {
        const QLabel* warning = p.findChild<QLabel*>("lbWarning");   // the hide wizard's panel only
        return {Find<QLabel>(&p, "lbImgName")->text(), Find<QLabel>(&p, "lbImgSize")->text(),
                Find<QLabel>(&p, "lbImgRes")->text(), !Find<QLabel>(&p, "lbImgRes")->isHidden(),
                warning && !warning->isHidden(), !Find<wav_control>(&p, "Wav_")->isHidden(), p.Kind()};
    }

    // The panel as a wizard makes it for its engine.
    static PreviewPanel* Made(PreviewPanel::Role role, ClsStegano& engine, QWidget* parent = nullptr) {
        return MakeCarrierPanel(role, [&engine] { return &engine; }, parent);
    }
    // The hide wizard's lbRema texts, one per carrier loaded, as frmAdd sets them.
    static const QStringList& Remaining(PreviewPanel* panel, const ClsStegano& engine) {
        auto* texts = new QStringList;
        QObject::connect(panel, &PreviewPanel::carrierLoaded, panel,
                         [texts, &engine] { texts->append(RemainingAfterCarrier(engine)); });
        QObject::connect(panel, &QObject::destroyed, [texts] { delete texts; });
        return *texts;
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale::c());
        QCOMPARE(LogicalDpiX(), 96.0);   // scroll figures below are for 96 dpi
        InstallGuiSeams();
    }

    // 640 x 480 at 24 bits: 921654 bytes, capacity 115165 bytes -> 112.466 KB.
    // Scroll ranges: 640 px = 16933 hundredths of a mm / 26 -> W 651, HS.Max =
    // 651 - 220 + 2 = 433; 480 px = 12700 / 26 -> H 488, VS.Max = 488 - 188 + 2 = 302.
    // A PNG is shown like a bitmap; its lines come from its IHDR. 64 x 48 RGBA:
    // 9216 colour samples, a capacity of 9216 / 8 - 41 = 1111 bytes -> 1.085 KB.
    void pngPicture() {
        ClsStegano engine;
        QWidget wizard;
        wizard.resize(TwipSize(7020, 4575));
        auto* panel = Made(PreviewPanel::Role::Hide, engine, &wizard);
        QSignalSpy loaded(panel, &PreviewPanel::carrierLoaded);
        const QStringList& remaining = Remaining(panel, engine);
        const QString path = File("photo.png", Png(64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, 5));
        QVERIFY(panel->LoadCarrier(path));
        QCOMPARE(Find<QLabel>(panel, "lbImgSize")->text(), QString("Size: 64 x 48"));
        QCOMPARE(Find<QLabel>(panel, "lbImgRes")->text(), QString("Resolution: 32 bits"));
        QVERIFY(Find<QLabel>(panel, "lbWarning")->isHidden());
        QCOMPARE(Find<QLabel>(panel, "TheImage")->size(), QSize(64, 48));
        QCOMPARE(engine.CarrierKind(), kCarrierPng);
        QCOMPARE(QString::fromStdString(engine.ImageFile()), path);
        QCOMPARE(loaded.last()[0].toInt(), kCarrierPng);
        QCOMPARE(SaveFilterFor(engine), QString("Png File|*.png"));
        QCOMPARE(remaining.last(), QString("Remaining KB: 1.085"));
        // Known by its content under another name.
        QVERIFY(panel->LoadCarrier(File("photo-png.bmp", Png(30, 20, PNG_COLOR_TYPE_GRAY, 8, 6))));
        QCOMPARE(engine.CarrierKind(), kCarrierPng);
        QCOMPARE(Find<QLabel>(panel, "lbImgRes")->text(), QString("Resolution: 8 bits"));
    }

    // A picture is decoded off the interface thread: the windows keep being
    // served while it loads (here, a call queued just before), and what is
    // shown is the picture all the same.
    void pictureLoadsWithoutFreezing() {
        ClsStegano engine;
        QWidget wizard;
        wizard.resize(TwipSize(7020, 4575));
        auto* panel = Made(PreviewPanel::Role::Hide, engine, &wizard);
        const QString path = File("served.png", Png(900, 700, PNG_COLOR_TYPE_RGB, 8, 9));
        bool returned = false, servedWhileLoading = false;
        QMetaObject::invokeMethod(qApp, [&] { servedWhileLoading = !returned; }, Qt::QueuedConnection);
        QVERIFY(panel->LoadCarrier(path));
        returned = true;
        QVERIFY(servedWhileLoading);
        QCOMPARE(Find<QLabel>(panel, "TheImage")->size(), QSize(900, 700));
        QCOMPARE(Find<QLabel>(panel, "TheImage")->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 QImage(path).convertToFormat(QImage::Format_RGB32));
    }

    void picture24() {
        ClsStegano engine;
        QWidget wizard;
        wizard.resize(TwipSize(7020, 4575));
        auto* panel = Made(PreviewPanel::Role::Hide, engine, &wizard);
        QCOMPARE(panel->HimetricPerPixel(), 26);
        QSignalSpy loaded(panel, &PreviewPanel::carrierLoaded);
        const QStringList& remaining = Remaining(panel, engine);
        const QString path = File("PHOTO.BMP", Bmp(640, 480, 24));
        QVERIFY(panel->LoadCarrier(path));
        QCOMPARE(Find<QLabel>(panel, "lbImgName")->text(), QString("Name: PHOTO.BMP"));
        QCOMPARE(Find<QLabel>(panel, "lbImgSize")->text(), QString("Size: 640 x 480"));
        QCOMPARE(Find<QLabel>(panel, "lbImgRes")->text(), QString("Resolution: 24 bits"));
        QVERIFY(Find<QLabel>(panel, "lbWarning")->isHidden());
        QCOMPARE(engine.CarrierKind(), kCarrierBitmap);
        QCOMPARE(QString::fromStdString(engine.ImageFile()), path);
        QCOMPARE(SaveFilterFor(engine), QString("Bmp File|*.bmp"));
        QCOMPARE(Find<QLabel>(panel, "TheImage")->size(), QSize(640, 480));
        QCOMPARE(Find<QScrollBar>(panel, "HS")->minimum(), 1);
        QCOMPARE(Find<QScrollBar>(panel, "HS")->maximum(), 433);
        QCOMPARE(Find<QScrollBar>(panel, "VS")->maximum(), 302);
        QCOMPARE(remaining.size(), 1);
        QCOMPARE(remaining[0], QString("Remaining KB: 112.466"));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0][0].toInt(), kCarrierBitmap);
        QLocale::setDefault(QLocale(QLocale::German));   // the user's decimal sign
        QVERIFY(panel->LoadCarrier(path));
        QLocale::setDefault(QLocale::c());
        QCOMPARE(remaining.last(), QString("Remaining KB: 112,466"));
        // The bars move the picture to minus their value.
        Find<QScrollBar>(panel, "HS")->setValue(100);
        Find<QScrollBar>(panel, "VS")->setValue(50);
        QCOMPARE(Find<QLabel>(panel, "TheImage")->pos(), QPoint(-100, -50));
    }

    // The wheel and the arrow keys move the picture through the bars; the
    // picture box takes the focus only while it shows a picture.
    void wheelAndKeysScrollThePicture() {
        ClsStegano engine;
        QWidget wizard;
        wizard.resize(TwipSize(7020, 4575));
        auto* panel = Made(PreviewPanel::Role::Extract, engine, &wizard);
        auto* box = Find<QFrame>(panel, "PicCont");
        auto* image = Find<QLabel>(panel, "TheImage");
        auto* hs = Find<QScrollBar>(panel, "HS");
        auto* vs = Find<QScrollBar>(panel, "VS");
        QCOMPARE(box->focusPolicy(), Qt::NoFocus);
        QVERIFY(panel->LoadCarrier(File("wheel.bmp", Bmp(640, 480, 24))));
        QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        hs->setValue(1);
        vs->setValue(1);

        // One notch down, one to the right, Shift turns down into right. (A
        // real wheel event over the picture reaches the box through its
        // parents; one sent by hand is not passed on, so it goes to the box.)
        const int notch = QApplication::wheelScrollLines() * 16;
        auto wheel = [&](QPoint delta, Qt::KeyboardModifiers mods) {
            const QPointF at = box->rect().center();
            QWheelEvent e(at, box->mapToGlobal(at), QPoint(), delta, Qt::NoButton, mods, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &e);
        };
        wheel(QPoint(0, -120), Qt::NoModifier);
        QCOMPARE(vs->value(), 1 + notch);
        wheel(QPoint(-120, 0), Qt::NoModifier);
        QCOMPARE(hs->value(), 1 + notch);
        wheel(QPoint(0, -120), Qt::ShiftModifier);
        QCOMPARE(hs->value(), 1 + 2 * notch);
        QCOMPARE(vs->value(), 1 + notch);
        wheel(QPoint(0, 240), Qt::NoModifier);   // back up, stopping at the top
        QCOMPARE(vs->value(), 1);
        QCOMPARE(image->pos(), QPoint(-hs->value(), -vs->value()));

        QTest::mouseClick(image, Qt::LeftButton);   // a click gives the box the focus
        QVERIFY(box->hasFocus());
        const int h = hs->value();
        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box, Qt::Key_Left);
        QCOMPARE(vs->value(), 1 + 32);
        QCOMPARE(hs->value(), h - 16);
        QTest::keyClick(box, Qt::Key_End);
        QCOMPARE(vs->value(), vs->maximum());
        QTest::keyClick(box, Qt::Key_PageUp);
        QVERIFY(vs->value() < vs->maximum());
        QTest::keyClick(box, Qt::Key_Home);
        QCOMPARE(vs->value(), 1);
        QCOMPARE(image->pos(), QPoint(-hs->value(), -vs->value()));

        // A sound has nothing to scroll: Tab passes the box by.
        Bytes data(4000, 0);
        QVERIFY(panel->LoadCarrier(File("wheel.wav", Wav(1, 16, 8000, data))));
        QCOMPARE(box->focusPolicy(), Qt::NoFocus);
    }

    // A top-down 8-bit picture: negative height, warning shown. Then a sound,
    // then the first picture again.
    void pictureSoundPicture() {
        ClsStegano engine;
        const std::unique_ptr<PreviewPanel> owned(Made(PreviewPanel::Role::Hide, engine));
        PreviewPanel& panel = *owned;
        const QStringList& remaining = Remaining(&panel, engine);
        QVERIFY(panel.LoadCarrier(File("low.bmp", Bmp(80, -60, 8))));
        QCOMPARE(Find<QLabel>(&panel, "lbImgSize")->text(), QString("Size: 80 x -60"));
        QCOMPARE(Find<QLabel>(&panel, "lbImgRes")->text(), QString("Resolution: 8 bits"));
        QVERIFY(!Find<QLabel>(&panel, "lbWarning")->isHidden());
        QVERIFY(!Find<QScrollBar>(&panel, "HS")->isEnabled());   // a picture smaller than the view: nothing to scroll

        // 16-bit stereo, 44100 per second, 176400 bytes of sound in a 176444-byte file:
        // 1 second, 172 KB; remaining 176444 / 8 = 22055, / 1024 = 21.
        const QString wav = File("Song.WAV", Wav(2, 16, 44100, Bytes(176400, 0)));
        QVERIFY(panel.LoadCarrier(wav));
        QCOMPARE(Find<QLabel>(&panel, "lbImgName")->text(), QString("Name: Song.WAV"));
        QCOMPARE(Find<QLabel>(&panel, "lbImgSize")->text(),
                 QString("Size: 1 sec - 172KB\n bps:16 channels:2 khz:44100"));
        QCOMPARE(Find<QLabel>(&panel, "lbImgSize")->height(), TwipsY(500));
        QVERIFY(Find<QLabel>(&panel, "lbImgRes")->isHidden());
        QVERIFY(Find<QLabel>(&panel, "lbWarning")->isHidden());
        QVERIFY(!Find<wav_control>(&panel, "Wav_")->isHidden());
        QVERIFY(Find<QLabel>(&panel, "TheImage")->isHidden());
        QCOMPARE(engine.CarrierKind(), kCarrierWave);
        QCOMPARE(QString::fromStdString(engine.ImageFile()), wav);
        QCOMPARE(SaveFilterFor(engine), QString("Wave File|*.wav"));
        QCOMPARE(remaining.last(), QString("Remaining KB: 21"));

        QVERIFY(panel.LoadCarrier(File("big.bmp", Bmp(32, 32, 32))));
        QCOMPARE(Find<QLabel>(&panel, "lbImgRes")->text(), QString("Resolution: 32 bits"));
        QVERIFY(!Find<QLabel>(&panel, "lbImgRes")->isHidden());
        QVERIFY(Find<QLabel>(&panel, "lbWarning")->isHidden());
        QCOMPARE(Find<QLabel>(&panel, "lbImgSize")->height(), TwipsY(195));
        QVERIFY(Find<wav_control>(&panel, "Wav_")->isHidden());
        QVERIFY(!Find<QLabel>(&panel, "TheImage")->isHidden());
    }

    // A streamed recording: the "data" size is a placeholder or runs past the
    // end, and the sound is the rest of the file (176400 bytes: 1 second).
    void streamedSound_data() {
        QTest::addColumn<qint64>("declared");
        QTest::newRow("size 0") << qint64(0);
        QTest::newRow("size 0xFFFFFFFF") << qint64(0xFFFFFFFF);
        QTest::newRow("size 0x7FFFF000") << qint64(0x7FFFF000);
        QTest::newRow("past the end") << qint64(176400 + 1);
    }
    void streamedSound() {
        QFETCH(qint64, declared);
        ClsStegano engine;
        const std::unique_ptr<PreviewPanel> owned(Made(PreviewPanel::Role::Hide, engine));
        PreviewPanel& panel = *owned;
        Bytes bytes = Riff({{"fmt ", FmtBody(2, 16, 44100, 4)}, {"data", Bytes(176400, 0), declared}});
        bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;   // form size unknown too
        ScriptedSeams seams;
        QVERIFY(panel.LoadCarrier(File("live.wav", bytes)));
        QCOMPARE(seams.boxes.size(), size_t(0));
        QCOMPARE(Find<QLabel>(&panel, "lbImgSize")->text(), QString("Size: 1 sec - 172KB\n bps:16 channels:2 khz:44100"));
    }

    // A JPEG photograph is shown through Qt's reader and known by its start
    // whatever its name: a JPEG named .bmp is the JPEG it is, with its own
    // size, depth, save filter and capacity.
    void jpegPicture() {
        QImage img(64, 48, QImage::Format_RGB32);
        uint32_t x = 12345;
        for (int y = 0; y < img.height(); ++y)
            for (int i = 0; i < img.width(); ++i) {
                x = x * 1103515245u + 12345u;   // noise, so that many coefficients are usable
                img.setPixel(i, y, qRgb(int(x >> 24), int(x >> 16) & 0xFF, int(x >> 8) & 0xFF));
            }
        QByteArray jpeg;
        QBuffer buf(&jpeg);
        QVERIFY(buf.open(QIODevice::WriteOnly));
        QVERIFY(img.save(&buf, "JPG", 90));
        const Bytes bytes(jpeg.constData(), size_t(jpeg.size()));
        for (const char* name : {"photo.jpg", "photo.bmp"}) {
            ClsStegano engine;
            QWidget wizard;
            wizard.resize(TwipSize(7020, 4575));
            auto* panel = Made(PreviewPanel::Role::Hide, engine, &wizard);
            const QStringList& remaining = Remaining(panel, engine);
            QVERIFY(panel->LoadCarrier(File(name, bytes)));
            QCOMPARE(Find<QLabel>(panel, "TheImage")->size(), QSize(64, 48));
            QCOMPARE(Find<QLabel>(panel, "lbImgSize")->text(), QString("Size: 64 x 48"));
            QCOMPARE(Find<QLabel>(panel, "lbImgRes")->text(), QString("Resolution: 24 bits"));
            QVERIFY(Find<QLabel>(panel, "lbWarning")->isHidden());
            QCOMPARE(engine.CarrierKind(), kCarrierJpeg);
            QCOMPARE(SaveFilterFor(engine), QString("Jpeg File|*.jpg"));
            QVERIFY(engine.BytesTotal() > 100);
            QCOMPARE(remaining.last(), QString("Remaining KB: ") + QLocale().toString(engine.BytesTotal() / 1024.0, 'f', 3));
        }
    }

    // A JPEG that the carrier reader does not take (more progressive scans
    // than it reads) is refused, though Qt's reader would show it.
    void hostileJpegIsNotPreviewed() {
        ClsStegano engine;
        const std::unique_ptr<PreviewPanel> owned(Made(PreviewPanel::Role::Extract, engine));
        ScriptedSeams seams;
        QVERIFY(!owned->LoadCarrier(File("scans.jpg", ManyScans(2000, 2000, 400))));
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(engine.CarrierKind(), kCarrierNone);
    }

    // Refused files: a message, and the panel and the engine as they were.
    void refusedFilesChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");   // empty: any message
        const QByteArray bmp = QByteArray(reinterpret_cast<const char*>(Bmp(4, 4, 24).data()), 102);
        QTest::newRow("picture.bmp.txt") << "picture.bmp.txt" << bmp << "Bad image"
                                         << "Error: trying to add unsupport image";
        QTest::newRow("sound.wave") << "sound.wave" << QByteArray("RIFF") << "Bad image"
                                    << "Error: trying to add unsupport image";
        QTest::newRow("broken.bmp") << "broken.bmp" << QByteArray(300, 'z') << "Bad image" << "";
        QTest::newRow("text.wav") << "text.wav" << QByteArray("just some text, no sound here")
                                  << "Tovi Steganography" << "Not a wave file";
    }
    void refusedFilesChangeNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QFETCH(QString, message);
        ClsStegano engine;
        const std::unique_ptr<PreviewPanel> owned(Made(PreviewPanel::Role::Extract, engine));
        PreviewPanel& panel = *owned;
        QCOMPARE(Find<LinkLabel>(&panel, "cmdTarget")->text(), QString("Load  Source File"));
        QVERIFY(panel.findChild<QLabel*>("lbWarning") == nullptr);
        const QString good = File("good.wav", Wav(1, 8, 8000, Bytes(8000, 0)));
        QVERIFY(panel.LoadCarrier(good));
        const Lines before = Read(panel);
        QSignalSpy loaded(&panel, &PreviewPanel::carrierLoaded);
        QFile f(dir_.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        ScriptedSeams seams;
        QVERIFY(!panel.LoadCarrier(f.fileName()));
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes[0].title, title);
        if (!message.isEmpty()) QCOMPARE(seams.boxes[0].text, message);
        QVERIFY(Read(panel) == before);
        QCOMPARE(QString::fromStdString(engine.ImageFile()), good);
        QCOMPARE(panel.CarrierFile(), good);
        QCOMPARE(loaded.size(), 0);
    }

    // The link runs the carrier dialog with the carrier filter; cancel changes nothing.
    void dialogFromTheLink() {
        ClsStegano engine;
        const std::unique_ptr<PreviewPanel> owned(Made(PreviewPanel::Role::Hide, engine));
        PreviewPanel& panel = *owned;
        ScriptedSeams seams;
        const QString pic = File("a.bmp", Bmp(8, 8, 24));
        seams.paths = {QString(), pic};
        QTest::mouseClick(Find<LinkLabel>(&panel, "cmdTarget"), Qt::LeftButton);   // cancelled
        QCOMPARE(Find<QLabel>(&panel, "lbImgName")->text(), QString("Name:"));
        QTest::mouseClick(Find<LinkLabel>(&panel, "Image1"), Qt::LeftButton);      // the picture acts as the link here
        QCOMPARE(seams.dialogs.size(), size_t(2));
        QCOMPARE(seams.dialogs[0].filter,
                 QString("All Support|*.bmp;*.wav;*.png;*.jpg;*.jpeg|Image File|*.bmp|Wave File|*.wav|Png "
                         "File|*.png|Jpeg File|*.jpg;*.jpeg"));
        QVERIFY(!seams.dialogs[0].save);
        QCOMPARE(Find<QLabel>(&panel, "lbImgName")->text(), QString("Name: a.bmp"));
    }

    // The panel alone knows no carrier kinds: it shows a file the way its
    // wizard says, refuses what the wizard refuses, offers the wizard's
    // filter, and reports an accepted file as chosen before it is loaded.
    void panelTakesKindsFromItsWizard() {
        const QString bmp = File("told.bmp", Bmp(16, 8, 24));
        const QString wav = File("told.wav", Wav(1, 8, 8000, Bytes(8000, 0)));
        QStringList asked;
        PreviewPanel panel(
            PreviewPanel::Role::Extract,
            [&](const QString& path) {
                asked << QFileInfo(path).fileName();
                if (path == bmp) return PreviewPanel::Choice{42, PreviewPanel::Look::BitmapPicture};
                return PreviewPanel::Choice{};   // even a real sound
            },
            QStringLiteral("Told|*.bmp"));
        QStringList events;
        connect(&panel, &PreviewPanel::carrierChosen, &panel, [&](const QString& path, int kind) {
            events << QStringLiteral("chosen %1 %2").arg(QFileInfo(path).fileName()).arg(kind);
        });
        connect(&panel, &PreviewPanel::carrierLoaded, &panel,
                [&](int kind) { events << QStringLiteral("loaded %1").arg(kind); });
        ScriptedSeams seams;
        seams.paths = {bmp};
        QTest::mouseClick(Find<LinkLabel>(&panel, "cmdTarget"), Qt::LeftButton);
        QCOMPARE(seams.dialogs.size(), size_t(1));
        QCOMPARE(seams.dialogs[0].filter, QString("Told|*.bmp"));
        QCOMPARE(events, QStringList({"chosen told.bmp 42", "loaded 42"}));
        QCOMPARE(panel.Kind(), 42);
        QCOMPARE(Find<QLabel>(&panel, "lbImgSize")->text(), QString("Size: 16 x 8"));

        QVERIFY(!panel.LoadCarrier(wav));
        QCOMPARE(seams.boxes.size(), size_t(1));
        QCOMPARE(seams.boxes[0].text, QString("Error: trying to add unsupport image"));
        QCOMPARE(events.size(), 2);
        QCOMPARE(panel.CarrierFile(), bmp);
        QCOMPARE(asked, QStringList({"told.bmp", "told.wav"}));
    }
};

QTEST_MAIN(PreviewPanelTest)
#include "PreviewPanel_test.moc"
