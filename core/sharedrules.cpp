/*
 * Applies two setter rules to a TZq5xxDevice: an accepted image depth is written straight into
 * FImageBits, and the accumulation method is picked from a fixed preference table against what the
 * capture capabilities offer.
 */
#include "core/sharedrules.h"

#include "core/zq5xxclass.h"

namespace zq {

bool TakeImageBits(TZq5xxDevice& Dev, std::int32_t Bits, std::uint32_t Accepted) {
  if (Bits == 0) {
    Dev.FImageBits = Dev.FADCBits;
    return true;
  }
  if ((DepthBit(Bits) & Accepted) == 0) return false;
  Dev.FImageBits = Bits;
  return true;
}

namespace {

constexpr std::int32_t kMethodCount = 0;
constexpr std::int32_t kMethodRecursion = 1;
constexpr std::int32_t kMethodWeights = 2;

}  // namespace

bool TakeAccumMethod(TZq5xxDevice& Dev, std::int32_t Method) {
  if (Method < kMethodCount || Method > kMethodWeights) return false;
  Dev.SetAccumValue(0);
  const TChannelCaps& caps = Dev.DeviceInfo.CaptureCaps;
  const bool offered[3] = {caps.AccumCountMask != 0, caps.RecurseMask != 0, caps.WeightSteps != 0};
  static constexpr std::int32_t kPreference[3][3] = {
      {kMethodCount, kMethodWeights, kMethodRecursion},
      {kMethodRecursion, kMethodWeights, kMethodCount},
      {kMethodWeights, kMethodRecursion, kMethodCount},
  };
  // The first offered method in the asked row wins; when none is offered AccumMethod keeps its old
  // value, and the result only says whether that old value equals the asked one.
  for (const std::int32_t m : kPreference[Method]) {
    if (offered[m]) {
      Dev.AccumMethod.store(m, std::memory_order_relaxed);
      break;
    }
  }
  Dev.SetAccumValue(0);
  return Dev.AccumMethod.load(std::memory_order_relaxed) == Method;
}

}  // namespace zq
