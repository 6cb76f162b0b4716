/*
 * Shared code of the video-processor boards. Free helpers derive the input control word, the clock
 * ticks of a line and a fitted capture or output window from a signal's timing. TZqVpDevice keeps
 * its registers as atomic images and changes each one only through UpdateImage, under FImageGuard,
 * which writes the register at once or queues it. A pulse wait has two halves: WaitPulse stores
 * kernel program 15 and arms the flag, deadline and callback before enabling the line's interrupt,
 * and ServicePulse on the interrupt thread takes that callback once. Channel shapes are built by
 * PublishShape, copied per buffer by ArmShape and read back by ArmedShape, all under FShapeGuard;
 * bank transfers and the flush watchdog share DirectDmaGuard.
 */
#include "vp/vpdevice.h"

#include <algorithm>

#include "core/banktransfer.h"
#include "core/imagecopy.h"
#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"
#include "vp/vptransfer.h"

namespace zq {

namespace {
// The four port lines are bits 0-3 of the port register, and of the direction and level masks.
constexpr std::uint32_t kPortLines = 0xF;
constexpr std::uint32_t kDirectionShift = 9;
constexpr std::uint32_t kDirectionKeep = 0x1FF;    // ControlReg bits below the directions
// Directions are Mask << 9 cut to bits 9-12, e.g. Mask 0x3 gives 0x600; higher Mask bits are
// dropped.
constexpr std::uint32_t kDirectionLimit = 0x1FFF;  // nothing above bit 12 survives
constexpr std::int32_t kPortLineCount = 4;
// A Level of 2 accepts either level of the line.
constexpr std::int32_t kAnyLevel = 2;
constexpr std::uint32_t kPortIrqShift = 4;  // ControlReg bit Line + 4: interrupt of port line Line
constexpr std::uint32_t kPulseSlot = 15;
constexpr std::uint32_t kOutStartBytes = 16;  // the transfer that starts the output engine
constexpr std::uint32_t kProgramWords = 32;
constexpr std::int32_t kLevelMax = 255;
constexpr std::uint8_t kFieldAveraging = 1;  // DSP operation of both families
}  // namespace

// Out-of-range values are clamped, not refused: -5 gives 0 and 300 gives 255, both returning
// false.
bool ClampLevel(std::int32_t& Value) {
  const bool inside = Value >= 0 && Value <= kLevelMax;
  Value = std::clamp(Value, 0, kLevelMax);
  return inside;
}

// --- Control word and window fits ------------------------------------------------

namespace {

// Pixel-clock limits (MHz) below which the range is 3, 2 and 1, by the line
// period (us) from which they hold.
struct TRangeBand {
  std::int64_t FromUs;
  std::int64_t ToUs;
  std::int64_t Below3, Below2, Below1;
};
// Each row covers line periods FromUs..ToUs inclusive; the rows are contiguous from 4 to 84 us. A
// 64 us line uses {58, 70, 7, 16, 30}.
constexpr TRangeBand kRangeBands[] = {
    {4, 28, 3, 5, 10}, {29, 33, 4, 8, 15}, {34, 57, 7, 13, 25}, {58, 70, 7, 16, 30}, {71, 84, 11, 22, 44},
};

// Filter byte by the line period (us) from which it holds.
struct TFilterBand {
  std::int64_t FromUs;
  std::int64_t ToUs;
  std::int32_t Value;
};
// Lines shorter than 4 us or longer than 84 us match no row and keep filter 0.
constexpr TFilterBand kFilterBands[] = {
    {4, 5, 119}, {6, 8, 103}, {9, 11, 87}, {12, 15, 70}, {16, 23, 54}, {24, 31, 37}, {32, 47, 21}, {48, 84, 4},
};

constexpr std::int32_t kLineBlank = 8;   // samples a line keeps beyond the window
constexpr std::int32_t kLeftMin = 4;
// Masking with ~(16 - 1) rounds a width down to a multiple of 16, e.g. 770 gives 768.
constexpr std::int32_t kWidthStep = 16;  // windows are whole multiples of 16 samples

}  // namespace

// LinePeriod is in ns, so samples x 1000 / ns gives MHz, truncated: 864 samples over 64000 ns give
// 13, not 13.5.
std::uint64_t PixelClockMHz(const TTvSignal& S) {
  if (S.LinePeriod == 0) return 0;
  return static_cast<std::uint64_t>(std::int64_t{S.LenLine} * 1000) / S.LinePeriod;
}

// Example: 864 samples over 64000 ns give lineUs 64 and clock 13. The 587 rule's limits 7/16/30
// yield range 2; the 5xx input limits 8/12/23 yield 1.
std::int32_t ClockRange(const TTvSignal& S, TRangeBands Bands) {
  if (S.LinePeriod == 0) return 0;
  // The 5xx input's band of 58-70 us lines.
  constexpr TRangeBand kInput5xxBand{58, 70, 8, 12, 23};
  // The 587 rule divides signed, the 5xx rules unsigned: they differ only
  // for a negative line length, which no fitted window has.
  const bool unsignedClock = Bands != TRangeBands::Rule587;
  const std::int64_t signedClock = std::int64_t{S.LenLine} * 1000 / std::int64_t{S.LinePeriod};
  const std::uint64_t clockMHz = PixelClockMHz(S);
  const std::int64_t lineUs = std::int64_t{S.LinePeriod} / 1000;
  for (TRangeBand b : kRangeBands) {
    if (lineUs < b.FromUs || lineUs > b.ToUs) continue;
    // b is a copy, so swapping in the narrower band affects only this call.
    if (Bands == TRangeBands::Input5xx && b.FromUs == kInput5xxBand.FromUs) b = kInput5xxBand;
    const auto below = [&](std::int64_t limit) {
      return unsignedClock ? clockMHz < static_cast<std::uint64_t>(limit) : signedClock < limit;
    };
    // The first limit the clock falls below picks the range; a clock at or above Below1 gets 0.
    return below(b.Below3) ? 3 : below(b.Below2) ? 2 : below(b.Below1) ? 1 : 0;
  }
  return 0;
}

// Bands do not overlap, so at most one matches. With the 864/64000 example, the filter is 4 and
// the range is 2, giving 2 x 256 + 4 = 516.
std::int32_t CalcControlWord(const TTvSignal& S) {
  if (S.LinePeriod == 0) return 0;
  const std::int64_t lineUs = std::int64_t{S.LinePeriod} / 1000;
  std::int32_t filter = 0;
  for (const TFilterBand& b : kFilterBands) {
    if (lineUs >= b.FromUs && lineUs <= b.ToUs) filter = b.Value;
  }
  return ClockRange(S, TRangeBands::Rule587) * 256 + filter;
}

// ns x (100 Hz units) / 10^7 counts cycles, with the product taken in 64 bits. Example: 64000 x
// 590000 / 10^7 = 3776 exactly.
std::int64_t LineTicks(std::uint32_t LinePeriod, std::uint32_t Clock100Hz) {
  constexpr std::int64_t k100HzPerGHz = 10'000'000;
  return RoundDivHalfEven(std::int64_t{LinePeriod} * Clock100Hz, k100HzPerGHz);
}

std::uint32_t LineTicks59(std::uint32_t LinePeriod) {
  // The registers take the count less 1, so a 64000 ns line becomes 3775.
  return static_cast<std::uint32_t>(LineTicks(LinePeriod, kClock59MHz) - 1);
}

// Each step uses the values fixed by the ones before it. A line-length change may first grow
// LenLine to hold the window plus its 8 blank samples; the band clamp after that still wins.
void FitWindow(TTvSignal& W, TWindowLimits& L, const TWindowFit& F, TWindowChange Change) {
  if (Change == wcLenLine && W.LenLine < std::int64_t{W.Width} + kLineBlank)
    W.LenLine = SaturateInt32(std::int64_t{W.Width} + kLineBlank);
  W.LenLine = std::max(std::min(W.LenLine, F.BandMax), F.BandMin);
  const std::int64_t usable = std::int64_t{W.LenLine} - kLineBlank;
  // A width change gives way to the line instead: the width shrinks to what the line leaves
  // usable.
  if (Change == wcWidth && W.Width > usable) W.Width = SaturateInt32(usable);
  L.WidthMin = F.WidthMin;
  L.WidthMax = SaturateInt32(std::min<std::int64_t>(usable, F.WidthCap));
  W.Width = std::max(std::min(W.Width, L.WidthMax), L.WidthMin) & ~(kWidthStep - 1);
  L.LeftMin = kLeftMin;
  // The window keeps kLeftMin samples on both sides: Left + Width + 4 never exceeds LenLine.
  L.LeftMax = SaturateInt32(std::int64_t{W.LenLine} - W.Width - kLeftMin);
  W.Left = std::max(std::min(W.Left, L.LeftMax), L.LeftMin);
  W.Height = std::max(std::min(W.Height, L.HeightMax), L.HeightMin);
  // Height is limited so that one image fits MaxImageBytes. For example, width 768 at 2 bytes per
  // sample is 1536 bytes a line, and 1048576 bytes hold 682 lines.
  const std::int64_t lineBytes = std::int64_t{W.Width} * std::max(F.PixelBytes, 1);
  if (lineBytes > 0 && lineBytes * W.Height > std::int64_t{F.MaxImageBytes})
    W.Height = SaturateInt32(std::int64_t{F.MaxImageBytes} / lineBytes);
  // Clearing bit 0 rounds the height down to even.
  W.Height &= ~1;
  // No signal yet means no fields: the window is then taken as progressive.
  const std::int64_t fields = F.Fields > 0 ? F.Fields : 1;
  // Tops count lines per field: TopMin is 1 when interlaced and 2 when progressive. With 625
  // lines, height 576 and 2 fields, TopMax = (625 - 576 - 2) / 2 = 23.
  L.TopMin = SaturateInt32(2 / fields);
  L.TopMax = SaturateInt32((std::int64_t{W.LinesPerFrame} - W.Height - 2) / fields);
  W.Top = std::max(std::min(W.Top, L.TopMax), L.TopMin);
}

// --- Register images -------------------------------------------------------------

std::uint32_t TZqVpDevice::ChangeImage(std::atomic<std::uint32_t>& Image, std::uint32_t Clear, std::uint32_t Set,
                                       std::uint32_t Offset, TImageWrite How) {
  // Example: old 0x0F with Clear 0x3 and Set 0x1 becomes 0x0D; Clear is applied before Set, so a
  // bit in both ends up set.
  return UpdateImage(Image, Offset, How, [Clear, Set](std::uint32_t old) { return (old & ~Clear) | Set; });
}

bool TZqVpDevice::WaitIdle() { return WaitBoardIdle(DmaControl.load(kRelaxed) | kDmaControlAbort); }

bool TZqVpDevice::CheckInSignal() { return StatusShowsInput(); }

// Without port lines the direction stays 0 and only Mask 0 succeeds. Otherwise ControlReg bits
// 0-8, which include the port interrupt bits 5-8, are kept, bits 9-12 replaced and any higher bits
// cleared.
bool TZqVpDevice::SetIoDirection(std::uint8_t Mask) {
  if (!FHasPortLines) {
    IoDirection = 0;
    return Mask == 0;
  }
  IoDirection = Mask & kPortLines;
  const std::uint32_t directions = (static_cast<std::uint32_t>(Mask) << kDirectionShift) & kDirectionLimit;
  UpdateImage(ControlReg, kRegControl, TImageWrite::AtOnce,
              [directions](std::uint32_t old) { return directions | (old & kDirectionKeep); });
  return true;
}

void TZqVpDevice::OutPort(std::uint8_t Value) {
  // Boards without port lines ignore the write; only the low four bits reach the register.
  if (FHasPortLines) OutReg(Value & kPortLines, kRegPort);
}

std::int32_t TZqVpDevice::InPort() { return static_cast<std::int32_t>(InReg(kRegPort) & kPortLines); }

bool TZqVpDevice::WaitPulse(std::int32_t Line, std::int32_t Level, std::int32_t Timeout, std::uint8_t Force,
                            TCaptureCallback Callback) {
  if (!FHasPortLines || !Opened) return false;
  // A nil callback clears every ControlReg bit outside kNoPortIrqMask, which covers port interrupt
  // bits 5-8, and drops any pending callback. No line or level check is needed for this.
  if (Callback == nullptr) {
    ChangeImage(ControlReg, ~kNoPortIrqMask, 0, kRegControl, TImageWrite::AtOnce);
    PulseCallback.Set(nullptr);
    return true;
  }
  if (Line < 1 || Line > kPortLineCount || Level < 0 || Level > kAnyLevel) return false;
  const std::int32_t port = InPort();
  const std::int32_t level = (port >> (Line - 1)) & 1;
  // When the line already has the level and Force is 0, the callback runs at once on this thread
  // with status 0 and the port value, under a TDeviceUnlock of ExportLock.
  if ((Level == level || Level == kAnyLevel) && Force == 0) {
    std::uint8_t unused = 1;
    const TDeviceUnlock unlocked(ExportLock);
    Callback(0, port, unused);
    return true;
  }
  // The program fires when (port and mask) = pattern; any level: always.
  const std::uint32_t mask = Level == kAnyLevel ? 0 : 1u << (Line - 1);
  const std::uint32_t pattern = Level == kAnyLevel ? 0 : static_cast<std::uint32_t>(Level) << (Line - 1);
  TProgramImage pulse = ProgramHead(kPulseSlot, kProgramWords, kCompletionPulse, {RegTest(kRegPort, mask, pattern)});
  // The program then copies the port register into kVarPulsePort, which ServicePulse hands to the
  // callback.
  pulse.Commands.push_back({kOpVarFromReg, kVarPulsePort, kRegPort, 0});
  StorePrograms(*Driver, {&pulse, 1});
  // Armed before the line's interrupt is enabled: a pulse that comes at once
  // finds the flag cleared, its deadline and its callback in place. The
  // callback is published last (release), so the interrupt thread that sees
  // it sees this wait's flag and deadline, not a stale time-out.
  ClearCompletionFlag(kFlagPulse);
  PulseDeadline.store(DeadlineAfter(Timeout), kRelaxed);
  PulseCallback.Set(Callback);
  // A pending interrupt is acknowledged before the line's interrupt bit is enabled.
  InReg(kRegAcknowledge);
  UpdateImage(ControlReg, kRegControl, TImageWrite::AtOnce,
              [Line](std::uint32_t old) { return (old & kNoPortIrqMask) | 1u << (Line + kPortIrqShift); });
  return true;
}

bool TZqVpDevice::CopyCaptured(void* Dest, const void* Src, std::uint64_t SrcSize, std::int32_t ImageBits,
                               std::int32_t AdcBits, const TTvSignal& Window) {
  if (Dest == nullptr || Src == nullptr) return false;
  // The copy covers the window as vpdma::HeldWindow gives it for SrcSize bytes at AdcBits's sample
  // width.
  const TTvSignal w = vpdma::HeldWindow(Window, vpdma::BitsBytes(AdcBits), SrcSize);
  const bool hist = HistogramMode() && !HistBuffer.empty();
  // The histogram counters are HistBuffer seen as 32-bit words, so the capacity is its byte size /
  // 4.
  auto* counters = hist ? reinterpret_cast<std::uint32_t*>(HistBuffer.data()) : nullptr;
  const int capacity = hist ? static_cast<int>(HistBuffer.size() / 4) : 0;
  CopyImage(CopyTables, counters, capacity, ScalingMode, ImageBits, AdcBits, w.Height, w.Width, Dest, Src);
  return hist;
}

// Both channels take the same order and DSP flags, and pixel bytes are at least 1. The array is
// built unlocked and copied in whole, so readers never see half an update.
void TZqVpDevice::PublishShape() {
  std::array<TChannelShape, 2> shapes{};
  for (TChannelShape& c : shapes) {
    c.InverseLines = InverseOrderLines;
    c.SerialFrames = SerialOrderFrames;
    c.FieldAveraging = DspOperation == kFieldAveraging;
  }
  shapes[0].PixelBytes = std::max(PixelBytes, 1);
  shapes[0].AdcBits = FADCBits;
  shapes[0].ImageBits = FImageBits;
  shapes[1].PixelBytes = std::max(PixelBytesStb, 1);
  shapes[1].AdcBits = FADCBitsStb;
  shapes[1].ImageBits = FImageBitsStb;
  const std::lock_guard<std::mutex> lock(FShapeGuard);
  FPublishedShapes = shapes;
}

TZqVpDevice::TChannelShape TZqVpDevice::PublishedShape(bool Strobe) const {
  // The fitted windows are read before FShapeGuard is taken, so the guard covers only the copy.
  const TFittedWindows fitted = FittedWindows();
  TChannelShape shape;
  {
    const std::lock_guard<std::mutex> lock(FShapeGuard);
    shape = FPublishedShapes[Strobe ? 1 : 0];
  }
  shape.Window = Strobe ? fitted.Stb : fitted.In;
  return shape;
}

TZqVpDevice::TChannelShape TZqVpDevice::ArmShape(bool Strobe, std::int32_t Index) {
  // PublishedShape takes and releases FShapeGuard itself; calling it with the guard held would
  // lock the same std::mutex twice.
  const TChannelShape shape = PublishedShape(Strobe);
  const std::lock_guard<std::mutex> lock(FShapeGuard);
  const std::uint32_t c = Strobe ? 1 : 0;
  // Index is masked to one of four buffers per channel, e.g. 5 uses slot 1.
  const std::uint32_t i = static_cast<std::uint32_t>(Index) & 3u;
  FArmedShapes[c][i] = shape;
  FArmed[c][i] = true;
  return shape;
}

TZqVpDevice::TChannelShape TZqVpDevice::ArmedShape(bool Strobe, std::int32_t Index) const {
  const std::uint32_t c = Strobe ? 1 : 0;
  const std::uint32_t i = static_cast<std::uint32_t>(Index) & 3u;
  {
    const std::lock_guard<std::mutex> lock(FShapeGuard);
    // The guard is released before the fallback, for the same reason as in ArmShape.
    if (FArmed[c][i]) return FArmedShapes[c][i];
  }
  return PublishedShape(Strobe);
}

void TZqVpDevice::DuplicateFieldOf(const TChannelShape& Shape, void* Buffer) {
  const TTvSignal w = vpdma::HeldWindow(Shape.Window, vpdma::BitsBytes(Shape.AdcBits), DmaBufferBytes());
  // The window is held to the DMA buffer size; inverse line order is passed as -1, otherwise 0.
  DuplicateField(FieldsShowMode.load(kRelaxed), Shape.InverseLines ? -1 : 0, Shape.AdcBits, w.Height, w.Width,
                 Buffer);
}

bool TZqVpDevice::SetMirrorMode(std::uint8_t Mode) {
  // The shape is republished whether or not the base class took the mode.
  const bool taken = TZq5xxDevice::SetMirrorMode(Mode);
  PublishShape();
  return taken;
}

bool TZqVpDevice::SetFieldsShowMode(std::int32_t Mode) {
  const bool taken = TZq5xxDevice::SetFieldsShowMode(Mode);
  PublishShape();
  return taken;
}

std::uint64_t TZqVpDevice::DmaBufferBytes() const { return Driver ? Driver->DriverInfo.BufferSize : 0; }

std::int32_t TZqVpDevice::CountedFrames(std::int32_t Method, std::uint8_t Mode, std::uint32_t CountReg) {
  constexpr std::uint32_t kCountBits = 0xFF;
  // Under recursion Mode 3 counts 1 << 3 = 8 frames. Otherwise a nonzero Mode reads the count
  // register's low byte, and Mode 0 counts one frame.
  if (Method == 1) return 1 << Mode;
  if (Mode != 0) return static_cast<std::int32_t>(InReg(CountReg) & kCountBits);
  return 1;
}

void TZqVpDevice::ServeFlushWatchdog() {
  const float frameTime = CaptureMode() == kCaptureOutput ? TimeFrameOut() : TimeFrame();
  // If a host thread holds DirectDmaGuard, this round is skipped rather than waited for.
  const std::unique_lock<std::mutex> direct(DirectDmaGuard, std::try_to_lock);
  if (!direct.owns_lock()) return;
  // The watchdog gets the frame time x 2500 ms, clamped to 0..0x7FFFFFFF, e.g. 0.04 s gives 100.
  FlushWatchdog(static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(RoundHalfEven(static_cast<double>(frameTime) * kFrameDeadlineMs), 0, 0x7FFFFFFF)));
}

