// Image copy routines: the scalar reference, the driver
// of the fast loops and the dispatcher between them. See imagecopy.h for the
// rules this file implements; imagecopy_sse2.cpp and imagecopy_avx2.cpp hold
// the vector loops.
#include "core/imagecopy.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "core/imagecopy_kernels.h"

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#endif

namespace zq {

namespace {

// --- Rules shared by the reference and the fast driver ---------------------

std::size_t Count(int v) { return v > 0 ? static_cast<std::size_t>(v) : 0; }

// Shift amounts as the vector shifts see them: 16 or more clears the sample.
int ShiftAmount(int v) { return v < 0 ? 0 : (v > 16 ? 16 : v); }

std::uint16_t ShiftLeft16(unsigned v, int s) { return s >= 16 ? 0 : static_cast<std::uint16_t>(v << s); }
unsigned ShiftRight16(unsigned v, int s) { return s >= 16 ? 0 : v >> s; }
std::uint8_t Limit255(unsigned v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); }

// Destination line of source line I in CopyImageOut, -1 when the line is not
// used (the odd last line of a field-sequential source).
std::ptrdiff_t OutLine(int flags, std::size_t lines, std::size_t i) {
  const std::size_t half = lines / 2;
  switch (flags & 3) {
    case 0:
      return static_cast<std::ptrdiff_t>(i);
    case 1:
      return static_cast<std::ptrdiff_t>(lines - 1 - i);
    case 2:
      if (i < half) return static_cast<std::ptrdiff_t>(2 * i);
      if (i < 2 * half) return static_cast<std::ptrdiff_t>(2 * (i - half) + 1);
      return -1;
    default:
      if (i < half) return static_cast<std::ptrdiff_t>(lines - 1 - 2 * i);
      if (i < 2 * half) return static_cast<std::ptrdiff_t>(lines - 2 - 2 * (i - half));
      return -1;
  }
}

// Shifts of a depth conversion.
struct Shifts {
  int shr = 0;
  int shl = 0;
};

Shifts OutShiftsFor(int dstBits, int srcBits) {
  Shifts r;
  const bool src16 = srcBits > 8, dst16 = dstBits > 8;
  if (!src16 && dst16) {
    r.shl = ShiftAmount(dstBits - 8);
  } else if (src16 && !dst16) {
    r.shr = ShiftAmount(srcBits - 8);
  } else if (src16 && dst16) {
    const int d = srcBits - dstBits;
    if (d >= 0)
      r.shr = ShiftAmount(d);
    else
      r.shl = ShiftAmount(-d);
  }
  return r;
}

// Shift of CopyImage: SrcBits - 8 from 16 to 8 bits, DstBits - 8
// from 8 to 16 bits, else none.
int CopyShiftFor(int dstBits, int srcBits) {
  const bool src16 = srcBits > 8, dst16 = dstBits > 8;
  if (src16 && !dst16) return ShiftAmount(srcBits - 8);
  if (!src16 && dst16) return ShiftAmount(dstBits - 8);
  return 0;
}

std::size_t BytesPerSample(int bits) { return bits <= 8 ? 1 : (bits <= 16 ? 2 : 4); }

// --- Scalar reference ------------------------------------------------------

int RefCopyImage(std::uint32_t* hist, int histCapacity, int scale, int dstBits, int srcBits, int lines, int width,
                 void* dst, const void* src) {
  const bool src16 = srcBits > 8, dst16 = dstBits > 8;
  const int shift = CopyShiftFor(dstBits, srcBits);
  const std::size_t L = Count(lines), W = Count(width);
  const auto* s8 = static_cast<const std::uint8_t*>(src);
  const auto* s16 = static_cast<const std::uint16_t*>(src);
  auto* d8 = static_cast<std::uint8_t*>(dst);
  auto* d16 = static_cast<std::uint16_t*>(dst);

  const unsigned bins = hist ? static_cast<unsigned>(HistogramBins(srcBits, histCapacity)) : 0;
  for (unsigned b = 0; b < bins; ++b) hist[b] = 0;

  auto in = [&](std::size_t i) -> unsigned { return src16 ? s16[i] : s8[i]; };
  auto out = [&](std::size_t i, unsigned v) {
    if (!src16 && !dst16) d8[i] = static_cast<std::uint8_t>(v);
    if (!src16 && dst16) d16[i] = ShiftLeft16(v, shift);
    if (src16 && dst16) d16[i] = static_cast<std::uint16_t>(v);
    if (src16 && !dst16) d8[i] = Limit255(ShiftRight16(v, shift));
  };
  auto count = [&](unsigned v) {
    if (v < bins) ++hist[v];
  };

  if ((scale & 1) == 0) {
    for (std::size_t i = 0; i < L * W; ++i) {
      out(i, in(i));
      count(in(i));
    }
  } else {
    // Odd samples of even lines; the histogram counts both lines of a pair.
    const std::size_t outWidth = W / 2;
    for (std::size_t y = 0; y < L / 2; ++y) {
      for (std::size_t x = 0; x < outWidth; ++x) out(y * outWidth + x, in(2 * y * W + 2 * x + 1));
      for (std::size_t x = 0; x < 2 * W; ++x) count(in(2 * y * W + x));
    }
  }
  return static_cast<int>(bins);
}

void RefCopyImageOut(int flags, int dstOffset, int dstBits, int srcBits, int lines, int width, void* dst,
                     const void* src) {
  const bool src16 = srcBits > 8, dst16 = dstBits > 8;
  const Shifts sh = OutShiftsFor(dstBits, srcBits);
  const std::size_t L = Count(lines), W = Count(width);
  const auto* s8 = static_cast<const std::uint8_t*>(src);
  const auto* s16 = static_cast<const std::uint16_t*>(src);
  auto* base = static_cast<std::uint8_t*>(dst) + (static_cast<std::ptrdiff_t>(dstOffset) & ~std::ptrdiff_t{15});
  auto* d8 = base;
  auto* d16 = reinterpret_cast<std::uint16_t*>(base);

  for (std::size_t i = 0; i < L; ++i) {
    const std::ptrdiff_t line = OutLine(flags, L, i);
    if (line < 0) continue;
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t from = i * W + x, to = static_cast<std::size_t>(line) * W + x;
      const unsigned v = src16 ? s16[from] : s8[from];
      if (!src16 && !dst16) d8[to] = static_cast<std::uint8_t>(v);
      if (!src16 && dst16) d16[to] = ShiftLeft16(v, sh.shl);
      if (src16 && dst16) d16[to] = ShiftLeft16(ShiftRight16(v, sh.shr), sh.shl);
      if (src16 && !dst16) d8[to] = Limit255(ShiftRight16(v, sh.shr));
    }
  }
}

