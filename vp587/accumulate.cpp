// Runs and counters of the software accumulation, the scalar reference loops,
// the choice of loops, and the strobe line copier.
#include "vp587/accumulate.h"

#include <cstring>
#include <limits>

#include "core/imagecopy.h"
#include "vp587/accumulate_kernels.h"

namespace zq::vp587 {

namespace detail {

namespace {

// Whole-buffer adapters over the From routines, starting at sample 0, so the scalar table has the
// same signatures as the vector tables.
void Start8(std::uint16_t* s, const std::uint8_t* f, std::size_t n) { Start8From(s, f, 0, n); }
void Add8(std::uint16_t* s, const std::uint8_t* f, std::size_t n) { Add8From(s, f, 0, n); }
void Add16(std::uint16_t* s, const std::uint16_t* f, std::size_t n) { Add16From(s, f, 0, n); }
void Finish8(std::uint8_t* f, const std::uint16_t* s, std::size_t n, unsigned shr) { Finish8From(f, s, 0, n, shr); }
void Finish16(std::uint16_t* f, const std::uint16_t* s, std::size_t n, unsigned shr, unsigned shl) {
  Finish16From(f, s, 0, n, shr, shl);
}
void Scale16(std::uint16_t* f, std::size_t n, unsigned shl) { Scale16From(f, 0, n, shl); }

}  // namespace

// The table is built once, on first use, and is the fallback whenever no vector table comes back.
const AccumKernels& ScalarAccumKernels() {
  static const AccumKernels k{Start8, Add8, Add16, Finish8, Finish16, Scale16};
  return k;
}

}  // namespace detail

namespace {

using detail::AccumKernels;

// The table is picked by CurrentCopyLevel. AVX2 falls through to SSE2 when its table is null, and
// a null SSE2 table or any other level ends at the scalar table.
const AccumKernels& Kernels() {
  const AccumKernels* k = nullptr;
  switch (CurrentCopyLevel()) {
    case CopyLevel::Avx2:
      k = detail::Avx2AccumKernels();
      if (k != nullptr) break;
      [[fallthrough]];
    case CopyLevel::Sse2:
      k = detail::Sse2AccumKernels();
      break;
    default:
      break;
  }
  return k != nullptr ? *k : detail::ScalarAccumKernels();
}

// Bytes are 8-bit samples. Words12 and Words16 both read 16-bit words and differ only in how the
// last frame of a run is finished.
enum class TSamples { Bytes, Words12, Words16 };

// Left shift of Accumulate16's results: 4 - Shift, nothing left for a
// larger Shift.
unsigned ScaleShift(std::uint32_t Shift) { return Shift <= 4 ? 4 - Shift : 16; }

bool Accumulate(TSamples Kind, std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples,
                std::uint16_t* Sums, void* Frame) {
  // With a null buffer the call runs over zero samples: the counter still advances and the result
  // is still reported, but no memory is touched.
  if (Sums == nullptr || Frame == nullptr) Samples = 0;
  const AccumKernels& k = Kernels();
  auto* bytes = static_cast<std::uint8_t*>(Frame);
  auto* words = static_cast<std::uint16_t*>(Frame);
  // Shift 0 is a run of one frame: the counter is left alone, and only Words16 changes the frame,
  // shifting each sample left by 4.
  if (Shift == 0) {
    if (Kind == TSamples::Words16) k.scale16(words, Samples, ScaleShift(0));
    return true;
  }
  ++Counter;
  // The run length saturates at the 64-bit maximum, which the 32-bit counter can never reach, so
  // the finishing branch is never taken.
  const std::uint64_t frames = Shift >= 32 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{1} << Shift;
  // On the first frame of a run, 8-bit samples are widened into the sums, and 16-bit words are
  // copied as they are, 2 bytes each.
  if (Counter == 1) {
    if (Kind == TSamples::Bytes) {
      k.start8(Sums, bytes, Samples);
    } else if (Samples != 0) {
      std::memcpy(Sums, words, Samples * 2);
    }
    return false;
  }
  // With Shift 2, frame 1 starts the sums and frames 2 and 3 add to them. Frame 4 is combined on
  // the fly, and the counter returns to 0.
  if (Counter < frames) {
    if (Kind == TSamples::Bytes) {
      k.add8(Sums, bytes, Samples);
    } else {
      k.add16(Sums, words, Samples);
    }
    return false;
  }
  // Words12 shifts right by Shift. Words16 shifts left by 4 - Shift, so with Shift 2 a four-frame
  // sum of 12-bit samples, at most 16380, becomes at most 65520.
  switch (Kind) {
    case TSamples::Bytes:
      k.finish8(bytes, Sums, Samples, Shift);
      break;
    case TSamples::Words12:
      k.finish16(words, Sums, Samples, Shift, 0);
      break;
    case TSamples::Words16:
      k.finish16(words, Sums, Samples, 0, ScaleShift(Shift));
      break;
  }
  // Resetting the counter makes the next call start a new run.
  Counter = 0;
  return true;
}

}  // namespace

bool Accumulate8(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples, std::uint16_t* Sums,
                 void* Frame) {
  return Accumulate(TSamples::Bytes, Counter, Shift, Samples, Sums, Frame);
}

bool Accumulate12(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples, std::uint16_t* Sums,
                  void* Frame) {
  return Accumulate(TSamples::Words12, Counter, Shift, Samples, Sums, Frame);
}

bool Accumulate16(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples, std::uint16_t* Sums,
                  void* Frame) {
  return Accumulate(TSamples::Words16, Counter, Shift, Samples, Sums, Frame);
}

// --- Strobe line copier --------------------------------------------------------------

namespace {

// Line To of the destination := line From of the source.
struct TLines {
  std::uint8_t* Dst;
  const std::uint8_t* Src;
  std::size_t Width;
  // Lines lie Width bytes apart in both buffers, so a line index times Width gives its offset.
  void Move(std::size_t To, std::size_t From) const { std::memcpy(Dst + To * Width, Src + From * Width, Width); }
};

// Nonpositive sizes or a null buffer mean nothing to copy. Every copier checks this before casting
// the sizes to size_t.
bool Empty(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src) {
  return Lines <= 0 || Width <= 0 || Dst == nullptr || Src == nullptr;
}

// The two fields one after the other in the source, line after line
// interleaved in the destination; Flip turns the destination upside down.
void Interleave(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src, bool Flip) {
  if (Empty(Lines, Width, Dst, Src)) return;
  const TLines l{static_cast<std::uint8_t*>(Dst), static_cast<const std::uint8_t*>(Src),
                 static_cast<std::size_t>(Width)};
  const auto lines = static_cast<std::size_t>(Lines);
  const std::size_t half = lines / 2;
  const auto to = [&](std::size_t d) { return Flip ? lines - 1 - d : d; };
  for (std::size_t i = 0; i < half; ++i) {
    l.Move(to(2 * i), i);
    l.Move(to(2 * i + 1), half + i);
  }
  if (lines % 2 != 0) l.Move(to(lines - 1), lines - 1);
}

}  // namespace

void CopyLinesReversed(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src) {
  if (Empty(Lines, Width, Dst, Src)) return;
  const TLines l{static_cast<std::uint8_t*>(Dst), static_cast<const std::uint8_t*>(Src),
                 static_cast<std::size_t>(Width)};
  const auto lines = static_cast<std::size_t>(Lines);
  for (std::size_t i = 0; i < lines; ++i) l.Move(lines - 1 - i, i);
}

void CopyFieldsInterleaved(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src) {
  Interleave(Lines, Width, Dst, Src, false);
}

void CopyFieldsInterleavedReversed(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src) {
  Interleave(Lines, Width, Dst, Src, true);
}

void CopyStrobeByLineOrder(std::int32_t Mode, std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src) {
  // Only the low two bits of Mode choose the line order; any higher bits are ignored.
  switch (Mode & 3) {
    case 1:
      CopyLinesReversed(Lines, Width, Dst, Src);
      break;
    case 2:
      CopyFieldsInterleaved(Lines, Width, Dst, Src);
      break;
    case 3:
      CopyFieldsInterleavedReversed(Lines, Width, Dst, Src);
      break;
    default:
      // Mode 0 copies all Lines x Width bytes in one block.
      if (!Empty(Lines, Width, Dst, Src))
        std::memcpy(Dst, Src, static_cast<std::size_t>(Lines) * static_cast<std::size_t>(Width));
      break;
  }
}

}  // namespace zq::vp587
