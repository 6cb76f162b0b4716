// Setter rules that the camera boards and the 5xx boards share: the image
// depth a host may ask for, the accumulation method a board's capabilities
// allow, and the bank clear (TZq5xxDevice::ClearBank). The histogram report
// they share is ReportHistogram (core/banktransfer.h).
#pragma once

#include <cstdint>

namespace zq {

class TZq5xxDevice;

// The set bit of an accepted depth of Bits bits, for TakeImageBits.
constexpr std::uint32_t DepthBit(std::int32_t Bits) {
  return Bits > 0 && Bits < 32 ? std::uint32_t{1} << Bits : 0;
}

// SetImageBits: 0 takes the samples' depth (ADCBits), a depth whose bit is
// in Accepted is taken as asked; any other is refused and nothing changes.
bool TakeImageBits(TZq5xxDevice& Dev, std::int32_t Bits, std::uint32_t Accepted);

// SetAccumMethod by the capture channel's capabilities in the device
// information (frame count: AccumCountMask, recursion: RecurseMask, weights:
// WeightSteps). A method above 2 or below 0 is refused without any change.
// Otherwise the accumulation value is reset, the first method the board has
// is taken in the order the asked one prefers (0: count, weights,
// recursion; 1: recursion, weights, count; 2: weights, recursion, count; a
// board with none keeps its method), the value is reset again, and the
// result says whether the asked method was taken. (The 587 family chooses
// between two methods by its own rule: ChooseAccumMethod, vp/vpdevice.h.)
bool TakeAccumMethod(TZq5xxDevice& Dev, std::int32_t Method);

}  // namespace zq
