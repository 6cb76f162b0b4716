/*
 * Derives a board's control word from its signal timing, fits capture windows into the line, band
 * and image-size limits, and runs the register-level work of TZqVpDevice through atomic register
 * images. The free functions only change the records passed in. StopEngines runs SwitchEnginesOff
 * first, so the DMA abort follows the idle wait.
 */
#include "core/vpdevice.h"

#include <algorithm>

#include "core/tvsignal.h"

namespace zq {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint32_t kPortLines = 0xF;
constexpr std::uint32_t kDirectionShift = 9;
constexpr std::uint32_t kDirectionKeep = 0x1FF;    // ControlReg bits below the directions
constexpr std::uint32_t kDirectionLimit = 0x1FFF;  // nothing above bit 12 survives
constexpr std::uint32_t kOutputThrough = 0x20;     // OutputControl bit 5
}  // namespace

// --- Control word and window fits ------------------------------------------------

namespace {

// Pixel-clock limits (MHz) below which the range is 3, 2 and 1, by the line
// period (us) from which they hold.
struct TRangeBand {
  std::int64_t FromUs;
  std::int64_t ToUs;
  std::int64_t Below3, Below2, Below1;
};
constexpr TRangeBand kRangeBands[] = {
    {4, 28, 3, 5, 10}, {29, 33, 4, 8, 15}, {34, 57, 7, 13, 25}, {58, 70, 7, 16, 30}, {71, 84, 11, 22, 44},
};

// Filter byte by the line period (us) from which it holds.
struct TFilterBand {
  std::int64_t FromUs;
  std::int64_t ToUs;
  std::int32_t Value;
};
constexpr TFilterBand kFilterBands[] = {
    {4, 5, 119}, {6, 8, 103}, {9, 11, 87}, {12, 15, 70}, {16, 23, 54}, {24, 31, 37}, {32, 47, 21}, {48, 84, 4},
};

constexpr std::int32_t kLineBlank = 8;   // samples a line keeps beyond the window
constexpr std::int32_t kLeftMin = 4;
constexpr std::int32_t kWidthStep = 16;  // windows are whole multiples of 16 samples

}  // namespace

std::int32_t CalcControlWord(const TTvSignal& S) {
  if (S.LinePeriod == 0) return 0;
  const std::int64_t period = S.LinePeriod;
  // LinePeriod is taken in ns, so samples per line times 1000 over the period gives samples per
  // microsecond; both divisions truncate.
  const std::int64_t clockMHz = std::int64_t{S.LenLine} * 1000 / period;
  const std::int64_t lineUs = period / 1000;
  std::int32_t range = 0;
  for (const TRangeBand& b : kRangeBands) {
    if (lineUs < b.FromUs || lineUs > b.ToUs) continue;
    // A line period outside 4..84 us matches no band and leaves range 0. For example, LinePeriod
    // 64000 and LenLine 944 give lineUs 64 and clockMHz 14, so band 58-70 applies and 14 < 16
    // gives range 2.
    range = clockMHz < b.Below3 ? 3 : clockMHz < b.Below2 ? 2 : clockMHz < b.Below1 ? 1 : 0;
  }
  std::int32_t filter = 0;
  for (const TFilterBand& b : kFilterBands) {
    if (lineUs >= b.FromUs && lineUs <= b.ToUs) filter = b.Value;
  }
  // The range goes in the high byte and the filter in the low byte: range 2 with filter 4 (band
  // 48-84) gives 516.
  return range * 256 + filter;
}

std::uint32_t LineTicks59(std::uint32_t LinePeriod) {
  // For example, 64000 * 59 / 1000 is exactly 3776, so the result is 3775.
  return static_cast<std::uint32_t>(RoundDivHalfEven(std::int64_t{LinePeriod} * 59, 1000) - 1);
}

