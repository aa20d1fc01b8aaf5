// The syndrome-trellis code's speed: samples a second through the Viterbi
// pass (hiding) and through the syndrome (reading), at the code's height.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/stealth/Stc.h"

namespace stc = tovi::stealth::stc;

namespace {

struct Input {
    std::vector<float> cost;
    std::vector<uint8_t> cover, msg;
};

// The generator's seed is fixed, so the same n and m give the same costs, cover bits and message
// bits on each run, and timings stay comparable. Cover and message hold one bit per byte.
Input Make(uint64_t n, uint64_t m) {
    Input in;
    std::mt19937 rng(7);
    std::exponential_distribution<float> e(1.0f);
    in.cost.resize(n);
    for (auto& x : in.cost) x = e(rng);
    in.cover.resize(n);
    for (auto& x : in.cover) x = uint8_t(rng() & 1);
    in.msg.resize(m);
    for (auto& x : in.msg) x = uint8_t(rng() & 1);
    return in;
}

// Arg: payload bits per 1000 samples.
void BM_StcEmbed(benchmark::State& state) {
    // Multiplying before dividing keeps the integer result exact: Arg 50 gives 4,000,000 * 50 /
    // 1000 = 200,000 message bits.
    const uint64_t n = 4'000'000, m = n * uint64_t(state.range(0)) / 1000;
    const Input in = Make(n, m);
    for (auto _ : state) {
        // Embed gets a writable buffer, so each pass starts from a fresh copy of the cover; that
        // copy is part of the measured time.
        std::vector<uint8_t> y = in.cover;
        benchmark::DoNotOptimize(stc::Embed(in.cost.data(), y.data(), n, in.msg.data(), m));
    }
    state.counters["height"] = stc::kHeight;
    state.counters["samples/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StcEmbed)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_StcExtract(benchmark::State& state) {
    const uint64_t n = 4'000'000, m = n * uint64_t(state.range(0)) / 1000;
    // Extraction runs on the random cover itself, with no Embed before it, so the bits it yields
    // are not compared with in.msg.
    const Input in = Make(n, m);
    std::vector<uint8_t> out(m);
    for (auto _ : state) {
        stc::Extract(in.cover.data(), n, out.data(), m);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StcExtract)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
