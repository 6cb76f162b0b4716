/*
 * Programs the registers of the single-camera boards: the Open steps reset the register images,
 * write the power-up, front-end and frame registers, then set the clock; StartBoard and StopBoard
 * switch the interrupt enable. Each setter checks or clamps its value, stores it in the device
 * field and writes the register with OutReg, queues it with QueueReg, or does both. FlagsReg and
 * TimingReg are images the setters edit bit by bit before each write. The clock and frame-factor
 * setters note the frame time first, so that the later exposure programming through SetShutter
 * uses the new frame time.
 */
#include "camera/singlecam.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/zq5xxunit.h"

namespace zq {

namespace {

// WriteGains sends one gain word for each of these addresses to a single front-end register, so
// every gain change is four writes.
constexpr std::uint32_t kGainAddresses[] = {8, 10, 12, 14};
constexpr std::uint32_t kOffsetAddress = 4;
constexpr std::uint32_t kContrastAddress = 2;
// Timing register: clock divider code in bits 6-7, the two phases in 8-11
// and 12-15.
constexpr std::uint32_t kTimingDividerShift = 6;
// Each phase field is four bits wide, which is why kPhaseMax is 15 and the mask is 0xF.
constexpr std::uint32_t kTimingPhase1Shift = 8;
constexpr std::uint32_t kTimingPhase2Shift = 12;
constexpr std::int32_t kPhaseMax = 15;
constexpr std::int32_t kAmplLevelMax = 4095;
constexpr std::int32_t kSyncOffsetMax = 1023;
// Only bits 16-19 of the threshold reach the high register; bits 0-15 go to the low one.
constexpr std::uint32_t kThresholdHighBits = 0xF;

}  // namespace

TCamBoardTraits SingleCamBoardTraits(const TBoardTraits& Board, const TCamGeometry& Geometry,
                                     std::span<const TProgramImage> Programs) {
  // DmaExtraLines is set to 0 so the transfer carries exactly the window; only 8- and 12-bit
  // depths are offered.
  TCamBoardTraits t{Board, Geometry, TZqSingleCamBoard::kRegFlags, Programs, 4, 4, false};
  t.DmaExtraLines = 0;
  t.ImageDepths = DepthBit(8) | DepthBit(12);
  return t;
}

TZqSingleCamBoard::TZqSingleCamBoard(const TSingleCamTraits& Traits) : TZqCamBoard(Traits), FSingle(Traits) {
  // The handler's refresh of the panel is all the board posts itself.
  OnChange = [](TZqxxxDcDevice* Sender) { Sender->SyncPanel(); };
  OnStrobeChange = nullptr;
}

TZqSingleCamBoard::~TZqSingleCamBoard() { TearDown(); }

// --- Open and Close steps ---------------------------------------------------------------

void TZqSingleCamBoard::InitRegisters() {
  // The images are zeroed before the hardware writes, so the later read-modify-write edits start
  // from the values the board is given here.
  ControlReg = 0;
  FlagsReg = 0;
  BankReg = 0;
  DmaControl = kDmaControlIdle;
  TimingReg = 0;
  // Queued values are dropped before any write, so a later flush cannot put back settings from
  // before this Open.
  ClearQueuedRegs();
  PowerUp();
  OutReg(FSingle.OpenScratch34, kRegScratch34);
  OutReg(0, kRegControl);
  OutReg(0, kRegFlags);
  OutReg(0, kRegBank);
  OutReg(kDmaControlIdle, kRegDmaControl);
  // With no init words, neither front end is written, not even the contrast words.
  if (!FSingle.FrontEndInit.empty()) {
    for (const std::uint32_t reg : {kRegAfeX, kRegAfeY})
      for (const std::uint32_t word : FSingle.FrontEndInit) OutReg(word, reg);
    OutReg(FSingle.FrontEndContrast, kRegAfeX);
    OutReg(OpenContrastY(), kRegAfeY);
  }
  OutReg(0, 0x68);
  OutReg(0x7FF, 0x6C);
  OutReg(FSingle.OpenFrameBytes, kRegFrameBytes);
  OutReg(0, kRegExposure);
  // Done last because it rebuilds the divider bits of TimingReg, notes the frame time and programs
  // the exposure from it; with FixedClockDivider the value is 1 anyway.
  SetClockDivider(1);
}

void TZqSingleCamBoard::StartBoard() {
  // Interrupts are enabled before continuous capture starts.
  OutReg(FSingle.OpenIrqEnable, kRegIrqEnable);
  SetCaptureMode(kCaptureContinuous);
}

void TZqSingleCamBoard::StopBoard() { OutReg(0, kRegIrqEnable); }

// --- Registers ----------------------------------------------------------------------------

void TZqSingleCamBoard::ChangeFlags(std::uint32_t Clear, std::uint32_t Set, bool Queue) {
  // Example: a shadow of 0x448 with Clear 0x60 and Set 0x20 gives (0x448 & ~0x60) | 0x20 = 0x428.
  FlagsReg = (ShadowReg(kRegFlags) & ~Clear) | Set;
  if (Queue)
    QueueReg(FlagsReg, kRegFlags);
  else
    OutReg(FlagsReg, kRegFlags);
}

void TZqSingleCamBoard::WriteTiming() {
  // At once, and again through the queue so a later flush keeps it.
  OutReg(TimingReg, kRegTiming);
  QueueReg(TimingReg, kRegTiming);
}

void TZqSingleCamBoard::WriteGains(std::uint32_t Register, std::int32_t Gain) {
  for (const std::uint32_t address : kGainAddresses) OutReg(GainWord(Gain, address), Register);
}

// --- Setters -----------------------------------------------------------------------------------

bool TZqSingleCamBoard::SetExternalSyncMode(std::int32_t Value) {
  // Modes 0, 1 and 2 map to no sync bit, bit 6 and bit 5; anything else is refused with no change.
  if (Value < 0 || Value > 2) return false;
  TZqxxxDcDevice::ExternalSyncMode = Value;
  // Mode 1 stops time-out reports; SetShutter reads this flag, which is why the exposure is
  // programmed again below.
  FReportTimeouts.store(Value != 1, kRelaxed);
  const std::uint32_t mode = Value == 1 ? kFlagSyncMode1 : (Value == 2 ? kFlagSyncMode2 : 0);
  ChangeFlags(kFlagSyncMode1 | kFlagSyncMode2, mode);
  SetShutter(Shutter());
  return true;
}

bool TZqSingleCamBoard::SetBrightness(std::int32_t) {
  // The board has no brightness control: the field is reset to 0 and the call always fails.
  Brightness = 0;
  return false;
}

bool TZqSingleCamBoard::SetContrast(std::int32_t Value) {
  const bool ok = StoreClamped(Contrast, Value, 0, FSingle.ContrastMax);
  // Example: contrast 5 with ContrastShift 8 gives (5 << 8) | 2 = 0x502; both front ends get the
  // same word.
  const std::uint32_t word = (static_cast<std::uint32_t>(Contrast.load()) << FSingle.ContrastShift) | kContrastAddress;
  OutReg(word, kRegAfeX);
  if (FSingle.ContrastDelay) DelayMicroseconds(1);
  OutReg(word, kRegAfeY);
  return ok;
}

bool TZqSingleCamBoard::SetBrightnessOut(std::int32_t Value) {
  const bool ok = StoreClamped(BrightnessOut, Value, 0, 255);
  OutReg(static_cast<std::uint32_t>(BrightnessOut), kRegBrightnessOut);
  return ok;
}

bool TZqSingleCamBoard::SetContrastOut(std::int32_t Value) {
  const bool ok = StoreClamped(ContrastOut, Value, 0, 255);
  OutReg(static_cast<std::uint32_t>(ContrastOut), kRegContrastOut);
  return ok;
}

bool TZqSingleCamBoard::SetADCBits(std::int32_t Bits) {
  if (Bits == 8) {
    FADCBits = 8;
    FADCBitsStb = 8;
    PixelBytes = 1;
    ChangeFlags(kFlag12Bits, 0, true);
  } else if (Bits == 12) {
    // Two bytes per pixel must fit MaxImageBytes; negative sizes count as 0. Example: a 1024 x
    // 1024 window needs MaxImageBytes of at least 2097152, or 12 bits is refused and nothing
    // changes.
    const std::int64_t pixels = std::int64_t{std::max(InWindow.Width, 0)} * std::max(InWindow.Height, 0);
    if (pixels > DeviceInfo.MaxImageBytes / 2) return false;
    FADCBits = 12;
    PixelBytes = 2;
    ChangeFlags(0, kFlag12Bits, true);
  } else {
    return false;
  }
  // Example: MaxImageBytes 4194304 with 2-byte pixels gives MaxPixels 2097152; the cap keeps the
  // value in int32.
  MaxPixels = static_cast<std::int32_t>(std::min<std::uint32_t>(DeviceInfo.MaxImageBytes / PixelBytes, INT32_MAX));
  PublishShape();
  return true;
}

bool TZqSingleCamBoard::SetMirrorMode(std::uint8_t Mode) {
  // Only bits 0 and 1 of Mode count. Example with both traits false: Mode 1 sets bits 3 and 10,
  // Mode 2 sets neither, Mode 3 sets bit 3 only.
  MirrorMode = Mode & 3;
  const bool mirrorX = (Mode & 1) != 0;
  const bool mirrorY = (Mode & 2) != 0;
  InverseOrderLines = mirrorY;
  std::uint32_t set = 0;
  if (mirrorX != FSingle.MirrorXInverted) set |= kFlagMirrorX;
  if (mirrorY == FSingle.FlagMirrorYSet) set |= kFlagUpright;
  ChangeFlags(kFlagMirrorX | kFlagUpright, set);
  PublishShape();
  return true;
}

bool TZqSingleCamBoard::SetAccumMode(std::uint8_t) { return false; }

bool TZqSingleCamBoard::SetAccumValue(std::int32_t Value) {
  // Outside method 2 the value goes to SetAccumMode, which on this class always answers false.
  if (AccumMethod.load() != 2) return SetAccumMode(AccumModeOf(Value));
  if (Value < 0) return false;
  OutReg(static_cast<std::uint32_t>(Value), kRegAccumWeight);
  FAccumValue = Value;
  CaptureDeadline.store(CaptureTimesAhead(CamTraits().DeadlineCaptureTimes), kRelaxed);
  return true;
}


// This class never accumulates, so every frame counts as one.
std::int32_t TZqSingleCamBoard::CountAccumFrames() { return 1; }

std::uint32_t TZqSingleCamBoard::DspCodeOf(std::uint8_t Op) {
  switch (Op) {
    // Operations not listed map to code 0.
    case 0: return 1;
    case 3: return 3;
    case 4: return 2;
    case 8: return 5;
    case 9: return 4;
    case 10: return 6;
    default: return 0;
  }
}

bool TZqSingleCamBoard::SetDspOperation(std::uint8_t Op) {
  DspOperation = Op;
  // The code comes from the virtual hook, so a board class can map operations its own way.
  DspCode = BoardDspCode(Op);
  OutReg(DspCode, kRegDspCode);
  return true;
}

bool TZqSingleCamBoard::SetDspWeight(std::int32_t Value) {
  DspWeight = Value;
  OutReg(static_cast<std::uint32_t>(Value), kRegDspWeight);
  return true;
}

bool TZqSingleCamBoard::WriteDspOperand(const void*, std::int32_t, std::uint8_t, std::uint8_t) {
  // The operand data is ignored; only the flags image with the operand bit is queued, and FlagsReg
  // itself is left as it was.
  QueueReg(ShadowReg(kRegFlags) | kFlagDspOperand, kRegFlags);
  return true;
}

bool TZqSingleCamBoard::SetGainX(std::int32_t Value) {
  // Gains 0..63 are written as G - 32: 0 gives -32, 32 gives 0, 63 gives 31.
  const bool ok = StoreClamped(GainX, Value, 0, 63);
  WriteGains(kRegAfeX, GainX);
  return ok;
}

bool TZqSingleCamBoard::SetGainY(std::int32_t Value) {
  const bool ok = StoreClamped(GainY, Value, 0, 63);
  WriteGains(kRegAfeY, GainY);
  return ok;
}

bool TZqSingleCamBoard::SetOffsetX(std::int32_t Value) {
  const bool ok = StoreClamped(OffsetX, Value, 0, 255);
  OutReg(AfeWord(OffsetX, kOffsetAddress), kRegAfeX);
  return ok;
}

bool TZqSingleCamBoard::SetOffsetY(std::int32_t Value) {
  const bool ok = StoreClamped(OffsetY, Value, 0, 255);
  OutReg(AfeWord(OffsetY, kOffsetAddress), kRegAfeY);
  return ok;
}

bool TZqSingleCamBoard::SetShutter(float Seconds) {
  // External sync mode 1 (no time-outs) always programs the exposure itself.
  return ProgramShutter(Seconds, FSingle.ShortestShutter, FSingle.LongestShutter, !FReportTimeouts.load(kRelaxed),
                        FSingle.ExposureLine, NotedFrameTime());
}

bool TZqSingleCamBoard::SetClockDivider(std::int32_t Value) {
  // Only 1, 2 and 4 are taken, unless FixedClockDivider forces 1 whatever the value.
  std::int32_t divider = Value;
  if (FSingle.FixedClockDivider) {
    divider = 1;
  } else if (Value != 1 && Value != 2 && Value != 4) {
    return false;
  }
  ClockDivider = divider;
  // The frame time is noted before SetShutter below, which reads it through NotedFrameTime.
  NoteFrameTime();
  // The code is the divider shifted right once: 1 gives 0, 2 gives 1 and 4 gives 2, stored in bits
  // 6-7.
  TimingReg = (TimingReg & ~(3u << kTimingDividerShift)) |
              (static_cast<std::uint32_t>(divider >> 1) << kTimingDividerShift);
  WriteTiming();
  SetShutter(Shutter());
  return true;
}

bool TZqSingleCamBoard::SetPhase1(std::int32_t Value) {
  if (Value < 0 || Value > kPhaseMax) return false;
  Phase1 = Value;
  TimingReg = (TimingReg & ~(0xFu << kTimingPhase1Shift)) | (static_cast<std::uint32_t>(Value) << kTimingPhase1Shift);
  WriteTiming();
  return true;
}

bool TZqSingleCamBoard::SetPhase2(std::int32_t Value) {
  if (Value < 0 || Value > kPhaseMax) return false;
  Phase2 = Value;
  TimingReg = (TimingReg & ~(0xFu << kTimingPhase2Shift)) | (static_cast<std::uint32_t>(Value) << kTimingPhase2Shift);
  WriteTiming();
  return true;
}

bool TZqSingleCamBoard::SetPhase3(std::int32_t) { return false; }

bool TZqSingleCamBoard::SetPhase4(std::int32_t) { return false; }

bool TZqSingleCamBoard::SetTestMode(std::int32_t Value) {
  TestMode = Value;
  ChangeFlags(kFlagTestImage, Value == 1 ? kFlagTestImage : 0);
  return true;
}

bool TZqSingleCamBoard::SetFrameFactor(std::int32_t Value) {
  // Only factors 0 and 1 are valid.
  if (Value < 0 || Value > 1) return false;
  StoreFrameFactor(Value);
  return true;
}

void TZqSingleCamBoard::StoreFrameFactor(std::int32_t Value) {
  FrameFactor = Value;
  // The shape is published first, so that Width and Height below already reflect the new factor.
  PublishShape();
  NoteFrameTime();
  OutReg(static_cast<std::uint32_t>(Value), kRegFrameFactor);
  // Always written as two bytes per pixel: a 640 x 480 shape gives 614400.
  OutReg(static_cast<std::uint32_t>(Width()) * static_cast<std::uint32_t>(Height()) * 2u, kRegFrameBytes);
  // The frame time halves with binning; the handler's deadlines follow.
  FCaptureTime.store(TimeCapture(), kRelaxed);
}

bool TZqSingleCamBoard::SetAmplLevel(std::int32_t Value) {
  if (Value < 0 || Value > kAmplLevelMax) return false;
  AmplLevel = Value;
  // Only queued, so it reaches the board when the queue is flushed, not at once.
  QueueReg(static_cast<std::uint32_t>(Value), kRegAmplLevel);
  return true;
}

bool TZqSingleCamBoard::SetSyncOffset(std::int32_t Value) {
  if (Value < 0 || Value > kSyncOffsetMax) return false;
  SyncOffset = Value;
  QueueReg(static_cast<std::uint32_t>(Value), kRegSyncOffset);
  return true;
}

bool TZqSingleCamBoard::SetThreshold(std::int32_t Value) {
  if (!FSingle.HasThreshold) return false;
  // The limit is the pixel area; the product is taken in 64 bits so large windows cannot overflow.
  const std::int64_t area = std::int64_t{WidthStb()} * HeightStb();
  if (Value < 0 || Value > area) return false;
  Threshold = Value;
  FDetectorThreshold.store(Value, kRelaxed);
  const std::uint32_t v = static_cast<std::uint32_t>(Value);
  // Example: 70000 (0x11170) writes 0x1170 to the low register and 1 to the high one.
  OutReg(v & 0xFFFFu, kRegThresholdLow);
  OutReg((v >> 16) & kThresholdHighBits, kRegThresholdHigh);
  return true;
}

// --- Marker -----------------------------------------------------------------------------------

bool TZqSingleCamBoard::SetMarkerPos(std::int32_t X, std::int32_t Y, std::int32_t Mode) {
  const std::int32_t halfW = Width() / 2;
  const std::int32_t halfH = Height() / 2;
  const std::int64_t ax = std::llabs(std::int64_t{X});
  const std::int64_t ay = std::llabs(std::int64_t{Y});
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::uint32_t reg = kRegMarker;
  // A board without its own marker hands every call to the camera base unchanged.
  if (FSingle.Marker == TMarkerForm::Base) return TZqCamBoard::SetMarkerPos(X, Y, Mode);
  if (FSingle.Marker == TMarkerForm::Centred) {
    if (ax > halfW || ay > halfH || Mode < 0 || Mode > 3) return false;
    // Example: width 640 gives halfW 320, so X = -10 puts the marker in column 310.
    column = halfW + X;
    row = halfH + Y;
  } else {
    if (ax >= halfW || ay >= halfH || Mode < 0 || Mode > 15) return false;
    const bool mirrorX = (MirrorMode & 1) != 0;
    const bool mirrorY = (MirrorMode & 2) != 0;
    // Unmirrored columns count from the right: X = 5 with halfW 320 gives column 314; mirrored it
    // gives 325.
    column = mirrorX ? halfW + X : halfW - X - 1;
    row = mirrorY ? halfH - Y : halfH + Y - 1;
    reg = kRegMarkerR2;
  }
  MarkerX = X;
  MarkerY = Y;
  MarkerShowMode = Mode;
  // Column, row and mode go to three consecutive registers, 4 bytes apart from the form's base.
  QueueReg(static_cast<std::uint32_t>(column), reg);
  QueueReg(static_cast<std::uint32_t>(row), reg + 4);
  QueueReg(static_cast<std::uint32_t>(Mode), reg + 8);
  return true;
}

}  // namespace zq
