// SSE2 loops of the accumulation routines (see accumulate_kernels.h).
// Compiled with -msse2; everything here has internal linkage.
#include "vp587/accumulate_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <emmintrin.h>

namespace zq::vp587::detail {

namespace {

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Counts are clamped to 16: that already clears every word, matching the scalar rule, and the cast
// to int cannot go negative.
__m128i Count(unsigned s) { return _mm_cvtsi32_si128(static_cast<int>(s > 16 ? 16 : s)); }

// min(v, 255) on unsigned words, ready for the signed pack.
__m128i Min255(__m128i v) { return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(255))); }

// Unpacking against zero interleaves each byte with a zero byte, zero-extending bytes 0 to 7 and 8
// to 15 into two vectors of eight words; 16 samples a pass, the tail by the scalar loop.
void Start8(std::uint16_t* s, const std::uint8_t* f, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = Load(f + i);
    Store(s + i, _mm_unpacklo_epi8(b, zero));
    Store(s + i + 8, _mm_unpackhi_epi8(b, zero));
  }
  Start8From(s, f, i, n);
}

void Add8(std::uint16_t* s, const std::uint8_t* f, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = Load(f + i);
    Store(s + i, _mm_add_epi16(Load(s + i), _mm_unpacklo_epi8(b, zero)));
    Store(s + i + 8, _mm_add_epi16(Load(s + i + 8), _mm_unpackhi_epi8(b, zero)));
  }
  Add8From(s, f, i, n);
}

void Finish8(std::uint8_t* f, const std::uint16_t* s, std::size_t n, unsigned shr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i count = Count(shr);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = Load(f + i);
    // The sum wraps modulo 2^16 before the shift, as the scalar rule does.
    const __m128i lo = _mm_srl_epi16(_mm_add_epi16(_mm_unpacklo_epi8(b, zero), Load(s + i)), count);
    const __m128i hi = _mm_srl_epi16(_mm_add_epi16(_mm_unpackhi_epi8(b, zero), Load(s + i + 8)), count);
    // Min255 subtracts the saturated excess over 255 (300 becomes 300 - 45 = 255, 100 stays 100),
    // so the signed pack sees only 0 to 255; the 128-bit pack keeps byte order and needs no
    // permute.
    Store(f + i, _mm_packus_epi16(Min255(lo), Min255(hi)));
  }
  Finish8From(f, s, i, n, shr);
}

// The word operations of the shared loops.
struct Words {
  // Eight words per 128-bit vector: 16 samples a pass in the shared loops.
  static constexpr std::size_t kWords = 8;
  static __m128i Load(const void* p) { return zq::vp587::detail::Load(p); }
  static void Store(void* p, __m128i v) { zq::vp587::detail::Store(p, v); }
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i Count(unsigned s) { return zq::vp587::detail::Count(s); }
  static __m128i Shr(__m128i v, __m128i c) { return _mm_srl_epi16(v, c); }
  static __m128i Shl(__m128i v, __m128i c) { return _mm_sll_epi16(v, c); }
};

// Entries in the AccumKernels field order.
const AccumKernels kSse2{Start8, Add8, Add16Words<Words>, Finish8, Finish16Words<Words>, Scale16Words<Words>};

}  // namespace

// Points at this file's internal table, which lives for the whole program.
const AccumKernels* Sse2AccumKernels() { return &kSse2; }

}  // namespace zq::vp587::detail

#else

namespace zq::vp587::detail {
const AccumKernels* Sse2AccumKernels() { return nullptr; }
}  // namespace zq::vp587::detail

#endif
