#pragma once
// Waveform view: draws the sound its own reader holds, one trace for a mono
// sound, left above right for a stereo one, blue on black inside a sunken
// two-pixel border. The drawing goes into a persistent image from which the
// view repaints; nothing is recomputed from the sound after DrawWaves.
// Drawing coordinates are twips (one position per twip at most).
#include <QImage>
#include <QWidget>

#include "wave/ModWave.h"

namespace tovi {

class wav_control : public QWidget {
    Q_OBJECT
public:
    explicit wav_control(QWidget* parent = nullptr);

    // Loads the file into this view's own reader, sets DrawFrom 0 and
    // DrawTo SampleCount, and draws.
    void Go(const QString& FileName);
    // Clears the view and draws frames DrawFrom..DrawTo when a sound is loaded.
    void DrawWaves();
    // Writes the view's background picture; the view never has one, so this
    // writes nothing and returns false.
    bool Save2File(const QString& FileName);

    // The persistent drawing (inner area, without the border).
    const QImage& image() const { return image_; }
    // The sound this view draws; no other view reads or releases it.
    WaveReader& reader() { return reader_; }
    static constexpr int kBorder = 2;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QImage image_;
    WaveReader reader_;
};

}  // namespace tovi
