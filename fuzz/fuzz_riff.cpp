// The wave chunk walker on hostile bytes, with both ways of looking for the
// sound.
//
// Input: the WAV file.
// Checks: no crash or undefined behaviour; a walk that succeeds describes
// chunks that lie inside the file, the "fmt " chunk (when found) before the
// sound, and a sound that ends at or before the end of the file; a walk that
// fails says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Riff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (auto search : {tovi::DataSearch::First, tovi::DataSearch::FmtThenData}) {
        tovi::WaveChunks w;
        std::string why;
        const tovi::WaveWalk r = tovi::WalkWaveBytes(data, size, search, w, why);
        if (r != tovi::WaveWalk::Ok) {
            if (why.empty()) std::abort();
            continue;
        }
        if (w.fileSize != size) std::abort();
        if (w.dataOffset < 20 || w.dataOffset > size) std::abort();
        if (w.dataSize > size - w.dataOffset) std::abort();
        if (search == tovi::DataSearch::FmtThenData && !w.hasFmt) std::abort();
        if (w.hasFmt && (w.fmtOffset < 20 || w.fmtOffset + w.fmtSize > w.dataOffset - 8)) std::abort();
    }
    return 0;
}
