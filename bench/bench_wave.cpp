// Wave reader for display: opening a minute of CD-quality stereo, the frame
// reads of one full-width drawing (3256 positions of a 3255-twip view, one
// frame each, whatever the length), and the preview of a 500 MB sound (open
// and one drawing; the file is sparse, made here and removed again). The
// process's peak memory is printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "core/MsgBox.h"
#include "wave/ModWave.h"

namespace {

// The 44-byte header of 16-bit stereo at 44.1 kHz with `data` bytes of sound.
std::vector<uint8_t> StereoHeader(uint32_t data) {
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
    return b;
}

std::string MakeMinute() {
    static std::string path;
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / ("bench_wave_" + std::to_string(::getpid()) + ".wav")).string();
    const uint32_t frames = 44100 * 60, data = frames * 4;
    std::vector<uint8_t> b = StereoHeader(data);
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

// 500 MB of 16-bit stereo: the header, then a sparse data chunk.
std::string MakeLarge() {
    static std::string path;
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / ("bench_wave_500_" + std::to_string(::getpid()) + ".wav")).string();
    const uint32_t data = 500u * 1000 * 1000;
    std::vector<uint8_t> b = StereoHeader(data);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    std::filesystem::resize_file(path, b.size() + data);
    return path;
}

void BM_Preview_500MB(benchmark::State& state) {
    const std::string path = MakeLarge();
    tovi::SetMessageBoxHandler([](const std::string&, const std::string&, tovi::MsgIcon) {});
    for (auto _ : state) {
        tovi::ModWave::OpenWaveFile(path);
        if (!tovi::ModWave::WaveLoaded) state.SkipWithError("not loaded");
        const double spu = double(tovi::ModWave::SampleCount) / 3255.0;
        double sum = 0;
        for (int x = 0; x <= 3255; ++x) {
            double l, r;
            tovi::ModWave::ReadStereo16(int64_t(std::nearbyint(x * spu)), l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Preview_500MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!MakeMinute().empty()) std::remove(MakeMinute().c_str());
    if (!MakeLarge().empty()) std::remove(MakeLarge().c_str());
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (max RSS): %ld kB; goal for the 500 MB preview: < 50 ms and < 65536 kB\n", usage.ru_maxrss);
    return 0;
}