void RefDuplicateField(int field, int parity, int bits, int lines, int width, void* buffer) {
  if (field != 1 && field != 2) return;
  const std::size_t bytes = Count(width) * BytesPerSample(bits);
  const bool oddOverEven = (((field - 1) ^ (parity & 1)) == 1);
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::size_t k = 0; k < Count(lines) / 2; ++k) {
    const std::size_t from = oddOverEven ? 2 * k + 1 : 2 * k;
    const std::size_t to = oddOverEven ? 2 * k : 2 * k + 1;
    for (std::size_t b = 0; b < bytes; ++b) p[to * bytes + b] = p[from * bytes + b];
  }
}

// --- Fast driver -----------------------------------------------------------

// Pair counting of byte frames: counter (b << 8) | a of a table of 65536
// counts the neighbours a, b (a first) at once, which halves the counter
// updates; the table is folded into the histogram at the end (row and
// column sums) and left zero for the next call.

// Folding and clearing the 256 KB table costs as much as counting some
// 100000 samples in pairs; smaller frames count sample by sample.
constexpr std::size_t kPairsFrom = std::size_t{1} << 18;

// Pairs pay off when neighbours are alike, as in an image: the pairs then
// fall in a narrow band of the table that stays in the first-level cache.
// On noise every update would miss it, and sample by sample is faster.
bool NeighboursAlike(const std::uint8_t* s, std::size_t n) {
  const std::size_t m = std::min<std::size_t>(n, 4096) / 2;
  std::size_t alike = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const int d = static_cast<int>(s[2 * i]) - static_cast<int>(s[2 * i + 1]);
    alike += (d < 32 && d > -32) ? 1 : 0;
  }
  return alike * 4 >= m * 3;
}

