// Engine speed against plain file copying: hiding a 1 MB file in a 200 MB
// wave (Encodeit + Save2File) and extracting it (Decodeit), each divided by the
// time it takes to copy that wave file, all measured in this one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "engine/ClsStegano.h"
#include "core/Module.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kWaveBytes = 200u * 1024 * 1024;
constexpr size_t kSecretBytes = 1u * 1024 * 1024;

struct Setup {
    std::string dir, wave, secret, copy, output;
    double copySec = 1e9, hideSec = 1e9, extractSec = 1e9;

    Setup() {
        std::string base = tovi::TempFolder();
        if (base.empty()) base = fs::temp_directory_path().string();
        dir = base + "/bench_engine";
        fs::create_directories(dir);
        wave = dir + "/carrier.wav";
        secret = dir + "/secret.bin";
        copy = dir + "/copy.wav";
        output = dir + "/out.wav";

        std::mt19937_64 gen(1);
        std::vector<uint64_t> buf(1 << 17);  // 1 MB of noise, written again and again
        for (auto& w : buf) w = gen();
        const size_t dataBytes = kWaveBytes - 44;
        std::ofstream out(wave, std::ios::binary);
        auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        put32(uint32_t(kWaveBytes - 8));
        out.write("WAVEfmt ", 8);
        put32(16);
        put16(1);
        put16(2);
        put32(44100);
        put32(44100 * 4);
        put16(4);
        put16(16);
        out.write("data", 4);
        put32(uint32_t(dataBytes));
        for (size_t left = dataBytes; left > 0;) {
            size_t n = std::min(left, buf.size() * 8);
            out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n));
            left -= n;
        }
        out.close();
        std::ofstream s(secret, std::ios::binary);
        for (auto& w : buf) w = gen();
        s.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(kSecretBytes));
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Setup* g;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Every timed step writes a new file and starts with the earlier output gone
// and nothing left to write back, so none of them pays for another's disk work.
void Settle(const std::string& dest) {
    std::error_code ec;
    fs::remove(dest, ec);
    ::sync();
}

double CopyOnce() {
    Settle(g->copy);
    auto t0 = Clock::now();
    fs::copy_file(g->wave, g->copy, fs::copy_options::overwrite_existing);
    return Seconds(t0, Clock::now());
}

double HideOnce(bool& ok) {
    Settle(g->output);
    auto t0 = Clock::now();
    tovi::ClsStegano eng;
    eng.CarrierKind(tovi::kCarrierWave);
    eng.ImageFile(g->wave);
    eng.AddFile(g->secret, "", "s");
    eng.Encodeit();
    eng.OutputImageFile(g->output);
    eng.Save2File();
    double t = Seconds(t0, Clock::now());
    ok = eng.EncodeSucceeded() && eng.SaveSucceeded();
    return t;
}

double ExtractOnce(bool& ok) {
    ::sync();
    auto t0 = Clock::now();
    tovi::ClsStegano eng;
    eng.CarrierKind(tovi::kCarrierWave);
    eng.ImageFile(g->output);
    ok = eng.Decodeit() && eng.FilesAdded() == 1;
    double t = Seconds(t0, Clock::now());
    for (const auto& rec : eng) fs::remove(rec->filename);
    return t;
}

// Each iteration copies the wave, hides in it and extracts from the result, so
// that all three see the same machine load; the ratios use the best of each.
void BM_HideExtractVsCopy(benchmark::State& state) {
    for (auto _ : state) {
        double copy = CopyOnce();
        bool hid = false, found = false;
        double hide = HideOnce(hid);
        double extract = ExtractOnce(found);
        if (!hid || !found) {
            state.SkipWithError(hid ? "extraction failed" : "hiding failed");
            break;
        }
        g->copySec = std::min(g->copySec, copy);
        g->hideSec = std::min(g->hideSec, hide);
        g->extractSec = std::min(g->extractSec, extract);
        state.SetIterationTime(hide);
    }
    state.counters["copy_ms"] = g->copySec * 1e3;
    state.counters["hide_ms"] = g->hideSec * 1e3;
    state.counters["extract_ms"] = g->extractSec * 1e3;
    fs::remove(g->copy);
}

BENCHMARK(BM_HideExtractVsCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Setup setup;
    g = &setup;
    // Warm the page cache so that the copy and the engine see the same state.
    fs::copy_file(setup.wave, setup.copy, fs::copy_options::overwrite_existing);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("hide ratio (Encodeit + Save2File) / copy: %.3f   (goal <= 1.5)\n", setup.hideSec / setup.copySec);
    std::printf("extract ratio (Decodeit) / copy:          %.3f   (goal <= 0.1)\n", setup.extractSec / setup.copySec);
    g = nullptr;
    return 0;
}
