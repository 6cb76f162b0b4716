// AVX2 loops of the image copy routines (see imagecopy_kernels.h). Compiled
// with -mavx2 and used only when the processor has AVX2; everything here has
// internal linkage so that no AVX2 code can stand in for a shared inline
// function elsewhere.
#include "core/imagecopy_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <immintrin.h>

#include <cstring>

namespace zq::detail {

namespace {

__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
__m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Scalar forms of the rules for the tails (shift amounts are 0..16).
std::uint16_t Shl(unsigned v, int s) { return s >= 16 ? 0 : static_cast<std::uint16_t>(v << s); }
unsigned Shr(unsigned v, int s) { return s >= 16 ? 0 : v >> s; }
std::uint8_t Limit255(unsigned v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); }

// Puts the 64-bit quarters of a per-lane pack back in order.
__m256i InOrder(__m256i v) { return _mm256_permute4x64_epi64(v, 0xD8); }

// Stores that go past the caches, for frames too big for them (aligned
// destinations only).
bool Aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 31) == 0; }
void Stream(void* p, __m256i v) { _mm256_stream_si256(static_cast<__m256i*>(p), v); }

void Fence() { _mm_sfence(); }

// Samples to do one by one before D reaches a 32-byte boundary (none when
// D is not even aligned to its sample), so that the vector stores never
// straddle cache lines.
template <class T>
std::size_t Head(const T* d, std::size_t n) {
  const auto a = reinterpret_cast<std::uintptr_t>(d);
  if (a % sizeof(T) != 0) return 0;
  const std::size_t h = ((32 - a % 32) % 32) / sizeof(T);
  return h < n ? h : n;
}

// Line-sized runs: an aligned-store loop (cheaper to enter than memcpy,
// which the line-wise placements call once per line); frame-sized runs:
// memcpy.
constexpr std::size_t kMemcpyFrom = 65536;

void CopyBytes(std::uint8_t* d, const std::uint8_t* s, std::size_t n, bool stream) {
  std::size_t i = 0;
  if (stream && n >= 64) {
    for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = s[i];
    for (; i + 64 <= n; i += 64) {
      Stream(d + i, Load(s + i));
      Stream(d + i + 32, Load(s + i + 32));
    }
    for (; i < n; ++i) d[i] = s[i];
    return;
  }
  if (n >= kMemcpyFrom) {
    std::memcpy(d, s, n);
    return;
  }
  if (n >= 32) {
    // One unaligned store covers the head; then aligned stores.
    Store(d, Load(s));
    i = 32 - (reinterpret_cast<std::uintptr_t>(d) & 31);
    for (; i + 128 <= n; i += 128) {
      const __m256i a = Load(s + i), b = Load(s + i + 32), c = Load(s + i + 64), e = Load(s + i + 96);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), a);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
    }
    for (; i + 32 <= n; i += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), Load(s + i));
    if (i < n) Store(d + n - 32, Load(s + n - 32));  // the last 32 bytes, overlapping
    return;
  }
  for (; i < n; ++i) d[i] = s[i];
}

void Copy8(std::uint8_t* d, const std::uint8_t* s, std::size_t n, bool stream) { CopyBytes(d, s, n, stream); }
void Copy16(std::uint16_t* d, const std::uint16_t* s, std::size_t n, bool stream) {
  CopyBytes(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<const std::uint8_t*>(s), n * 2, stream);
}

void Widen(std::uint16_t* d, const std::uint8_t* s, std::size_t n, int shl, bool stream) {
  const __m128i count = _mm_cvtsi32_si128(shl);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Shl(s[i], shl);
  if (stream && Aligned(d + i)) {
    for (; i + 32 <= n; i += 32) {
      Stream(d + i, _mm256_sll_epi16(_mm256_cvtepu8_epi16(Load128(s + i)), count));
      Stream(d + i + 16, _mm256_sll_epi16(_mm256_cvtepu8_epi16(Load128(s + i + 16)), count));
    }
  }
  for (; i + 32 <= n; i += 32) {
    Store(d + i, _mm256_sll_epi16(_mm256_cvtepu8_epi16(Load128(s + i)), count));
    Store(d + i + 16, _mm256_sll_epi16(_mm256_cvtepu8_epi16(Load128(s + i + 16)), count));
  }
  for (; i < n; ++i) d[i] = Shl(s[i], shl);
}

void Narrow(std::uint8_t* d, const std::uint16_t* s, std::size_t n, int shr, bool stream) {
  const __m128i count = _mm_cvtsi32_si128(shr);
  const __m256i max = _mm256_set1_epi16(255);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Limit255(Shr(s[i], shr));
  if (stream && Aligned(d + i)) {
    for (; i + 32 <= n; i += 32) {
      const __m256i a = _mm256_min_epu16(_mm256_srl_epi16(Load(s + i), count), max);
      const __m256i b = _mm256_min_epu16(_mm256_srl_epi16(Load(s + i + 16), count), max);
      Stream(d + i, InOrder(_mm256_packus_epi16(a, b)));
    }
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_min_epu16(_mm256_srl_epi16(Load(s + i), count), max);
    const __m256i b = _mm256_min_epu16(_mm256_srl_epi16(Load(s + i + 16), count), max);
    Store(d + i, InOrder(_mm256_packus_epi16(a, b)));
  }
  for (; i < n; ++i) d[i] = Limit255(Shr(s[i], shr));
}

