// Drawn pixels of the waveform view for small sounds, against positions
// worked out by hand for a 96-dpi screen (15 twips to a pixel). The view is
// 3255 x 2775 twips (217 x 185 px); its drawing area, inside the two-pixel
// border, is 213 x 181 px (3195 x 2715 twips). A twip position becomes the
// pixel nearest(twips / 15).
#include <QTemporaryDir>
#include <QtTest>

#include "support/Carriers.h"
#include "core/MsgBox.h"
#include "gui/widgets/wav_control.h"
#include "gui/widgets/Twips.h"
#include "wave/ModWave.h"

using namespace tovi;
using namespace tovi::testing;

namespace {
const QRgb kBlue = qRgb(0, 0, 192);
const QRgb kBlack = qRgb(0, 0, 0);

// Rows of column x that are drawn.
QList<int> BlueRows(const QImage& img, int x) {
    QList<int> rows;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) == kBlue) rows << y;
    return rows;
}
QList<int> Range(int from, int to) {
    QList<int> r;
    for (int i = from; i <= to; ++i) r << i;
    return r;
}
int CountOther(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != kBlue && img.pixel(x, y) != kBlack) ++n;
    return n;
}
}  // namespace

class WavControlTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    wav_control* view_ = nullptr;
    QStringList messages_;

    QString File(const QString& name, const Bytes& b) {
        const QString p = dir_.filePath(name);
        WriteFile(p.toStdString(), b);
        return p;
    }

private slots:
    void initTestCase() {
        QCOMPARE(LogicalDpiX(), 96.0);   // the expected pixels below are worked out for 96 dpi
        SetMessageBoxHandler([this](const std::string&, const std::string& t, MsgIcon) {
            messages_ << QString::fromStdString(t);
        });
        view_ = new wav_control;
        view_->resize(TwipSize(3255, 2775));
        view_->DrawWaves();
        QCOMPARE(view_->image().size(), QSize(213, 181));
    }
    void cleanupTestCase() { delete view_; }

    // Upper lane centre q = nearest(2775 / 4) = 694 twips -> row 46; lower lane
    // 3q = 2082 -> row 139. Silence: two flat lines across the whole area.
    // Left silent and right at full negative scale: yR = -694, so after a first
    // vertical segment at x = 0 from 3q the lower trace runs at 2q = 1388 -> row 93.
    void stereo_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("right");   // raw sample of the right channel
        QTest::addColumn<int>("lowerRow");
        QTest::newRow("silence 16-bit") << 16 << 0 << 139;
        QTest::newRow("silence 8-bit") << 8 << 128 << 139;
        QTest::newRow("right -1, 16-bit") << 16 << -32768 << 93;
        QTest::newRow("right -1, 8-bit") << 8 << 0 << 93;
    }
    void stereo() {
        QFETCH(int, bits);
        QFETCH(int, right);
        QFETCH(int, lowerRow);
        Bytes data;
        for (int f = 0; f < 1000; ++f) {
            if (bits == 16) {
                Put16(data, 0);
                Put16(data, uint16_t(int16_t(right)));
            } else {
                data.push_back(128);
                data.push_back(uint8_t(right));
            }
        }
        view_->Go(File("st.wav", Wav(2, uint16_t(bits), 8000, data)));
        const QImage& img = view_->image();
        const QList<int> column0 = lowerRow == 139 ? QList<int>({46, 139}) : QList<int>({46}) + Range(93, 139);
        QCOMPARE(BlueRows(img, 0), column0);
        for (int x : {1, 100, 212}) QCOMPARE(BlueRows(img, x), (QList<int>{46, lowerRow}));
        QCOMPARE(CountOther(img), 0);
    }

    // 100 mono 8-bit frames: 0..49 at byte 0 (-1), 50..99 at 255 (127/128).
    // c = nearest(2715 / 2) = nearest(1357.5) = 1358 -> row 91. spu = 100 / 3255,
    // step 32.55, s = 33, positions 0, 33, ... 3168 (xEnd = 3195). The first
    // position draws x = 0 from row 91 up to row 0; positions up to 1584
    // (48 x 33, frame 49) stay at row 0; 1617 (frame nearest(49.68) = 50) falls to
    // 1358 + nearest(1358 x 127/128) = 2705 -> row 180; the trace ends at
    // 3168 -> column 211.
    void hundredFramesStepped() {
        Bytes data(100, 0);
        for (int f = 50; f < 100; ++f) data[size_t(f)] = 255;
        view_->Go(File("mono.wav", Wav(1, 8, 8000, data)));
        const QImage& img = view_->image();
        QCOMPARE(BlueRows(img, 0), Range(0, 91));
        for (int x = 1; x <= 105; ++x) QCOMPARE(BlueRows(img, x), QList<int>{0});
        QVERIFY(img.pixel(106, 0) == kBlue);
        QVERIFY(img.pixel(108, 180) == kBlue);
        QCOMPARE(BlueRows(img, 107).size() > 10, true);   // the falling edge
        for (int x = 109; x <= 211; ++x) QCOMPARE(BlueRows(img, x), QList<int>{180});
        QVERIFY(BlueRows(img, 212).isEmpty());
        QCOMPARE(CountOther(img), 0);
    }

    // A constant byte 128 draws a flat line at c.
    void monoSilence() {
        view_->Go(File("flat.wav", Wav(1, 8, 8000, Bytes(5000, 128))));
        for (int x : {0, 50, 212}) QCOMPARE(BlueRows(view_->image(), x), QList<int>{91});
    }

    // A failed load after a good one leaves the view black; so does a sound
    // without frames; neither shows a message from the view itself.
    void failedAndEmptyLoadsLeaveTheViewBlack() {
        const Bytes sound = Wav(1, 8, 8000, Bytes(300, 0));
        const Bytes silentNothing = Wav(2, 16, 8000, Bytes{});
        const Bytes notWave(64, 'x');
        for (const Bytes* second : {&notWave, &silentNothing}) {
            view_->Go(File("a.wav", sound));
            QVERIFY(!BlueRows(view_->image(), 0).isEmpty());
            messages_.clear();
            view_->Go(File("b.wav", *second));
            QImage black(view_->image().size(), QImage::Format_RGB32);
            black.fill(kBlack);
            QCOMPARE(view_->image(), black);
            QCOMPARE(messages_.size(), second == &notWave ? 1 : 0);
        }
    }

    // The view repaints from its image: what it shows inside the border is the drawing.
    void paintsThePersistentImage() {
        view_->Go(File("flat.wav", Wav(1, 8, 8000, Bytes(5000, 128))));
        const QImage shown = view_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.copy(wav_control::kBorder, wav_control::kBorder, 213, 181), view_->image());
    }
};

QTEST_MAIN(WavControlTest)
#include "wav_control_test.moc"
