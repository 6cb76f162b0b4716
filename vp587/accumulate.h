// Frame accumulation in software and the strobe line copier of the 587/589
// boards that average frames on the host: zq587k30 widens the board's own
// averaging by up to three powers of two, the Clock16 builds average up to
// 16 frames of 8-, 12- or 16-bit samples.
//
// The accumulation routines run on the interrupt thread, one call per frame
// that the board delivers, and share one form:
//   Counter  frames of the current run so far (0 starts a new run);
//   Shift    the run is 2^Shift frames long;
//   Samples  samples of the frame (window width x height);
//   Sums     one 16-bit sum per sample, added with wrap-around;
//   Frame    the frame in its DMA buffer, which receives the result in place.
// The result is true when Frame now holds a finished result. The first frame
// of a run is copied into the sums, the next ones added to them, and the
// last one added on the fly to produce the result (it is not stored in the
// sums); the counter is then 0 again, so runs follow each other.
//
// Rules worth knowing:
// - Every sample is processed, whatever Samples is (no group size applies):
//   a tail of fewer samples than a vector takes the same rule.
// - Shifts follow the processor's vector shifts: a right shift by 16 or more
//   gives 0; Accumulate16 shifts left by 4 - Shift and gives 0 when Shift
//   is above 4.
// - A run of 2^Shift frames with Shift of 32 or more never ends.
// - Each routine exists as a scalar reference and as vector versions (SSE2,
//   AVX2) that give the same bytes; the level of the image copy routines
//   (core/imagecopy.h, SetCopyLevel) chooses among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace zq::vp587 {

// Storage on whole cache lines. The first frame of a run is copied into the
// sums with memcpy, whose string copy runs at less than half speed on some
// processors when the destination starts inside a cache line, as the heap's
// large blocks do.
template <class T>
struct TCacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  TCacheLineAllocator() = default;
  template <class U>
  TCacheLineAllocator(const TCacheLineAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlign); }
  template <class U>
  bool operator==(const TCacheLineAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const TCacheLineAllocator<U>&) const noexcept { return false; }
};

// One 16-bit sum a sample.
using TSums = std::vector<std::uint16_t, TCacheLineAllocator<std::uint16_t>>;

using TAccumRoutine = bool (*)(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples,
                               std::uint16_t* Sums, void* Frame);

// 8-bit samples: the result is ((frame + sums) shr Shift) limited to 255.
// Shift 0: nothing changes, true at every frame.
bool Accumulate8(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples, std::uint16_t* Sums,
                 void* Frame);
// 16-bit words holding 12-bit samples: the result is (frame + sums) shr
// Shift in 16 bits. Shift 0: nothing changes, true at every frame.
bool Accumulate12(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples, std::uint16_t* Sums,
                  void* Frame);
// 16-bit words holding 12-bit samples, the result scaled to 16 bits:
// (frame + sums) shl (4 - Shift). Shift 0: every sample shl 4, true at
// every frame.
bool Accumulate16(std::uint32_t& Counter, std::uint32_t Shift, std::size_t Samples, std::uint16_t* Sums,
                  void* Frame);

// Copies Lines lines of Width bytes from Src into Dst, putting right the
// line order of a strobe window that the board transferred as it came:
//   Mode and 3 = 0  as they are;
//               1  CopyLinesReversed;
//               2  CopyFieldsInterleaved;
//               3  CopyFieldsInterleavedReversed.
// Src and Dst must not overlap. Nothing is copied for Lines or Width <= 0.
void CopyStrobeByLineOrder(std::int32_t Mode, std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src);
// Source line i goes to destination line Lines - 1 - i.
void CopyLinesReversed(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src);
// The first Lines div 2 source lines (the first field) go to destination
// lines 0, 2, 4, ..., the next Lines div 2 to lines 1, 3, 5, .... With an
// odd Lines the last source line goes to the last destination line, the
// one line the two fields leave.
void CopyFieldsInterleaved(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src);
// CopyFieldsInterleaved with the destination upside down: the first field
// goes to lines Lines - 1, Lines - 3, ..., the second to Lines - 2, Lines -
// 4, ...; with an odd Lines the last source line goes to line 0.
void CopyFieldsInterleavedReversed(std::int32_t Lines, std::int32_t Width, void* Dst, const void* Src);

}  // namespace zq::vp587