void FitWindow(TTvSignal& W, TWindowLimits& L, const TWindowFit& F, TWindowChange Change) {
  // Only a change of LenLine grows the line to hold the current width plus the blank samples.
  // Every change then clamps the line into the band.
  if (Change == wcLenLine && W.LenLine < std::int64_t{W.Width} + kLineBlank)
    W.LenLine = SaturateInt32(std::int64_t{W.Width} + kLineBlank);
  W.LenLine = std::max(std::min(W.LenLine, F.BandMax), F.BandMin);
  const std::int64_t usable = std::int64_t{W.LenLine} - kLineBlank;
  if (Change == wcWidth && W.Width > usable) W.Width = SaturateInt32(usable);
  L.WidthMin = F.WidthMin;
  L.WidthMax = SaturateInt32(std::min<std::int64_t>(usable, F.WidthCap));
  // The width is clamped, then rounded down to a multiple of 16: 1000 becomes 992.
  W.Width = std::max(std::min(W.Width, L.WidthMax), L.WidthMin) & ~(kWidthStep - 1);
  L.LeftMin = kLeftMin;
  L.LeftMax = SaturateInt32(std::int64_t{W.LenLine} - W.Width - kLeftMin);
  W.Left = std::max(std::min(W.Left, L.LeftMax), L.LeftMin);
  // HeightMin and HeightMax are not set here; they come in L from the caller.
  W.Height = std::max(std::min(W.Height, L.HeightMax), L.HeightMin);
  const std::int64_t lineBytes = std::int64_t{W.Width} * std::max(F.PixelBytes, 1);
  // PixelBytes below 1 counts as 1. The height is cut so that Width times PixelBytes times Height
  // fits MaxImageBytes.
  if (lineBytes > 0 && lineBytes * W.Height > std::int64_t{F.MaxImageBytes})
    W.Height = SaturateInt32(std::int64_t{F.MaxImageBytes} / lineBytes);
  // The height is made even after both clamps.
  W.Height &= ~1;
  // No signal yet means no fields: the window is then taken as progressive.
  const std::int64_t fields = F.Fields > 0 ? F.Fields : 1;
  L.TopMin = SaturateInt32(2 / fields);
  // With two fields the top limits count field lines. For example, 625 lines and height 576 give
  // TopMin 1 and TopMax (625 - 576 - 2) / 2 = 23.
  L.TopMax = SaturateInt32((std::int64_t{W.LinesPerFrame} - W.Height - 2) / fields);
  W.Top = std::max(std::min(W.Top, L.TopMax), L.TopMin);
}

// --- Register images -------------------------------------------------------------

std::uint32_t TZqVpDevice::ChangeImage(std::atomic<std::uint32_t>& Image, std::uint32_t Clear, std::uint32_t Set,
                                       std::uint32_t Offset, TImageWrite How) {
  // The Clear bits go first and the Set bits after, so a bit named in both ends set.
  return UpdateImage(Image, Offset, How, [Clear, Set](std::uint32_t old) { return (old & ~Clear) | Set; });
}

bool TZqVpDevice::PollRegister(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want, std::uint32_t Ms,
                               std::uint32_t* Last) {
  void* window = RegWindow.load(kRelaxed);
  if (window == nullptr) return false;
  // RegWindow is read once, so every poll reads through the same mapping.
  return PollUntil([window, Offset] { return platform::ReadReg(window, Offset); }, Mask, Want, Ms, Last);
}

// If the wait runs out, the abort word is the current DmaControl image with the abort bit added.
bool TZqVpDevice::WaitIdle() { return WaitBoardIdle(DmaControl.load(kRelaxed) | kDmaControlAbort); }

bool TZqVpDevice::CheckInSignal() {
  if (RegWindow.load(kRelaxed) == nullptr) return false;
  return (InReg(kRegStatus) & kStatusNoInput) == 0;
}

bool TZqVpDevice::SetIoDirection(std::uint8_t Mask) {
  // Without port lines nothing is written, and only a mask of 0 counts as success.
  if (!FHasPortLines) {
    IoDirection = 0;
    return Mask == 0;
  }
  IoDirection = Mask & kPortLines;
  // Mask bits 0-3 land in ControlReg bits 9-12, and higher mask bits shifted past bit 12 are
  // dropped. The image keeps only its bits 0-8 besides the new directions.
  const std::uint32_t directions = (static_cast<std::uint32_t>(Mask) << kDirectionShift) & kDirectionLimit;
  UpdateImage(ControlReg, kRegControl, TImageWrite::AtOnce,
              [directions](std::uint32_t old) { return directions | (old & kDirectionKeep); });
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
  ChangeImage(ControlReg, kEngineBits, 0, kRegControl, TImageWrite::AtOnce);
  // The value read is discarded; the read itself is the acknowledge.
  InReg(kRegAcknowledge);
  WaitIdle();
}

void TZqVpDevice::StopEngines() {
  SwitchEnginesOff();
  // Bit 5 is set and the other output bits are kept.
  ChangeImage(OutputControl, 0, kOutputThrough, vpreg::kOutputControl, TImageWrite::AtOnce);
  // The abort goes straight to the register, so the DmaControl image keeps its value without the
  // abort bit.
  OutReg(DmaControl.load(kRelaxed) | kDmaControlAbort, kRegDmaControl);
  FlushRegs();
}

}  // namespace zq
