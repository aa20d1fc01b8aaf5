// The wave sample reader: OpenWaveFile on a hostile file, then every frame
// accessor over the frames the view may ask for (0 to SampleCount, which can
// name one frame more than the data holds).
//
// Input: the WAV file. When its first byte is odd, a second load of the same
// bytes cut in half follows, to exercise replacing (or failing to replace)
// a loaded sound.
// Checks: no crash or undefined behaviour; SampleCount follows DataLength and
// nBlockAlign; every value lies in [-1, 1).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "wave/ModWave.h"

using namespace fuzzsup;
namespace mw = tovi::ModWave;

namespace {
std::string g_path;

void InRange(double v) {
    if (!(v >= -1.0 && v < 1.0)) std::abort();
}

void CheckLoaded() {
    if (!mw::WaveLoaded) return;
    const uint16_t align = mw::WaveFormat.nBlockAlign;
    if (align == 0) std::abort();  // a zero frame size must be refused
    if (mw::SampleCount != int64_t(std::nearbyint(double(mw::DataLength) / align))) std::abort();
    // Every frame for small sounds; a spread of frames and both ends otherwise.
    const int64_t n = mw::SampleCount;
    const int64_t stride = n > 4096 ? n / 1024 : 1;
    auto visit = [](int64_t i) {
        double l, r, v;
        mw::ReadStereo16(i, l, r);
        InRange(l);
        InRange(r);
        mw::ReadStereo8(i, l, r);
        InRange(l);
        InRange(r);
        mw::ReadMono16(i, v);
        InRange(v);
        mw::ReadMono8(i, v);
        InRange(v);
    };
    for (int64_t i = 0; i <= n; i += stride) visit(i);
    visit(n);
    visit(n - 1);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    g_path = tovi::TempFolder() + "/sound.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteFile(g_path, data, size)) std::abort();
    mw::OpenWaveFile(g_path);
    CheckLoaded();
    if (size > 0 && (data[0] & 1)) {
        if (!WriteFile(g_path, data, size / 2)) std::abort();
        mw::OpenWaveFile(g_path);
        CheckLoaded();
    }
    return 0;
}