std::uint32_t Pair(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Counts the n / 2 pairs of S into Pairs, an odd last sample into Single.
// Each pair is one 16-bit load used as the index as it is: no shifts.
void CountPairs(std::uint32_t* pairs, std::uint32_t* single, const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    detail::PrefetchAhead(s + i);
    ++pairs[Pair(s + i)];
    ++pairs[Pair(s + i + 2)];
    ++pairs[Pair(s + i + 4)];
    ++pairs[Pair(s + i + 6)];
    ++pairs[Pair(s + i + 8)];
    ++pairs[Pair(s + i + 10)];
    ++pairs[Pair(s + i + 12)];
    ++pairs[Pair(s + i + 14)];
  }
  for (; i + 2 <= n; i += 2) ++pairs[s[i] | (s[i + 1] << 8)];
  if (i < n) ++single[s[i]];
}

// Adds the pair table into Hist (256 counters) and zeroes it.
void FoldPairs(std::uint32_t* hist, std::uint32_t* pairs) {
  std::uint32_t first[256] = {};
  for (std::size_t b = 0; b < 256; ++b) {
    std::uint32_t* row = pairs + b * 256;
    std::uint32_t second = 0;
    for (std::size_t a = 0; a < 256; ++a) {
      first[a] += row[a];
      second += row[a];
    }
    std::memset(row, 0, 256 * sizeof(std::uint32_t));
    hist[b] += second;
  }
  for (std::size_t a = 0; a < 256; ++a) hist[a] += first[a];
}

// Word sources with more than 4096 counters count into 16-bit sub-
// histograms, which take half the cache, when the samples spread over many
// values: on few values the same counters come back within a few samples,
// and 16-bit counters wait longer on their last update than 32-bit ones.
// They are added into the 32-bit ones before any can pass 65535: a run of
// m samples gives each sub-histogram at most ceil(m / kSubHist16) of them,
// and those bounds are summed since the last flush.
constexpr std::size_t kNarrowMost = 65535;
constexpr std::size_t kNarrowRun = kNarrowMost * detail::kSubHist16;

std::size_t MostPerSubHistogram(std::size_t m) { return (m + detail::kSubHist16 - 1) / detail::kSubHist16; }

bool ValuesSpread(const std::uint16_t* s, std::size_t n) {
  std::uint64_t seen[256] = {};  // values in steps of 4 (16 bits)
  const std::size_t m = std::min<std::size_t>(n, 4096);
  for (std::size_t i = 0; i < m; ++i) seen[s[i] >> 8] |= std::uint64_t{1} << ((s[i] >> 2) & 63);
  std::size_t distinct = 0;
  for (std::uint64_t w : seen) distinct += static_cast<std::size_t>(std::popcount(w));
  return distinct >= 256;
}

