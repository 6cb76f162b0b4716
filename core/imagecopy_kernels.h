// Inner loops of the fast image copy routines (internal to imagecopy*.cpp).
// Each processor-specific file fills one table (AVX2's takes the counting
// loops of SSE2's); imagecopy.cpp walks lines, pairs and fields and calls
// the loops on runs of samples. Every loop handles any count, the tail by
// the same rule, and touches only s[0..) and d[0..) as far as its count says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::detail {

// Sub-histograms of the fast histogram: sample i of a run goes to sub-
// histogram i mod K, so that runs of equal samples do not wait on one
// counter; they are added together at the end.
constexpr int kSubHist8 = 8;
constexpr int kSubHist16 = 4;

// Scalar helpers of the loops. Internal to each file that includes them:
// the processor-specific files are compiled for their instruction sets, and
// a shared inline copy from one of them must not stand in for another's.
namespace {

// The histograms read their source chunk by chunk right after the copy of
// the chunk; asking now for the source a chunk further on lets the memory
// work while the counters are updated (harmless past the end: a prefetch
// does not fault).
inline void PrefetchAhead(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(static_cast<const char*>(p) + 16384, 0, 3);
#else
  (void)p;
#endif
}

// The eight byte sub-histograms of count8, fed eight samples at a time:
// sample k goes to sub-histogram k. Each sample is a byte load of its own:
// cheaper than shifting it out of a wider word, and the increments do not
// wait on one another.
struct ByteSubHistograms {
  std::uint32_t* h[kSubHist8];
  ByteSubHistograms(std::uint32_t* sub, std::size_t stride) {
    for (int k = 0; k < kSubHist8; ++k) h[k] = sub + k * stride;
  }
  void CountEight(const std::uint8_t* s) const {
    ++h[0][s[0]];
    ++h[1][s[1]];
    ++h[2][s[2]];
    ++h[3][s[3]];
    ++h[4][s[4]];
    ++h[5][s[5]];
    ++h[6][s[6]];
    ++h[7][s[7]];
  }
};

// count8 and count16 one sample at a time, from sample I of the run to its
// end: the tails of the vector loops, and byte runs with fewer than 256
// counters.
template <class Counter, class Sample>
void CountFrom(Counter* sub, std::size_t stride, std::uint32_t bins, const Sample* s, std::size_t i, std::size_t n) {
  constexpr std::size_t k = sizeof(Sample) == 1 ? kSubHist8 : kSubHist16;
  for (; i < n; ++i) {
    const std::uint32_t v = s[i];
    ++sub[(i % k) * stride + (v < bins ? v : bins)];
  }
}

// The word sub-histograms of count16, fed eight words at a time that are
// already limited to the counters: word k goes to sub-histogram k mod 4.
template <class Counter>
struct WordSubHistograms {
  static_assert(kSubHist16 == 4, "four sub-histograms");
  Counter* h[kSubHist16];
  WordSubHistograms(Counter* sub, std::size_t stride) {
    for (int k = 0; k < kSubHist16; ++k) h[k] = sub + k * stride;
  }
  void CountEight(const std::uint16_t* w) const {
    ++h[0][w[0]];
    ++h[1][w[1]];
    ++h[2][w[2]];
    ++h[3][w[3]];
    ++h[0][w[4]];
    ++h[1][w[5]];
    ++h[2][w[6]];
    ++h[3][w[7]];
  }
};

}  // namespace

struct CopyKernels {
  // Stream, in the loops that take it: the run belongs to a frame too big
  // for the caches; store past them (the caller calls fence after the
  // frame's last run).
  // n samples, d[i] = s[i].
  void (*copy8)(std::uint8_t* d, const std::uint8_t* s, std::size_t n, bool stream);
  void (*copy16)(std::uint16_t* d, const std::uint16_t* s, std::size_t n, bool stream);
  // n samples, d[i] = (s[i] << shl) mod 2^16 (0 when shl >= 16).
  void (*widen)(std::uint16_t* d, const std::uint8_t* s, std::size_t n, int shl, bool stream);
  // n samples, d[i] = min(s[i] >> shr, 255) (0 when shr >= 16).
  void (*narrow)(std::uint8_t* d, const std::uint16_t* s, std::size_t n, int shr, bool stream);
  // n samples, d[i] = (s[i] >> shr) << shl, each 0 when 16 or more, one of
  // them 0.
  void (*shift16)(std::uint16_t* d, const std::uint16_t* s, std::size_t n, int shr, int shl, bool stream);
  // n output samples from the odd source samples: d[i] = f(s[2i + 1]).
  void (*half8)(std::uint8_t* d, const std::uint8_t* s, std::size_t n);
  void (*half8to16)(std::uint16_t* d, const std::uint8_t* s, std::size_t n, int shl);
  void (*half16)(std::uint16_t* d, const std::uint16_t* s, std::size_t n);
  void (*half16to8)(std::uint8_t* d, const std::uint16_t* s, std::size_t n, int shr);
  // Counts n samples into sub-histograms sub[k * stride + min(v, bins)]
  // (the counter at index bins collects the samples without a counter and
  // is dropped). stride > bins. k = i mod kSubHist8 / kSubHist16, except that
  // a block of equal samples may be counted all at once in sub-histogram 0.
  void (*count8)(std::uint32_t* sub, std::size_t stride, std::uint32_t bins, const std::uint8_t* s,
                 std::size_t n);
  void (*count16)(std::uint32_t* sub, std::size_t stride, std::uint32_t bins, const std::uint16_t* s,
                  std::size_t n);
  // count16 into 16-bit counters: the caller adds them into wider ones
  // before any can pass 65535.
  void (*count16narrow)(std::uint16_t* sub, std::size_t stride, std::uint32_t bins, const std::uint16_t* s,
                        std::size_t n);
  // Orders the streaming stores of a call before what follows it (called
  // once per frame, after the last run).
  void (*fence)();
  // Asks for n bytes at p in the caches, a cache line at a time, without
  // waiting for them.
  void (*fetch)(const std::uint8_t* p, std::size_t n);
};

// nullptr on builds without the instruction set.
const CopyKernels* Sse2Kernels();
const CopyKernels* Avx2Kernels();

}  // namespace zq::detail
