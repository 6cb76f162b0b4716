// AVX2 loops of the median filter (see median3_kernels.h).
// Compiled with -mavx2; everything here has internal linkage.
#include "camera/median3_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <immintrin.h>

namespace zq::detail {

namespace {

// The unaligned load and store work on any address, but the streaming store needs a 32-byte
// aligned one, which Median3Vectors provides before it streams.
__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
void Stream(void* p, __m256i v) { _mm256_stream_si256(static_cast<__m256i*>(p), v); }

struct Bytes {
  static constexpr std::size_t kLanes = 32;
  static __m256i Load(const void* p) { return zq::detail::Load(p); }
  static void Store(void* p, __m256i v) { zq::detail::Store(p, v); }
  static void Stream(void* p, __m256i v) { zq::detail::Stream(p, v); }
  // The fence orders the streamed stores before later stores; Median3Vectors issues it once, after
  // its streaming loops.
  static void Fence() { _mm_sfence(); }
  // Takes the lane-wise median of three by min and max: for a = 5, b = 9, c = 7, max(min(5, 9),
  // min(max(5, 9), 7)) = max(5, 7) = 7, the same as MedianOf3.
  static __m256i Median(__m256i a, __m256i b, __m256i c) {
    return _mm256_max_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(_mm256_max_epu8(a, b), c));
  }
};

// Compares lanes as unsigned 16-bit values, so the whole 16-bit range orders correctly.
struct Words {
  static constexpr std::size_t kLanes = 16;
  static __m256i Load(const void* p) { return zq::detail::Load(p); }
  static void Store(void* p, __m256i v) { zq::detail::Store(p, v); }
  static void Stream(void* p, __m256i v) { zq::detail::Stream(p, v); }
  static void Fence() { _mm_sfence(); }
  static __m256i Median(__m256i a, __m256i b, __m256i c) {
    return _mm256_max_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(_mm256_max_epu16(a, b), c));
  }
};

void MedianBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) {
  Median3Vectors<Bytes>(dst, src, count);
}
void MedianWords(std::uint16_t* dst, const std::uint16_t* src, std::size_t count) {
  Median3Vectors<Words>(dst, src, count);
}

// Has static storage, so the pointer returned below stays valid for the whole program.
const Median3Kernels kAvx2{MedianBytes, MedianWords};

}  // namespace

const Median3Kernels* Avx2Median3Kernels() { return &kAvx2; }

}  // namespace zq::detail

#else

namespace zq::detail {
// Where the build is not x86, a nullptr makes Kernels fall back to the SSE2 or scalar loops.
const Median3Kernels* Avx2Median3Kernels() { return nullptr; }
}  // namespace zq::detail

#endif