// Converts n samples from I to O by the depth rule: bytes copied, bytes
// widened and shifted left, words copied or shifted, words shifted right and
// limited to 255.
void ConvertRun(const detail::CopyKernels& k, void* o, const void* i, std::size_t n, bool src16, bool dst16,
                Shifts sh, bool stream) {
  if (!src16 && !dst16) k.copy8(static_cast<std::uint8_t*>(o), static_cast<const std::uint8_t*>(i), n, stream);
  if (!src16 && dst16)
    k.widen(static_cast<std::uint16_t*>(o), static_cast<const std::uint8_t*>(i), n, sh.shl, stream);
  if (src16 && dst16) {
    if (sh.shr == 0 && sh.shl == 0)
      k.copy16(static_cast<std::uint16_t*>(o), static_cast<const std::uint16_t*>(i), n, stream);
    else
      k.shift16(static_cast<std::uint16_t*>(o), static_cast<const std::uint16_t*>(i), n, sh.shr, sh.shl, stream);
  }
  if (src16 && !dst16)
    k.narrow(static_cast<std::uint8_t*>(o), static_cast<const std::uint16_t*>(i), n, sh.shr, stream);
}

// Frames whose destination is at least this big are written with streaming
// stores where the loops have them (they would not stay in the caches), when
// the frame is one run.
constexpr std::size_t kStreamFrom = std::size_t{8} << 20;

// Frames read or written every other line. The processor's prefetchers
// follow such a pattern badly from memory: reading every other line of a
// frame whose lines are shorter than a page takes longer than reading all
// of it, and prefetch instructions for those lines alone do not mend that.
// The whole frame asked for in address order, ahead of the lines the
// routine works on, is a stream they follow; the routine then finds its
// lines in the caches. ReadAhead reads it a chunk at a time.
class ReadAhead {
 public:
  static constexpr std::size_t kChunk = 8192;
  ReadAhead(const std::uint8_t* frame, std::size_t bytes) : frame_(frame), bytes_(bytes) {}
  // Reads the frame up to byte End (and the rest of its chunk).
  void Through(std::size_t end) {
    if (end > bytes_) end = bytes_;
    unsigned sum = 0;
    while (next_ < end) {
      const std::size_t stop = std::min(bytes_, next_ + kChunk);
      for (; next_ < stop; next_ += 64) sum += frame_[next_];
    }
    Keep(sum);
  }

 private:
  // The loads exist for their effect on the caches: their sum is kept so
  // that the compiler does not drop them.
  static void Keep(unsigned sum) {
#if defined(__GNUC__)
    asm volatile("" : : "r"(sum));
#else
    (void)sum;
#endif
  }
  const std::uint8_t* frame_;
  std::size_t bytes_;
  std::size_t next_ = 0;
};

// Lines shorter than a page: reading every other one is slow (above);
// longer lines are whole pages, streams of their own.
constexpr std::size_t kPageBytes = 4096;
bool ShortLines(std::size_t lineBytes) { return lineBytes < kPageBytes; }

// Source samples counted per step of the fused copy and count, so that the
// count reads what the copy has just brought into the cache.
constexpr std::size_t kHistChunk = 8192;

