// SSE2 loops of the image copy routines (see imagecopy_kernels.h). Compiled
// with -msse2; everything here has internal linkage so that no SSE2 code can
// stand in for a shared inline function elsewhere.
#include "core/imagecopy_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <emmintrin.h>

#include <cstring>

namespace zq::detail {

namespace {

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Scalar forms of the rules for the tails (shift amounts are 0..16).
std::uint16_t Shl(unsigned v, int s) { return s >= 16 ? 0 : static_cast<std::uint16_t>(v << s); }
unsigned Shr(unsigned v, int s) { return s >= 16 ? 0 : v >> s; }
std::uint8_t Limit255(unsigned v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); }

// min(v, 255) on unsigned words, ready for the signed pack.
__m128i Min255(__m128i v) { return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(255))); }

// Stores that go past the caches, for frames too big for them (aligned
// destinations only).
bool Aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }
void Stream(void* p, __m128i v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }

void Fence() { _mm_sfence(); }

void Fetch(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 64) _mm_prefetch(reinterpret_cast<const char*>(p + i), _MM_HINT_T0);
}

// Samples to do one by one before D reaches a 16-byte boundary (none when
// D is not even aligned to its sample), so that the vector stores never
// straddle cache lines.
template <class T>
std::size_t Head(const T* d, std::size_t n) {
  const auto a = reinterpret_cast<std::uintptr_t>(d);
  if (a % sizeof(T) != 0) return 0;
  const std::size_t h = ((16 - a % 16) % 16) / sizeof(T);
  return h < n ? h : n;
}

// Streaming copy for frames too big for the caches; memcpy otherwise.
void CopyBytes(std::uint8_t* d, const std::uint8_t* s, std::size_t n, bool stream) {
  if (stream && n >= 64) {
    std::size_t i = 0;
    for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = s[i];
    for (; i + 32 <= n; i += 32) {
      Stream(d + i, Load(s + i));
      Stream(d + i + 16, Load(s + i + 16));
    }
    for (; i < n; ++i) d[i] = s[i];
    return;
  }
  if (n) std::memcpy(d, s, n);
}

void Copy8(std::uint8_t* d, const std::uint8_t* s, std::size_t n, bool stream) { CopyBytes(d, s, n, stream); }
void Copy16(std::uint16_t* d, const std::uint16_t* s, std::size_t n, bool stream) {
  CopyBytes(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<const std::uint8_t*>(s), n * 2, stream);
}

void Widen(std::uint16_t* d, const std::uint8_t* s, std::size_t n, int shl, bool stream) {
  const __m128i count = _mm_cvtsi32_si128(shl), zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Shl(s[i], shl);
  if (stream && Aligned(d + i)) {
    for (; i + 16 <= n; i += 16) {
      const __m128i v = Load(s + i);
      Stream(d + i, _mm_sll_epi16(_mm_unpacklo_epi8(v, zero), count));
      Stream(d + i + 8, _mm_sll_epi16(_mm_unpackhi_epi8(v, zero), count));
    }
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i v = Load(s + i);
    Store(d + i, _mm_sll_epi16(_mm_unpacklo_epi8(v, zero), count));
    Store(d + i + 8, _mm_sll_epi16(_mm_unpackhi_epi8(v, zero), count));
  }
  for (; i < n; ++i) d[i] = Shl(s[i], shl);
}

void Narrow(std::uint8_t* d, const std::uint16_t* s, std::size_t n, int shr, bool stream) {
  const __m128i count = _mm_cvtsi32_si128(shr);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Limit255(Shr(s[i], shr));
  if (stream && Aligned(d + i)) {
    for (; i + 16 <= n; i += 16) {
      const __m128i a = Min255(_mm_srl_epi16(Load(s + i), count));
      const __m128i b = Min255(_mm_srl_epi16(Load(s + i + 8), count));
      Stream(d + i, _mm_packus_epi16(a, b));
    }
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i a = Min255(_mm_srl_epi16(Load(s + i), count));
    const __m128i b = Min255(_mm_srl_epi16(Load(s + i + 8), count));
    Store(d + i, _mm_packus_epi16(a, b));
  }
  for (; i < n; ++i) d[i] = Limit255(Shr(s[i], shr));
}

void Shift16(std::uint16_t* d, const std::uint16_t* s, std::size_t n, int shr, int shl, bool stream) {
  const __m128i right = _mm_cvtsi32_si128(shr), left = _mm_cvtsi32_si128(shl);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Shl(Shr(s[i], shr), shl);
  if (stream && Aligned(d + i)) {
    for (; i + 16 <= n; i += 16) {
      Stream(d + i, _mm_sll_epi16(_mm_srl_epi16(Load(s + i), right), left));
      Stream(d + i + 8, _mm_sll_epi16(_mm_srl_epi16(Load(s + i + 8), right), left));
    }
  }
  for (; i + 16 <= n; i += 16) {
    Store(d + i, _mm_sll_epi16(_mm_srl_epi16(Load(s + i), right), left));
    Store(d + i + 8, _mm_sll_epi16(_mm_srl_epi16(Load(s + i + 8), right), left));
  }
  for (; i < n; ++i) d[i] = Shl(Shr(s[i], shr), shl);
}

