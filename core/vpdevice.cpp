#include "core/vpdevice.h"

namespace zq {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint32_t kPortLines = 0xF;
constexpr std::uint32_t kDirectionShift = 9;
constexpr std::uint32_t kDirectionKeep = 0x1FF;    // ControlReg bits below the directions
constexpr std::uint32_t kDirectionLimit = 0x1FFF;  // nothing above bit 12 survives
constexpr std::uint32_t kOutputThrough = 0x20;     // OutputControl bit 5
}  // namespace

bool TZqVpDevice::PollRegister(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want, std::uint32_t Ms,
                               std::uint32_t* Last) {
  void* window = RegWindow.load(kRelaxed);
  if (window == nullptr) return false;
  return PollUntil([window, Offset] { return platform::ReadReg(window, Offset); }, Mask, Want, Ms, Last);
}

bool TZqVpDevice::WaitIdle() { return WaitBoardIdle(DmaControl.load(kRelaxed) | kDmaControlAbort); }

bool TZqVpDevice::CheckInSignal() {
  if (RegWindow.load(kRelaxed) == nullptr) return false;
  return (InReg(kRegStatus) & kStatusNoInput) == 0;
}

bool TZqVpDevice::SetIoDirection(std::uint8_t Mask) {
  if (!FHasPortLines) {
    IoDirection = 0;
    return Mask == 0;
  }
  IoDirection = Mask & kPortLines;
  const std::uint32_t control = ((static_cast<std::uint32_t>(Mask) << kDirectionShift) & kDirectionLimit) |
                                (ControlReg.load(kRelaxed) & kDirectionKeep);
  ControlReg.store(control, kRelaxed);
  OutReg(control, kRegControl);
  return true;
}

void TZqVpDevice::OutPort(std::uint8_t Value) {
  if (FHasPortLines) OutReg(Value & kPortLines, vpreg::kPort);
}

std::int32_t TZqVpDevice::InPort() { return static_cast<std::int32_t>(InReg(vpreg::kPort) & kPortLines); }

void TZqVpDevice::ClearCallbacks() {
  CaptureCallback.store(nullptr, kRelaxed);
  StrobeCallback.store(nullptr, kRelaxed);
  OutCallback.store(nullptr, kRelaxed);
  PulseCallback.store(nullptr, kRelaxed);
}

void TZqVpDevice::SwitchEnginesOff() {
  const std::uint32_t control = ControlReg.load(kRelaxed) & ~kEngineBits;
  ControlReg.store(control, kRelaxed);
  OutReg(control, kRegControl);
  InReg(kRegAcknowledge);
  WaitIdle();
}

void TZqVpDevice::StopEngines() {
  SwitchEnginesOff();
  const std::uint32_t output = OutputControl.load(kRelaxed) | kOutputThrough;
  OutputControl.store(output, kRelaxed);
  OutReg(output, vpreg::kOutputControl);
  OutReg(DmaControl.load(kRelaxed) | kDmaControlAbort, kRegDmaControl);
  FlushRegs();
}

}  // namespace zq