bool TZqVpDevice::ServicePulse() {
  if (PulseCallback.Get() == nullptr) return false;
  std::int32_t status = 0;
  std::int32_t value = 0;
  // The pulse flag is checked before the deadline, so a pulse that came in time wins even when the
  // deadline has also passed.
  if (TakeCompletionFlag(kFlagPulse)) {
    value = static_cast<std::int32_t>(InVar(kVarPulsePort) & kPortLines);
  } else if (TickPassed(Now(), PulseDeadline.load(kRelaxed))) {
    status = 2;
  } else {
    return false;
  }
  // One shot: whoever takes the callback calls it.
  const TCaptureCallback callback = PulseCallback.Swap(nullptr);
  if (callback == nullptr) return false;
  // Port interrupts go off before the callback, so a new wait armed from inside the callback is
  // not undone afterwards.
  ChangeImage(ControlReg, ~kNoPortIrqMask, 0, kRegControl, TImageWrite::AtOnce);
  std::uint8_t unused = 1;
  const TDeviceUnlock unlocked(ExportLock);
  callback(status, value, unused);
  return true;
}

bool TZqVpDevice::StartOutDma() {
  if (!Opened || !Driver) return false;
  if ((InReg(kRegStatus) & kStatusBusy) != 0) return false;
  // The transfer covers the last 16 bytes of the buffer, e.g. offset 0xFFFF0 in a 0x100000-byte
  // buffer, of output buffer DmaIndexOut & 3.
  const std::uint32_t tail = Driver->DriverInfo.BufferSize - kOutStartBytes;
  // DMA control is zeroed before the line, count, offsets and bus address are loaded.
  OutReg(0, kRegDmaControl);
  OutReg(0, kRegDmaLine);
  OutReg(kOutStartBytes, kRegDmaCount);
  OutReg(tail, kRegDmaOffset);
  OutReg(tail, kRegDmaOffset2);
  OutReg(DmaBufferBus[static_cast<std::uint32_t>(DmaIndexOut.load(kRelaxed)) & 3] + tail, kRegDmaAddress);
  return true;
}

