// The median filter's scalar reference loops and the choice of loops.
#include "camera/median3.h"

#include "camera/median3_kernels.h"
#include "core/imagecopy.h"

namespace zq {

namespace detail {
namespace {

void Bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) { Median3From(dst, src, 1, count - 1); }
void Words(std::uint16_t* dst, const std::uint16_t* src, std::size_t count) { Median3From(dst, src, 1, count - 1); }

const Median3Kernels kScalar{Bytes, Words};

}  // namespace
}  // namespace detail

namespace {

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
  if (count == 0 || dst == nullptr || src == nullptr) return;
  dst[0] = src[0];
  if (count == 1) return;
  dst[count - 1] = src[count - 1];
  if (count >= 3) inner(dst, src, count);
}

}  // namespace

void Median3Bytes(std::size_t Count, std::uint8_t* Dst, const std::uint8_t* Src) {
  Median3(Count, Dst, Src, Kernels().bytes);
}

void Median3Words(std::size_t ByteCount, std::uint16_t* Dst, const std::uint16_t* Src) {
  Median3(ByteCount / 2, Dst, Src, Kernels().words);
}

}  // namespace zq
