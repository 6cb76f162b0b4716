// The 5xx boards' hardware accumulation in its two forms (a frame count in
// register 0x94; the divider form's recursion and weights in 0xD8), the
// field-averaging DSP bit beside it and the software histogram report.
#include <iterator>

#include "core/banktransfer.h"
#include "core/sharedrules.h"
#include "core/shared_word.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

namespace {

// Accumulation codes of register 0x94 by mode; zq514vp has four more.
constexpr std::uint32_t kAccumCodes[] = {0, 4, 5, 6, 7, 20, 21, 22, 23};
// Modes 0 to 4 index the first five codes of kAccumCodes; zq514vp accepts modes 0 to 8, reaching
// all nine.
constexpr std::uint8_t kPlainModes = 5;
constexpr std::uint8_t kZq514Modes = 9;
// Recursion weights of register 0xD8 by mode.
constexpr std::uint32_t kRecursion[] = {0, 16, 8, 4, 2, 1};
// No code in kAccumCodes sets bit 3, so this bit and the mode's code share register 0x94 without
// overlap.
constexpr std::uint32_t kDspBit = 8;  // field averaging, beside the code
constexpr std::uint8_t kFieldAveraging = 1;

constexpr std::int32_t kMethodCount = 0;
constexpr std::int32_t kMethodRecursion = 1;
constexpr std::int32_t kMethodWeights = 2;

}  // namespace

bool TZqVp5xxDevice::Divided() const { return Build.Accumulation == TAccumForm::Divider; }

// Clears the capture state word, queues the input control shadow with its accumulation enable bit
// cleared, and starts a new capture deadline from now.
void TZqVp5xxDevice::RestartAccumulation() {
  OutVar(0, kVarCaptureState);
  UpdateImage(InputControl, vpreg::kInputControl, TImageWrite::Queued,
              [this](std::uint32_t) { return ShadowReg(vpreg::kInputControl) & ~vpbit::kAccumEnable; });
  CaptureDeadline.store(DeadlineIn(TimeCapture()), kRelaxed);
}

bool TZqVp5xxDevice::SetAccumMode(std::uint8_t Mode) {
  if (Build.Accumulation == TAccumForm::None) return TZqVpDevice::SetAccumMode(Mode);
  // Only the divider form has a choice of method; the count form always takes mode as a
  // frame-count code.
  const std::int32_t method = Divided() ? AccumMethod.load(kRelaxed) : kMethodCount;
  // In weights mode the divider holds a frame count, set through SetAccumValue, so a mode is
  // refused.
  if (method == kMethodWeights) return false;
  if (method == kMethodRecursion) {
    // Mode indexes kRecursion, e.g. mode 2 queues weight 8 to the divider register.
    if (Mode >= std::size(kRecursion)) return false;
    OutVar(0, kVarCaptureState);
    QueueReg(kRecursion[Mode], reg::kAccumDivider);
  } else {
    const std::uint8_t modes = Build.Class == TBoardClass::Zq514 ? kZq514Modes : kPlainModes;
    if (Mode >= modes) return false;
    // Keeps only the field-averaging bit of the old value, e.g. mode 3 with averaging on gives 6 |
    // 8 = 14.
    UpdateImage(AccumControl, reg::kAccumControl, TImageWrite::Queued,
                [Mode](std::uint32_t old) { return kAccumCodes[Mode] | (old & kDspBit); });
  }
  // A refused mode returns before this, so AccumMode keeps its last accepted value.
  AccumMode.store(Mode, kRelaxed);
  RestartAccumulation();
  return true;
}

bool TZqVp5xxDevice::SetAccumMethod(std::int32_t Value) {
  if (Build.Accumulation == TAccumForm::None) return TZqVpDevice::SetAccumMethod(Value);
  if (Divided()) return TakeAccumMethod(*this, Value);
  return ChooseAccumMethod(Value, DeviceInfo.CaptureCaps, false, AccumMethod, AccumMode,
                           [this](std::uint8_t m) { SetAccumMode(m); });
}

bool TZqVp5xxDevice::SetAccumValue(std::int32_t Frames) {
  // Only the divider form in weights mode writes the frame count itself; all other cases go to the
  // base device.
  if (!Divided() || AccumMethod.load(kRelaxed) != kMethodWeights) return TZqVpDevice::SetAccumValue(Frames);
  OutVar(0, kVarCaptureState);
  QueueReg(static_cast<std::uint32_t>(Frames), reg::kAccumDivider);
  FAccumValue = Frames;
  RestartAccumulation();
  return true;
}

std::int32_t TZqVp5xxDevice::AccumValue() {
  if (Divided() && AccumMethod.load(kRelaxed) == kMethodWeights) return FAccumValue;
  return TZqVpDevice::AccumValue();
}

std::int32_t TZqVp5xxDevice::CountAccumFrames() {
  if (Build.Accumulation == TAccumForm::None) return TZqVpDevice::CountAccumFrames();
  return CountedFrames(AccumMethod.load(kRelaxed), AccumMode.load(kRelaxed), reg::kAccumControl);
}

bool TZqVp5xxDevice::SetDspOperation(std::uint8_t Op) {
  if (Build.Accumulation == TAccumForm::None) {
    const bool taken = TZqVpDevice::SetDspOperation(Op);
    PublishShape();
    return taken;
  }
  // Only operations 0 and 1 exist here; 1 turns on field averaging.
  if (Op > kFieldAveraging) return false;
  UpdateImage(AccumControl, reg::kAccumControl, TImageWrite::Queued, [Op](std::uint32_t old) {
    return (old & ~kDspBit) | (Op == kFieldAveraging ? kDspBit : 0);
  });
  DspOperation = Op;
  PublishShape();
  return true;
}

bool TZqVp5xxDevice::GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  return ReportHistogram(*this, Buffer, Entries, Bits);
}

}  // namespace zq::vp5xx
