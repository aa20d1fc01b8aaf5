// The stealth layout through a carrier file: a 200 MB 16-bit WAV made in a
// temporary folder, 1 MB hidden and found again, each pass timed against a
// plain copy of the file (read and write in 4 MiB pieces). Key derivation
// is timed on its own and taken out of the hide and extract figures. The
// peak memory of a child that hides and extracts is printed last. Times are
// CPU seconds unless TOVI_BENCH_WALL is set.
//   bench_stealth_carrier [folder]   (default: $TMPDIR or /tmp)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cipher/ModernLock.h"
#include "core/PosixIo.h"
#include "engine/StealthCarrier.h"
#include "engine/stealth/StealthSeal.h"

using namespace tovi;

namespace {

constexpr uint64_t kFrames = 50u << 20;   // stereo 16-bit: 200 MiB of samples
constexpr size_t kHidden = 1u << 20;

// CPU seconds of this process (user and system): the machine may be busy
// with others, which wall time would count against us. TOVI_BENCH_WALL=1
// times by the clock instead.
double Now() {
    static const bool wall = std::getenv("TOVI_BENCH_WALL") != nullptr;
    if (wall) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void Put(std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
}

bool MakeWave(const std::string& path) {
    const uint64_t data = kFrames * 4;
    std::string h = "RIFF";
    Put(h, uint32_t(36 + data), 4);
    h += "WAVEfmt ";
    Put(h, 16, 4);
    Put(h, 1, 2);
    Put(h, 2, 2);
    Put(h, 44100, 4);
    Put(h, 44100 * 4, 4);
    Put(h, 4, 2);
    Put(h, 16, 2);
    h += "data";
    Put(h, uint32_t(data), 4);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || !WriteAll(fd, h.data(), h.size())) return false;
    std::mt19937 g(1);
    std::vector<int16_t> buf(1u << 20);
    int32_t v = 0;
    for (uint64_t done = 0; done < kFrames * 2; done += buf.size()) {
        for (auto& s : buf) {   // a random walk, as a sound is
            v = std::clamp<int32_t>(v + int32_t(g() % 201) - 100, -32768, 32767);
            s = int16_t(v);
        }
        if (!WriteAll(fd, buf.data(), buf.size() * 2)) return false;
    }
    return ::close(fd) == 0;
}

double Copy(const std::string& from, const std::string& to) {
    const double t0 = Now();
    const int in = ::open(from.c_str(), O_RDONLY), out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(4u << 20);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (!WriteAll(out, buf.data(), size_t(n))) break;
    ::close(in);
    ::close(out);
    return Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = argc > 1 ? argv[1] : tmp ? tmp : "/tmp";
    const std::string in = dir + "/bench_stealth_in.wav", out = dir + "/bench_stealth_out.wav",
                      copy = dir + "/bench_stealth_copy.wav";
    if (!MakeWave(in)) return std::perror("carrier"), 1;
    std::vector<stealth::HiddenFile> files{{"one megabyte.bin", std::vector<uint8_t>(kHidden)}};
    std::mt19937 g(2);
    for (auto& b : files[0].body) b = uint8_t(g());

    Copy(in, copy);   // warms the page cache as the runs below find it
    double cp = 1e9;
    for (int i = 0; i < 3; ++i) cp = std::min(cp, Copy(in, copy));

    // One key at the cost new carriers get.
    modernlock::KeyCache keys;
    double t0 = Now();
    keys.Key("bench password", keys.HideSalt(), modernlock::DefaultCost());
    const double kdf = Now() - t0;

    double hide = 1e9, begin = 0, embed = 0, write = 0, extract = 1e9;
    bool found = false;
    for (int i = 0; i < 3; ++i) {
        StealthHide h;
        t0 = Now();
        if (!h.Begin(in, kCarrierWave, files, "bench password", false)) return std::puts("hide refused"), 1;
        const double t1 = Now();
        if (!h.Embed()) return std::puts("embed failed"), 1;
        const double t2 = Now();
        if (!h.Write(out, true)) return std::puts("write failed"), 1;
        const double t3 = Now();
        if (t3 - t0 - kdf < hide) {
            hide = t3 - t0 - kdf;
            begin = t1 - t0 - kdf;
            embed = t2 - t1;
            write = t3 - t2;
        }
        std::string why;
        t0 = Now();
        const auto got = StealthLook(out, kCarrierWave, "bench password", why);
        extract = std::min(extract, Now() - t0 - kdf);
        found = got && *got == files;
    }
    std::printf("cp %.3f s | key derivation %.3f s\n", cp, kdf);
    // A sound is hidden in while it is written: Embed only gets ready.
    std::printf("hide %.3f s (%.2f x cp): seal %.3f, embed %.3f, the pass (read, hide, write) %.3f\n", hide, hide / cp, begin, embed,
                write);
    std::printf("extract %.3f s (%.2f x cp), files %s\n", extract, extract / cp, found ? "back" : "NOT FOUND");

    const pid_t child = ::fork();
    if (child == 0) {
        StealthHide h;
        std::string why;
        const bool ok = h.Begin(in, kCarrierWave, files, "bench password", false) && h.Embed() && h.Write(out, true) &&
                        StealthLook(out, kCarrierWave, "bench password", why).has_value();
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    ::wait4(child, &status, 0, &ru);
    std::printf("peak memory of a hide and an extract: %.1f MB (%s)\n", double(ru.ru_maxrss) / 1024.0,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "FAILED");
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    ::unlink(copy.c_str());
    return found ? 0 : 1;
}
