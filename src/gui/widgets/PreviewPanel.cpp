#include "gui/widgets/PreviewPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "gui/widgets/wav_control.h"
#include "core/PosixIo.h"
#include "gui/widgets/GreyOutline.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"
#include "gui/widgets/frmLoad.h"
#include "wave/ModWave.h"

namespace tovi {
namespace {

int Nearest(double v) { return static_cast<int>(std::nearbyint(v)); }
int16_t ToInt16(double v) {
    const double r = std::nearbyint(v);
    if (r > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (r < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(r);
}

QLabel* Line(QWidget* parent, const QString& text, double l, double t, double w, double h) {
    auto* lb = new QLabel(text, parent);
    lb->setGeometry(TwipRect(l, t, w, h));
    lb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lb->setTextFormat(Qt::PlainText);
    return lb;
}

// The picture box: a sunken frame that, while it shows a picture, takes the
// focus and moves the picture with the wheel and the arrow keys through the
// panel's scroll bars.
class PictureBox : public QFrame {
public:
    using QFrame::QFrame;
    void SetBars(QScrollBar* hs, QScrollBar* vs) {
        hs_ = hs;
        vs_ = vs;
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const int step = kKeyStep;
        switch (e->key()) {
        case Qt::Key_Left: Move(hs_, -step); break;
        case Qt::Key_Right: Move(hs_, step); break;
        case Qt::Key_Up: Move(vs_, -step); break;
        case Qt::Key_Down: Move(vs_, step); break;
        case Qt::Key_PageUp: Move(vs_, -VisibleHeight()); break;
        case Qt::Key_PageDown: Move(vs_, VisibleHeight()); break;
        case Qt::Key_Home: vs_->setValue(vs_->minimum()); break;
        case Qt::Key_End: vs_->setValue(vs_->maximum()); break;
        default: QFrame::keyPressEvent(e); return;
        }
        e->accept();
    }
    void wheelEvent(QWheelEvent* e) override {
        // Whole notches of 120; a touchpad's smaller deltas add up the same way.
        const QPoint d = e->angleDelta();
        const int perNotch = QApplication::wheelScrollLines() * kKeyStep;
        const bool sideways = e->modifiers() & Qt::ShiftModifier;
        const int along = sideways ? d.y() : d.x();
        const int down = sideways ? 0 : d.y();
        if (down) Move(vs_, -down * perNotch / 120);
        if (along) Move(hs_, -along * perNotch / 120);
        e->accept();
    }
    void paintEvent(QPaintEvent* e) override {
        QFrame::paintEvent(e);
        if (!hasFocus()) return;
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void focusInEvent(QFocusEvent* e) override { QFrame::focusInEvent(e); update(); }
    void focusOutEvent(QFocusEvent* e) override { QFrame::focusOutEvent(e); update(); }

private:
    static constexpr int kKeyStep = 16;   // pixels per arrow key
    static void Move(QScrollBar* bar, int by) { bar->setValue(bar->value() + by); }
    int VisibleHeight() const { return qMax(kKeyStep, contentsRect().height() - hs_->height()); }

    QScrollBar* hs_ = nullptr;
    QScrollBar* vs_ = nullptr;
};

void Refuse(QWidget* parent, const QString& text) {
    Seams().MessageBox(parent, QStringLiteral("Bad image"), text, MsgIcon::Stop, MsgButtons::Ok);
}

}  // namespace

PreviewPanel::PreviewPanel(Role role, KindOf kindOf, const QString& openFilter, QWidget* parent)
    : QWidget(parent),
      role_(role),
      kindOf_(std::move(kindOf)),
      openFilter_(openFilter),
      himetricPerPixel_(tovi::HimetricPerPixel()) {
    setObjectName(QStringLiteral("PreviewPanel"));
    InitResources();
    setFont(DesignFont());
    resize(TwipSize(6735, 3495));

    // The picture box's children live inside its sunken border.
    auto* box = new PictureBox(this);
    PicCont_ = box;
    PicCont_->setObjectName(QStringLiteral("PicCont"));
    PicCont_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PicCont_->setLineWidth(2);
    PicCont_->setGeometry(TwipRect(120, 240, 3615, 3135));
    view_ = new QWidget(PicCont_);
    view_->setGeometry(PicCont_->contentsRect());

    TheImage_ = new QLabel(view_);
    TheImage_->setObjectName(QStringLiteral("TheImage"));
    TheImage_->setGeometry(TwipRect(0, 0, 3255, 2775));
    Wav_ctl_ = new wav_control(view_);
    Wav_ctl_->setObjectName(QStringLiteral("Wav_"));
    Wav_ctl_->setGeometry(TwipRect(0, 0, 3255, 2775));
    Wav_ctl_->hide();

    HS_ = new QScrollBar(Qt::Horizontal, view_);
    HS_->setObjectName(QStringLiteral("HS"));
    HS_->setGeometry(TwipRect(0, 2820, 3300, 255));
    VS_ = new QScrollBar(Qt::Vertical, view_);
    VS_->setObjectName(QStringLiteral("VS"));
    VS_->setGeometry(TwipRect(3300, 0, 255, 3075));
    for (QScrollBar* b : {HS_, VS_}) {
        b->setRange(1, 1);
        b->setValue(1);
        b->raise();
    }
    box->SetBars(HS_, VS_);
    // Change and Scroll both move the picture, so it follows a dragged thumb.
    connect(HS_, &QScrollBar::valueChanged, this, [this](int v) { TheImage_->move(-v, TheImage_->y()); });
    connect(VS_, &QScrollBar::valueChanged, this, [this](int v) { TheImage_->move(TheImage_->x(), -v); });

    lbImgName_ = Line(this, QStringLiteral("Name:"), 3840, 360, 2850, 195);
    lbImgName_->setObjectName(QStringLiteral("lbImgName"));
    lbImgSize_ = Line(this, QStringLiteral("Size:"), 3840, 600, 2730, 195);
    lbImgSize_->setObjectName(QStringLiteral("lbImgSize"));
    lbImgRes_ = Line(this, QStringLiteral("Resolution:"), 3840, 840, 2730, 195);
    lbImgRes_->setObjectName(QStringLiteral("lbImgRes"));
    if (role_ == Role::Hide) {
        lbWarning_ = Line(this,
                          QStringLiteral("Warning: the image have low-res, we recommend strongly choice a hi-res "
                                         "image to best result."),
                          3840, 1080, 2730, 1155);
        lbWarning_->setObjectName(QStringLiteral("lbWarning"));
        lbWarning_->setWordWrap(true);
        QPalette pal = lbWarning_->palette();
        pal.setColor(QPalette::WindowText, QColor(192, 0, 0));
        lbWarning_->setPalette(pal);
        lbWarning_->hide();
    }

    auto* shape1 = new GreyOutline(this);
    shape1->setObjectName(QStringLiteral("Shape1"));
    shape1->setGeometry(TwipRect(3960, 2760, 2295, 405));
    cmdTarget_ = new LinkLabel(role_ == Role::Hide ? QStringLiteral("Load Target File")
                                                    : QStringLiteral("Load  Source File"),
                               this);
    cmdTarget_->setObjectName(QStringLiteral("cmdTarget"));
    cmdTarget_->move(TwipPoint(4080, 2850));
    cmdTarget_->adjustSize();
    Image1_ = new LinkLabel(QString(), this, false);
    Image1_->setObjectName(QStringLiteral("Image1"));
    Image1_->setPixmap(QPixmap(QStringLiteral(":/tovi/load.png")));
    Image1_->setScaledContents(true);
    Image1_->setGeometry(TwipRect(5880, 2835, 240, 240));

    // Only a picture has something to scroll.
    PicCont_->setFocusPolicy(Qt::NoFocus);

    connect(cmdTarget_, &LinkLabel::clicked, this, &PreviewPanel::ChooseCarrier);
    if (role_ == Role::Hide) connect(Image1_, &LinkLabel::clicked, this, &PreviewPanel::ChooseCarrier);
}

void PreviewPanel::ChooseCarrier() {
    const QString path = Seams().OpenFile(window(), QString(), openFilter_, QString());
    if (!path.isEmpty()) LoadCarrier(path);
}

bool PreviewPanel::LoadCarrier(const QString& path) {
    const Choice kind = kindOf_ ? kindOf_(path) : Choice{};
    switch (kind.look) {
    case Look::BitmapPicture:
    case Look::PngPicture:
    case Look::JpegPicture: return LoadPicture(path, kind);
    case Look::Sound: return LoadWave(path, kind.kind);
    case Look::Refused: break;
    }
    Refuse(window(), QStringLiteral("Error: trying to add unsupport image"));
    return false;
}

QImage PreviewPanel::ReadOffThread(QImageReader& reader) {
    // A large picture takes seconds to decode: it is read on a worker thread
    // while this one keeps the windows painted (the user's input waits), and
    // a busy window tells of it after half a second.
    QImage picture;
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        picture = reader.read();
        ended = true;
        QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);   // wakes the loop below
    });
    QPointer<frmLoad> load;
    QTimer slow;
    slow.setSingleShot(true);
    connect(&slow, &QTimer::timeout, this, [this, &load] {
        load = new frmLoad(window());
        load->show();
        load->StatusChanged(-1, QStringLiteral("Loading the picture..."));
    });
    slow.start(frmLoad::kStallMs);
    while (!ended) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    slow.stop();
    if (load) load->close();
    return picture;
}

bool PreviewPanel::LoadPicture(const QString& path, const Choice& kind) {
    const QString title = QFileInfo(path).fileName();
    // Everything is read and checked before the panel changes, so a file that
    // is refused leaves the panel (and the wizard's engine) as they were.
    QBuffer bytes;
    QImageReader reader;
    if (kind.pictureBytes) {
        bytes.setData(kind.pictureBytes(path));
        bytes.open(QIODevice::ReadOnly);
        reader.setDevice(&bytes);
    } else {
        reader.setFileName(path);
    }
    reader.setDecideFormatFromContent(true);
    const QImage picture = ReadOffThread(reader);
    if (picture.isNull()) {
        Refuse(window(), QStringLiteral("Error: the picture \"%1\" could not be loaded (%2).")
                             .arg(title, reader.errorString()));
        return false;
    }
    const bool png = kind.look == Look::PngPicture;
    const bool jpeg = kind.look == Look::JpegPicture;
    int32_t biWidth = 0, biHeight = 0;
    int biBitCount = 0;
    if (jpeg) {
        // Qt's reader has read the frame; its depth is what the photograph holds.
        biWidth = picture.width();
        biHeight = picture.height();
        biBitCount = picture.isGrayscale() ? 8 : 24;
    } else {
        const int headBytes = png ? 29 : 54;   // the PNG signature and IHDR, or the two bitmap headers
        QFile f(path);
        QByteArray head;
        if (f.open(QIODevice::ReadOnly)) head = f.read(headBytes);
        f.close();
        if (head.size() < headBytes) {
            Refuse(window(),
                   QStringLiteral("Error: \"%1\" is too short to be a %2.").arg(title, png ? "PNG picture" : "bitmap"));
            return false;
        }
        const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
        biWidth = static_cast<int32_t>(Le32(h + 18));
        biHeight = static_cast<int32_t>(Le32(h + 22));
        biBitCount = h[28] | h[29] << 8;
        if (png) {
            // IHDR: width and height big-endian, then bit depth and colour type.
            auto be32 = [](const unsigned char* p) {
                return int32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            };
            biWidth = be32(h + 16);
            biHeight = be32(h + 20);
            static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
            biBitCount = h[24] * (h[25] < 7 ? kChannels[h[25]] : 0);
        }
    }

    TheImage_->show();
    Wav_ctl_->hide();
    PicCont_->setFocusPolicy(Qt::StrongFocus);
    // Tab reaches the picture right after the link that chose it.
    setTabOrder(cmdTarget_, PicCont_);
    kind_ = kind.kind;
    TheImage_->setPixmap(QPixmap::fromImage(picture));
    TheImage_->resize(picture.size());
    carrierFile_ = path;
    emit carrierChosen(path, kind_);
    lbImgName_->setText(QStringLiteral("Name: ") + title);
    lbImgSize_->resize(lbImgSize_->width(), TwipsY(195));
    lbImgSize_->setText(QStringLiteral("Size: %1 x %2").arg(biWidth).arg(biHeight));
    lbImgRes_->setText(QStringLiteral("Resolution: %1 bits").arg(biBitCount));
    lbImgRes_->show();
    if (lbWarning_) lbWarning_->setVisible(biBitCount < 24);
    SetScrollRanges();
    emit carrierLoaded(kind_);
    return true;
}

void PreviewPanel::SetScrollRanges() {
    // The picture's size in hundredths of a millimetre, as the screen measures it,
    // back to pixels through the rounded factor (640 pixels give 651 at 96 dpi).
    const QSize px = TheImage_->size();
    const double dpiX = LogicalDpiX(), dpiY = LogicalDpiY();
    const double himW = std::nearbyint(px.width() * 2540.0 / dpiX);
    const double himH = std::nearbyint(px.height() * 2540.0 / dpiY);
    const int W = Nearest(himW / himetricPerPixel_);
    const int H = Nearest(himH / himetricPerPixel_);
    const int vsMax = ToInt16(double(H) - HS_->y() + 2);
    const int hsMax = ToInt16(double(W) - VS_->x() + 2);
    const QWidget* win = window();
    const int a = win->width() - 4, b = win->height() - 4;
    VS_->setPageStep(qMax(1, int(ToInt16(double(b) - HS_->height()))));
    HS_->setPageStep(qMax(1, int(ToInt16(double(a) - VS_->width()))));
    // Values and the picture's position are kept: a new picture appears where
    // the bars last placed the old one. A bar with nothing to scroll is disabled.
    const int hv = HS_->value(), vv = VS_->value();
    HS_->setRange(1, qMax(1, hsMax));
    VS_->setRange(1, qMax(1, vsMax));
    HS_->setEnabled(hsMax > 1);
    VS_->setEnabled(vsMax > 1);
    if (HS_->value() != hv || VS_->value() != vv) TheImage_->move(-HS_->value(), -VS_->value());
}

bool PreviewPanel::LoadWave(const QString& path, int kind) {
    const QString title = QFileInfo(path).fileName();
    // The file is read first: the reader shows its own message for a file it
    // cannot use, and the panel then stays as it was (the view is not redrawn).
    WaveReader& wave = Wav_ctl_->reader();
    wave.OpenWaveFile(path.toStdString());
    if (!wave.WaveLoaded) return false;

    TheImage_->hide();
    Wav_ctl_->show();
    PicCont_->setFocusPolicy(Qt::NoFocus);
    kind_ = kind;
    carrierFile_ = path;
    emit carrierChosen(path, kind_);
    // What Go does, without reading the file a second time.
    wave.DrawFrom = 0;
    wave.DrawTo = wave.SampleCount;
    Wav_ctl_->DrawWaves();
    const WAVEFORMATEX fmt = wave.WaveFormat;
    const uint32_t dataLength = wave.DataLength;
    const qint64 fileLength = QFileInfo(path).size();
    lbImgName_->setText(QStringLiteral("Name: ") + title);
    lbImgSize_->resize(lbImgSize_->width(), TwipsY(500));
    const qint64 seconds = fmt.nAvgBytesPerSec ? qint64(dataLength / fmt.nAvgBytesPerSec) : 0;
    lbImgSize_->setText(QStringLiteral("Size: %1 sec - %2KB\n bps:%3 channels:%4 khz:%5")
                            .arg(seconds)
                            .arg(fileLength / 1024)
                            .arg(fmt.wBitsPerSample)
                            .arg(fmt.nChannels)
                            .arg(fmt.nSamplesPerSec));
    lbImgRes_->hide();
    if (lbWarning_) lbWarning_->hide();
    emit carrierLoaded(kind_);
    return true;
}

void PreviewPanel::ClearPicture() { TheImage_->clear(); }

}  // namespace tovi
