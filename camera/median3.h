// The 93000 board's three-sample median filter: each sample becomes the
// middle value of itself and its two neighbours in memory order (so the
// filter runs along each line and across line ends). A frame's first and
// last samples have one neighbour only: they are copied unchanged, so the
// filtered frame holds nothing of a frame before it.
//
// Scalar and vector forms give the same bytes; the dispatcher takes the
// level of the image copy routines (core/imagecopy.h: SetCopyLevel forces
// one for tests and benchmarks). Dst and Src must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq {

// Count byte samples from Src to Dst.
void Median3Bytes(std::size_t Count, std::uint8_t* Dst, const std::uint8_t* Src);
// ByteCount / 2 unsigned 16-bit samples from Src to Dst.
void Median3Words(std::size_t ByteCount, std::uint16_t* Dst, const std::uint16_t* Src);

// The same filter on a frame that comes in equal portions, each filtered
// straight from where it arrived into its place in the frame, so the frame
// is read and written once. A portion's first sample needs the last of the
// portion before, and its last sample the first of the next one: each
// portion's two samples at either end are kept, and the samples at a seam
// are filtered again when the portion on its other side comes. Portions in
// order give the whole frame's filter; a portion that does not come leaves
// its part of the frame as it was and its seams filtered with the ends it
// had when it last came.
class TMedian3Portions {
 public:
  // Portion K of Portions, PortionBytes of SampleBytes (1 or 2) samples
  // each (at least three), from Src to Frame + K x PortionBytes. Nothing
  // happens for K >= Portions.
  void Take(std::uint8_t* Frame, const void* Src, std::uint32_t K, std::uint32_t Portions, std::size_t PortionBytes,
            std::uint32_t SampleBytes);

 private:
  struct Ends {
    std::uint16_t first = 0, second = 0, beforeLast = 0, last = 0;
  };
  std::vector<Ends> FEnds;
  std::uint32_t FSampleBytes = 0;
};

}  // namespace zq
