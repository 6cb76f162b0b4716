// What the benchmarks of frame routines share: page-aligned buffers like the
// DMA buffers, and the eviction of a buffer from every cache level before a
// call, so that a routine reads a frame as the board has just written it by
// DMA ("cold").
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#define ZQ_BENCH_EVICT 1
#endif

namespace zq::bench {

// The first page boundary inside V (V holds 4096 bytes more than it must).
inline std::uint8_t* PageAligned(std::vector<std::uint8_t>& v) {
  const auto a = reinterpret_cast<std::uintptr_t>(v.data());
  return v.data() + ((4096 - a % 4096) % 4096);
}

// Writes back and drops Bytes at P from every cache level.
inline void Evict(const void* p, std::size_t bytes) {
#ifdef ZQ_BENCH_EVICT
  const auto* c = static_cast<const char*>(p);
  for (std::size_t i = 0; i < bytes; i += 64) _mm_clflush(c + i);
  if (bytes > 0) _mm_clflush(c + bytes - 1);
  _mm_mfence();
#else
  (void)p;
  (void)bytes;
#endif
}

inline bool CanEvict() {
#ifdef ZQ_BENCH_EVICT
  return true;
#else
  return false;
#endif
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The fastest of a few memcpy calls of Bytes from Src to Dst (at least 5,
// for about 20 ms, at most 200), with the source and, when told, the
// destination evicted before each.
inline double MemcpyBest(void* dst, const void* src, std::size_t bytes, bool evictSrc, bool evictDst) {
  double best = 1e9, spent = 0;
  for (int i = 0; i < 200 && (i < 5 || spent < 0.02); ++i) {
    if (evictSrc) Evict(src, bytes);
    if (evictDst) Evict(dst, bytes);
    const auto t0 = Clock::now();
    std::memcpy(dst, src, bytes);
    benchmark::ClobberMemory();
    const double t = Seconds(t0, Clock::now());
    best = std::min(best, t);
    spent += t;
  }
  return best;
}

// Times Copy of Bytes from Src for each of the state's iterations, with Src
// evicted before each call (manual time); the mean time per copy in ns.
template <class Copy>
double ColdCopies(benchmark::State& state, const void* src, std::size_t bytes, Copy copy) {
  double total = 0;
  for (auto _ : state) {
    Evict(src, bytes);
    const auto t0 = Clock::now();
    copy();
    const double t = Seconds(t0, Clock::now());
    total += t;
    state.SetIterationTime(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  return state.iterations() > 0 ? total * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

// A library's frame copy against memcpy of the same cold frame: the memcpy
// benchmark records its time, the copy's benchmark reports vs_memcpy (memcpy's
// time over the copy's; 1 means as fast).
class VsMemcpy {
 public:
  void TimeMemcpy(benchmark::State& state, const void* src, std::size_t bytes) {
    std::vector<std::uint8_t> dest(bytes);
    memcpyNs_ = ColdCopies(state, src, bytes, [&] {
      std::memcpy(dest.data(), src, bytes);
      benchmark::DoNotOptimize(dest.data());
    });
  }
  // Copy takes the destination.
  template <class Copy>
  void TimeCopy(benchmark::State& state, const void* src, std::size_t bytes, Copy copy) {
    std::vector<std::uint8_t> dest(bytes);
    const double ns = ColdCopies(state, src, bytes, [&] {
      copy(dest.data());
      benchmark::DoNotOptimize(dest.data());
    });
    if (memcpyNs_ > 0 && ns > 0) state.counters["vs_memcpy"] = memcpyNs_ / ns;
  }

 private:
  double memcpyNs_ = 0.0;
};

}  // namespace zq::bench
