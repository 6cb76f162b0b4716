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

// The vector loop is the same on every instruction set: V gives its
// operations on kLanes samples of T (Load, Store and Median of three
// vectors). Two vectors a pass while they fit, then one, the tail by the
// scalar rule.
template <class V, class T>
void Median3Vectors(T* dst, const T* src, std::size_t count) {
  constexpr std::size_t w = V::kLanes;
  std::size_t i = 1;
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
