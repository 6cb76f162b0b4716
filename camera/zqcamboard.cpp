/*
 * Shared base for the single-camera boards whose geometry the traits fix. It builds the
 * device-info templates and the kernel programs of continuous capture. TZqCamBoard opens a board
 * in a set order of steps and derives all timing and windows from the traits' geometry. It arms
 * one DMA list per frame into buffer DmaIndex, toggling between two buffers when the driver has
 * more than one, and its interrupt handler hands finished frames or timeouts to the host's
 * callback. Host setters publish the frame shape under FShapeGuard, ArmShape freezes it when a
 * transfer is armed, and CaptureFrame copies each frame with the shape its transfer was armed
 * with.
 */
#include "camera/zqcamboard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/banktransfer.h"
#include "core/imagecopy.h"
#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"

namespace zq {

namespace {

// HaltCapture clears these low nine bits of the control register, and StartContinuousCapture ORs
// kControlContinuous back into them.
constexpr std::uint32_t kControlModeBits = 0x1FF;
constexpr std::uint32_t kControlContinuous = 0x7;
// After a timeout on boards with TimeoutClearsPort, only the port's low three bits are kept.
constexpr std::uint32_t kPortKeptBits = 7;

// DMA control bits of the frame list.
constexpr std::uint32_t kDmaWords = 4;
// Set when lines are delivered reversed; ProgramCaptureDma then also passes the line width and
// starts the transfer at the last line.
constexpr std::uint32_t kDmaInverse = 0x20;

}  // namespace

// Device-info words common to every camera; board templates such as CameraTemplate start from this
// and add depth, limits and sizes.
TDeviceInfo CameraInfoTemplate() {
  TDeviceInfo t{};
  t.VideoInputs = 1;
  t.SetDword(48, 255);
  t.SetDword(164, 2);
  t.SetDword(172, 3);
  t.SetDword(180, 1);
  t.SetDword(192, 255);
  t.SetDword(212, 27);
  t.SetDword(252, 2);
  t.SetDword(256, 1);
  t.SetDword(264, 1);
  t.SetDword(268, 1);
  t.SetDword(320, 2);
  t.SetDword(332, 8);
  return t;
}

// Like CameraInfoTemplate, plus the board's depth mask, ADC bits, signal limits, accumulation word
// and DSP mask, with the image size fixed at 0x200000 bytes.
TDeviceInfo CameraTemplate(std::uint32_t AdcDepthMask, std::int32_t ADCMax, const TSignalLimits& Limits,
                           std::uint32_t AccumWord, std::uint32_t DspOperationMask) {
  TDeviceInfo t = CameraInfoTemplate();
  t.AdcDepthMask = AdcDepthMask;
  t.ADCMax = ADCMax;
  t.InSignalLimits = Limits;
  t.MaxImageBytes = 0x200000;
  t.SetDword(276, AccumWord);
  t.CaptureCaps.DspOperationMask = DspOperationMask;
  return t;
}

// --- Kernel programs of continuous capture -----------------------------------------

std::vector<TProgramImage> ContinuousCapturePrograms(std::uint32_t Flags, TFrameCountAt CountAt, bool PortStrobes) {
  // The capture channel's shared words: the command word whose armed bit the frame programs test,
  // the mark set at a frame's end, and the done word that completion program 9 tests.
  constexpr std::uint32_t kCommand = VarDmaCommand(TZqCamBoard::kCaptureChannel);
  constexpr std::uint32_t kMark = VarDmaMark(TZqCamBoard::kCaptureChannel);
  constexpr std::uint32_t kDoneWord = VarDmaDone(TZqCamBoard::kCaptureChannel);
  constexpr std::uint32_t kStatusFrame = 1;  // bit 0: a frame ended
  constexpr std::uint32_t kStatusFrameBusy = kStatusFrame | kStatusBusy;
  constexpr std::uint32_t kGate = TZqCamBoard::kFlagGate;
  constexpr std::uint32_t kFlagsKeep = ~(1u << 9);  // flags bit 9 is cleared after each frame
  // With PortStrobes, neither flag is set and no program adds to the frame counter; the frame and
  // done programs set port bits 1 and 2 instead.
  const bool countFirst = CountAt == TFrameCountAt::FrameStart && !PortStrobes;
  const bool countLast = CountAt == TFrameCountAt::AfterCopies && !PortStrobes;
  const TProgCommand count{kOpAdd, kVarFrameCount, 1, 0};
  // A read-modify-write through the port's shadow, so the port's other bits survive the OR.
  auto portBit = [](std::uint32_t Bit) {
    return std::vector<TProgCommand>{
        {kOpVarFromShadow, kVarScratch, kRegPort, 0}, {kOpOr, kVarScratch, Bit, 0}, {kOpRegFromVar, kRegPort, kVarScratch, 0}};
  };

  // Flush and count (0), frame (1), idle frame (2), start (3), busy without
  // signal (4), DMA starts (7, 8), transfer done (9). The frame program
  // moves the flags register's shadow through the scratch word (read, clear
  // bit 9, write back), closes the gate and points the capture bank
  // register at the next bank.
  const TProgCommand flush[] = {{kOpFlush, 0, 0, 0}, {kOpAdd, kVarKernelFlushCount, 1, 0}};
  // With FrameStart counting and no strobes, the frame program runs: stamp, count, bank copy and
  // toggle, flags bit 9 cleared, gate closed, bank register reloaded, pixel count, min/max, mark.
  std::vector<TProgCommand> frame = {{kOpStamp, kVarFrameStamp, 0, 0}};
  if (countFirst) frame.push_back(count);
  const TProgCommand frameRest[] = {
      {kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0},
      {kOpXor, kVarCaptureBank, 1, 0},
      {kOpVarFromShadow, kVarScratch, Flags, 0},
      {kOpAnd, kVarScratch, kFlagsKeep, 0},
      {kOpShadowFromVar, Flags, kVarScratch, 0},
      {kOpShadowClear, Flags, kGate, 0},
      {kOpBankFromVar, Flags, kVarCaptureBank, 0},
  };
  frame.insert(frame.end(), std::begin(frameRest), std::end(frameRest));
  // Only boards without strobes read the raw pixel count; HandleInterrupt shifts it by
  // kDetectorShift to get PixelsCount.
  if (!PortStrobes) frame.push_back({kOpVarFromReg, kVarRawPixelCount, kRegStatus, 0});
  frame.push_back({kOpVarFromReg, kVarFrameMinMax, kRegStatistics, 0});
  if (countLast) frame.push_back(count);
  // The mark comes after the words above in the program's order.
  frame.push_back({kOpSet, kMark, ChannelMark, 0});
  if (PortStrobes) {
    const std::vector<TProgCommand> bit = portBit(1);
    frame.insert(frame.end(), bit.begin(), bit.end());
  }
  // A frame that ended while no list was armed is dropped: the gate closes and the bank register
  // is reloaded without toggling the bank.
  std::vector<TProgCommand> idle = {
      {kOpShadowClear, Flags, kGate, 0},
      {kOpBankFromVar, Flags, kVarCaptureBank, 0},
  };
  if (!PortStrobes) idle.push_back(count);
  // This runs while the capture state is 0, which StartCaptureFrame writes, and sets it to 1, so
  // it runs once per restart and takes the first bank as a frame would.
  const TProgCommand start[] = {
      {kOpSet, kVarCaptureState, 1, 0},
      {kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0},
      {kOpXor, kVarCaptureBank, 1, 0},
      {kOpShadowClear, Flags, kGate, 0},
      {kOpBankFromVar, Flags, kVarCaptureBank, 0},
  };
  // A board that counts after the frame's copies does not count busy frames.
  std::vector<TProgCommand> busy = {{kOpSet, kVarProgramFlag, 1, 0}};
  // The program flag set here is what the done program's guard tests.
  if (countFirst) busy.push_back(count);
  const TProgCommand dmaStart[] = {{kOpStartLists, 0, 0, 0}};
  // The gate closes again after a frame that came while the board was busy.
  std::vector<TProgCommand> done = {{kOpSet, kDoneWord, 0, 0}};
  if (!PortStrobes) done.push_back({kOpStamp, kVarTransferStamp, 0, 0});
  // The guard reads the flag the busy program set, so the gate closes again only after a busy
  // frame; the flag is then reset to 0.
  const TProgCommand doneRest[] = {
      {kOpGuard, kVarProgramFlag, 1, 2},
      {kOpShadowClear, Flags, kGate, 0},
      {kOpBankFromVar, Flags, kVarCaptureBank, 0},
      {kOpSet, kVarProgramFlag, 0, 0},
  };
  done.insert(done.end(), std::begin(doneRest), std::end(doneRest));
  if (PortStrobes) {
    const std::vector<TProgCommand> bit = portBit(2);
    done.insert(done.end(), bit.begin(), bit.end());
  }

  // The busy bit is clear, so the engine is idle.
  const TProgramOperand idleEngine = RegTest(kRegStatus, kStatusBusy, 0);
  const TProgramOperand capturing = VarTest(kVarCaptureState, 1, 1);
  std::vector<TProgramImage> programs;
  programs.push_back(ProgramOf(0, kProgramWordsCommon, 0, {idleEngine}, flush));
  // Programs 1 and 2 share the status test (frame bit set, busy clear) and differ only in whether
  // the capture list is armed; status with both bits set selects program 4 instead.
  programs.push_back(ProgramOf(1, kProgramWordsCommon, 0,
                               {RegTest(kRegStatus, kStatusFrameBusy, kStatusFrame), capturing,
                                VarTest(kCommand, kDmaCommandArmed, kDmaCommandArmed)},
                               frame));
  programs.push_back(ProgramOf(2, kProgramWordsCommon, 0,
                               {RegTest(kRegStatus, kStatusFrameBusy, kStatusFrame), capturing,
                                VarTest(kCommand, kDmaCommandArmed, 0)},
                               idle));
  programs.push_back(ProgramOf(3, kProgramWordsCommon, 0, {VarTest(kVarCaptureState, 1, 0)}, start));
  programs.push_back(
      ProgramOf(4, kProgramWordsCommon, 0, {RegTest(kRegStatus, kStatusFrameBusy, kStatusFrameBusy), capturing}, busy));
  // The programs use numbers 0-4 and 7-9; 5 and 6 are left free.
  programs.push_back(ProgramOf(7, kProgramWordsCommon, 0, {idleEngine}, dmaStart));
  programs.push_back(ProgramOf(8, kProgramWordsDma, 0, {}, dmaStart, false));
  // Raises kCompletionFrame, which HandleInterrupt takes with TakeCompletionFlag to recognise a
  // finished frame.
  programs.push_back(ProgramOf(9, kProgramWordsDma, kCompletionFrame, {VarTest(kDoneWord, 1, 1)}, done));
  return programs;
}

TZqCamBoard::TZqCamBoard(const TCamBoardTraits& BoardTraits) : TZqxxxDcDevice(BoardTraits), FTraits(BoardTraits) {}

TZqCamBoard::~TZqCamBoard() { TearDown(); }

// For example, a capture time of 0.04 s with Times 2 gives a deadline 80 ms ahead.
std::uint32_t TZqCamBoard::CaptureTimesAhead(std::int32_t Times) {
  return DeadlineAfter(FCaptureTime.load(kRelaxed) * 1000.0 * Times);
}

// --- Open and Close ------------------------------------------------------------------

TOpenResult TZqCamBoard::Open(const char* Name, const char* /*Param*/) {
  // On any attach result other than orOpened, it returns before touching registers.
  const TOpenResult attached = AttachDriver(Name);
  if (attached != orOpened) return attached;
  InitRegisters();
  FillDeviceInfo();
  InitDefaults();
  FlushRegs();
  // The shutter is set to one frame time after the defaults, and queued writes are flushed before
  // interrupts start and before StartBoard runs last.
  SetCfgDefault();
  SetShutter(TimeFrame());
  FlushRegs();
  StartInterrupts();
  StartBoard();
  return orOpened;
}

void TZqCamBoard::Close() {
  // Hardware is only touched for an opened board; the base Close runs either way.
  if (Opened) {
    // Capture stops before PowerDown, so the stop's register writes reach a board that is still
    // enabled.
    StopBoard();
    SetCaptureMode(kCaptureStopped);
    PowerDown();
    DetachDriver();
  }
  TZqxxxDcDevice::Close();
}

void TZqCamBoard::InitDefaults() {
  FStatisticsChanel = 0;
  // Method 2 makes AccumValue return FAccumValue directly.
  AccumMethod = 2;
  LenLineTolerance = 0;
  // Each of these setters publishes the shape, so the first published shape is 8-bit.
  SetADCBits(8);
  SetImageBits(8);
  SetSerialOrderFrames(0);
  SetInverseOrderLines(0);
}

void TZqCamBoard::GetDeviceInfo(void* Dest) {
  // A null Dest is ignored; otherwise the whole DeviceInfo block is copied.
  if (Dest != nullptr) std::memcpy(Dest, &DeviceInfo, sizeof DeviceInfo);
}

// --- Geometry and timing ----------------------------------------------------------------

float TZqCamBoard::FreqPixel() {
  // No divider yet (a device never opened) counts as 1.
  const std::int32_t divider = ClockDivider > 0 ? ClockDivider : 1;
  // For example, an 18 MHz clock with divider 1 gives 18e6.
  return FTraits.Geometry.PixelClock / static_cast<float>(divider);
}

float TZqCamBoard::FreqPixelOut() { return FreqPixel(); }

float TZqCamBoard::TimeFrameOut() {
  const TCamGeometry& g = FTraits.Geometry;
  // Ignores FrameFactor: 4096 clocks × 4108 lines / 18e6 ≈ 0.935 s.
  return static_cast<float>(static_cast<double>(g.ClocksPerLine) * g.LinesPerFrame / FreqPixel());
}

float TZqCamBoard::TimeFrame() {
  const TCamGeometry& g = FTraits.Geometry;
  const double frame = static_cast<double>(g.ClocksPerLine) * g.LinesPerFrame / FreqPixel();
  // A FrameFactor of 1 halves the frame time.
  return static_cast<float>(frame / (FrameFactor + 1));
}

float TZqCamBoard::TimeCapture() {
  const float frame = TimeFrame();
  const float shutter = Shutter();
  // The longer of the frame time and the exposure.
  return frame >= shutter ? frame : shutter;
}

double TZqCamBoard::LineTime() { return FTraits.Geometry.ClocksPerLine / static_cast<double>(FreqPixel()); }

// With 1000 lines and FrameFactor 1, this gives 500.
std::int32_t TZqCamBoard::Height() { return InWindow.Height >> (FrameFactor & 31); }

namespace {

TTvSignal FixedSignal(const TCamGeometry& G, float FreqPixel) {
  TTvSignal s{};
  s.Interlace = 0;
  // The line period is in nanoseconds: 4096 × 1e9 / 18e6 = 227555.6, which rounds to 227556.
  s.LinePeriod = static_cast<std::uint32_t>(RoundHalfEven(G.ClocksPerLine * 1e9 / FreqPixel));
  s.LenLine = G.Width;
  s.LinesPerFrame = G.LinesPerFrame;
  s.Width = G.Width;
  s.Height = G.Height;
  return s;
}

TWindowLimits FixedLimits(std::int32_t Width, std::int32_t Height) {
  TWindowLimits l{};
  l.WidthMin = l.WidthMax = Width;
  l.HeightMin = l.HeightMax = Height;
  return l;
}

}  // namespace

void TZqCamBoard::ApplyInWindow(TWindowChange /*What*/) {
  const TCamGeometry& g = FTraits.Geometry;
  const TTvSignal s = FixedSignal(g, FreqPixel());
  // The capture, input and strobe windows are all reset to the fixed geometry; the host's
  // requested signal has no effect.
  InSignal = InWindow = StbWindow = s;
  // For example, 227556 ns × 4108 lines ≈ 0.935 s.
  FTimeFrame = static_cast<double>(s.LinePeriod) * g.LinesPerFrame * 1e-9;
  const TImageShape limits = CaptureLimits();
  // Minimum equals maximum, so the window cannot be resized.
  InLimits = FixedLimits(limits.Width, limits.Height);
  LenLineBandMin = LenLineBandMax = g.Width;
  PublishInWindow();
  PublishShape();
  // The strobe window is re-clamped because the capture window it must lie in may have moved.
  ApplyStrobeWindow(wcAll);
}

void TZqCamBoard::ApplyOutWindow(TWindowChange /*What*/) {
  const TCamGeometry& g = FTraits.Geometry;
  OutSignal = OutWindow = FixedSignal(g, FreqPixel());
  OutLimits = FixedLimits(g.Width, g.Height);
  LenLineBandMinOut = LenLineBandMaxOut = g.Width;
  PublishOutWindow();
}

void TZqCamBoard::ApplyStrobeWindow(TWindowChange /*What*/) {
  const TCamGeometry& g = FTraits.Geometry;
  TWindowLimits& l = StbLimits;
  TTvSignal& w = StbWindow;
  // Sized first, then placed inside the capture window.
  l.WidthMin = 1;
  const TImageShape area = StrobeArea();
  l.WidthMax = std::min(area.Width, g.Width);
  w.Width = std::max(std::min(w.Width, l.WidthMax), l.WidthMin);
  l.LeftMin = InWindow.Left;
  // The sum is taken in 64 bits and saturated, so an extreme Left or Width cannot wrap.
  l.LeftMax = SaturateInt32(std::int64_t{InWindow.Left} + InWindow.Width - w.Width);
  w.Left = std::max(std::min(w.Left, l.LeftMax), l.LeftMin);
  l.HeightMin = 1;
  l.HeightMax = std::min(area.Height, g.Height);
  w.Height = std::max(std::min(w.Height, l.HeightMax), l.HeightMin);
  l.TopMin = InWindow.Top;
  l.TopMax = SaturateInt32(std::int64_t{InWindow.Top} + InWindow.Height - w.Height);
  w.Top = std::max(std::min(w.Top, l.TopMax), l.TopMin);
  // The callback sees the clamped window before its registers are loaded and published.
  if (OnStrobeChange) OnStrobeChange(0, 0);
  LoadStrobeTiming();
  PublishStrobeWindow();
}

void TZqCamBoard::ComputeStrobeRegs() {
  // Offsets are relative to the capture window, and the ends are inclusive: left 10 with width 100
  // gives 10 and 109.
  const std::int32_t left = StbWindow.Left - InWindow.Left;
  const std::int32_t top = StbWindow.Top - InWindow.Top;
  StrobeRegs[0] = left;
  StrobeRegs[1] = left + StbWindow.Width - 1;
  StrobeRegs[2] = top;
  StrobeRegs[3] = top + StbWindow.Height - 1;
}

void TZqCamBoard::LoadStrobeTiming() {
  ComputeStrobeRegs();
  // Queued writes reach the board only at the next FlushRegs.
  QueueReg(static_cast<std::uint32_t>(StrobeRegs[0]), kRegStrobeLeft);
  QueueReg(static_cast<std::uint32_t>(StrobeRegs[1]), kRegStrobeRight);
  QueueReg(static_cast<std::uint32_t>(StrobeRegs[2]), kRegStrobeTop);
  QueueReg(static_cast<std::uint32_t>(StrobeRegs[3]), kRegStrobeBottom);
}

// The requested signal is not used; the fixed geometry is reapplied and false reports it as not
// taken.
bool TZqCamBoard::SetInSignal(const TTvSignal& /*S*/) {
  InFields = 1;
  ApplyInWindow(wcAll);
  return false;
}

bool TZqCamBoard::SetOutSignal(const TTvSignal& /*S*/) {
  OutFields = 1;
  ApplyOutWindow(wcAll);
  return false;
}

bool TZqCamBoard::CheckInSignal() { return StatusShowsInput(); }

std::int32_t TZqCamBoard::AccumValue() {
  return AccumMethod.load() == 2 ? FAccumValue : AccumFrames(AccumMode.load());
}

// Waits with the DMA abort bit added to the current control value.
bool TZqCamBoard::WaitIdle() { return WaitBoardIdle(DmaControl | kDmaControlAbort); }

bool TZqCamBoard::ProgramShutter(float T, float Shortest, float Longest, bool AlwaysExposure, double Line,
                                 double Frame) {
  // NaN is no exposure: it is refused like any value out of range and
  // programs the shortest one.
  const bool inRange = T >= Shortest && T <= Longest;
  float t = T;
  if (!(t >= Shortest)) t = Shortest;
  if (t > Longest) t = Longest;
  const double line = Line > 0 ? Line : LineTime();
  const double frame = Frame > 0 ? Frame : TimeFrame();
  // Rounds to the nearest line count, halves to even; the reported shutter is that count times the
  // line time.
  const std::int64_t lines = RoundHalfEven(t / line);
  if (AlwaysExposure || t - frame > line) {
    OutReg(static_cast<std::uint32_t>(lines), kRegExposure);
  } else {
    OutReg(static_cast<std::uint32_t>(RoundHalfEven((frame - t) / line)), kRegExposure);
  }
  const float shutter = static_cast<float>(static_cast<double>(lines) * line);
  FShutter = shutter;
  // With an explicit Frame, the capture time is the longer of the frame and the stored shutter.
  FCaptureTime.store(Frame > 0 ? std::max<double>(Frame, shutter) : TimeCapture(), kRelaxed);
  return inRange;
}

// --- Capture --------------------------------------------------------------------------------

void TZqCamBoard::SetGate(bool High) {
  // Read-modify-write on the flags register's shadow, so its other bits survive; the frame
  // programs clear the same gate bit in that shadow.
  const std::uint32_t reg = FTraits.FlagsRegister;
  const std::uint32_t flags = ShadowReg(reg);
  OutReg(High ? (flags | kFlagGate) : (flags & ~kFlagGate), reg);
}

void TZqCamBoard::HaltCapture() {
  ClearCallbacks();
  ControlReg &= ~kControlModeBits;
  OutReg(ControlReg, kRegControl);
  // The acknowledge register is read after the mode bits are cleared and before waiting for idle.
  InReg(kRegAcknowledge);
  WaitIdle();
}

void TZqCamBoard::StopCapture() {
  LoadInTiming();
  LoadStrobeTiming();
  HaltCapture();
  // The DMA is aborted after the halt, and the queued timing writes are then flushed.
  OutReg(DmaControl | kDmaControlAbort, kRegDmaControl);
  FlushRegs();
}

void TZqCamBoard::StartContinuousCapture() {
  LoadInTiming();
  LoadStrobeTiming();
  // Bank 0 comes first, and the programs are stored before the control register enables continuous
  // mode.
  OutVar(0, kVarCaptureBank);
  ControlReg |= kControlContinuous;
  ThroughMode = true;
  StorePrograms(*Driver, FTraits.ContinuousPrograms);
  OutReg(ControlReg, kRegControl);
  FlushRegs();
}

bool TZqCamBoard::SetCaptureMode(std::int32_t Mode) {
  HaltCapture();
  // Any earlier program table is dropped before the new mode loads its own.
  Driver->ClearProgramTable();
  bool result = false;
  // A closed board captures nothing: it is only stopped, and says so.
  if (!Opened) {
  } else if (Mode == kCaptureStopped) {
    StopCapture();
    result = true;
  } else if (Mode == kCaptureContinuous) {
    StartContinuousCapture();
    result = true;
  }
  // A closed board, or any mode other than stopped or continuous, ends stopped with false.
  if (!result) {
    StopCapture();
    Mode = kCaptureStopped;
  }
  FCaptureMode.store(Mode, kRelaxed);
  // A toggle of 1 makes CaptureFrame alternate buffers 0 and 1; with a single buffer it stays on
  // 0.
  DmaToggle.store(Driver->IsOpen() && Driver->BufferCount() > 1 ? 1 : 0, kRelaxed);
  ThroughMode = Mode < kCaptureOutput;
  return result;
}

TZqCamBoard::TFrameShape TZqCamBoard::SettingsShape() {
  TFrameShape s;
  s.Window = InWindow;
  s.FrameFactor = FrameFactor;
  s.InverseLines = InverseOrderLines;
  // The byte count is kept at least 1, so transfer sizes never become zero from it.
  s.PixelBytes = std::max(PixelBytes, 1);
  s.AdcBits = FADCBits;
  s.ImageBits = FImageBits;
  s.Scaling = ScalingMode != 0;
  s.Histogram = FHistogramMode != 0;
  return s;
}

void TZqCamBoard::PublishShape() {
  const TFrameShape shape = SettingsShape();
  // The mutex is needed because the interrupt thread reads the shape through ArmedShape while host
  // setters publish it.
  const std::lock_guard<std::mutex> lock(FShapeGuard);
  FPublishedShape = shape;
}

TZqCamBoard::TFrameShape TZqCamBoard::PublishedShape() const {
  const std::lock_guard<std::mutex> lock(FShapeGuard);
  return FPublishedShape;
}

TZqCamBoard::TFrameShape TZqCamBoard::ArmedShape(std::int32_t Index) const {
  // The index is masked to four slots, so Index 5 reads slot 1.
  const std::uint32_t i = static_cast<std::uint32_t>(Index) & 3u;
  const std::lock_guard<std::mutex> lock(FShapeGuard);
  // A slot never armed falls back to the currently published shape.
  return FArmed[i] ? FArmedShapes[i] : FPublishedShape;
}

TZqCamBoard::TFrameShape TZqCamBoard::ArmShape(std::int32_t Index) {
  const std::uint32_t i = static_cast<std::uint32_t>(Index) & 3u;
  const std::lock_guard<std::mutex> lock(FShapeGuard);
  FArmedShapes[i] = FPublishedShape;
  FArmed[i] = true;
  return FPublishedShape;
}

std::uint32_t TZqCamBoard::FrameTransferBytes() { return FrameTransferBytes(PublishedShape()); }

std::uint32_t TZqCamBoard::FrameTransferBytes(const TFrameShape& Shape) {
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(Shape.Window.Width, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(Shape.Window.Height, 0));
  const std::uint64_t lines = h + static_cast<std::uint64_t>(std::max(FTraits.DmaExtraLines, 0));
  const std::uint64_t b = static_cast<std::uint64_t>(std::max(Shape.PixelBytes, 1));
  // The product is computed in 64 bits before the shift: 1024 × (1000 + 36) × 1 = 1,060,864 bytes,
  // or 530,432 with FrameFactor 1.
  return static_cast<std::uint32_t>((w * lines * b) >> (Shape.FrameFactor & 31));
}

void TZqCamBoard::ProgramCaptureDma(std::int32_t Index) {
  const TFrameShape shape = ArmShape(Index);
  const std::uint32_t w = static_cast<std::uint32_t>(std::max(DeliveredShape(shape).Width, 0));
  const std::uint32_t b = static_cast<std::uint32_t>(std::max(shape.PixelBytes, 1));
  const std::uint32_t size = FrameTransferBytes(shape);
  const std::uint32_t line = w * b;
  // Reversal applies when the shape's line order differs from the DMA's native one; for example, w
  // 1024 and 2 bytes per pixel give a start of size − 2048.
  const bool inverse = shape.InverseLines != FTraits.DmaLinesReversed;
  std::uint32_t control = kDmaControlIdle;
  if (b > 1) control |= kDmaWords;
  if (inverse) control |= kDmaInverse;
  ArmCaptureTransfer(control, inverse ? w : 0, size, inverse ? size - line : 0, inverse ? size - line : size >> 1,
                     DmaBufferBus[static_cast<std::uint32_t>(Index) & 3u]);
}

void TZqCamBoard::ArmCaptureTransfer(std::uint32_t Control, std::uint32_t Line, std::uint32_t Bytes,
                                     std::uint32_t Offset, std::uint32_t Offset2, std::uint32_t Bus) {
  // kNoRegister ends the entry's write list.
  const TDmaRegWrite writes[kDmaWrites] = {
      {kRegDmaControl, Control, 0}, {kRegDmaLine, Line, 0},       {kRegDmaCount, Bytes, 0},
      {kRegDmaOffset, Offset, 0},   {kRegDmaOffset2, Offset2, 0}, {kRegDmaAddress, Bus, 0},
      {kNoRegister, 0, 0},
  };
  TZqDriverClass& driver = *Driver;
  // Each arm resets the list to a single frame entry into buffer Index & 3.
  driver.ResetDmaList(kCaptureChannel);
  driver.AddDmaEntry(kCaptureChannel, kDmaModeFrame, writes);
  driver.ArmDmaList(kCaptureChannel, false);
}

bool TZqCamBoard::StartCaptureFrame(TCaptureCallback Callback) {
  bool result = false;
  // This path clears the callback and returns false, but still raises the gate below.
  if (!Opened || CaptureMode() != kCaptureContinuous) {
    CaptureCallback.Set(nullptr);
  } else {
    DmaIndex.store(0, kRelaxed);
    // Writing 0 to the capture state lets start program 3 run again.
    OutVar(0, kVarCaptureState);
    // A stale completion flag is cleared before the new callback is set.
    ClearCompletionFlag(kFlagFrame);
    CaptureCallback.Set(Callback);
    // A null callback returns true without arming a transfer or raising the gate.
    if (Callback == nullptr) return true;
    // The gate stays low while the list is armed and the deadline is set, and is raised at the
    // end.
    SetGate(false);
    ProgramCaptureDma(DmaIndex.load(kRelaxed));
    CaptureDeadline.store(CaptureTimesAhead(FTraits.DeadlineCaptureTimes), kRelaxed);
    result = true;
  }
  SetGate(true);
  return result;
}

bool TZqCamBoard::CaptureFrame(void* Dest, std::uint8_t /*Reserved*/) {
  // Only the low two bytes are used: minimum in byte 0, maximum in byte 1.
  const std::uint32_t minMax = InVar(kVarFrameMinMax);
  MinValue.store(static_cast<std::int32_t>(minMax & 0xFF), kRelaxed);
  MaxValue.store(static_cast<std::int32_t>((minMax >> 8) & 0xFF), kRelaxed);
  const std::int32_t index = DmaIndex.load(kRelaxed);
  const void* src = DmaBuffer[static_cast<std::uint32_t>(index) & 3u].load(kRelaxed);
  // With no destination or no buffer, nothing is copied, but the next transfer is still armed.
  if (Dest != nullptr && src != nullptr) {
    // The shape the buffer's transfer was armed with: the frame in it has
    // that one, whatever the host has set since.
    const TFrameShape armed = ArmedShape(index);
    const TImageShape shape = DeliveredShape(armed);
    const bool hist = armed.Histogram;
    auto* counters = hist ? reinterpret_cast<std::uint32_t*>(HistBuffer.data()) : nullptr;
    CopyImage(CopyTables, counters, hist ? static_cast<int>(HistBuffer.size() / 4) : 0, armed.Scaling ? 1 : 0,
              armed.ImageBits, armed.AdcBits, shape.Height, shape.Width, Dest, src);
  }
  // With a toggle of 1, the index goes 0, 1, 0, …; with 0 it stays 0.
  const std::int32_t next = index ^ DmaToggle.load(kRelaxed);
  DmaIndex.store(next, kRelaxed);
  ProgramCaptureDma(next);
  return true;
}

void TZqCamBoard::PostPanelRefresh(bool WithMinMax) {
  panel::TPanelPort* panel = PanelPort();
  // Nothing is posted when there is no panel or it refuses a new refresh.
  if (panel == nullptr || !panel->BeginRefresh()) return;
  if (WithMinMax) {
    panel->FAdcMin.store(MinValue.load(kRelaxed));
    panel->FAdcMax.store(MaxValue.load(kRelaxed));
  }
  FillPanelRefresh(*panel);
  panel->PostRefresh();
}

std::uint32_t TZqCamBoard::WatchdogPeriodMs() {
  // For example, 0.04 s × 3 capture times gives 120 ms.
  return static_cast<std::uint32_t>(RoundHalfEven(FCaptureTime.load(kRelaxed) * 1000.0 * FTraits.WatchdogCaptureTimes));
}

void TZqCamBoard::HandleInterrupt(std::int32_t /*Reason*/) {
  OutVar(0, kVarSoftTrigger);
  // The watchdog is fed on every wake-up, even when no callback is set.
  FlushWatchdog(WatchdogPeriodMs());
  if (CaptureCallback.Get() == nullptr) return;
  CapturePoll();
  if (TakeCompletionFlag(kFlagFrame)) {
    const std::uint32_t pixels = InVar(kVarRawPixelCount) >> kDetectorShift;
    PixelsCount.store(static_cast<std::int32_t>(pixels), kRelaxed);
    const std::int32_t port = InPortValue.load(kRelaxed);
    const bool over = static_cast<std::int64_t>(pixels) > FDetectorThreshold.load(kRelaxed);
    // Bit 0 reports the count over the threshold; otherwise bits 1-3 of the port value are kept.
    InPortValue.store(over ? (port | 1) : (port & 0xE), kRelaxed);
    CallHostCallback(CaptureCallback, kStatusDone, CallbackValue());
    // After the host's callback, no member is touched if the device was destroyed.
    if (DeviceGone()) return;  // destroyed by the host from its callback
    // The deadline is renewed after each frame, so timeouts measure from the last frame.
    CaptureDeadline.store(CaptureTimesAhead(FTraits.DeadlineCaptureTimes), kRelaxed);
    FrameDone();
    PostPanelRefresh(true);
  } else if (FReportTimeouts.load(kRelaxed) && TickPassed(Now(), CaptureDeadline.load(kRelaxed))) {
    // The status is a timeout if the input signal is present and no-signal otherwise; the gate is
    // then raised to let the next frame in.
    CallHostCallback(CaptureCallback, CheckInSignal() ? kStatusTimeout : kStatusNoSignal, CallbackValue());
    if (DeviceGone()) return;
    SetGate(true);
    if (FTraits.TimeoutClearsPort) OutReg(ShadowReg(kRegPort) & kPortKeptBits, kRegPort);
    CaptureDeadline.store(CaptureTimesAhead(FTraits.DeadlineCaptureTimes), kRelaxed);
    if (FTraits.PostRefreshOnTimeout) PostPanelRefresh(false);
  }
}

// --- Depth and accumulation -------------------------------------------------------------------

bool TZqCamBoard::SetImageBits(std::int32_t Bits) {
  // The shape is published even when the depth is refused, so it matches whatever is stored.
  const bool taken = TakeImageBits(*this, Bits, FTraits.ImageDepths);
  PublishShape();
  return taken;
}

bool TZqCamBoard::SetScalingMode(std::uint8_t Value) {
  const bool taken = TZqxxxDcDevice::SetScalingMode(Value);
  PublishShape();
  return taken;
}

bool TZqCamBoard::SetHistogramMode(std::uint8_t Value) {
  const bool taken = TZqxxxDcDevice::SetHistogramMode(Value);
  PublishShape();
  return taken;
}

bool TZqCamBoard::SetAccumMethod(std::int32_t Value) { return TakeAccumMethod(*this, Value); }

// --- Statistics, ports and banks ------------------------------------------------------------

bool TZqCamBoard::SetStatisticsChanel(std::int32_t Value) { return Value == FStatisticsChanel; }

bool TZqCamBoard::GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  return ReportHistogram(*this, Buffer, Entries, Bits);
}

