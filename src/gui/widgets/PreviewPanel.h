#pragma once
// Carrier preview panel placed on the first step of both wizards: the user
// picks a carrier, the panel shows it (a picture at full size in a small
// scrolling view, a sound as a waveform) and describes it in the Name / Size /
// Resolution lines. Which files are carriers, and of what kind, the panel is
// told by its wizard, which also gives the chosen carrier to its engine.
//
// Size: 6735 x 3495 twips, the step frame's size; place it at 0, 0 inside the
// wizard's step-0 frame (or use it as that frame). The wizard:
//  - sets up its engine on carrierChosen(), enables its Next link on
//    carrierLoaded() (which follows it),
//  - (hide wizard, join step) calls ClearPicture().
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <QWidget>

class QImage;
class QImageReader;
class QLabel;
class QScrollBar;
class QFrame;

namespace tovi {

class LinkLabel;
class wav_control;

class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class Role { Hide, Extract };
    // How a chosen file is shown: a picture described by its bitmap headers
    // or by its PNG header, or a sound; Refused for a file that is no carrier.
    enum class Look { Refused, BitmapPicture, PngPicture, JpegPicture, Sound };
    struct Choice {
        int kind = 0;   // the carrier kind the signals carry
        Look look = Look::Refused;
        // A picture's bytes as the picture reader gets them, when not the
        // file's own (a PNG without the text chunks that reader would inflate).
        std::function<QByteArray(const QString& path)> pictureBytes;
    };
    using KindOf = std::function<Choice(const QString& path)>;

    // `kindOf` tells the kind of a chosen file; `openFilter` is the carrier
    // dialog's filter ("Label|*.ext;...").
    PreviewPanel(Role role, KindOf kindOf, const QString& openFilter, QWidget* parent = nullptr);

    // LoadCarrier for a given path (the dialog's choice). Returns true when the
    // carrier was accepted; a refused file leaves the panel as it was.
    bool LoadCarrier(const QString& path);

    QString CarrierFile() const { return carrierFile_; }   // TargetFile / SourceFile
    int Kind() const { return kind_; }   // of the shown carrier; 0 while empty
    int HimetricPerPixel() const { return himetricPerPixel_; }   // taken when the panel is made
    void ClearPicture();

signals:
    // A carrier was accepted and is shown: the wizard gives it to its engine now.
    void carrierChosen(const QString& path, int kind);
    // Then, once the panel is done: the carrier is loaded.
    void carrierLoaded(int kind);

private:
    // Runs the carrier dialog (a click on cmdTarget).
    void ChooseCarrier();
    bool LoadPicture(const QString& path, const Choice& kind);   // a bitmap or a PNG
    QImage ReadOffThread(QImageReader& reader);
    bool LoadWave(const QString& path, int kind);
    void SetScrollRanges();

    Role role_;
    KindOf kindOf_;
    QString openFilter_;
    int himetricPerPixel_;
    int kind_ = 0;
    QString carrierFile_;
    QFrame* PicCont_;
    QWidget* view_;
    QLabel* TheImage_;
    wav_control* Wav_ctl_;
    QScrollBar* HS_;
    QScrollBar* VS_;
    QLabel* lbImgName_;
    QLabel* lbImgSize_;
    QLabel* lbImgRes_;
    QLabel* lbWarning_ = nullptr;
    LinkLabel* cmdTarget_;
    LinkLabel* Image1_;
};

}  // namespace tovi