int FastCopyImage(const detail::CopyKernels& k, CopyScratch& scratch, std::uint32_t* hist, int histCapacity,
                  int scale, int dstBits, int srcBits, int lines, int width, void* dst, const void* src) {
  const bool src16 = srcBits > 8, dst16 = dstBits > 8;
  const int shift = CopyShiftFor(dstBits, srcBits);
  const std::size_t L = Count(lines), W = Count(width);
  const std::size_t sampleIn = src16 ? 2 : 1, sampleOut = dst16 ? 2 : 1;
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);

  const std::uint32_t bins = hist ? static_cast<std::uint32_t>(HistogramBins(srcBits, histCapacity)) : 0;
  const bool counting = bins > 0;
  // Frame-sized copies stream their destination (the histogram reads back
  // only the source); the decimated output is too small to need it.
  const bool stream = (scale & 1) == 0 && L * W * sampleOut >= kStreamFrom;
  const std::size_t subCount = src16 ? detail::kSubHist16 : detail::kSubHist8;
  const std::size_t stride = (bins + 1 + 15) / 16 * 16;
  std::uint32_t* sub = nullptr;
  std::uint32_t* pairs = nullptr;
  std::uint32_t unpaired[256] = {};  // odd last samples of pair-counted runs
  if (counting && !src16 && L * W >= kPairsFrom && NeighboursAlike(s, L * W)) {
    auto& table = scratch.pairs;
    if (table.size() < 65536) table.assign(65536, 0);
    pairs = table.data();
  }
  std::uint16_t* narrow = nullptr;
  std::size_t sinceFlush = 0;
  if (counting && src16 && bins > 4096 && ValuesSpread(static_cast<const std::uint16_t*>(src), L * W)) {
    auto& table = scratch.narrow;
    if (table.size() < subCount * stride) table.resize(subCount * stride);
    narrow = table.data();
    std::memset(narrow, 0, subCount * stride * sizeof(std::uint16_t));
  }
  // With 16-bit sub-histograms the 32-bit ones only collect their flushes:
  // one is enough (four of 65536 counters cost more to clear and add up
  // than a frame's count).
  const std::size_t wideCount = narrow ? 1 : subCount;
  if (counting) {
    auto& table = scratch.sub;
    if (table.size() < wideCount * stride) table.resize(wideCount * stride);
    sub = table.data();
    std::memset(sub, 0, wideCount * stride * sizeof(std::uint32_t));
  }

  // Converts n samples (no decimation) from sample From to sample To.
  const Shifts sh{src16 && !dst16 ? shift : 0, !src16 && dst16 ? shift : 0};
  auto run = [&](std::size_t to, std::size_t from, std::size_t n) {
    ConvertRun(k, d + to * sampleOut, s + from * sampleIn, n, src16, dst16, sh, stream);
  };
  // Decimates the line at sample From into n samples at sample To.
  auto half = [&](std::size_t to, std::size_t from, std::size_t n) {
    void* o = d + to * sampleOut;
    const void* i = s + from * sampleIn;
    if (!src16 && !dst16) k.half8(static_cast<std::uint8_t*>(o), static_cast<const std::uint8_t*>(i), n);
    if (!src16 && dst16)
      k.half8to16(static_cast<std::uint16_t*>(o), static_cast<const std::uint8_t*>(i), n, shift);
    if (src16 && dst16) k.half16(static_cast<std::uint16_t*>(o), static_cast<const std::uint16_t*>(i), n);
    if (src16 && !dst16)
      k.half16to8(static_cast<std::uint8_t*>(o), static_cast<const std::uint16_t*>(i), n, shift);
  };
  auto flush = [&] {
    for (std::size_t j = 0; j < subCount; ++j) {
      std::uint16_t* part = narrow + j * stride;
      for (std::uint32_t b = 0; b < bins; ++b) sub[b] += part[b];
      std::memset(part, 0, stride * sizeof(std::uint16_t));
    }
    sinceFlush = 0;
  };
  auto count = [&](std::size_t from, std::size_t n) {
    if (narrow) {
      const auto* p = reinterpret_cast<const std::uint16_t*>(s) + from;
      while (n > 0) {
        const std::size_t m = std::min(n, kNarrowRun);
        if (sinceFlush + MostPerSubHistogram(m) > kNarrowMost) flush();
        k.count16narrow(narrow, stride, bins, p, m);
        sinceFlush += MostPerSubHistogram(m);
        p += m;
        n -= m;
      }
    } else if (src16)
      k.count16(sub, stride, bins, reinterpret_cast<const std::uint16_t*>(s) + from, n);
    else if (pairs)
      CountPairs(pairs, unpaired, s + from, n);
    else
      k.count8(sub, stride, bins, s + from, n);
  };

  if ((scale & 1) == 0) {
    const std::size_t n = L * W;
    if (!counting) {
      run(0, 0, n);
    } else {
      for (std::size_t at = 0; at < n; at += kHistChunk) {
        const std::size_t m = std::min(kHistChunk, n - at);
        run(at, at, m);
        count(at, m);
      }
    }
    if (stream) k.fence();
  } else {
    const std::size_t outWidth = W / 2;
    const std::size_t lineBytes = W * sampleIn;
    const std::size_t pairs = L / 2;
    const bool readAhead = ShortLines(lineBytes);
    ReadAhead source(s, pairs * 2 * lineBytes);
    for (std::size_t y = 0; y < pairs; ++y) {
      if (readAhead) source.Through((2 * y + 2) * lineBytes);
      half(y * outWidth, 2 * y * W, outWidth);
      if (counting) count(2 * y * W, 2 * W);  // the pair's two lines lie one after the other
    }
  }

  if (narrow) flush();
  if (counting) {
    for (std::uint32_t b = 0; b < bins; ++b) hist[b] = 0;
    for (std::size_t j = 0; j < wideCount; ++j) {
      const std::uint32_t* part = sub + j * stride;
      for (std::uint32_t b = 0; b < bins; ++b) hist[b] += part[b];
    }
    if (pairs) {
      FoldPairs(unpaired, pairs);
      for (std::uint32_t b = 0; b < bins; ++b) hist[b] += unpaired[b];
    }
  }
  return static_cast<int>(bins);
}

