// CRC-32 throughput: the product's update (folded where the processor multiplies carry-less), its
// sliced, interleaved (the table form used without carry-less multiplication) and byte-wise
// forms, and zlib's crc32(). For a 32-bit build, see crc_forms.cpp.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "extract/context.h"

namespace {

// The fixed seed gives every form and every run the same bytes, so the figures compare.
std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> d(n);
    std::mt19937 rng(1);
    for (auto& b : d) b = (uint8_t)rng();
    return d;
}

// Built on the first call and shared by all benchmarks; later calls only test that it exists. It
// is kept until the process ends.
ExtractContext* Context() {
    static ExtractContext* ctx = [] {
        auto* c = new ExtractContext();
        BuildCrcTable(c);
        return c;
    }();
    return ctx;
}

// DoNotOptimize keeps the compiler from dropping a call whose result is unused. The final
// complement is left out, since only the speed matters here.
void Fast(benchmark::State& state) {
    auto d = Data((size_t)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(Context(), 0xFFFFFFFFu, d.data(), (uint32_t)d.size()));
    // Iterations times buffer size, from which the library works out bytes per second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sliced(benchmark::State& state) {
    auto d = Data((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32UpdateSliced(Context(), 0xFFFFFFFFu, d.data(), (uint32_t)d.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Interleaved(benchmark::State& state) {
    auto d = Data((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32UpdateInterleaved(Context(), 0xFFFFFFFFu, d.data(), (uint32_t)d.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Bytewise(benchmark::State& state) {
    auto d = Data((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32UpdateBytewise(Context(), 0xFFFFFFFFu, d.data(), (uint32_t)d.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Starts from 0 where the others pass all ones, because zlib complements the register itself.
void Zlib(benchmark::State& state) {
    auto d = Data((size_t)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), (uInt)d.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// At 4 KB the fixed cost of a call weighs more; at 1 MB the steady speed shows.
BENCHMARK(Fast)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Sliced)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Interleaved)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Bytewise)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Zlib)->Arg(4096)->Arg(1 << 20);
