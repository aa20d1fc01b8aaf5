// PNG carriers against libpng alone: hiding a 1 MB file in an 8000 x 6000 RGB
// picture (Encodeit + Save2File) and extracting it (Decodeit), each divided by
// the time libpng takes to decode that picture and encode it again, all
// measured in this one run.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/Module.h"
#include "engine/ClsStegano.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// At 8 bits a channel in RGB, the picture is 8000 * 6000 * 3 = 144,000,000 bytes before
// compression, so coding the pixels far outweighs the 1 MB secret.
constexpr uint32_t kWidth = 8000, kHeight = 6000;
constexpr size_t kSecretBytes = 1u * 1024 * 1024;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Decodes `from` row by row and encodes every row again into `to`, at
// libpng's default settings: what any program that rewrites a PNG pays.
bool Reencode(const std::string& from, const std::string& to) {
    // Both files and both libpng structures are set up before the jump points, so the clean-up at
    // the end runs on success and failure alike.
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = std::fopen(to.c_str(), "wb");
    png_structp r = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop ri = png_create_info_struct(r);
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop wi = png_create_info_struct(w);
    std::vector<png_byte> row;
    bool ok = false;
    // libpng reports an error by jumping back to the structure's setjmp, which then returns
    // nonzero. The block is left and ok stays false.
    if (in && out && !setjmp(png_jmpbuf(r)) && !setjmp(png_jmpbuf(w))) {
        png_init_io(r, in);
        png_read_info(r, ri);
        png_uint_32 width, height;
        int depth, color, interlace, compression, filter;
        png_get_IHDR(r, ri, &width, &height, &depth, &color, &interlace, &compression, &filter);
        png_init_io(w, out);
        png_set_IHDR(w, wi, width, height, depth, color, interlace, compression, filter);
        png_write_info(w, wi);
        // The row size is known only once the header has been read; for the benchmark's carrier it
        // is 8000 * 3 = 24000 bytes. One pass over the rows is enough, as that carrier is not
        // interlaced.
        row.resize(png_get_rowbytes(r, ri));
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(r, row.data(), nullptr);
            png_write_row(w, row.data());
        }
        png_read_end(r, nullptr);
        png_write_end(w, nullptr);
        ok = true;
    }
    png_destroy_read_struct(&r, &ri, nullptr);
    png_destroy_write_struct(&w, &wi);
    if (in) std::fclose(in);
    // fclose comes first in the condition so that the file is closed even when ok is already
    // false. A failed last flush also turns success into failure.
    if (out) ok = std::fclose(out) == 0 && ok;
    return ok;
}

struct Setup {
    std::string dir, picture, secret, copy, output;
    // The times start far above any real run, so the first good round replaces them through
    // std::min.
    double baseSec = 1e9, hideSec = 1e9, extractSec = 1e9;

    Setup() {
        std::string base = tovi::TempFolder();
        if (base.empty()) base = fs::temp_directory_path().string();
        dir = base + "/bench_png";
        fs::create_directories(dir);
        picture = dir + "/carrier.png";
        secret = dir + "/secret.bin";
        copy = dir + "/copy.png";
        output = dir + "/out.png";
        // A photograph-like picture: smooth gradients with a little noise,
        // which compresses about as well as real photographs do.
        FILE* f = std::fopen(picture.c_str(), "wb");
        png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop wi = png_create_info_struct(w);
        // Without a carrier there is nothing to measure, so a later libpng error while writing it
        // also lands here and ends the program.
        if (!f || setjmp(png_jmpbuf(w))) std::abort();
        png_init_io(w, f);
        png_set_IHDR(w, wi, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w, wi);
        // The fixed seed gives the same picture and, as the generator runs on, the same secret in
        // every run.
        std::mt19937 gen(1);
        std::vector<png_byte> row(size_t(kWidth) * 3);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t n = gen();
                // One draw serves all three channels, two separate bits each, adding 0 to 3. At x
                // = 4000 red is 4000 * 255 / 8000 = 127 plus that noise.
                row[3 * x] = png_byte((x * 255 / kWidth) + (n & 3));
                row[3 * x + 1] = png_byte((y * 255 / kHeight) + ((n >> 2) & 3));
                row[3 * x + 2] = png_byte(((x + y) / 64) + ((n >> 4) & 3));
            }
            png_write_row(w, row.data());
        }
        png_write_end(w, nullptr);
        png_destroy_write_struct(&w, &wi);
        std::fclose(f);
        std::vector<char> bytes(kSecretBytes);
        for (auto& c : bytes) c = char(gen());
        FILE* s = std::fopen(secret.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), s);
        std::fclose(s);
    }
    ~Setup() { fs::remove_all(dir); }
};

