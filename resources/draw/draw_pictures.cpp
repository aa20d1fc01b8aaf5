// Draws the program's pictures into resources/: each one at its size (name.png)
// and at twice its size (name@2x.png), which Qt picks on screens scaled by 2.
// Both come from the same shapes, so they agree at every scale.
//   draw_pictures <resources-folder>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// QColor is a plain value, so these can be built before main creates the application object.
const QColor kGreen(46, 139, 87), kRed(200, 56, 46), kBlue(45, 110, 190), kNavy(30, 42, 85), kSky(159, 211, 255);

// A page with a folded corner, 16 x 16.
void Page(QPainter& p) {
    // The half coordinates put a one-unit pen exactly on whole pixels: the edge at 3.5 covers 3 to
    // 4, and 6 to 8 at twice the size. Whole numbers here would blur the outline over two pixels.
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(12.5, 4.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    // The fold starts and ends on the two points of the cut corner, so it must move with them.
    p.drawPolyline(QPolygonF({QPointF(9.5, 1.5), QPointF(9.5, 4.5), QPointF(12.5, 4.5)}));
}

void Arrow(QPainter& p, QRectF r, QColor c, bool left) {
    // Shaft and head in a box; pointing right unless left.
    const double midY = r.center().y(), h = r.height();
    // In the box (1, 3, 14, 10) midY is 8, so the shaft runs from y 6.2 to 9.8, the head starts at
    // x 8.7 and the tip lies at (15, 8).
    QPolygonF a({QPointF(r.left(), midY - h * 0.18), QPointF(r.left() + r.width() * 0.55, midY - h * 0.18),
                 QPointF(r.left() + r.width() * 0.55, r.top()), QPointF(r.right(), midY),
                 QPointF(r.left() + r.width() * 0.55, r.bottom()), QPointF(r.left() + r.width() * 0.55, midY + h * 0.18),
                 QPointF(r.left(), midY + h * 0.18)});
    // Each x is mirrored within the box: with edges 1 and 15, the tip goes from 15 to 1 and the
    // head's base from 8.7 to 7.3.
    if (left)
        for (QPointF& pt : a) pt.setX(r.left() + r.right() - pt.x());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(a);
}

// Two bars cross at c; they overlap in the middle, which shows no seam as long as col is opaque.
void Plus(QPainter& p, QPointF c, double size, double thick, QColor col) {
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawRect(QRectF(c.x() - size / 2, c.y() - thick / 2, size, thick));
    p.drawRect(QRectF(c.x() - thick / 2, c.y() - size / 2, thick, size));
}

// The blank command button that the main window's add and extract pictures start with.
void ButtonFace(QPainter& p) {
    // The pen lies half on each side of the edge, so the right side reaches 23.5 + 1.5 = 25. The
    // plus starts at x 27 and the arrow at 26, clear of it.
    p.setPen(QPen(kBlue, 3));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2.5, 3.5, 21, 14), 3, 3);
}