void FastCopyImageOut(const detail::CopyKernels& k, int flags, int dstOffset, int dstBits, int srcBits, int lines,
                      int width, void* dst, const void* src) {
  const bool src16 = srcBits > 8, dst16 = dstBits > 8;
  const Shifts sh = OutShiftsFor(dstBits, srcBits);
  const std::size_t L = Count(lines), W = Count(width);
  const std::size_t sampleIn = src16 ? 2 : 1, sampleOut = dst16 ? 2 : 1;
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst) + (static_cast<std::ptrdiff_t>(dstOffset) & ~std::ptrdiff_t{15});
  // Line by line, only lines made of whole cache lines stream: else the
  // single stores at the ends of a line would share cache lines with the
  // next line's streaming stores, which costs more than streaming saves.
  const bool wholeCacheLines = reinterpret_cast<std::uintptr_t>(d) % 64 == 0 && (W * sampleOut) % 64 == 0;
  const bool stream = ((flags & 3) == 0 || wholeCacheLines) && L * W * sampleOut >= kStreamFrom;

  auto run = [&](std::size_t to, std::size_t from, std::size_t n) {
    ConvertRun(k, d + to * sampleOut, s + from * sampleIn, n, src16, dst16, sh, stream);
  };

  if ((flags & 3) == 0) {
    run(0, 0, L * W);
  } else {
    for (std::size_t i = 0; i < L; ++i) {
      const std::ptrdiff_t line = OutLine(flags, L, i);
      if (line >= 0) run(static_cast<std::size_t>(line) * W, i * W, W);
    }
  }
  if (stream) k.fence();
}

void FastDuplicateField(const detail::CopyKernels& kernels, int field, int parity, int bits, int lines,
                        int width, void* buffer) {
  if (field != 1 && field != 2) return;
  const std::size_t bytes = Count(width) * BytesPerSample(bits);
  if (bytes == 0) return;
  const bool oddOverEven = (((field - 1) ^ (parity & 1)) == 1);
  auto* p = static_cast<std::uint8_t*>(buffer);
  const std::size_t pairs = Count(lines) / 2;
  const std::size_t frame = pairs * 2 * bytes;
  // Short lines (see ReadAhead): the whole frame is asked for in address
  // order a little ahead of the pair being copied, by prefetch instructions
  // (ReadAhead's loads were slower, in the caches and out); the copies then
  // write lines already in the caches. Lines of a page and more: memcpy
  // copies them fastest unaided, in the caches or not (streaming stores
  // gained out of the caches and lost more in them).
  const bool shortLines = ShortLines(bytes);
  constexpr std::size_t kAhead = 2048;
  std::size_t asked = 0;
  for (std::size_t k = 0; k < pairs; ++k) {
    std::uint8_t* even = p + 2 * k * bytes;
    std::uint8_t* odd = even + bytes;
    std::uint8_t* to = oddOverEven ? even : odd;
    const std::uint8_t* from = oddOverEven ? odd : even;
    if (shortLines) {
      const std::size_t through = std::min(frame, (2 * k + 2) * bytes + kAhead);
      kernels.fetch(p + asked, through - asked);
      asked = through;
      kernels.copy8(to, from, bytes, false);
    } else {
      std::memcpy(to, from, bytes);
    }
  }
}

