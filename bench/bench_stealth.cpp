// The stealth layout over 200 MB of 16-bit samples (100 M samples) held in
// memory, fed in chunks of 64 Ki samples as a carrier would: hiding 1 MB and
// extracting it again, against a plain copy of the same 200 MB (the "ratio"
// counter is copy time / our time). Key derivation is out of the timed runs
// (the key cache holds it) and measured on its own at the cost new locks get.
// The process's peak memory is printed at the end, and before the runs the
// peak of a child that hides 1 MB in the 200 MB made on the fly and reads it
// straight back, in chunks, never holding the sound: the layout's own memory,
// key derivation at the default cost included.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/stealth/StealthLayout.h"

namespace st = tovi::stealth;
namespace ml = tovi::passwordkey;

namespace {

constexpr size_t kSamples = 100u << 20;   // 200 MB of 16-bit samples
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kHidden = 1u << 20;
const char* const kPassword = "bench password";

struct Sound {
    std::vector<int16_t> samples, stego;
    std::vector<st::HiddenFile> files;
    ml::KeyCache keys;   // one salt: the key is derived once, before the timed runs
    Sound() : samples(kSamples) {
        std::mt19937 g(1);
        int32_t v = 0;
        for (auto& s : samples) {   // a random walk, kept inside the range
            v = std::clamp<int32_t>(v + int32_t(g() % 201) - 100, -32768, 32767);
            s = int16_t(v);
        }
        files.push_back({"one megabyte.bin", std::vector<uint8_t>(kHidden)});
        for (auto& b : files[0].body) b = uint8_t(g());
    }
};

// CPU seconds of this thread: on a busy machine, wall time says less.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Sound& Shared() {
    static Sound s;
    return s;
}