void Shift16(std::uint16_t* d, const std::uint16_t* s, std::size_t n, int shr, int shl, bool stream) {
  const __m128i right = _mm_cvtsi32_si128(shr), left = _mm_cvtsi32_si128(shl);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Shl(Shr(s[i], shr), shl);
  if (stream && Aligned(d + i)) {
    for (; i + 32 <= n; i += 32) {
      Stream(d + i, _mm256_sll_epi16(_mm256_srl_epi16(Load(s + i), right), left));
      Stream(d + i + 16, _mm256_sll_epi16(_mm256_srl_epi16(Load(s + i + 16), right), left));
    }
  }
  for (; i + 32 <= n; i += 32) {
    Store(d + i, _mm256_sll_epi16(_mm256_srl_epi16(Load(s + i), right), left));
    Store(d + i + 16, _mm256_sll_epi16(_mm256_srl_epi16(Load(s + i + 16), right), left));
  }
  for (; i < n; ++i) d[i] = Shl(Shr(s[i], shr), shl);
}

void Half8(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = s[2 * i + 1];
  for (; i + 32 <= n; i += 32) {  // reads s[2i .. 2i + 63]
    const __m256i a = _mm256_srli_epi16(Load(s + 2 * i), 8);
    const __m256i b = _mm256_srli_epi16(Load(s + 2 * i + 32), 8);
    Store(d + i, InOrder(_mm256_packus_epi16(a, b)));
  }
  for (; i < n; ++i) d[i] = s[2 * i + 1];
}

void Half8To16(std::uint16_t* d, const std::uint8_t* s, std::size_t n, int shl) {
  const __m128i count = _mm_cvtsi32_si128(shl);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Shl(s[2 * i + 1], shl);
  for (; i + 32 <= n; i += 32) {  // reads s[2i .. 2i + 63]
    Store(d + i, _mm256_sll_epi16(_mm256_srli_epi16(Load(s + 2 * i), 8), count));
    Store(d + i + 16, _mm256_sll_epi16(_mm256_srli_epi16(Load(s + 2 * i + 32), 8), count));
  }
  for (; i < n; ++i) d[i] = Shl(s[2 * i + 1], shl);
}

void Half16(std::uint16_t* d, const std::uint16_t* s, std::size_t n) {
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = s[2 * i + 1];
  for (; i + 16 <= n; i += 16) {  // reads s[2i .. 2i + 31]
    // The arithmetic shift sign-extends the odd word, so the signed pack
    // returns it unchanged (no limit at 32767).
    const __m256i a = _mm256_srai_epi32(Load(s + 2 * i), 16);
    const __m256i b = _mm256_srai_epi32(Load(s + 2 * i + 16), 16);
    Store(d + i, InOrder(_mm256_packs_epi32(a, b)));
  }
  for (; i < n; ++i) d[i] = s[2 * i + 1];
}

void Half16To8(std::uint8_t* d, const std::uint16_t* s, std::size_t n, int shr) {
  const __m128i count = _mm_cvtsi32_si128(shr);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Limit255(Shr(s[2 * i + 1], shr));
  for (; i + 32 <= n; i += 32) {  // reads s[2i .. 2i + 63]
    // Odd words as dwords (0..65535), shifted; both packs saturate upwards
    // only, so together they give min(v >> shr, 255).
    const __m256i a = _mm256_srl_epi32(_mm256_srli_epi32(Load(s + 2 * i), 16), count);
    const __m256i b = _mm256_srl_epi32(_mm256_srli_epi32(Load(s + 2 * i + 16), 16), count);
    const __m256i c = _mm256_srl_epi32(_mm256_srli_epi32(Load(s + 2 * i + 32), 16), count);
    const __m256i e = _mm256_srl_epi32(_mm256_srli_epi32(Load(s + 2 * i + 48), 16), count);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
    Store(d + i, _mm256_permutevar8x32_epi32(bytes, order));
  }
  for (; i < n; ++i) d[i] = Limit255(Shr(s[2 * i + 1], shr));
}

}  // namespace

// The counting loops and the cache requests are SSE2's. They are bound by the counter updates, to
// which wider vectors add nothing; the AVX2 forms that took 16 or 32 samples
// a step ran up to 4 times slower than SSE2's on AMD Zen 4, depending on
// the state the processor was in, and never faster.
const CopyKernels* Avx2Kernels() {
  static const CopyKernels kernels = [] {
    const CopyKernels* sse2 = Sse2Kernels();
    return CopyKernels{Copy8,        Copy16,        Widen,  Narrow, Shift16, Half8, Half8To16, Half16, Half16To8,
                       sse2->count8, sse2->count16, sse2->count16narrow, Fence, sse2->fetch};
  }();
  return &kernels;
}

}  // namespace zq::detail

#else

namespace zq::detail {
const CopyKernels* Avx2Kernels() { return nullptr; }
}  // namespace zq::detail

#endif
