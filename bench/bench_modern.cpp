// The modern lock: file throughput against libsodium's raw secretstream over
// the same 64 MB buffer in memory (the "ratio" counter is raw time / lock
// time; goal at least 0.9), and the time Argon2id takes at the cost new locks
// get. The lock's one key derivation is kept out of the throughput: its key
// cache derives it before the timed runs.
#include "cipher/ModernLock.h"
#include "PlainFiles.h"

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace ml = tovi::modernlock;

namespace {

constexpr size_t kSize = bench::kPlainSize;

using Files = bench::PlainFiles;

Files& Shared() {
    static Files f("modern");
    return f;
}

// Raw secretstream over the buffer in messages of the lock's size, in
// memory; seconds for the push (or, for `decrypt`, for the pull of it).
double RawSeconds(bool decrypt) {
    const std::vector<uint8_t>& data = Shared().data;
    constexpr size_t A = crypto_secretstream_xchacha20poly1305_ABYTES, C = ml::kChunkBytes;
    const size_t chunks = (kSize + C - 1) / C;
    std::vector<uint8_t> sealed(kSize + chunks * A), plain(kSize);
    const uint8_t key[32] = {1, 2, 3};
    uint8_t header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_state st;
    const auto t0 = std::chrono::steady_clock::now();
    crypto_secretstream_xchacha20poly1305_init_push(&st, header, key);
    for (size_t i = 0, o = 0; i < kSize; i += C, o += C + A) {
        const size_t n = std::min(C, kSize - i);
        crypto_secretstream_xchacha20poly1305_push(&st, &sealed[o], nullptr, &data[i], n, nullptr, 0,
                                                   i + n == kSize ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!decrypt) return std::chrono::duration<double>(t1 - t0).count();
    crypto_secretstream_xchacha20poly1305_init_pull(&st, header, key);
    unsigned char tag = 0;
    for (size_t i = 0, o = 0; i < kSize; i += C, o += C + A)
        if (crypto_secretstream_xchacha20poly1305_pull(&st, &plain[i], nullptr, &tag, &sealed[o],
                                                       std::min(C, kSize - i) + A, nullptr, 0) != 0)
            return -1;
    benchmark::DoNotOptimize(plain.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
}

void BM_ModernLockFile(benchmark::State& state) {
    const bool decrypt = state.range(0) == 1;
    Files& f = Shared();
    if (sodium_init() < 0) state.SkipWithError("libsodium");
    ml::KeyCache keys;   // derived once, before the timed runs
    if (!ml::Lock(f.plain.string(), "plain.bin", f.enc.string(), "bench", keys, true)) state.SkipWithError("lock");
    double raw = 0, ours = 0;
    for (auto _ : state) {
        // A fresh output each round, as the cipher benchmark does: replacing
        // one would add the flush that guards a replaced file.
        std::filesystem::remove(f.out);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = decrypt ? bool(ml::Unlock(f.enc.string(), f.out.string(), "bench", keys, true))
                                : bool(ml::Lock(f.plain.string(), "plain.bin", f.out.string(), "bench", keys, true));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) state.SkipWithError("lock failed");
        ours += s;
        raw += RawSeconds(decrypt);
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["ratio"] = ours > 0 ? raw / ours : 0;
}
BENCHMARK(BM_ModernLockFile)->Arg(0)->Arg(1)->ArgName("unlock")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One Argon2id derivation at the cost new locks get (goal: 0.5 to 1 s).
void BM_ModernKeyDerivation(benchmark::State& state) {
    const ml::Cost cost = ml::DefaultCost();
    uint8_t salt[ml::kSaltBytes] = {7};
    int round = 0;
    for (auto _ : state) {
        ml::KeyCache keys;   // a fresh cache: every round derives
        salt[1] = uint8_t(++round);
        if (!keys.Key("a password", salt, cost)) state.SkipWithError("derivation failed");
    }
    state.counters["opslimit"] = cost.opslimit;
    state.counters["memlimit_MiB"] = cost.memlimitKiB / 1024.0;
}
BENCHMARK(BM_ModernKeyDerivation)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
