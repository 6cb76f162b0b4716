// SSE2 loops of the median filter (see median3_kernels.h).
// Compiled with -msse2; everything here has internal linkage.
#include "camera/median3_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <emmintrin.h>

namespace zq::detail {

namespace {

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

__m128i Median(__m128i a, __m128i b, __m128i c) {
  return _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
}

// SSE2 compares words signed only: flipping the top bit orders unsigned
// words as signed ones, and the median commutes with the flip.
__m128i MedianWords(__m128i a, __m128i b, __m128i c) {
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  a = _mm_xor_si128(a, flip);
  b = _mm_xor_si128(b, flip);
  c = _mm_xor_si128(c, flip);
  const __m128i m = _mm_max_epi16(_mm_min_epi16(a, b), _mm_min_epi16(_mm_max_epi16(a, b), c));
  return _mm_xor_si128(m, flip);
}

void Bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) {
  std::size_t i = 1;
  for (; i + 16 < count; i += 16) Store(dst + i, Median(Load(src + i - 1), Load(src + i), Load(src + i + 1)));
  Median3From(dst, src, i, count - 1);
}

void Words(std::uint16_t* dst, const std::uint16_t* src, std::size_t count) {
  std::size_t i = 1;
  for (; i + 8 < count; i += 8) Store(dst + i, MedianWords(Load(src + i - 1), Load(src + i), Load(src + i + 1)));
  Median3From(dst, src, i, count - 1);
}

const Median3Kernels kSse2{Bytes, Words};

}  // namespace

const Median3Kernels* Sse2Median3Kernels() { return &kSse2; }

}  // namespace zq::detail

#else

namespace zq::detail {
const Median3Kernels* Sse2Median3Kernels() { return nullptr; }
}  // namespace zq::detail

#endif