void Zigzag(QPainter& p, const QList<QPointF>& pts, double width) {
    p.setPen(QPen(kSky, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF(pts));
}

// Qt substitutes another font when this family is not installed, so the logo can then look
// different without any error.
QFont Face(double px, bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans")});
    f.setPointSizeF(px * 0.75);   // drawn at 96 dpi: points are three quarters of a pixel
    f.setBold(bold);
    return f;
}

// Width, height and every coordinate in draw are in units of the normal size; draw never learns
// the scale. The name becomes the stem of both file names, so it must be unique or a later picture
// overwrites an earlier one.
struct Picture {
    const char* name;
    int w, h;
    std::function<void(QPainter&)> draw;
};

// Within one picture later shapes cover earlier ones, and pen and brush carry over from shape to
// shape. Each picture starts with a fresh painter, so nothing carries over to the next.
const Picture kPictures[] = {
    {"about", 16, 16, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(kBlue);
         p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
         p.setBrush(Qt::white);
         p.drawEllipse(QRectF(6.8, 3, 2.4, 2.4));
         p.drawRect(QRectF(6.9, 6.5, 2.2, 6.5));
     }},
    {"add", 42, 21, [](QPainter& p) {
         ButtonFace(p);
         Plus(p, QPointF(34, 10.5), 14, 4.5, kGreen);
     }},
    {"extract", 42, 21, [](QPainter& p) {
         ButtonFace(p);
         Arrow(p, QRectF(26, 4, 15, 13), kRed, false);
     }},
    {"addfile", 16, 16, [](QPainter& p) {
         Page(p);
         Plus(p, QPointF(11.5, 12), 7, 2.2, kGreen);
     }},
    {"removefile", 16, 16, [](QPainter& p) {
         Page(p);
         // Page leaves its grey pen set, which would otherwise outline the bar.
         p.setPen(Qt::NoPen);
         p.setBrush(kRed);
         p.drawRect(QRectF(7, 10.5, 8, 2.6));
     }},
    {"extractfile", 16, 16, [](QPainter& p) {
         Page(p);
         Arrow(p, QRectF(7, 8, 9, 7), kBlue, false);
     }},
    {"back", 16, 16, [](QPainter& p) { Arrow(p, QRectF(1, 3, 14, 10), kGreen, true); }},
    {"next", 16, 16, [](QPainter& p) { Arrow(p, QRectF(1, 3, 14, 10), kGreen, false); }},
    {"clip", 16, 16, [](QPainter& p) {
         p.setBrush(Qt::NoBrush);
         p.setPen(QPen(QColor(128, 128, 128), 1.5));
         p.drawRoundedRect(QRectF(4.75, 1.75, 6.5, 12.5), 3.2, 3.2);
         p.setPen(QPen(QColor(150, 150, 150), 1.2));
         p.drawRoundedRect(QRectF(6.6, 4, 2.8, 7.5), 1.4, 1.4);
     }},
    {"exit", 16, 16, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(kRed);
         p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
         p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
         p.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
         p.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
     }},
    {"finish", 16, 16, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(212, 170, 40));
         p.drawRect(QRectF(2, 1, 1.6, 14));
         p.setBrush(QColor(232, 67, 90));
         p.drawPolygon(QPolygonF({QPointF(3.6, 1.5), QPointF(14, 4.5), QPointF(3.6, 7.5)}));
     }},
    {"load", 16, 16, [](QPainter& p) {
         p.setPen(QPen(QColor(220, 170, 60), 1));
         p.setBrush(QColor(232, 186, 70));
         p.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);
         p.setBrush(QColor(246, 214, 110));
         // Drawn after the tab, whose lower edge at 6.5 it hides by starting at 5.5.
         p.drawRoundedRect(QRectF(1.5, 5.5, 13, 8), 1, 1);
     }},
    {"padlock", 16, 16, [](QPainter& p) {
         p.setBrush(Qt::NoBrush);
         p.setPen(QPen(QColor(100, 100, 100), 2));
         // Angles are in sixteenths of a degree, from three o'clock counterclockwise, so this is
         // the upper half. It ends at y 6, the middle of its box, where the two straight lines
         // take over.
         p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
         p.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
         p.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(210, 165, 30));
         // Starts at 7.5 to cover the ends of the shackle's lines at 8.
         p.drawRoundedRect(QRectF(2.5, 7.5, 11, 8), 1.2, 1.2);
         p.setBrush(QColor(40, 40, 40));
         p.drawEllipse(QRectF(7, 10, 2, 2));
     }},
    {"see", 16, 16, [](QPainter& p) {
         p.setBrush(Qt::NoBrush);
         p.setPen(QPen(kBlue, 2));
         p.drawEllipse(QRectF(2, 2, 8, 8));
         p.setPen(QPen(kBlue, 2.6, Qt::SolidLine, Qt::RoundCap));
         p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
     }},
    {"save", 16, 16, [](QPainter& p) {
         // A disk: body, label and shutter.
         p.setPen(Qt::NoPen);
         p.setBrush(kBlue);
         p.drawPolygon(QPolygonF({QPointF(1.5, 1.5), QPointF(12, 1.5), QPointF(14.5, 4), QPointF(14.5, 14.5),
                                  QPointF(1.5, 14.5)}));
         p.setBrush(Qt::white);
         p.drawRect(QRectF(4, 1.5, 7.5, 4.5));
         p.setBrush(kBlue);
         p.drawRect(QRectF(8.5, 2.3, 1.8, 3));
         p.setBrush(QColor(225, 235, 250));
         p.drawRect(QRectF(3.5, 8.5, 9, 6));
     }},
    {"program", 64, 64, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(kNavy);
         p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
         p.setBrush(Qt::white);
         p.drawRect(QRectF(11, 17, 23, 5));
         p.drawRect(QRectF(19.5, 17, 6, 29));
         p.setBrush(kSky);
         p.drawRect(QRectF(36, 10, 17, 17));
         p.setBrush(QColor(232, 67, 90));
         p.drawRect(QRectF(36, 10, 9, 9));
         p.save();
         // The last zigzag point lies on the tile's right edge at 62, and its round cap would
         // stick out. The clip repeats the background's rounded rectangle, so change both
         // together.
         p.setClipPath([] {
             QPainterPath c;
             c.addRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
             return c;
         }());
         Zigzag(p, {QPointF(6, 54), QPointF(15, 47), QPointF(22, 58), QPointF(30, 43), QPointF(38, 55),
                    QPointF(47, 47), QPointF(62, 46)},
                3.5);
         p.restore();
     }},
    {"logo", 212, 167, [](QPainter& p) {
         QLinearGradient g(0, 0, 0, 167);
         g.setColorAt(0, kNavy);
         g.setColorAt(1, QColor(58, 110, 165));
         p.fillRect(QRectF(0, 0, 212, 167), g);
         p.setPen(Qt::white);
         p.setFont(Face(42, true));
         // The point is the left end of the text's baseline, not its top corner.
         p.drawText(QPointF(13, 61), QStringLiteral("Tovi"));
         p.setPen(QColor(190, 215, 240));
         p.setFont(Face(11.5, false));
         p.drawText(QPointF(16, 80), QStringLiteral("Steganography"));
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(255, 255, 255, 40));
         p.drawRect(QRectF(125, 20, 75, 55));
         const QColor cells[6] = {QColor(232, 67, 90),  QColor(242, 211, 107), QColor(110, 193, 228),
                                  QColor(110, 224, 160), QColor(232, 67, 90),  QColor(242, 211, 107)};
         for (int i = 0; i < 6; ++i) {
             p.setBrush(cells[i]);
             // Three cells to a row: i = 4 gives column 1, row 1, so x 150 and y 46.
             p.drawRect(QRectF(131 + (i % 3) * 19, 26 + (i / 3) * 20, 15, 15));
         }
         Zigzag(p, {QPointF(10, 124), QPointF(25, 106), QPointF(40, 131), QPointF(56, 100), QPointF(70, 128),
                    QPointF(84, 104), QPointF(101, 137), QPointF(116, 110), QPointF(131, 124), QPointF(148, 106),
                    QPointF(163, 132), QPointF(180, 115), QPointF(194, 126), QPointF(208, 118)},
                2.2);
     }},
};

bool Draw(const Picture& pic, int scale, const QString& file) {
    QImage img(pic.w * scale, pic.h * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this the unpainted parts would show
    // garbage.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here one unit is scale pixels, for pens and fonts too; a 42 x 21 picture fills 84 x 42
    // at scale 2.
    p.scale(scale, scale);
    pic.draw(p);
    // The painter must finish with the image before it is saved.
    p.end();
    // Saving does not create folders, so a missing one makes this return false.
    return img.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts only: no screen is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen here, so the variable must be set before. Qt also removes the options
    // it knows from argv, which is why the folder is read afterwards.
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources"));
    bool ok = true;
    for (const Picture& pic : kPictures)
        for (int scale : {1, 2}) {
            const QString file = out.filePath(QString::fromLatin1(pic.name) + (scale == 2 ? "@2x.png" : ".png"));
            const bool written = Draw(pic, scale, file);
            std::printf("%s %s\n", written ? "wrote" : "FAILED", qPrintable(file));
            // A failure does not stop the loop; the other pictures are still written, and the exit
            // code is 1.
            ok = ok && written;
        }
    return ok ? 0 : 1;
}
