// TZqVpDevice: what the video-processor boards share, the 587/589 family
// (vp587/) and the 5xx line (vp5xx/) alike: the images of the registers they
// compose bit by bit, the idle wait, the input signal, the port lines and the
// stop of the engines. Each family derives its board classes from here.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/shared_word.h"
#include "core/zq5xxclass.h"
#include "platform/platform.h"

namespace zq {

// Registers of the video-processor boards besides those every board has
// (core/shared_word.h).
namespace vpreg {
constexpr std::uint32_t kPort = 0x18;
constexpr std::uint32_t kLoadReset = 0x34;  // written 0 around the register reset of Open
constexpr std::uint32_t kBank = 0x38;
constexpr std::uint32_t kInputControl = 0x3C;
constexpr std::uint32_t kOutputControl = 0x40;
}  // namespace vpreg

class TZqVpDevice : public TZq5xxDevice {
 public:
  static constexpr std::uint32_t kDmaControlOpen = 8;  // DmaControl after the register reset
  static constexpr std::uint32_t kOutputControlOpen = 0x20;
  static constexpr std::uint32_t kEngineBits = 0x1FF;      // ControlReg bits 0-8
  static constexpr std::uint32_t kNoPortIrqMask = 0x1E1F;  // ControlReg without the port interrupts

  // Boards with port lines drive their directions through ControlReg.
  TZqVpDevice(const TBoardTraits& BoardTraits, bool HasPortLines)
      : TZq5xxDevice(BoardTraits), FHasPortLines(HasPortLines) {}

  // Polls the status register until the DMA engine is idle, for at most
  // 120 ms; an engine still busy then is told to abort (false).
  bool WaitIdle() override;
  // An input signal is present (status bit 4 clear); false while closed.
  bool CheckInSignal() override;

  // Port lines 1-4: directions in ControlReg bits 9-12, levels in the port
  // register. Boards without port lines accept direction 0 only.
  bool SetIoDirection(std::uint8_t Mask) override;
  void OutPort(std::uint8_t Value) override;
  std::int32_t InPort() override;

  bool HasPortLines() const { return FHasPortLines; }

  // Capture, strobe, output and pulse callbacks off.
  void ClearCallbacks();
  // Engines off (ControlReg bits 0-8, written at once), a pending interrupt
  // acknowledged, idle wait: how every capture-mode change begins.
  void SwitchEnginesOff();
  // The stop of both families once the callbacks are cleared: engines off,
  // output bit 5 set, the DMA aborted, queued registers flushed.
  void StopEngines();

  // Polls register Offset of the open board until (value & Mask) == Want,
  // at register speed: the byte-wide protocols (FPGA, flash) wait here twice
  // per byte. Last, when given, receives the last value read.
  bool PollRegister(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want, std::uint32_t Ms,
                    std::uint32_t* Last = nullptr);

  // Register images. ControlReg is also changed by the interrupt thread (pulse
  // branch), the others are read there (idle wait); all relaxed atomics.
  std::atomic<std::uint32_t> ControlReg{0};
  std::atomic<std::uint32_t> DmaControl{0};
  std::atomic<std::uint32_t> BankReg{0};
  std::atomic<std::uint32_t> InputControl{0};
  std::atomic<std::uint32_t> OutputControl{0};

 private:
  const bool FHasPortLines;
};

// Polls read() until (value & Mask) == Want, for at most Ms milliseconds of
// the platform clock after the first read (which always happens); Last, when
// given, receives the last value read. A device that answers at once costs
// one read and no clock query. Under the manual test clock each unsuccessful
// round steps the clock by 1 ms.
template <class Read>
bool PollUntil(Read&& read, std::uint32_t Mask, std::uint32_t Want, std::uint32_t Ms, std::uint32_t* Last = nullptr) {
  std::uint32_t value = read();
  bool ok = (value & Mask) == Want;
  if (!ok) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
      value = read();
      ok = (value & Mask) == Want;
      if (ok || platform::TickCount() - start > Ms) break;
      if (platform::testing::ManualClock()) platform::SleepMs(1);
    }
  }
  if (Last != nullptr) *Last = value;
  return ok;
}

}  // namespace zq