// --- Levels, switches, depths ------------------------------------------------------

bool TZqVpDevice::QueueLevel(std::atomic<std::int32_t>& Field, std::int32_t Value, std::uint32_t Offset) {
  // The clamped value is stored and queued even when out of range; only the result reports it,
  // e.g. 300 applies 255 and returns false.
  const bool inside = ClampLevel(Value);
  Field.store(Value, kRelaxed);
  QueueReg(static_cast<std::uint32_t>(Value), Offset);
  return inside;
}

bool TZqVpDevice::SetBrightness(std::int32_t Value) { return QueueLevel(Brightness, Value, vpreg::kBrightness); }

bool TZqVpDevice::SetContrast(std::int32_t Value) { return QueueLevel(Contrast, Value, vpreg::kContrast); }

void TZqVpDevice::SetImageBit(std::atomic<std::uint32_t>& Image, std::uint32_t Bit, bool On, std::uint32_t Offset) {
  // Clearing Bit and then setting it only when On leaves every other bit of the image as it was.
  ChangeImage(Image, Bit, On ? Bit : 0, Offset, TImageWrite::Queued);
}

bool TZqVpDevice::SetShowOut(std::uint8_t Value) {
  ShowOut = Value != 0;
  // The blank bit is the inverse of ShowOut.
  SetImageBit(OutputControl, vpbit::kOutputBlank, !ShowOut, vpreg::kOutputControl);
  return true;
}

