// AVX2 loops of the median filter (see median3_kernels.h).
// Compiled with -mavx2; everything here has internal linkage.
#include "camera/median3_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <immintrin.h>

namespace zq::detail {

namespace {

__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

__m256i Median(__m256i a, __m256i b, __m256i c) {
  return _mm256_max_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(_mm256_max_epu8(a, b), c));
}

__m256i MedianWords(__m256i a, __m256i b, __m256i c) {
  return _mm256_max_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(_mm256_max_epu16(a, b), c));
}

// Two vectors a pass: the loads of neighbours overlap in the caches.
void Bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) {
  std::size_t i = 1;
  for (; i + 64 < count; i += 64) {
    Store(dst + i, Median(Load(src + i - 1), Load(src + i), Load(src + i + 1)));
    Store(dst + i + 32, Median(Load(src + i + 31), Load(src + i + 32), Load(src + i + 33)));
  }
  for (; i + 32 < count; i += 32) Store(dst + i, Median(Load(src + i - 1), Load(src + i), Load(src + i + 1)));
  Median3From(dst, src, i, count - 1);
}

void Words(std::uint16_t* dst, const std::uint16_t* src, std::size_t count) {
  std::size_t i = 1;
  for (; i + 32 < count; i += 32) {
    Store(dst + i, MedianWords(Load(src + i - 1), Load(src + i), Load(src + i + 1)));
    Store(dst + i + 16, MedianWords(Load(src + i + 15), Load(src + i + 16), Load(src + i + 17)));
  }
  for (; i + 16 < count; i += 16) Store(dst + i, MedianWords(Load(src + i - 1), Load(src + i), Load(src + i + 1)));
  Median3From(dst, src, i, count - 1);
}

const Median3Kernels kAvx2{Bytes, Words};

}  // namespace

const Median3Kernels* Avx2Median3Kernels() { return &kAvx2; }

}  // namespace zq::detail

#else

namespace zq::detail {
const Median3Kernels* Avx2Median3Kernels() { return nullptr; }
}  // namespace zq::detail

#endif
