// The median filter's scalar reference loops and the choice of loops.
#include "camera/median3.h"

#include "camera/median3_kernels.h"
#include "core/imagecopy.h"

namespace zq {

namespace detail {
namespace {

// Fills only samples [1, count - 1) by the scalar rule: the caller has already set both ends, and
// needs count >= 3 so that sample count - 1 exists as the last neighbour.
void Bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) { Median3From(dst, src, 1, count - 1); }
void Words(std::uint16_t* dst, const std::uint16_t* src, std::size_t count) { Median3From(dst, src, 1, count - 1); }

// The fallback table, returned when no vector table applies or exists.
const Median3Kernels kScalar{Bytes, Words};

}  // namespace
}  // namespace detail

namespace {

// Reads the copy level on every call, so a SetCopyLevel between calls takes effect on the next
// one; AVX2 falls through to SSE2 when its table is nullptr, and a nullptr SSE2 table or any other
// level gives the scalar loops.
const detail::Median3Kernels& Kernels() {
  const detail::Median3Kernels* k = nullptr;
  switch (CurrentCopyLevel()) {
    case CopyLevel::Avx2:
      k = detail::Avx2Median3Kernels();
      if (k != nullptr) break;
      [[fallthrough]];
    case CopyLevel::Sse2:
      k = detail::Sse2Median3Kernels();
      break;
    default:
      break;
  }
  return k != nullptr ? *k : detail::kScalar;
}

// The ends have one neighbour: they keep their own value.
template <class T>
void Median3(std::size_t count, T* dst, const T* src, void (*inner)(T*, const T*, std::size_t)) {
  // With count 2 both samples are ends and get copied, so the inner loop never runs.
  if (count == 0 || dst == nullptr || src == nullptr) return;
  dst[0] = src[0];
  if (count == 1) return;
  dst[count - 1] = src[count - 1];
  if (count >= 3) inner(dst, src, count);
}

}  // namespace

namespace {

// Filters the portion's interior first, then records its two samples at each end in ends[k] as
// 16-bit values, and finally refilters the seam samples on either side using the neighbours'
// stored ends. Those are zeros until the neighbour first comes.
template <class T, class Ends>
void TakePortion(T* frame, const T* src, std::size_t k, std::size_t portions, std::size_t n, Ends* ends,
                 void (*inner)(T*, const T*, std::size_t)) {
  T* d = frame + k * n;
  inner(d, src, n);
  Ends& e = ends[k];
  e.first = src[0];
  e.second = src[1];
  e.beforeLast = src[n - 2];
  e.last = src[n - 1];
  if (k == 0) {
    d[0] = src[0];
  } else {
    const Ends& before = ends[k - 1];
    // d[-1] is the previous portion's last sample in the frame, so whichever portion of a pair
    // comes second writes both samples at their seam from real neighbours.
    d[-1] = detail::MedianOf3(static_cast<T>(before.beforeLast), static_cast<T>(before.last), src[0]);
    d[0] = detail::MedianOf3(static_cast<T>(before.last), src[0], src[1]);
  }
  if (k + 1 == portions) {
    d[n - 1] = src[n - 1];
  } else {
    const Ends& next = ends[k + 1];
    d[n - 1] = detail::MedianOf3(src[n - 2], src[n - 1], static_cast<T>(next.first));
    // d[n] is the next portion's first sample, which that portion overwrites again when it comes.
    d[n] = detail::MedianOf3(src[n - 1], static_cast<T>(next.first), static_cast<T>(next.second));
  }
}

}  // namespace

void TMedian3Portions::Take(std::uint8_t* Frame, const void* Src, std::uint32_t K, std::uint32_t Portions,
                            std::size_t PortionBytes, std::uint32_t SampleBytes) {
  // Samples per portion: a 4 MB portion of words gives 2097152.
  const std::size_t n = SampleBytes == 2 ? PortionBytes / 2 : PortionBytes;
  if (Frame == nullptr || Src == nullptr || K >= Portions || n < 3 || (SampleBytes != 1 && SampleBytes != 2)) return;
  // Ends of another depth or another division say nothing of this one.
  if (FEnds.size() != Portions || FSampleBytes != SampleBytes) {
    // All ends are reset to zero, so seams taken before a neighbour has come use zeros.
    FEnds.assign(Portions, Ends{});
    FSampleBytes = SampleBytes;
  }
  if (SampleBytes == 1)
    TakePortion(Frame, static_cast<const std::uint8_t*>(Src), K, Portions, n, FEnds.data(), Kernels().bytes);
  else
    TakePortion(reinterpret_cast<std::uint16_t*>(Frame), static_cast<const std::uint16_t*>(Src), K, Portions, n,
                FEnds.data(), Kernels().words);
}

void Median3Bytes(std::size_t Count, std::uint8_t* Dst, const std::uint8_t* Src) {
  Median3(Count, Dst, Src, Kernels().bytes);
}

// An odd last byte is not filtered or written.
void Median3Words(std::size_t ByteCount, std::uint16_t* Dst, const std::uint16_t* Src) {
  Median3(ByteCount / 2, Dst, Src, Kernels().words);
}

}  // namespace zq
