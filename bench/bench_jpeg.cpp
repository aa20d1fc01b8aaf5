// JPEG coefficient access on a 12-megapixel photograph (four of the
// mate-backgrounds photographs put together by ImageMagick): reading its
// coefficients, laying 50 KB in the usable ones by low-bit replacement,
// writing the file, and reading the bits back; best and median of several
// runs, and the peak memory of the process.
//
//   bench_jpeg                          the timings above
//   bench_jpeg hide CARRIER FILE OUT    FILE's length (32 bits) and bytes in
//                                       the first usable coefficients
//   bench_jpeg extract CARRIER OUT      the bytes back
// The two commands are the coefficient layer alone (no hidden-block header,
// no cipher, no spreading), for bench/jpeg_side_by_side.sh.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Module.h"
#include "core/OutputFile.h"
#include "engine/carrier/JpegCoefficients.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovi::JpegCoefficients;

constexpr size_t kSecretBytes = 50 * 1024;
// Four of the photographs at their own resolution (the fourth row scaled
// by 4 %), 4000 x 3000, saved as a phone does: quality 95, chroma halved both
// ways. Scaling one photograph up would smooth away the detail that holds
// the usable coefficients. bench/jpeg_side_by_side.sh makes the same one.
const char kMakePhoto[] =
    "convert \\( TwoWings.jpg Wood.jpg +append -crop 4000x1600+0+0 +repage \\) "
    "\\( Blinds.jpg RainDrops.jpg +append -crop 3840x1200+0+0 +repage -resize 4000x1400! \\) "
    "-append -quality 95 -sampling-factor 2x2";
constexpr int kRuns = 5;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool ReadPicture(JpegCoefficients& j, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const tovi::Outcome o = j.Read(fd, uint64_t(::lseek(fd, 0, SEEK_END)));
    ::close(fd);
    if (!o) std::fprintf(stderr, "bench_jpeg: %s: %s\n", path.c_str(), o.message.c_str());
    return bool(o);
}

bool WritePicture(JpegCoefficients& j, const std::string& path) {
    tovi::OutputFile out;
    return out.Open(path) && j.Write(out) && out.Commit();
}

// The 32-bit length, then the bytes, most significant bit first.
bool Lay(JpegCoefficients& j, const std::string& bytes) {
    std::string all(4, '\0');
    for (int i = 0; i < 4; ++i) all[size_t(i)] = char(bytes.size() >> (24 - 8 * i));
    all += bytes;
    auto c = j.Usable();
    for (unsigned char b : all)
        for (int bit = 7; bit >= 0; --bit) {
            if (!c.Next()) return false;
            c.SetBit((b >> bit) & 1);
        }
    return true;
}

bool Gather(JpegCoefficients& j, std::string& bytes) {
    auto c = j.Usable();
    auto next = [&](unsigned char& b) {
        b = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (!c.Next()) return false;
            b = uint8_t(b << 1 | c.Bit());
        }
        return true;
    };
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char b;
        if (!next(b)) return false;
        n = n << 8 | b;
    }
    if (uint64_t(n) * 8 > j.UsableCount()) return false;
    bytes.resize(n);
    for (auto& ch : bytes) {
        unsigned char b;
        if (!next(b)) return false;
        ch = char(b);
    }
    return true;
}

std::string Slurp(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Timings() {
    std::string base = tovi::TempFolder();
    if (base.empty()) base = fs::temp_directory_path().string();
    const std::string dir = base + "/bench_jpeg";
    fs::create_directories(dir);
    const std::string photo = dir + "/photo12mp.jpg", out = dir + "/out.jpg";
    const std::string make = "cd /usr/share/backgrounds/mate/nature && " + std::string(kMakePhoto) + " '" + photo + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_jpeg: could not make the 12-megapixel photograph (%s)\n", make.c_str());
        return 1;
    }
    std::string secret(kSecretBytes, '\0');
    uint32_t x = 1;
    for (auto& ch : secret) ch = char((x = x * 1664525 + 1013904223) >> 24);

    std::vector<double> read, lay, write, extract;
    uint64_t usable = 0;
    for (int run = 0; run < kRuns; ++run) {
        JpegCoefficients j;
        const auto t0 = Clock::now();
        if (!ReadPicture(j, photo)) return 1;
        const auto t1 = Clock::now();
        if (!Lay(j, secret)) return 1;
        const auto t2 = Clock::now();
        if (!WritePicture(j, out)) return 1;
        const auto t3 = Clock::now();
        JpegCoefficients back;
        std::string got;
        if (!ReadPicture(back, out) || !Gather(back, got) || got != secret) {
            std::fprintf(stderr, "bench_jpeg: the bytes did not come back\n");
            return 1;
        }
        const auto t4 = Clock::now();
        read.push_back(Seconds(t0, t1));
        lay.push_back(Seconds(t1, t2));
        write.push_back(Seconds(t2, t3));
        extract.push_back(Seconds(t3, t4));
        usable = j.UsableCount();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto inSize = fs::file_size(photo), outSize = fs::file_size(out);
    std::printf("12-megapixel photograph (4000 x 3000, %ju bytes), %zu bytes laid, %d runs (best / median):\n",
                uintmax_t(inSize), kSecretBytes, kRuns);
    std::printf("  read coefficients   %7.1f / %7.1f ms\n", 1e3 * *std::min_element(read.begin(), read.end()),
                1e3 * Median(read));
    std::printf("  lay the bits        %7.1f / %7.1f ms\n", 1e3 * *std::min_element(lay.begin(), lay.end()),
                1e3 * Median(lay));
    std::printf("  write the file      %7.1f / %7.1f ms\n", 1e3 * *std::min_element(write.begin(), write.end()),
                1e3 * Median(write));
    std::printf("  read back + gather  %7.1f / %7.1f ms\n", 1e3 * *std::min_element(extract.begin(), extract.end()),
                1e3 * Median(extract));
    std::printf("  usable coefficients %ju (%ju bytes), output %ju bytes (%+.3f %%)\n", uintmax_t(usable),
                uintmax_t(usable / 8), uintmax_t(outSize), 100.0 * (double(outSize) / double(inSize) - 1));
    std::printf("  peak memory (max RSS): %ld kB\n", usage.ru_maxrss);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "hide" && argc == 5) {
        JpegCoefficients j;
        if (!ReadPicture(j, argv[2])) return 1;
        std::printf("capacity %ju bytes\n", uintmax_t(j.UsableCount() / 8));
        if (!Lay(j, Slurp(argv[3]))) {
            std::fprintf(stderr, "bench_jpeg: the file does not fit\n");
            return 1;
        }
        return WritePicture(j, argv[4]) ? 0 : 1;
    }
    if (cmd == "extract" && argc == 4) {
        JpegCoefficients j;
        std::string bytes;
        if (!ReadPicture(j, argv[2]) || !Gather(j, bytes)) return 1;
        tovi::OutputFile out;
        return out.Open(argv[3]) && out.Write(bytes.data(), bytes.size()) && out.Commit() ? 0 : 1;
    }
    if (argc == 1) return Timings();
    std::fprintf(stderr, "usage: bench_jpeg [hide CARRIER FILE OUT | extract CARRIER OUT]\n");
    return 2;
}
