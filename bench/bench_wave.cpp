// Wave reader for display: loading a minute of CD-quality stereo (one read of
// the whole data chunk) and the frame reads of one full-width drawing
// (3256 positions of a 3255-twip view, one frame each, whatever the length).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/MsgBox.h"
#include "wave/ModWave.h"

namespace {

std::string MakeMinute() {
    static std::string path;
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / ("bench_wave_" + std::to_string(::getpid()) + ".wav")).string();
    const uint32_t frames = 44100 * 60, data = frames * 4;
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put(36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4); put(1, 2); put(2, 2); put(44100, 4); put(44100 * 4, 4); put(4, 2); put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    b.resize(b.size() + data, 0x11);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

void BM_OpenWaveFile_OneMinuteStereo(benchmark::State& state) {
    const std::string path = MakeMinute();
    tovi::SetMessageBoxHandler([](const std::string&, const std::string&, tovi::MsgIcon) {});
    for (auto _ : state) {
        tovi::ModWave::OpenWaveFile(path);
        if (!tovi::ModWave::WaveLoaded) state.SkipWithError("not loaded");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tovi::ModWave::DataLength));
}
BENCHMARK(BM_OpenWaveFile_OneMinuteStereo)->Unit(benchmark::kMillisecond);

void BM_FrameReads_OneDrawing(benchmark::State& state) {
    tovi::ModWave::OpenWaveFile(MakeMinute());
    const double spu = double(tovi::ModWave::SampleCount) / 3255.0;
    for (auto _ : state) {
        double sum = 0;
        for (int x = 0; x <= 3255; ++x) {
            double l, r;
            tovi::ModWave::ReadStereo16(int64_t(std::nearbyint(x * spu)), l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FrameReads_OneDrawing)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!MakeMinute().empty()) std::remove(MakeMinute().c_str());
    return 0;
}