bool TZqVpDevice::SetOneFieldMode(std::uint8_t Value) {
  OneFieldMode = Value != 0;
  SetImageBit(OutputControl, vpbit::kOneField, OneFieldMode, vpreg::kOutputControl);
  return true;
}

bool TZqVpDevice::SetShowStrobeRect(std::uint8_t Value) {
  ShowStrobeRect = Value != 0;
  SetImageBit(InputControl, vpbit::kStrobeRect, ShowStrobeRect, vpreg::kInputControl);
  return true;
}

bool TZqVpDevice::SetImageBitsOut(std::int32_t Bits) {
  switch (Bits) {
    case 0:
      // 0 means the DAC's own depth.
      FImageBitsOut = FDACBits;
      return true;
    case 8: case 10: case 12: case 14: case 16:
      FImageBitsOut = Bits;
      return true;
    default:
      return false;
  }
}

// --- Banks ---------------------------------------------------------------------------

void TZqVpDevice::SetBankBits(std::int32_t& Field, std::uint8_t Bank, std::atomic<std::uint32_t>& Image,
                              std::uint32_t Offset) {
  // Only bits 0-2 of the image are replaced, e.g. Bank 9 keeps 1.
  Field = Bank & vpbit::kBankBits;
  ChangeImage(Image, vpbit::kBankBits, static_cast<std::uint32_t>(Field), Offset, TImageWrite::AtOnce);
}