// Lends main's Setup to the benchmark function, which receives only its State. It must be set
// before the benchmarks run.
Setup* g = nullptr;

double BaselineOnce(bool& ok) {
    const auto t0 = Clock::now();
    ok = Reencode(g->picture, g->copy);
    return Seconds(t0, Clock::now());
}

double HideOnce(bool& ok) {
    // Removed before the clock starts, so each round saves to a new file and the removal is not
    // counted.
    fs::remove(g->output);
    const auto t0 = Clock::now();
    tovi::ClsStegano eng;
    eng.CarrierKind(tovi::kCarrierPng);
    eng.ImageFile(g->picture);
    eng.AddFile(g->secret, "", "s");
    eng.Encodeit();
    eng.OutputImageFile(g->output);
    eng.Save2File();
    ok = eng.EncodeSucceeded() && eng.SaveSucceeded();
    return Seconds(t0, Clock::now());
}

// Reads the picture HideOnce has just saved, so it has to run after it in the same round.
double ExtractOnce(bool& ok) {
    const auto t0 = Clock::now();
    tovi::ClsStegano eng;
    eng.CarrierKind(tovi::kCarrierPng);
    eng.ImageFile(g->output);
    ok = eng.Decodeit() && eng.FilesAdded() == 1;
    // The time is taken before the extracted files are deleted, which keeps that clean-up out of
    // the result.
    const double t = Seconds(t0, Clock::now());
    for (const auto& rec : eng) fs::remove(rec->filename);
    return t;
}

// Each iteration runs the three in turn, so that all see the same machine
// load; the ratios use the best of each.
void BM_PngHideExtractVsLibpng(benchmark::State& state) {
    for (auto _ : state) {
        bool base = false, hid = false, found = false;
        const double b = BaselineOnce(base);
        const double hide = HideOnce(hid);
        const double extract = ExtractOnce(found);
        if (!base || !hid || !found) {
            // Names the earliest step that failed, since a failed hide makes the extraction fail
            // too.
            state.SkipWithError(!base ? "libpng failed" : hid ? "extraction failed" : "hiding failed");
            break;
        }
        g->baseSec = std::min(g->baseSec, b);
        g->hideSec = std::min(g->hideSec, hide);
        g->extractSec = std::min(g->extractSec, extract);
        // Only hiding becomes the benchmark's reported time; the other two steps show up in the
        // counters.
        state.SetIterationTime(hide);
    }
    state.counters["libpng_ms"] = g->baseSec * 1e3;
    state.counters["hide_ms"] = g->hideSec * 1e3;
    state.counters["extract_ms"] = g->extractSec * 1e3;
}

BENCHMARK(BM_PngHideExtractVsLibpng)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Built after the arguments are accepted and outside the timed code. It must outlive the
    // ratios printed below, and its destructor then deletes the folder.
    Setup setup;
    g = &setup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("PNG hide ratio (Encodeit + Save2File) / libpng decode+encode: %.3f   (goal <= 1.2)\n",
                setup.hideSec / setup.baseSec);
    std::printf("PNG extract ratio (Decodeit) / libpng decode+encode:          %.3f\n",
                setup.extractSec / setup.baseSec);
    g = nullptr;
    return 0;
}