// --- Dispatch --------------------------------------------------------------

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
#if defined(__GNUC__) || defined(__clang__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
  int r[4];
  __cpuid(r, 0);
  if (r[0] < 7) return false;
  __cpuid(r, 1);
  const bool osxsave = (r[2] & (1 << 27)) != 0, avx = (r[2] & (1 << 28)) != 0;
  if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) return false;
  __cpuidex(r, 7, 0);
  return (r[1] & (1 << 5)) != 0;
#else
  return false;
#endif
}

bool ProcessorHasSse2() {
#if defined(__x86_64__) || defined(_M_X64)
  return true;
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#elif defined(_MSC_VER) && defined(_M_IX86)
  int r[4];
  __cpuid(r, 1);
  return (r[3] & (1 << 26)) != 0;
#else
  return false;
#endif
}

const detail::CopyKernels* KernelsFor(CopyLevel level) {
  switch (level) {
    case CopyLevel::Avx2:
      return detail::Avx2Kernels();
    case CopyLevel::Sse2:
      return detail::Sse2Kernels();
    default:
      return nullptr;
  }
}

CopyLevel DetectBestLevel() {
  if (detail::Avx2Kernels() && ProcessorHasAvx2()) return CopyLevel::Avx2;
  if (detail::Sse2Kernels() && ProcessorHasSse2()) return CopyLevel::Sse2;
  return CopyLevel::Scalar;
}

struct LevelState {
  std::atomic<int> level;
  std::atomic<const detail::CopyKernels*> kernels;
  LevelState() : level(static_cast<int>(BestCopyLevel())), kernels(KernelsFor(BestCopyLevel())) {}
};

LevelState& State() {
  static LevelState state;
  return state;
}

const detail::CopyKernels* CurrentKernels() { return State().kernels.load(std::memory_order_relaxed); }

const char* const kCopyImageNames[16] = {
    "Copy8",     "Copy8Half",     "Copy8Hist",     "Copy8HalfHist",     "Copy8To16", "Copy8To16Half",
    "Copy8To16Hist", "Copy8To16HalfHist", "Copy16",    "Copy16Half",    "Copy16Hist",    "Copy16HalfHist",
    "Copy16To8", "Copy16To8Half", "Copy16To8Hist", "Copy16To8HalfHist",
};

const char* const kCopyImageOutNames[16] = {
    "Out8",         "Out8Inverse",         "Out8Serial",         "Out8SerialInverse",
    "Out8To16",     "Out8To16Inverse",     "Out8To16Serial",     "Out8To16SerialInverse",
    "Out16",        "Out16Inverse",        "Out16Serial",        "Out16SerialInverse",
    "Out16To8",     "Out16To8Inverse",     "Out16To8Serial",     "Out16To8SerialInverse",
};

}  // namespace

CopyLevel BestCopyLevel() {
  static const CopyLevel best = DetectBestLevel();
  return best;
}

CopyLevel CurrentCopyLevel() { return static_cast<CopyLevel>(State().level.load(std::memory_order_relaxed)); }

CopyLevel SetCopyLevel(CopyLevel level) {
  if (static_cast<int>(level) < 0) level = CopyLevel::Scalar;
  if (static_cast<int>(level) > static_cast<int>(BestCopyLevel())) level = BestCopyLevel();
  State().kernels.store(KernelsFor(level), std::memory_order_relaxed);
  State().level.store(static_cast<int>(level), std::memory_order_relaxed);
  return level;
}

