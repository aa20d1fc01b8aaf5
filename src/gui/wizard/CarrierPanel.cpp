#include "gui/wizard/CarrierPanel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "engine/ClsStegano.h"
#include "engine/carrier/CarrierKind.h"
#include "engine/carrier/JpegCoefficients.h"
#include "engine/carrier/PngChunks.h"

namespace tovi {
namespace {

PreviewPanel::Look LookOf(CarrierLook look) {
    switch (look) {
    case CarrierLook::BitmapPicture: return PreviewPanel::Look::BitmapPicture;
    case CarrierLook::PngPicture: return PreviewPanel::Look::PngPicture;
    case CarrierLook::JpegPicture: return PreviewPanel::Look::JpegPicture;
    case CarrierLook::Sound: return PreviewPanel::Look::Sound;
    }
    return PreviewPanel::Look::Refused;
}

// Qt's PNG reader inflates and keeps every text chunk: a file of less than a
// megabyte can make gigabytes of text. The preview has no use for them.
QByteArray PngPreviewBytes(const QString& path) {
    const int fd = ::open(path.toStdString().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes = PngWithoutText(fd, uint64_t(st.st_size));
    ::close(fd);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Qt's JPEG reader sets no limit on progressive scans, and each scan walks
// the whole picture again. The picture is shown only when the carrier
// reader, with its limits, takes it: what the preview shows, hiding takes.
QByteArray JpegPreviewBytes(const QString& path) {
    const int fd = ::open(path.toStdString().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        JpegCoefficients picture;
        if (picture.Read(fd, uint64_t(st.st_size))) {
            QFile f;
            if (f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) bytes = f.readAll();
        }
    }
    ::close(fd);
    return bytes;
}

PreviewPanel::Choice KindOf(const QString& path) {
    const int32_t kind = CarrierKindOf(path.toStdString());
    const CarrierKindFacts* facts = FactsOf(kind);
    if (!facts) return {};
    PreviewPanel::Choice choice{kind, LookOf(facts->look), {}};
    if (facts->look == CarrierLook::PngPicture) choice.pictureBytes = PngPreviewBytes;
    if (facts->look == CarrierLook::JpegPicture) choice.pictureBytes = JpegPreviewBytes;
    return choice;
}

}  // namespace

PreviewPanel* MakeCarrierPanel(PreviewPanel::Role role, std::function<ClsStegano*()> engine, QWidget* parent) {
    auto* panel = new PreviewPanel(role, KindOf, QString::fromStdString(CarrierOpenFilter()), parent);
    QObject::connect(panel, &PreviewPanel::carrierChosen, panel, [engine](const QString& path, int kind) {
        if (ClsStegano* e = engine()) {
            e->CarrierKind(kind);
            e->ImageFile(path.toStdString());
        }
    });
    return panel;
}

QString RemainingAfterCarrier(const ClsStegano& engine) {
    const CarrierKindFacts* facts = FactsOf(engine.CarrierKind());
    if (facts && facts->look == CarrierLook::Sound) {
        // The sound's figure is its file's length, not the engine's capacity.
        const qint64 fileLength = QFileInfo(QString::fromStdString(engine.ImageFile())).size();
        return QStringLiteral("Remaining KB: ") + QString::number(fileLength / 8 / 1024);
    }
    return QStringLiteral("Remaining KB: ") + QLocale().toString(double(engine.BytesTotal()) / 1024.0, 'f', 3);
}

QString SaveFilterFor(const ClsStegano& engine) {
    return QString::fromStdString(CarrierSaveFilter(engine.CarrierKind()));
}

}  // namespace tovi
