// AVX2 loops of the accumulation routines (see accumulate_kernels.h).
// Compiled with -mavx2; everything here has internal linkage.
#include "vp587/accumulate_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <immintrin.h>

namespace zq::vp587::detail {

namespace {

// Unaligned 32-byte load, so the sample buffers need no particular alignment.
__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
__m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// A count of 16 or more already clears every word, as the scalar rule gives 0; clamping to 16 also
// keeps a huge count from turning negative in the cast to int.
__m128i Count(unsigned s) { return _mm_cvtsi32_si128(static_cast<int>(s > 16 ? 16 : s)); }

// min(v, 255) on unsigned words, ready for the signed pack.
__m256i Min255(__m256i v) { return _mm256_min_epu16(v, _mm256_set1_epi16(255)); }

// Each pass zero-extends 32 bytes into 32 words in two 16-word stores; the scalar loop carries on
// from i, so any n, 0 included, works.
void Start8(std::uint16_t* s, const std::uint8_t* f, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Store(s + i, _mm256_cvtepu8_epi16(Load128(f + i)));
    Store(s + i + 16, _mm256_cvtepu8_epi16(Load128(f + i + 16)));
  }
  Start8From(s, f, i, n);
}

void Add8(std::uint16_t* s, const std::uint8_t* f, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Store(s + i, _mm256_add_epi16(Load(s + i), _mm256_cvtepu8_epi16(Load128(f + i))));
    Store(s + i + 16, _mm256_add_epi16(Load(s + i + 16), _mm256_cvtepu8_epi16(Load128(f + i + 16))));
  }
  Add8From(s, f, i, n);
}

void Finish8(std::uint8_t* f, const std::uint16_t* s, std::size_t n, unsigned shr) {
  const __m128i count = Count(shr);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // The sum wraps modulo 2^16 before the shift, so with shr 0 a word can exceed 255 and look
    // negative to the signed pack; Min255 caps it first so the pack never saturates it to 0.
    const __m256i lo = _mm256_srl_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(Load128(f + i)), Load(s + i)), count);
    const __m256i hi =
        _mm256_srl_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(Load128(f + i + 16)), Load(s + i + 16)), count);
    // The pack works within 128-bit lanes: put the quarters back in order.
    const __m256i packed = _mm256_packus_epi16(Min255(lo), Min255(hi));
    // The in-lane pack leaves the quarters as lo-low, hi-low, lo-high, hi-high; 0xD8 picks 64-bit
    // quarters 0, 2, 1, 3, giving the 32 bytes in sample order.
    Store(f + i, _mm256_permute4x64_epi64(packed, 0xD8));
  }
  Finish8From(f, s, i, n, shr);
}

// The word operations of the shared loops.
struct Words {
  // Sixteen words fill one 256-bit register, so the shared loops take 32 samples a pass.
  static constexpr std::size_t kWords = 16;
  static __m256i Load(const void* p) { return zq::vp587::detail::Load(p); }
  static void Store(void* p, __m256i v) { zq::vp587::detail::Store(p, v); }
  static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m128i Count(unsigned s) { return zq::vp587::detail::Count(s); }
  static __m256i Shr(__m256i v, __m128i c) { return _mm256_srl_epi16(v, c); }
  static __m256i Shl(__m256i v, __m128i c) { return _mm256_sll_epi16(v, c); }
};

// Entries follow the AccumKernels field order: start8, add8, add16, finish8, finish16, scale16.
const AccumKernels kAvx2{Start8, Add8, Add16Words<Words>, Finish8, Finish16Words<Words>, Scale16Words<Words>};

}  // namespace

const AccumKernels* Avx2AccumKernels() { return &kAvx2; }

}  // namespace zq::vp587::detail

#else

namespace zq::vp587::detail {
// Without an x86 target no AVX2 code is compiled here.
const AccumKernels* Avx2AccumKernels() { return nullptr; }
}  // namespace zq::vp587::detail

#endif
