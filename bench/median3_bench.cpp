// The 93000 board's median filter against memcpy of the same frame, at each
// implementation level the processor has: a 4096 x 4096 frame of bytes
// (16 MB) and of 14-bit words (32 MB), from the raw frame buffer into the
// filtered one, as the handler runs it after the frame's last portion.
// Each benchmark carries "vs_memcpy" = t(memcpy of the frame) / t(filter),
// each time the best of its runs (on a shared machine the means scatter);
// the goal is memory speed, a ratio of about 1 (at least 0.8).
//
// The frames are far larger than the caches, so every call reads and
// writes main memory as the handler does.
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
using zq::bench::PageAligned;

constexpr std::size_t kSamples = std::size_t{4096} * 4096;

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

double MemcpySeconds(bool words) {
  Buffers& b = Frame(words);
  const std::size_t bytes = kSamples * (words ? 2 : 1);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = zq::bench::Clock::now();
    std::memcpy(b.d, b.s, bytes);
    benchmark::ClobberMemory();
    best = std::min(best, zq::bench::Seconds(t0, zq::bench::Clock::now()));
  }
  return best;
}

void BM_Memcpy(benchmark::State& state) {
  const bool words = state.range(0) != 0;
  Buffers& b = Frame(words);
  const std::size_t bytes = kSamples * (words ? 2 : 1);
  for (auto _ : state) {
    std::memcpy(b.d, b.s, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Median3(benchmark::State& state) {
  const bool words = state.range(0) != 0;
  const auto level = static_cast<CopyLevel>(state.range(1));
  if (zq::SetCopyLevel(level) != level) {
    state.SkipWithError("the processor lacks this level");
    return;
  }
  Buffers& b = Frame(words);
  const std::size_t bytes = kSamples * (words ? 2 : 1);
  const double memcpySeconds = MemcpySeconds(words);
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = zq::bench::Clock::now();
    if (words)
      zq::Median3Words(bytes, reinterpret_cast<std::uint16_t*>(b.d), reinterpret_cast<const std::uint16_t*>(b.s));
    else
      zq::Median3Bytes(bytes, b.d, b.s);
    benchmark::ClobberMemory();
    best = std::min(best, zq::bench::Seconds(t0, zq::bench::Clock::now()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["vs_memcpy"] = memcpySeconds / best;
  state.SetLabel(std::string(words ? "4096x4096x14 " : "4096x4096x8 ") + zq::CopyLevelName(level));
  zq::SetCopyLevel(zq::BestCopyLevel());
}

BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median3)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