bool TZqCamBoard::SetIoDirection(std::uint8_t Mask) {
  // Direction stays 0; only a mask with its low four bits clear is reported as taken.
  IoDirection = 0;
  return (Mask & 0xF) == 0;
}

bool TZqCamBoard::WaitPulse(std::int32_t, std::int32_t, std::int32_t, std::uint8_t, TCaptureCallback) { return false; }

void TZqCamBoard::OutPort(std::uint8_t) {}

// The value the handler keeps: bit 0 is the detector's over-threshold state.
std::int32_t TZqCamBoard::InPort() { return InPortValue.load(kRelaxed); }

namespace {
// Through buffer 0; a write's bytes lie at Offset of the host's bank image.
TBankPath CameraBankPath(const TDeviceInfo* Template) {
  // A null template gives a path size of 0.
  return TBankPath{0, Template != nullptr ? Template->MaxImageBytes : 0, true, true};
}
}  // namespace

bool TZqCamBoard::WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) {
  return WriteBankThrough(*this, CameraBankPath(FTraits.Template), Buffer, Bank, Offset, Size);
}

bool TZqCamBoard::ReadBank(void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) {
  return ReadBankThrough(*this, CameraBankPath(FTraits.Template), Buffer, Bank, Offset, Size);
}

}  // namespace zq