void Half8(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = s[2 * i + 1];
  for (; i + 16 <= n; i += 16) {  // reads s[2i .. 2i + 31]
    const __m128i a = _mm_srli_epi16(Load(s + 2 * i), 8);
    const __m128i b = _mm_srli_epi16(Load(s + 2 * i + 16), 8);
    Store(d + i, _mm_packus_epi16(a, b));
  }
  for (; i < n; ++i) d[i] = s[2 * i + 1];
}

void Half8To16(std::uint16_t* d, const std::uint8_t* s, std::size_t n, int shl) {
  const __m128i count = _mm_cvtsi32_si128(shl);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Shl(s[2 * i + 1], shl);
  for (; i + 16 <= n; i += 16) {  // reads s[2i .. 2i + 31]
    Store(d + i, _mm_sll_epi16(_mm_srli_epi16(Load(s + 2 * i), 8), count));
    Store(d + i + 8, _mm_sll_epi16(_mm_srli_epi16(Load(s + 2 * i + 16), 8), count));
  }
  for (; i < n; ++i) d[i] = Shl(s[2 * i + 1], shl);
}

void Half16(std::uint16_t* d, const std::uint16_t* s, std::size_t n) {
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = s[2 * i + 1];
  for (; i + 8 <= n; i += 8) {  // reads s[2i .. 2i + 15]
    // The arithmetic shift sign-extends the odd word, so the signed pack
    // returns it unchanged (no limit at 32767).
    const __m128i a = _mm_srai_epi32(Load(s + 2 * i), 16);
    const __m128i b = _mm_srai_epi32(Load(s + 2 * i + 8), 16);
    Store(d + i, _mm_packs_epi32(a, b));
  }
  for (; i < n; ++i) d[i] = s[2 * i + 1];
}

void Half16To8(std::uint8_t* d, const std::uint16_t* s, std::size_t n, int shr) {
  const __m128i count = _mm_cvtsi32_si128(shr);
  std::size_t i = 0;
  for (const std::size_t h = Head(d, n); i < h; ++i) d[i] = Limit255(Shr(s[2 * i + 1], shr));
  for (; i + 16 <= n; i += 16) {  // reads s[2i .. 2i + 31]
    // Odd words as dwords (0..65535), shifted; both packs saturate upwards
    // only, so together they give min(v >> shr, 255).
    const __m128i a = _mm_srl_epi32(_mm_srli_epi32(Load(s + 2 * i), 16), count);
    const __m128i b = _mm_srl_epi32(_mm_srli_epi32(Load(s + 2 * i + 8), 16), count);
    const __m128i c = _mm_srl_epi32(_mm_srli_epi32(Load(s + 2 * i + 16), 16), count);
    const __m128i e = _mm_srl_epi32(_mm_srli_epi32(Load(s + 2 * i + 24), 16), count);
    Store(d + i, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
  }
  for (; i < n; ++i) d[i] = Limit255(Shr(s[2 * i + 1], shr));
}

void Count8(std::uint32_t* sub, std::size_t stride, std::uint32_t bins, const std::uint8_t* s, std::size_t n) {
  static_assert(kSubHist8 == 8, "eight sub-histograms");
  const ByteSubHistograms c(sub, stride);
  std::size_t i = 0;
  if (bins >= 256) {
    for (; i + 16 <= n; i += 16) {
      PrefetchAhead(s + i);
      const __m128i v = Load(s + i);
      // All 16 equal: each equals its neighbour.
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_srli_si128(v, 1))) & 0x7FFF) == 0x7FFF) {
        c.h[0][s[i]] += 16;
        continue;
      }
      c.CountEight(s + i);
      c.CountEight(s + i + 8);
    }
  }
  CountFrom(sub, stride, bins, s, i, n);
}

template <class Counter>
void CountWords(Counter* sub, std::size_t stride, std::uint32_t bins, const std::uint16_t* s, std::size_t n) {
  const WordSubHistograms<Counter> c(sub, stride);
  // Samples at or above Bins go to the dropped counter Bins: min(v, Bins)
  // on the vector (no limit needed when every word has a counter).
  const __m128i limit = _mm_set1_epi16(static_cast<short>(bins < 65536 ? bins : 65535));
  const bool clamp = bins < 65536;
  alignas(16) std::uint16_t w[8];
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    PrefetchAhead(s + i);
    __m128i v = Load(s + i);
    if (clamp) v = _mm_sub_epi16(v, _mm_subs_epu16(v, limit));
    _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
    c.CountEight(w);
  }
  CountFrom(sub, stride, bins, s, i, n);
}

void Count16(std::uint32_t* sub, std::size_t stride, std::uint32_t bins, const std::uint16_t* s, std::size_t n) {
  CountWords(sub, stride, bins, s, n);
}
void Count16Narrow(std::uint16_t* sub, std::size_t stride, std::uint32_t bins, const std::uint16_t* s,
                   std::size_t n) {
  CountWords(sub, stride, bins, s, n);
}

const CopyKernels kSse2Kernels = {
    Copy8,  Copy16,        Widen, Narrow, Shift16, Half8, Half8To16, Half16, Half16To8, Count8, Count16,
    Count16Narrow, Fence, Fetch,
};

}  // namespace

const CopyKernels* Sse2Kernels() { return &kSse2Kernels; }

}  // namespace zq::detail

#else

namespace zq::detail {
const CopyKernels* Sse2Kernels() { return nullptr; }
}  // namespace zq::detail

#endif
