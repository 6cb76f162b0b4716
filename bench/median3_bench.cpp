// The 93000 board's median filter against memcpy of the same frame, at each
// implementation level the processor has: a 4096 x 4096 frame of bytes
// (16 MB) and of 14-bit words (32 MB).
//   Median3/Frame: the whole frame from one buffer into another;
//   Median3/Portions: the frame as the handler filters it, each 4 MB portion
//     from the DMA buffer straight into its place in the frame
//     (TMedian3Portions), against memcpy of the portion to the same place.
// Before every call what it reads and writes is evicted from the caches (the
// board has just written the source by DMA; the frame was written a frame
// ago), and memcpy and the filter alternate call by call. Each benchmark
// carries "vs_memcpy" = median t(memcpy) / median t(filter), with
// memcpy_us and filter_us; the goal is memory speed, a ratio of about 1 (at
// least 0.8).
//
// Run a Release build: build-rel/bench/median3_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "bench/coldcache.h"
#include "camera/median3.h"
#include "core/imagecopy.h"

namespace {

using zq::CopyLevel;
using zq::bench::Evict;
using zq::bench::PageAligned;

constexpr std::size_t kSamples = std::size_t{4096} * 4096;
constexpr std::size_t kPortionBytes = 0x400000;

struct Buffers {
  std::vector<std::uint8_t> src, dst;
  std::uint8_t* s;
  std::uint8_t* d;
  explicit Buffers(std::size_t bytes) : src(bytes + 4096), dst(bytes + 4096) {
    s = PageAligned(src);
    d = PageAligned(dst);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < bytes; i += 4) {
      const std::uint32_t v = rng() & 0x3FFF3FFF;
      std::memcpy(s + i, &v, 4);
    }
    std::memset(d, 0, bytes);
  }
};

Buffers& Frame(bool words) {
  static Buffers bytes(kSamples);
  static Buffers wordFrame(kSamples * 2);
  return words ? wordFrame : bytes;
}

void Report(benchmark::State& state, const zq::bench::PairedTimes& t, bool words, CopyLevel level, const char* how) {
  const zq::bench::Paired m = t.Medians();
  state.counters["vs_memcpy"] = m.Speed();
  state.counters["memcpy_us"] = m.memcpy * 1e6;
  state.counters["filter_us"] = m.routine * 1e6;
  state.SetLabel(std::string(words ? "4096x4096x14 " : "4096x4096x8 ") + how + " " + zq::CopyLevelName(level));
}

// Arg 0: words; Arg 1: level.
void BM_Median3Frame(benchmark::State& state) {
  const bool words = state.range(0) != 0;
  const auto level = static_cast<CopyLevel>(state.range(1));
  if (zq::SetCopyLevel(level) != level) {
    state.SkipWithError("the processor lacks this level");
    return;
  }
  Buffers& b = Frame(words);
  const std::size_t bytes = kSamples * (words ? 2 : 1);
  zq::bench::PairedTimes t;
  const auto evict = [&] {
    Evict(b.s, bytes);
    Evict(b.d, bytes);
  };
  for (auto _ : state) {
    zq::bench::TimePair(t, b.d, b.s, bytes, evict, [&] {
      if (words)
        zq::Median3Words(bytes, reinterpret_cast<std::uint16_t*>(b.d), reinterpret_cast<const std::uint16_t*>(b.s));
      else
        zq::Median3Bytes(bytes, b.d, b.s);
    });
    state.SetIterationTime(t.routine.back());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  Report(state, t, words, level, "frame");
  zq::SetCopyLevel(zq::BestCopyLevel());
}

// The portions of one frame each iteration, through one page-aligned DMA buffer.
void BM_Median3Portions(benchmark::State& state) {
  const bool words = state.range(0) != 0;
  const auto level = static_cast<CopyLevel>(state.range(1));
  if (zq::SetCopyLevel(level) != level) {
    state.SkipWithError("the processor lacks this level");
    return;
  }
  Buffers& b = Frame(words);
  const std::size_t bytes = kSamples * (words ? 2 : 1);
  const auto portions = static_cast<std::uint32_t>(bytes / kPortionBytes);
  std::vector<std::uint8_t> dmaStore(kPortionBytes + 4096);
  std::uint8_t* dma = PageAligned(dmaStore);
  zq::TMedian3Portions filter;
  zq::bench::PairedTimes t;
  for (auto _ : state) {
    double spent = 0;
    for (std::uint32_t k = 0; k < portions; ++k) {
      std::memcpy(dma, b.s + std::size_t{k} * kPortionBytes, kPortionBytes);  // the board's DMA
      std::uint8_t* place = b.d + std::size_t{k} * kPortionBytes;
      const auto evict = [&] {
        Evict(dma, kPortionBytes);
        Evict(place, kPortionBytes);
      };
      zq::bench::TimePair(t, place, dma, kPortionBytes, evict,
                          [&] { filter.Take(b.d, dma, k, portions, kPortionBytes, words ? 2 : 1); });
      spent += t.routine.back();
    }
    state.SetIterationTime(spent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  Report(state, t, words, level, "portions");
  zq::SetCopyLevel(zq::BestCopyLevel());
}

BENCHMARK(BM_Median3Frame)
    ->ArgNames({"words", "level"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->MinTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median3Portions)
    ->ArgNames({"words", "level"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->MinTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
