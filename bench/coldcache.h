// What the benchmarks of frame routines share: page-aligned buffers like the
// DMA buffers, the eviction of a buffer from every cache level before a
// call, so that a routine reads a frame as the board has just written it by
// DMA ("cold"), and the comparison with memcpy, call by call.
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

// Writes a pattern over Bytes at P. A DMA buffer no frame was written into
// is untouched memory: its pages are all the one shared zero page, which
// reads from the caches whatever was evicted ("cold" memcpy at 48 GB/s).
inline void FillPattern(void* p, std::size_t bytes) {
  auto* b = static_cast<std::uint8_t*>(p);
  std::uint32_t x = 0x9E3779B9u;
  for (std::size_t i = 0; i < bytes; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<std::uint8_t>(x >> 24);
  }
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

// A routine against memcpy, call by call: before each call of either what
// it reads (and, when told, what it writes) is evicted, then memcpy and the
// routine alternate, so that both see the same state of a shared machine.
// Medians of each (seconds); a single best call of either says more about
// the moment than about the routine.
struct Paired {
  double memcpy = 0.0;
  double routine = 0.0;
  // t(memcpy) / t(routine): 1 means as fast.
  double Speed() const { return routine > 0 ? memcpy / routine : 0.0; }
};

struct PairedTimes {
  std::vector<double> memcpy, routine;
  Paired Medians() const { return {Median(memcpy), Median(routine)}; }
};

// One Routine() call after Before(), timed into Times.
template <class Routine, class Before>
void TimeOne(std::vector<double>& times, Before before, Routine routine) {
  before();
  const auto t0 = Clock::now();
  routine();
  benchmark::ClobberMemory();
  times.push_back(Seconds(t0, Clock::now()));
}

// One memcpy of Bytes from Src to Dst and one Routine() call, timed; Evict
// is called before each.
template <class Routine, class Before>
void TimePair(PairedTimes& t, void* dst, const void* src, std::size_t bytes, Before before, Routine routine) {
  TimeOne(t.memcpy, before, [&] { std::memcpy(dst, src, bytes); });
  TimeOne(t.routine, before, routine);
}

// A library's frame copy against memcpy of the same cold frame (Src, Bytes),
// one pair each iteration; Copy takes the destination. The counters:
// vs_memcpy (median memcpy over median copy, 1 means as fast), memcpy_us,
// copy_us; the iteration time is the copy's (manual time).
template <class Copy>
void CompareColdCopy(benchmark::State& state, const void* src, std::size_t bytes, Copy copy) {
  std::vector<std::uint8_t> memcpyDest(bytes, 1), copyDest(bytes, 1);
  PairedTimes t;
  for (auto _ : state) {
    TimePair(t, memcpyDest.data(), src, bytes, [&] { Evict(src, bytes); }, [&] {
      copy(copyDest.data());
      benchmark::DoNotOptimize(copyDest.data());
    });
    state.SetIterationTime(t.routine.back());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  const Paired m = t.Medians();
  state.counters["vs_memcpy"] = m.Speed();
  state.counters["memcpy_us"] = m.memcpy * 1e6;
  state.counters["copy_us"] = m.routine * 1e6;
}

}  // namespace zq::bench
