// TZqVpDevice: what the video-processor boards share, the 587/589 family
// (vp587/) and the 5xx line (vp5xx/) alike: the images of the registers they
// compose bit by bit, the status bits, the idle wait, the port lines and the
// stop of the engines. Each family derives its board classes from here.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/zq5xxclass.h"
#include "platform/platform.h"

namespace zq {

// Register offsets of the video-processor boards' register window.
namespace vpreg {
constexpr std::uint32_t kControl = 0x00;      // ControlReg
constexpr std::uint32_t kDmaControl = 0x04;   // DmaControl; the transfer word in DMA lists
constexpr std::uint32_t kDmaAddress = 0x08;
constexpr std::uint32_t kDmaCount = 0x0C;
constexpr std::uint32_t kAcknowledge = 0x10;  // read after the control register changed
constexpr std::uint32_t kStatus = 0x14;
constexpr std::uint32_t kPort = 0x18;
constexpr std::uint32_t kDmaLineWidth = 0x20;
constexpr std::uint32_t kDmaOffset = 0x24;
constexpr std::uint32_t kDmaOffset2 = 0x28;
constexpr std::uint32_t kLoadReset = 0x34;    // written 0 around the register reset
constexpr std::uint32_t kBank = 0x38;
constexpr std::uint32_t kInputControl = 0x3C;
constexpr std::uint32_t kOutputControl = 0x40;
}  // namespace vpreg

// Bits of the status register.
namespace vpstatus {
constexpr std::uint32_t kNoSignal = 1u << 4;
constexpr std::uint32_t kDmaBusy = 1u << 6;
}  // namespace vpstatus

class TZqVpDevice : public TZq5xxDevice {
 public:
  static constexpr std::uint32_t kIdleWaitMs = 120;
  static constexpr std::uint32_t kDmaControlOpen = 8;  // DmaControl after the register reset
  static constexpr std::uint32_t kDmaAbort = 2;         // or-ed into DmaControl to abort
  static constexpr std::uint32_t kOutputControlOpen = 0x20;
  static constexpr std::uint32_t kEngineBits = 0x1FF;     // ControlReg bits 0-8
  static constexpr std::uint32_t kNoPortIrqMask = 0x1E1F;  // ControlReg without the port interrupts

  // Boards with port lines drive their directions through ControlReg.
  explicit TZqVpDevice(bool HasPortLines) : FHasPortLines(HasPortLines) {}

  // Polls the status register until the DMA engine is idle, for at most
  // kIdleWaitMs; an engine still busy then is told to abort (false).
  bool WaitIdle() override;
  // An input signal is present (status bit 4 clear).
  bool CheckInSignal() override;

  // Port lines 1-4: directions in ControlReg bits 9-12, levels in the port
  // register. Boards without port lines accept direction 0 only.
  bool SetIoDirection(std::uint8_t Mask) override;
  void OutPort(std::uint8_t Value) override;
  std::int32_t InPort() override;

  bool HasPortLines() const { return FHasPortLines; }

  // Capture, strobe, output and pulse callbacks off.
  void ClearCallbacks();
  // Engines off (ControlReg bits 0-8), pending interrupt acknowledged, idle
  // wait: the first steps of every capture-mode change.
  void SwitchEnginesOff();
  // The stop of both families after the callbacks were cleared: engines off,
  // output bit 5 set, DMA aborted, queued registers flushed.
  void StopEngines();

  // Polls Offset until (value & Mask) == Want; gives up once more than Ms
  // milliseconds of the platform clock have passed (at least one read). Reads
  // the register window directly, without touching the register shadow.
  bool PollRegister(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want, std::uint32_t Ms,
                    std::uint32_t* Last = nullptr);
  // Direct register access for the port-style protocols (FPGA, flash): no
  // shadow bookkeeping; nothing while the device is not open.
  std::uint32_t ReadRegDirect(std::uint32_t Offset) const;
  void WriteRegDirect(std::uint32_t Value, std::uint32_t Offset);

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
// given, receives the last value read. The first read costs no clock query,
// so a ready device answers at register speed. Under the manual test clock
// each unsuccessful round steps the clock by 1 ms.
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
