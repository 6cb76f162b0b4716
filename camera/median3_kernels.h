// Inner loops of the median filter (internal to median3*.cpp): the scalar
// rule for the reference and for the vector loops' tails. Each loop filters
// samples [From, To) of a run whose samples From - 1 and To exist.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zq::detail {

namespace {

template <class T>
inline T MedianOf3(T a, T b, T c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

template <class T>
inline void Median3From(T* dst, const T* src, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) dst[i] = MedianOf3(src[i - 1], src[i], src[i + 1]);
}

// Runs at least this long (bytes) are far beyond the caches: their
// destination is written around them, a vector at a time on its alignment.
constexpr std::size_t kStreamBytes = std::size_t{1} << 19;

// The vector loop is the same on every instruction set: V gives its
// operations on kLanes samples of T (Load, Store, Stream, Fence and Median
// of three vectors). Two vectors a pass while they fit, then one, the tail
// by the scalar rule. A long run first brings its destination to the
// vector's alignment by the scalar rule and stores past the caches.
template <class V, class T>
void Median3Vectors(T* dst, const T* src, std::size_t count) {
  constexpr std::size_t w = V::kLanes;
  constexpr std::size_t align = w * sizeof(T);
  std::size_t i = 1;
  const std::size_t off = reinterpret_cast<std::uintptr_t>(dst + i) % align;
  if (count * sizeof(T) >= kStreamBytes && off % sizeof(T) == 0) {
    const std::size_t head = off == 0 ? 0 : (align - off) / sizeof(T);
    Median3From(dst, src, i, i + head);
    i += head;
    for (; i + 2 * w < count; i += 2 * w) {
      V::Stream(dst + i, V::Median(V::Load(src + i - 1), V::Load(src + i), V::Load(src + i + 1)));
      V::Stream(dst + i + w, V::Median(V::Load(src + i + w - 1), V::Load(src + i + w), V::Load(src + i + w + 1)));
    }
    for (; i + w < count; i += w) V::Stream(dst + i, V::Median(V::Load(src + i - 1), V::Load(src + i), V::Load(src + i + 1)));
    V::Fence();
    Median3From(dst, src, i, count - 1);
    return;
  }
  for (; i + 2 * w < count; i += 2 * w) {
    V::Store(dst + i, V::Median(V::Load(src + i - 1), V::Load(src + i), V::Load(src + i + 1)));
    V::Store(dst + i + w, V::Median(V::Load(src + i + w - 1), V::Load(src + i + w), V::Load(src + i + w + 1)));
  }
  for (; i + w < count; i += w) V::Store(dst + i, V::Median(V::Load(src + i - 1), V::Load(src + i), V::Load(src + i + 1)));
  Median3From(dst, src, i, count - 1);
}

}  // namespace

struct Median3Kernels {
  // Samples [1, Count - 1) of a run of Count >= 3.
  void (*bytes)(std::uint8_t* dst, const std::uint8_t* src, std::size_t count);
  void (*words)(std::uint16_t* dst, const std::uint16_t* src, std::size_t count);
};

// nullptr where the build or the processor has no such loops.
const Median3Kernels* Sse2Median3Kernels();
const Median3Kernels* Avx2Median3Kernels();

}  // namespace zq::detail