bool TZqVpDevice::WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) {
  // DirectDmaGuard is held across the transfer so the flush watchdog neither aborts it nor
  // rewrites its registers.
  const std::lock_guard<std::mutex> direct(DirectDmaGuard);
  return WriteBankThrough(*this, {BankBuffer, DeviceInfo.MaxImageBytes, false, false}, Buffer, Bank, Offset, Size);
}

bool TZqVpDevice::ReadBank(void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) {
  const std::lock_guard<std::mutex> direct(DirectDmaGuard);
  return ReadBankThrough(*this, {BankBuffer, DeviceInfo.MaxImageBytes, false, false}, Buffer, Bank, Offset, Size);
}

void TZqVpDevice::ResetRegisters(std::initializer_list<TImageReg> BeforeOutput,
                                 std::initializer_list<TImageReg> AfterOutput, bool LoadAfter) {
  // Images are zeroed and the queue cleared before any write, so no earlier queued value can land
  // after the reset.
  ControlReg.store(0, kRelaxed);
  InputControl.store(0, kRelaxed);
  BankReg.store(0, kRelaxed);
  DmaControl.store(kDmaControlOpen, kRelaxed);
  OutputControl.store(kOutputControlOpen, kRelaxed);
  for (const TImageReg& r : BeforeOutput) r.Image.store(0, kRelaxed);
  for (const TImageReg& r : AfterOutput) r.Image.store(0, kRelaxed);
  ClearQueuedRegs();
  const auto write = [this](const TImageReg& r) { OutReg(r.Image.load(kRelaxed), r.Offset); };
  OutReg(0, vpreg::kLoadReset);
  for (const TImageReg& r : {TImageReg{ControlReg, kRegControl}, TImageReg{InputControl, vpreg::kInputControl},
                             TImageReg{BankReg, kRegBank}, TImageReg{DmaControl, kRegDmaControl}})
    write(r);
  for (const TImageReg& r : BeforeOutput) write(r);
  write({OutputControl, vpreg::kOutputControl});
  for (const TImageReg& r : AfterOutput) write(r);
  // Every register write here goes out at once, bypassing the queue.
  if (LoadAfter) OutReg(0, vpreg::kLoadReset);
}

