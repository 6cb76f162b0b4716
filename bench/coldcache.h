// What the benchmarks of frame routines share: page-aligned buffers like the
// DMA buffers, and the eviction of a buffer from every cache level before a
// call, so that a routine reads a frame as the board has just written it by
// DMA ("cold").
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace zq::bench