// Hides into `out` (which may be the samples themselves): seconds, or -1.
double HideInto(Sound& s, std::vector<int16_t>& out) {
    const auto t0 = std::chrono::steady_clock::now();
    st::Embedder e(st::SampleRange{-32768, 32767}, kSamples);
    if (e.Begin(s.files, kPassword, s.keys, false) != st::Embedder::Failure::kNone) return -1;
    std::vector<int32_t> in(kChunk), done(kChunk);
    size_t written = 0;
    auto drain = [&] {
        for (size_t n; (n = e.Pull(done.data(), done.size())) > 0; written += n)
            for (size_t i = 0; i < n; ++i) out[written + i] = int16_t(done[i]);
    };
    for (size_t at = 0; at < kSamples; at += kChunk) {
        const size_t n = std::min(kChunk, kSamples - at);
        for (size_t i = 0; i < n; ++i) in[i] = s.samples[at + i];
        e.Push(in.data(), nullptr, n);
        drain();
    }
    if (!e.Finish()) return -1;
    drain();
    if (written != kSamples) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Extract(Sound& s, bool& found) {
    const auto t0 = std::chrono::steady_clock::now();
    st::Extractor x(kSamples, kPassword, s.keys);
    std::vector<int32_t> in(kChunk);
    for (size_t at = 0; at < kSamples; at += kChunk) {
        const size_t n = std::min(kChunk, kSamples - at);
        for (size_t i = 0; i < n; ++i) in[i] = s.stego[at + i];
        x.Push(in.data(), nullptr, n);
    }
    const auto files = x.Finish();
    found = files && *files == s.files;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double CopySeconds(const Sound& s, std::vector<int16_t>& to) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), s.samples.data(), kSamples * sizeof(int16_t));
    benchmark::DoNotOptimize(to.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StealthHide(benchmark::State& state) {
    Sound& s = Shared();
    s.stego.resize(kSamples);
    if (HideInto(s, s.stego) < 0) state.SkipWithError("hide failed");   // derives the key
    std::vector<int16_t> copy(kSamples);
    double ours = 0, copied = 0, cpu = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpu();
        const double t = HideInto(s, s.stego);
        if (t < 0) state.SkipWithError("hide failed");
        cpu += ThreadCpu() - c0;
        ours += t;
        copied += CopySeconds(s, copy);
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSamples * 2));
    state.counters["ratio"] = ours > 0 ? copied / ours : 0;
    state.counters["cpu_s"] = cpu / double(state.iterations());
}
BENCHMARK(BM_StealthHide)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StealthExtract(benchmark::State& state) {
    Sound& s = Shared();
    if (s.stego.size() != kSamples) {
        s.stego.resize(kSamples);
        if (HideInto(s, s.stego) < 0) state.SkipWithError("hide failed");
    }
    std::vector<int16_t> copy(kSamples);
    double ours = 0, copied = 0, cpu = 0;
    for (auto _ : state) {
        bool found = false;
        const double c0 = ThreadCpu();
        const double t = Extract(s, found);
        if (!found) state.SkipWithError("extract found nothing");
        cpu += ThreadCpu() - c0;
        ours += t;
        copied += CopySeconds(s, copy);
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSamples * 2));
    state.counters["ratio"] = ours > 0 ? copied / ours : 0;
    state.counters["cpu_s"] = cpu / double(state.iterations());
}
BENCHMARK(BM_StealthExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One Argon2id derivation at the cost new locks get: what each hide and each
// extract adds once to the figures above.
void BM_StealthKeyDerivation(benchmark::State& state) {
    uint8_t salt[st::kSaltBytes] = {9};
    int round = 0;
    for (auto _ : state) {
        ml::KeyCache cache;
        st::Keys keys;
        salt[1] = uint8_t(++round);
        if (!st::DeriveKeys(kPassword, salt, cache, keys)) state.SkipWithError("derivation failed");
    }
    state.counters["memlimit_MiB"] = ml::DefaultCost().memlimitKiB / 1024.0;
}
BENCHMARK(BM_StealthKeyDerivation)->Iterations(3)->Unit(benchmark::kMillisecond);

// The child: samples from a random walk, chunk by chunk, through a hide whose
// output goes straight into a reader. Exit 0 when the file came back.
int StreamedChild() {
    std::vector<st::HiddenFile> files{{"one megabyte.bin", std::vector<uint8_t>(kHidden)}};
    std::mt19937 g(2);
    for (auto& b : files[0].body) b = uint8_t(g());
    ml::KeyCache hideKeys, readKeys;
    st::Embedder e(st::SampleRange{-32768, 32767}, kSamples);
    if (e.Begin(files, kPassword, hideKeys, false) != st::Embedder::Failure::kNone) return 1;
    st::Extractor x(kSamples, kPassword, readKeys);
    std::vector<int32_t> in(kChunk), out(kChunk);
    int32_t v = 0;
    auto drain = [&] {
        for (size_t n; (n = e.Pull(out.data(), out.size())) > 0;) x.Push(out.data(), nullptr, n);
    };
    for (size_t at = 0; at < kSamples; at += kChunk) {
        const size_t n = std::min(kChunk, kSamples - at);
        for (size_t i = 0; i < n; ++i) in[i] = v = std::clamp<int32_t>(v + int32_t(g() % 201) - 100, -32768, 32767);
        e.Push(in.data(), nullptr, n);
        drain();
    }
    if (!e.Finish()) return 1;
    drain();
    const auto got = x.Finish();
    return got && *got == files ? 0 : 1;
}

void ReportStreamedPeak(const char* self) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--streamed-child", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return;
    std::printf("streamed hide and read of 1 MB in 200 MB: %s, peak memory %ld MB (Argon2id 128 MiB included)\n",
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "file back" : "FAILED", ru.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--streamed-child") == 0) return StreamedChild();
    ReportStreamedPeak("/proc/self/exe");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory: %ld MB (the 200 MB sound, its hidden copy and the copy target included)\n",
                ru.ru_maxrss / 1024);
}
