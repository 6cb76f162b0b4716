// zq563vp_line: the revision-2 563 as a line-scan capture device. A "frame"
// is a block of LinesPerFrame lines of a progressive signal with long lines
// (up to 8192 samples) and long line periods (up to 1 ms), taken at the
// signal's full height with one video input and no output channel. The
// signal setters, window fits and timing registers are its own; capture
// runs through the family's mode 1 with the line build's programs, and the
// family's interrupt handler serves it whole (its auto brightness/contrast
// step included): no pulse callback can be set and no mode 8 exists here,
// so the handler's pulse and output steps never act.
#pragma once

#include <cstdint>

#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

// The line build's starting signal: 8192 samples in 759 us (10.79 MHz),
// blocks of 128 lines, a 6144-sample window at the line's start.
inline constexpr TTvSignal kLineSignal{0, 759000, 8192, 128, 6144, 128, 0, 0, 0, 0};

class TZq563LineDevice : public TZqVp5xxDevice {
 public:
  static constexpr std::int32_t kWidthMin = 512;
  static constexpr std::int32_t kWidthCap = 8192;

  explicit TZq563LineDevice(const TVp5xxTraits& Traits);
  ~TZq563LineDevice() override { TearDown(); }

  // Progressive signals only, whose window is the whole block height from
  // line 0; refused ones change nothing.
  bool SetInSignal(const TTvSignal& S) override;
  // The output follows the input signal whatever S holds; always false.
  bool SetOutSignal(const TTvSignal& S) override;
  void ApplyInWindow(TWindowChange What) override;
  // The strobe window is the capture window.
  void ApplyStrobeWindow(TWindowChange What) override;
  void ApplyOutWindow(TWindowChange What) override;
  void LoadInTiming() override;
  void LoadStrobeTiming() override {}
  void LoadOutTiming() override {}
  // No port lines: direction 0 only.
  bool SetIoDirection(std::uint8_t Mask) override;
  // No pulse program.
  bool WaitPulse(std::int32_t, std::int32_t, std::int32_t, std::uint8_t, TCaptureCallback) override { return false; }
  // Modes 0 and 1 only; any other is refused and leaves mode 0.
  bool SetCaptureMode(std::int32_t Mode) override;

  // The clock of a line of LenLine samples in LinePeriod ns, rounded (0
  // without a period).
  static std::int64_t LineClock(const TTvSignal& S);
};

}  // namespace zq::vp5xx
