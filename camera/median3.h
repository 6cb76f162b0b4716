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

namespace zq {

// Count byte samples from Src to Dst.
void Median3Bytes(std::size_t Count, std::uint8_t* Dst, const std::uint8_t* Src);
// ByteCount / 2 unsigned 16-bit samples from Src to Dst.
void Median3Words(std::size_t ByteCount, std::uint16_t* Dst, const std::uint16_t* Src);

}  // namespace zq
