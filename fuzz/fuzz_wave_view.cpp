// The waveform view: Go on a hostile WAV file draws it offscreen through the
// reader, in a view whose size comes from the input.
//
// Input: two bytes for the view's width and height (in steps of 4 pixels),
// then the WAV file.
// Checks: no crash or undefined behaviour; after a failed load the view is
// left black.
#include <QApplication>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "gui/widgets/wav_control.h"
#include "wave/ModWave.h"

using namespace fuzzsup;

namespace {
std::string g_path;
QApplication* g_app = nullptr;
tovi::wav_control* g_view = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Quiet();
    g_path = tovi::TempFolder() + "/view.wav";
    g_app = new QApplication(*argc, *argv);
    g_view = new tovi::wav_control;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    g_view->resize(4 * data[0], 4 * data[1] / 2);
    if (!WriteFile(g_path, data + 2, size - 2)) std::abort();
    g_view->Go(QString::fromStdString(g_path));
    if (!g_view->reader().WaveLoaded) {
        const QImage& img = g_view->image();
        for (int y = 0; y < img.height(); y += 7)
            for (int x = 0; x < img.width(); x += 7)
                if (img.pixel(x, y) != qRgb(0, 0, 0)) std::abort();
    }
    return 0;
}
