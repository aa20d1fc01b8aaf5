/*
 * Draws a loaded sound as a waveform into an image and paints that image inside a border. Go loads
 * the file, sets the range of frames and calls DrawWaves, which walks across the view in twips,
 * reads one frame per position and joins neighbouring values with lines. Painting only copies the
 * image, so a changed range shows after another call of DrawWaves. A resize carries the old
 * drawing over unscaled.
 */
#include "gui/widgets/wav_control.h"

#include <QPainter>
#include <QResizeEvent>
#include <cmath>
#include <cstdlib>

#include "gui/widgets/Twips.h"
#include "wave/ModWave.h"

namespace tovi {
namespace {

const QRgb kBack = qRgb(0, 0, 0);
const QRgb kFore = qRgb(0, 0, 192);

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int64_t Nearest(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// One-pixel solid line including both end points, clipped to the image.
void Line(QImage& img, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t w = img.width(), h = img.height();
    const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's algorithm: err tracks the distance from the ideal line, and a pass may step in
    // x, y or both. From (0,0) to (3,1) it sets (0,0), (1,0), (2,1) and (3,1).
    int64_t err = dx + dy;
    for (;;) {
        // Points outside are walked but not written, so callers may pass coordinates beyond the
        // image. The QRgb cast needs 32-bit pixels: keep image_ in Format_RGB32.
        if (x0 >= 0 && y0 >= 0 && x0 < w && y0 < h)
            reinterpret_cast<QRgb*>(img.scanLine(int(y0)))[x0] = kFore;
        if (x0 == x1 && y0 == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

}  // namespace

wav_control::wav_control(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background for this widget, so paintEvent has to cover every pixel
    // with the border and the image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(TwipSize(7200, 4380));
    image_ = QImage(qMax(0, width() - 2 * kBorder), qMax(0, height() - 2 * kBorder), QImage::Format_RGB32);
    image_.fill(kBack);
}

void wav_control::Go(const QString& FileName) {
    reader_.OpenWaveFile(FileName.toStdString());
    reader_.DrawFrom = 0;
    // SampleCount belongs to the file just opened, so the range is set after loading and before
    // drawing.
    reader_.DrawTo = reader_.SampleCount;
    DrawWaves();
}


void wav_control::DrawWaves() {
    // A hidden control gets its resize event late; draw at its current size.
    const QSize inner(qMax(0, width() - 2 * kBorder), qMax(0, height() - 2 * kBorder));
    if (image_.size() != inner) image_ = QImage(inner, QImage::Format_RGB32);
    // Clearing and requesting a repaint come before the early returns, so a view with nothing to
    // draw turns black too.
    image_.fill(kBack);
    update();
    if (!reader_.WaveLoaded) return;

    // Outer size (with the border) and inner drawing area, in twips.
    const double W = PixelsToTwipsX(width()), H = PixelsToTwipsY(height());
    const double SW = PixelsToTwipsX(image_.width()), SH = PixelsToTwipsY(image_.height());
    const double frames = double(reader_.DrawTo - reader_.DrawFrom);
    // A sound without frames leaves the view black.
    if (frames <= 0 || W <= 0) return;

    const double spu = frames / W;
    // spu is frames per twip. With 3600 frames over 7200 twips it is 0.5, so step is 2 and each
    // position gets a new frame; with more frames than twips, step stays 1 and frames are skipped.
    // Step is never below 1, so the loops below always advance.
    const double step = spu >= 1 ? 1.0 : 1.0 / spu;
    const double kx = LogicalDpiX() / 1440.0, ky = LogicalDpiY() / 1440.0;
    auto px = [kx](double twX) { return Nearest(twX * kx); };
    auto py = [ky](double twY) { return Nearest(twY * ky); };
    const bool sixteen = reader_.WaveFormat.wBitsPerSample == 16;
    const int64_t s = Nearest(step);

    if (reader_.WaveFormat.nChannels == 2) {
        // Left swings about one quarter of the height, right about three quarters: for 4380 twips,
        // q is 1095 and the centre lines lie at 1095 and 3285.
        const int64_t q = Nearest(H / 4);
        const int64_t xEnd = Nearest(W);
        int64_t prevX = 0, prevL = 0, prevR = 0;
        for (int64_t x = 0; x <= xEnd; x += s) {
            const int64_t i = Nearest(double(x) * spu + double(reader_.DrawFrom));
            double L, R;
            if (sixteen)
                reader_.ReadStereo16(i, L, R);
            else
                reader_.ReadStereo8(i, L, R);
            const int64_t yR = Nearest(double(q) * R);
            const int64_t yL = Nearest(double(q) * L);
            // On the first pass both ends have x = 0, so the trace starts with a vertical line
            // from the centre to the first value.
            Line(image_, px(prevX), py(q + prevL), px(x), py(q + yL));
            Line(image_, px(prevX), py(3 * q + prevR), px(x), py(3 * q + yR));
            prevL = yL;
            prevR = yR;
            prevX = x;
        }
    } else {
        const int64_t c = Nearest(SH / 2);
        const int64_t xEnd = Nearest(SW);
        int64_t prevX = 0, prevY = 0;
        for (int64_t x = 0; x <= xEnd; x += s) {
            const int64_t i = Nearest(double(x) * spu + double(reader_.DrawFrom));
            double v;
            if (sixteen)
                reader_.ReadMono16(i, v);
            else
                reader_.ReadMono8(i, v);
            const int64_t y = Nearest(double(c) * v);
            // Positions stay in twips until here. At 96 dpi up to 15 of them share a pixel column,
            // and their overlapping lines show the spread of the values read there.
            Line(image_, px(prevX), py(c + prevY), px(x), py(c + y));
            prevY = y;
            prevX = x;
        }
    }
}

bool wav_control::Save2File(const QString&) {
    // The view never has a background picture; there is nothing to write.
    return false;
}

void wav_control::resizeEvent(QResizeEvent* e) {
    // Keep what is drawn; the new area stays black until the next drawing.
    const QSize inner(qMax(0, width() - 2 * kBorder), qMax(0, height() - 2 * kBorder));
    if (image_.size() == inner) return QWidget::resizeEvent(e);
    QImage grown(inner, QImage::Format_RGB32);
    grown.fill(kBack);
    QPainter p(&grown);
    // Drawn unscaled from the top left: a smaller view cuts the drawing off at the right and
    // bottom.
    p.drawImage(0, 0, image_);
    p.end();
    image_ = grown;
    QWidget::resizeEvent(e);
}

void wav_control::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Sunken border, two pixels on each side.
    const int w = width(), h = height();
    p.setPen(QColor(128, 128, 128));
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(1, 1, w - 2, 1);
    p.drawLine(1, 1, 1, h - 2);
    // The light lines come after the dark ones and so take the shared corner pixels at top right
    // and bottom left.
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.setPen(QColor(212, 208, 200));
    p.drawLine(1, h - 2, w - 2, h - 2);
    p.drawLine(w - 2, 1, w - 2, h - 2);
    p.drawImage(kBorder, kBorder, image_);
}

}  // namespace tovi