const char* CopyLevelName(CopyLevel level) {
  switch (level) {
    case CopyLevel::Scalar:
      return "scalar";
    case CopyLevel::Sse2:
      return "sse2";
    case CopyLevel::Avx2:
      return "avx2";
  }
  return "?";
}

int HistogramBits(int srcBits) {
  if (srcBits <= 8) return srcBits < 0 ? 0 : srcBits;
  return srcBits > 16 ? 16 : srcBits;
}

int HistogramBinsForDepth(int maxBits) { return 1 << HistogramBits(maxBits); }

int HistogramBins(int srcBits, int capacity) {
  if (capacity <= 0) return 0;
  return std::min(1 << HistogramBits(srcBits), capacity);
}

int CopyImageIndex(bool hist, int scale, int dstBits, int srcBits) {
  const bool depthChange = (srcBits > 8) != (dstBits > 8);
  return (scale & 1) + 2 * (hist ? 1 : 0) + 4 * (depthChange ? 1 : 0) + 8 * (srcBits > 8 ? 1 : 0);
}

const char* CopyImageName(int index) { return index >= 0 && index < 16 ? kCopyImageNames[index] : "?"; }

int CopyImageOutIndex(int flags, int dstBits, int srcBits) {
  const bool depthChange = (srcBits > 8) != (dstBits > 8);
  return (flags & 3) + 4 * (depthChange ? 1 : 0) + 8 * (srcBits > 8 ? 1 : 0);
}

const char* CopyImageOutName(int index) { return index >= 0 && index < 16 ? kCopyImageOutNames[index] : "?"; }

int CopyImage(CopyScratch& scratch, std::uint32_t* hist, int histCapacity, int scale, int dstBits, int srcBits,
              int lines, int width, void* dst, const void* src) {
  const detail::CopyKernels* k = CurrentKernels();
  if (k == nullptr) return RefCopyImage(hist, histCapacity, scale, dstBits, srcBits, lines, width, dst, src);
  std::unique_lock<std::mutex> lock(scratch.busy, std::try_to_lock);
  if (lock.owns_lock())
    return FastCopyImage(*k, scratch, hist, histCapacity, scale, dstBits, srcBits, lines, width, dst, src);
  // Another thread's copy has the owner's tables.
  CopyScratch own;
  return FastCopyImage(*k, own, hist, histCapacity, scale, dstBits, srcBits, lines, width, dst, src);
}

int CopyImage(std::uint32_t* hist, int histCapacity, int scale, int dstBits, int srcBits, int lines, int width,
              void* dst, const void* src) {
  CopyScratch own;
  return CopyImage(own, hist, histCapacity, scale, dstBits, srcBits, lines, width, dst, src);
}

void CopyImageOut(int flags, int dstOffset, int dstBits, int srcBits, int lines, int width, void* dst,
                  const void* src) {
  if (const detail::CopyKernels* k = CurrentKernels())
    FastCopyImageOut(*k, flags, dstOffset, dstBits, srcBits, lines, width, dst, src);
  else
    RefCopyImageOut(flags, dstOffset, dstBits, srcBits, lines, width, dst, src);
}

void DuplicateField(int field, int parity, int bits, int lines, int width, void* buffer) {
  if (const detail::CopyKernels* k = CurrentKernels())
    FastDuplicateField(*k, field, parity, bits, lines, width, buffer);
  else
    RefDuplicateField(field, parity, bits, lines, width, buffer);
}

namespace {
// Callers test whether a frame fits a buffer: a size that wrapped negative
// would fit any, so the product is taken in 64 bits and held at INT_MAX.
int FrameBytes(int width, int height, int bits) {
  const std::uint64_t bytes = std::uint64_t{Count(width)} * Count(height) * (bits > 8 ? 2 : 1);
  return bytes > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}
}  // namespace

int OutFrameBytes(int width, int height, int dacBits) { return FrameBytes(width, height, dacBits); }

int InFrameBytes(int width, int height, int adcBits) { return FrameBytes(width, height, adcBits); }

}  // namespace zq
