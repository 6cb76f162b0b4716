// SSE2 loops of the median filter (see median3_kernels.h).
// Compiled with -msse2; everything here has internal linkage.
#include "camera/median3_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <emmintrin.h>

namespace zq::detail {

namespace {

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
void Stream(void* p, __m128i v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }

struct Bytes {
  static constexpr std::size_t kLanes = 16;
  static __m128i Load(const void* p) { return zq::detail::Load(p); }
  static void Store(void* p, __m128i v) { zq::detail::Store(p, v); }
  static void Stream(void* p, __m128i v) { zq::detail::Stream(p, v); }
  static void Fence() { _mm_sfence(); }
  static __m128i Median(__m128i a, __m128i b, __m128i c) {
    return _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
  }
};

// SSE2 compares words signed only: flipping the top bit orders unsigned
// words as signed ones, and the median commutes with the flip.
struct Words {
  static constexpr std::size_t kLanes = 8;
  static __m128i Load(const void* p) { return zq::detail::Load(p); }
  static void Store(void* p, __m128i v) { zq::detail::Store(p, v); }
  static void Stream(void* p, __m128i v) { zq::detail::Stream(p, v); }
  static void Fence() { _mm_sfence(); }
  static __m128i Median(__m128i a, __m128i b, __m128i c) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    a = _mm_xor_si128(a, flip);
    b = _mm_xor_si128(b, flip);
    c = _mm_xor_si128(c, flip);
    const __m128i m = _mm_max_epi16(_mm_min_epi16(a, b), _mm_min_epi16(_mm_max_epi16(a, b), c));
    return _mm_xor_si128(m, flip);
  }
};

void MedianBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) {
  Median3Vectors<Bytes>(dst, src, count);
}
void MedianWords(std::uint16_t* dst, const std::uint16_t* src, std::size_t count) {
  Median3Vectors<Words>(dst, src, count);
}

const Median3Kernels kSse2{MedianBytes, MedianWords};

}  // namespace

const Median3Kernels* Sse2Median3Kernels() { return &kSse2; }

}  // namespace zq::detail

#else

namespace zq::detail {
const Median3Kernels* Sse2Median3Kernels() { return nullptr; }
}  // namespace zq::detail

#endif