void TZqVpDevice::ResetFrameOrders() {
  SetSerialOrderFrames(false);
  SetInverseOrderLines(false);
  SetSerialOrderFramesOut(false);
  SetInverseOrderLinesOut(false);
}

std::uint32_t TZqVpDevice::SwitchEnginesOff(std::uint32_t Engines) {
  std::uint32_t wasOn = 0;
  // wasOn is taken under the image guard, so it is the image just before this change. For example,
  // 0x205 with 0x1FF yields wasOn 0x005 and a new image of 0x200.
  UpdateImage(ControlReg, kRegControl, TImageWrite::AtOnce, [Engines, &wasOn](std::uint32_t old) {
    wasOn = old & Engines;
    return old & ~Engines;
  });
  InReg(kRegAcknowledge);
  // The order is engines off, acknowledge, then the idle wait, so no engine restarts a transfer
  // during the wait.
  WaitIdle();
  return wasOn;
}

void TZqVpDevice::StopEngines() {
  SwitchEnginesOff();
  ChangeImage(OutputControl, 0, vpbit::kOutputThrough, vpreg::kOutputControl, TImageWrite::AtOnce);
  // Abort is written directly from the DmaControl image; the image itself keeps no abort bit.
  OutReg(DmaControl.load(kRelaxed) | kDmaControlAbort, kRegDmaControl);
  // Queued register writes go out last, after the engines have stopped.
  FlushRegs();
}

}  // namespace zq
