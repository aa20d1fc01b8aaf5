// Throughput of the chunked file operations against raw nettle on the same
// 64 MB of data. The "ratio" counter is raw time / file-operation time
// (goal: at least 0.9). Both sides run on one thread.
#include "cipher/clsEncryp.h"
#include "PlainFiles.h"

#include <benchmark/benchmark.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = bench::kPlainSize;
// Indexed by the benchmark's argument, which also goes to EncryptionAlgorithm and to the switch in
// RawSeconds, so the three must keep one order.
const char* kNames[] = {"RC2", "RC4", "DES", "TripleDES", "TripleDES112"};

using Files = bench::PlainFiles;

// Built on the first call, so the 64 MB file is written once for all runs; the folder is removed
// when the static is destroyed at exit.
Files& Shared() {
    static Files f("cipher");
    return f;
}

// Raw nettle over the whole buffer in place, with fixed keys; seconds taken.
double RawSeconds(int alg, bool decrypt, std::vector<uint8_t>& buf) {
    uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    uint8_t iv[8] = {};
    arctwo_ctx rc2;
    arcfour_ctx rc4;
    des_ctx des;
    des3_ctx des3;
    // The clock starts before the key setup, so the raw figure includes the key schedule.
    const auto t0 = std::chrono::steady_clock::now();
    auto cbc = [&](const void* ctx, nettle_cipher_func* enc, nettle_cipher_func* dec) {
        if (decrypt) cbc_decrypt(ctx, dec, 8, iv, buf.size(), buf.data(), buf.data());
        else cbc_encrypt(ctx, enc, 8, iv, buf.size(), buf.data(), buf.data());
    };
    switch (alg) {
        case 0:
            arctwo_set_key_ekb(&rc2, 16, key, 128);
            cbc(&rc2, (nettle_cipher_func*)arctwo_encrypt, (nettle_cipher_func*)arctwo_decrypt);
            break;
        case 1:
            arcfour_set_key(&rc4, 16, key);
            // RC4 XORs a key stream, so one call serves both directions and decrypt is not
            // consulted.
            arcfour_crypt(&rc4, buf.size(), buf.data(), buf.data());
            break;
        case 2:
            des_set_key(&des, key);
            cbc(&des, (nettle_cipher_func*)des_encrypt, (nettle_cipher_func*)des_decrypt);
            break;
        // Takes 3 and 4: both triple DES variants are measured against the same three-pass cipher
        // with a 24-byte key.
        default:
            des3_set_key(&des3, key);
            cbc(&des3, (nettle_cipher_func*)des3_encrypt, (nettle_cipher_func*)des3_decrypt);
            break;
    }
    benchmark::DoNotOptimize(buf.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Run(benchmark::State& state, bool decrypt) {
    const int alg = static_cast<int>(state.range(0));
    Files& f = Shared();
    tovi::clsEncryp c;
    std::string error;
    c.SomeError = [&](int32_t, std::string& t) { error = t; };
    c.EncryptionAlgorithm(alg);
    c.HashAlgorithm(2);
    c.Speed(10);
    c.Password("benchmark password");
    // Decryption needs a file made with the same algorithm, hash, speed and password; it is
    // written here, before the timed loop.
    if (decrypt) c.EncryptToDestFile(f.plain.string(), f.enc.string(), 0);

    // A copy, because RawSeconds works in place and the shared data must stay plain for later
    // runs. The buffer is not restored between passes; only the time matters, not the contents.
    std::vector<uint8_t> buf = f.data;
    double raw = 0, op = 0;
    for (auto _ : state) {
        // Each pass writes a new file, as the engine does; removing the last
        // one is setup, not part of the operation measured.
        std::filesystem::remove(decrypt ? f.out : f.enc);
        const auto t0 = std::chrono::steady_clock::now();
        if (decrypt) c.DecryptToDestFile(f.enc.string(), f.out.string(), 0);
        else c.EncryptToDestFile(f.plain.string(), f.enc.string(), 0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Only the file operation is reported as the iteration's time; the raw pass below is
        // summed separately.
        state.SetIterationTime(s);
        op += s;
        raw += RawSeconds(alg, decrypt, buf);
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
    state.SetLabel(kNames[alg]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    // Both sums cover the same passes: raw 0.9 s against 1.0 s for the file operation gives 0.9,
    // and a higher figure is better.
    state.counters["ratio"] = raw / op;
    state.counters["raw_MBps"] = static_cast<double>(state.iterations() * kSize) / raw / 1e6;
}

void BM_EncryptToDestFile(benchmark::State& s) { Run(s, false); }
void BM_DecryptToDestFile(benchmark::State& s) { Run(s, true); }

// The range 0 to 4 must stay within kNames. UseManualTime makes the library take the time set in
// Run.
BENCHMARK(BM_EncryptToDestFile)->DenseRange(0, 4)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptToDestFile)->DenseRange(0, 4)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
