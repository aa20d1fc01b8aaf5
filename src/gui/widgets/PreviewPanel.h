#pragma once
// Carrier preview panel placed on the first step of both wizards: the user
// picks a BMP or PNG picture or a WAV sound, the panel shows it (the picture at full
// size in a small scrolling view, a sound as a waveform), describes it in the
// Name / Size / Resolution lines, sets its engine's CarrierKind and ImageFile.
//
// Size: 6735 x 3495 twips, the step frame's size; place it at 0, 0 inside the
// wizard's step-0 frame (or use it as that frame). The wizard:
//  - passes its engine (it must outlive the panel or be reset with SetEngine),
//  - enables its Next link on carrierLoaded(),
//  - (hide wizard) shows remainingChanged() texts in its lbRema label and uses
//    SaveFilter() for the output dialog,
//  - (hide wizard, join step) calls ClearPicture().
#include <QString>
#include <cstdint>
#include <QWidget>

class QLabel;
class QScrollBar;
class QFrame;

namespace tovi {

class ClsStegano;
class LinkLabel;
class wav_control;

class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class Role { Hide, Extract };

    PreviewPanel(Role role, ClsStegano* engine, QWidget* parent = nullptr);

    void SetEngine(ClsStegano* engine) { engine_ = engine; }

    // LoadCarrier for a given path (the dialog's choice). Returns true when the
    // carrier was accepted; a refused file leaves the panel as it was.
    bool LoadCarrier(const QString& path);

    QString CarrierFile() const { return carrierFile_; }   // TargetFile / SourceFile
    int Kind() const { return kind_; }   // of the shown carrier; 0 while empty
    QString SaveFilter() const { return saveFilter_; }     // hide wizard only
    int HimetricPerPixel() const { return himetricPerPixel_; }   // taken when the panel is made
    void ClearPicture();

signals:
    // A carrier was accepted; kind is its carrier kind (7 bitmap, 8 wave, 9 PNG).
    void carrierLoaded(int kind);
    // Hide wizard: the new text of lbRema ("Remaining KB: ...").
    void remainingChanged(const QString& text);

private:
    // Runs the carrier dialog (a click on cmdTarget).
    void ChooseCarrier();
    bool LoadPicture(const QString& path, int32_t kind);   // a bitmap or a PNG
    bool LoadWave(const QString& path);
    void SetScrollRanges();

    Role role_;
    ClsStegano* engine_;
    int himetricPerPixel_;
    int kind_ = 0;
    QString carrierFile_, saveFilter_;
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
