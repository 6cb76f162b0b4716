// TZqVpDevice: what the video-processor boards share, the 587/589 family
// (vp587/) and the 5xx line (vp5xx/) alike: the images of the registers they
// compose bit by bit and Open's reset of them, the idle wait, the input
// signal, the port lines, the output start, the frame deadlines, the
// interrupt handler's channel step and the stop of the engines. Each family
// derives its board classes from here.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "core/shared_word.h"
#include "core/zq5xxclass.h"

namespace zq {

// Registers of the video-processor boards besides those every board has
// (core/shared_word.h).
namespace vpreg {
constexpr std::uint32_t kLoadReset = 0x34;  // written 0 around the register reset of Open
constexpr std::uint32_t kInputControl = 0x3C;
constexpr std::uint32_t kOutputControl = 0x40;
constexpr std::uint32_t kVideoIn = 0x44;
constexpr std::uint32_t kBrightness = 0x48;
constexpr std::uint32_t kContrast = 0x4C;
constexpr std::uint32_t kControlWord = 0x54;  // input timing: sampling-clock range and filter
// The input timing: each value less 1.
constexpr std::uint32_t kLenLine = 0x58;
constexpr std::uint32_t kLeft = 0x5C;
constexpr std::uint32_t kWidth = 0x60;
constexpr std::uint32_t kTop = 0x64;   // first field
constexpr std::uint32_t kTop2 = 0x68;  // second field
constexpr std::uint32_t kHeight = 0x6C;
constexpr std::uint32_t kLinesPerFrame = 0x70;
}  // namespace vpreg

// Bits of the input and output control images that both families use.
namespace vpbit {
constexpr std::uint32_t kBankBits = 7;           // bits 0-2 of a bank register image
constexpr std::uint32_t kOneField = 1u << 4;     // OutputControl
constexpr std::uint32_t kStrobeRect = 1u << 5;   // InputControl
constexpr std::uint32_t kOutputThrough = 1u << 5;  // OutputControl: set while capturing
constexpr std::uint32_t kOutputBlank = 1u << 6;  // OutputControl
constexpr std::uint32_t kDeepSamples = 1u << 7;  // InputControl, OutputControl, StrobeControl
constexpr std::uint32_t kAccumEnable = 1u << 8;  // InputControl, StrobeControl
}  // namespace vpbit

// The sampling-clock range (bits 9-8) and filter byte (bits 7-0) chosen from
// a signal's line period and pixel clock; a signal without a line period gets
// 0 (no range, no filter).
std::int32_t CalcControlWord(const TTvSignal& S);

// Which pixel-clock limits pick the sampling-clock range: the 587 rule's
// (also the 5xx output rule), or the 5xx input rule, whose band of 58-70 us
// lines is narrower.
enum class TRangeBands : std::uint8_t { Rule587, Input5xx };
// The sampling-clock range 0-3 of a signal: pixel clock P = LenLine x 1000
// div LinePeriod (MHz, rounded down), line period in whole microseconds;
// 0 outside the bands of 4-84 us and for a signal without a line period.
std::int32_t ClockRange(const TTvSignal& S, TRangeBands Bands);
// P of ClockRange (0 without a line period).
std::uint64_t PixelClockMHz(const TTvSignal& S);

// A line period (ns) in ticks of a reference clock given in units of 100 Hz,
// rounded to the nearest (halves to even), exactly.
std::int64_t LineTicks(std::uint32_t LinePeriod, std::uint32_t Clock100Hz);
// Clamps an amplifier level to 0..255; true when it was inside.
bool ClampLevel(std::int32_t& Value);

// The line period in ticks of the boards' 59 MHz reference clock, minus 1,
// as the line-period registers take it.
std::uint32_t LineTicks59(std::uint32_t LinePeriod);
inline constexpr std::uint32_t kClock59MHz = 590000;      // 100 Hz units
inline constexpr std::uint32_t kClock14745kHz = 147455;  // 14.7455 MHz

// What a window fit needs besides the window: its line-length band, the width
// range, the channel's bytes per sample, the fields of its signal and the
// board memory of one image.
struct TWindowFit {
  std::int32_t BandMin;
  std::int32_t BandMax;
  std::int32_t WidthMin;
  std::int32_t WidthCap;  // WidthMax is LenLine - 8 up to this
  std::int32_t PixelBytes;
  std::int32_t Fields;
  std::uint32_t MaxImageBytes;
};
// Fits a capture or output window to the board after Change: line length,
// width (a multiple of 16), left, height (even, within one image of board
// memory) and top, in that order, setting the limits on the way. Values are
// clamped, never refused; a window of a signal not yet set fits without a
// division by zero.
void FitWindow(TTvSignal& W, TWindowLimits& Limits, const TWindowFit& Fit, TWindowChange Change);

class TZqVpDevice : public TZq5xxDevice {
 public:
  static constexpr std::uint32_t kDmaControlOpen = 8;  // DmaControl after the register reset
  static constexpr std::uint32_t kOutputControlOpen = vpbit::kOutputThrough;
  static constexpr std::uint32_t kEngineBits = 0x1FF;      // ControlReg bits 0-8
  static constexpr std::uint32_t kCaptureEngine = 1;       // ControlReg bit 0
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
  // Calls Callback once when port line Line (1-4) has Level (0, 1; 2 any):
  // at once on the caller's thread when it already has it and Force is 0,
  // else from the interrupt thread through kernel program 15, or with
  // status 2 after Timeout ms. A nil Callback turns the port interrupts off.
  bool WaitPulse(std::int32_t Line, std::int32_t Level, std::int32_t Timeout, std::uint8_t Force,
                 TCaptureCallback Callback) override;

  // Starts the output engine with a 16-byte transfer from the end of the
  // output buffer; false while the DMA engine is busy or the board closed.
  bool StartOutDma() override;

  // A channel's deadline, MsPerSecond ms per second of its frame time from
  // now: 2.5 frame times unless told.
  static constexpr double kFrameDeadlineMs = 2500.0;
  static std::uint32_t DeadlineIn(float Seconds, double MsPerSecond = kFrameDeadlineMs) {
    return DeadlineAfter(static_cast<double>(Seconds) * MsPerSecond);
  }

  // --- The interrupt handler's step of one channel ---
  // What became of a frame that arrived.
  enum class TFrameStep {
    Finished,  // the host's callback, then a new deadline
    Rearmed,   // part of a software run, re-armed: a new deadline, no callback
    Pending,   // part of a software run, re-armed: the deadline stays
  };

  // What a channel's step needs to know of its channel.
  struct THandlerChannel {
    THostCallback& Callback;
    std::atomic<std::uint32_t>& Deadline;
    std::uint32_t Flag;
    float Time;          // seconds between frames
    bool FollowsSignal;  // status 1 when the input has no signal
  };

  // A frame of a channel, or its time-out. Frame is the channel's own work
  // on a frame that arrived; it may set the callback's value. False once the
  // host has destroyed the device from the callback: the handler then
  // returns at once.
  template <class TFrame>
  bool ServeChannel(const THandlerChannel& C, TFrame&& Frame) {
    if (C.Callback.Get() == nullptr) return true;
    const auto status = [&C, this](std::int32_t WithSignal) {
      return !C.FollowsSignal || CheckInSignal() ? WithSignal : kStatusNoSignal;
    };
    if (TakeCompletionFlag(C.Flag)) {
      std::int32_t value = 0;
      const TFrameStep step = Frame(value);
      if (step == TFrameStep::Pending) return true;
      if (step == TFrameStep::Finished) CallHostCallback(C.Callback, status(kStatusDone), value);
    } else if (TickPassed(Now(), C.Deadline.load(kRelaxed))) {
      CallHostCallback(C.Callback, status(kStatusTimeout), 0);
    } else {
      return true;
    }
    if (DeviceGone()) return false;
    C.Deadline.store(DeadlineIn(C.Time), kRelaxed);
    return true;
  }

  // --- The interrupt handler's step of an auto brightness/contrast search ---
  // Step(false) for a measured frame, Step(true) once the capture deadline
  // has passed, then a new deadline of 2.5 times Span() seconds. Wake-ups
  // without a measured frame keep the deadline, or a search whose frames are
  // slower than the thread's idle time-out would never time out. False
  // while no search runs; else true, and the handler serves nothing else.
  template <class TStep, class TSpan>
  bool ServeSearchStep(TStep&& Step, TSpan&& Span) {
    if (AutoAdjustState.load(std::memory_order_acquire) <= 0) return false;
    if (TakeCompletionFlag(kFlagFrame)) {
      Step(false);
    } else if (TickPassed(Now(), CaptureDeadline.load(kRelaxed))) {
      Step(true);
    } else {
      return true;
    }
    // The host may have destroyed the device from the search's callback.
    if (DeviceGone()) return true;
    CaptureDeadline.store(DeadlineIn(Span()), kRelaxed);
    return true;
  }
  // The end of a search to its callback (when set): (Status, 0); called
  // outside every guard, so that the host may start the next search there.
  static void ReportSearch(TCaptureCallback Report, std::int32_t Status) {
    if (Report == nullptr) return;
    std::uint8_t unused = 1;
    Report(Status, 0, unused);
  }

  // What a channel's transfer and the interrupt thread's work on its frame
  // (field duplication, software accumulation, copy) take of the host's
  // settings. The setters publish them whole; a transfer is armed with the
  // shape published then, and its frame is worked on and copied with that
  // same shape, whatever the host set since.
  struct TChannelShape {
    TTvSignal Window{};  // the fitted window when the transfer was armed
    std::int32_t PixelBytes = 1;
    std::int32_t AdcBits = 8;
    std::int32_t ImageBits = 8;
    bool InverseLines = false;
    bool SerialFrames = false;
    bool FieldAveraging = false;  // DSP operation 1: both fields in one place
  };
  // Publishes the capture and strobe shapes of the settings as they stand;
  // every setter of what they hold ends with it (the host's thread).
  void PublishShape();
  // The published shape of a channel with its fitted window, noted as buffer
  // Index's and returned.
  TChannelShape ArmShape(bool Strobe, std::int32_t Index);
  // The shape buffer Index's transfer was last armed with; the published
  // one while it never was.
  TChannelShape ArmedShape(bool Strobe, std::int32_t Index) const;

  // The handler's field duplication (FieldsShowMode) of a frame of Shape
  // in Buffer, one of the DMA buffers.
  void DuplicateFieldOf(const TChannelShape& Shape, void* Buffer);

  // Line and field order end with PublishShape.
  bool SetMirrorMode(std::uint8_t Mode) override;
  bool SetFieldsShowMode(std::int32_t Mode) override;

  // A captured frame (Src, SrcSize bytes, window Window at AdcBits) into the
  // host's image at ImageBits, through the software histogram when it is on
  // (then true). Nothing without a destination or a source.
  bool CopyCaptured(void* Dest, const void* Src, std::uint64_t SrcSize, std::int32_t ImageBits, std::int32_t AdcBits,
                    const TTvSignal& Window);
  // Bytes of each DMA buffer (0 while closed).
  std::uint64_t DmaBufferBytes() const;

  // A capture start once the mode allows it: buffer 0, the capture state
  // word and the frame flag cleared; with a callback, the deadline (ms from
  // now) set before the list is armed (Arm) and the callback stored last, so
  // the handler never sees a new callback with an old deadline. True.
  template <class Arm>
  bool BeginCapture(TCaptureCallback Callback, double DeadlineMs, Arm&& ArmList) {
    DmaIndex.store(0, kRelaxed);
    OutVar(0, kVarCaptureState);
    ClearCompletionFlag(kFlagFrame);
    if (Callback == nullptr) {
      CaptureCallback.Set(nullptr);
      return true;
    }
    CaptureDeadline.store(DeadlineAfter(DeadlineMs), kRelaxed);
    ArmList();
    CaptureCallback.Set(Callback);
    return true;
  }

  // The handler's flush watchdog: 2.5 frame times, of the output in the
  // output-only mode; it leaves the board alone while a host thread drives
  // the DMA registers itself.
  void ServeFlushWatchdog();

  // The handler's pulse step: once the pulse flag is up, or the pulse
  // deadline has passed, the port interrupts go off and the one-shot pulse
  // callback runs with (0, port lines) or (2, 0). True when it ran.
  bool ServicePulse();

  // Input amplifier levels, 0-255: a value outside is clamped, applied and
  // reported false.
  bool SetBrightness(std::int32_t Value) override;
  // A level into Field, clamped, and queued to the register at Offset.
  bool QueueLevel(std::atomic<std::int32_t>& Field, std::int32_t Value, std::uint32_t Offset);
  bool SetContrast(std::int32_t Value) override;
  // Output display switches.
  bool SetShowOut(std::uint8_t Value) override;
  bool SetOneFieldMode(std::uint8_t Value) override;
  bool SetShowStrobeRect(std::uint8_t Value) override;
  // Depth of the output images: 0 (the output's own), 8, 10, 12, 14 or 16.
  bool SetImageBitsOut(std::int32_t Bits) override;

  // Board memory transfers through DMA buffer BankBuffer, refused while a
  // capture mode runs, for bad spans and when the transfer does not finish.
  bool WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override;
  bool ReadBank(void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override;
  std::uint32_t BankBuffer = 0;

  // Bits 0-2 of a register image := Bank, written at once; the bank number
  // is kept in Field.
  void SetBankBits(std::int32_t& Field, std::uint8_t Bank, std::atomic<std::uint32_t>& Image, std::uint32_t Offset);
  // A flag's bit in a register image, queued.
  void SetImageBit(std::atomic<std::uint32_t>& Image, std::uint32_t Bit, bool On, std::uint32_t Offset);

  bool HasPortLines() const { return FHasPortLines; }

  // Frames an accumulation has counted: 2^Mode under recursion (method 1),
  // else the low byte of the board's count register while one runs, else 1.
  std::int32_t CountedFrames(std::int32_t Method, std::uint8_t Mode, std::uint32_t CountReg);

  // Held by a host thread across a transfer it drives through the DMA
  // registers itself (bank transfers, DSP operands): the handler's flush
  // watchdog leaves the board alone meanwhile, so that it neither aborts
  // that transfer nor rewrites its registers.
  std::mutex DirectDmaGuard;

  // How a changed register image reaches its register; Kept: not yet, the
  // register gets the image with its next write.
  enum class TImageWrite { AtOnce, Queued, Kept };
  // Changes a register image under the image guard: Image := (Image and not
  // Clear) or Set, then the register at Offset gets the new image, at once or
  // queued, before the guard is released, so host threads and the interrupt
  // thread neither lose each other's bits nor leave an older image on the
  // board. Returns the new image. Never call a host callback inside.
  std::uint32_t ChangeImage(std::atomic<std::uint32_t>& Image, std::uint32_t Clear, std::uint32_t Set,
                            std::uint32_t Offset, TImageWrite How);
  // The same with the new image computed from the old one.
  template <class F>
  std::uint32_t UpdateImage(std::atomic<std::uint32_t>& Image, std::uint32_t Offset, TImageWrite How, F&& Change) {
    const std::lock_guard<std::mutex> lock(FImageGuard);
    const std::uint32_t value = Change(Image.load(std::memory_order_relaxed));
    Image.store(value, std::memory_order_relaxed);
    if (How == TImageWrite::AtOnce) {
      OutReg(value, Offset);
    } else if (How == TImageWrite::Queued) {
      QueueReg(value, Offset);
    }
    return value;
  }

  // A register image of a family and its register.
  struct TImageReg {
    std::atomic<std::uint32_t>& Image;
    std::uint32_t Offset;
  };
  // Open's register reset: ControlReg, InputControl and BankReg := 0,
  // DmaControl := 8, OutputControl := 0x20 and the family's own images
  // (BeforeOutput, AfterOutput) := 0; the queue emptied; then, at once, the
  // load register 0x34 := 0, the registers from their images in the order
  // 0x00, 0x3C, 0x38, 0x04, BeforeOutput, 0x40, AfterOutput, and, with
  // LoadAfter, 0x34 := 0 again.
  void ResetRegisters(std::initializer_list<TImageReg> BeforeOutput, std::initializer_list<TImageReg> AfterOutput,
                      bool LoadAfter);

  // Open's frame and line orders of capture and output: as they come.
  void ResetFrameOrders();
  // Engines off (by default ControlReg bits 0-8, written at once), a pending
  // interrupt acknowledged, idle wait: how every capture-mode change begins.
  // Returns the engines among them that were on.
  std::uint32_t SwitchEnginesOff(std::uint32_t Engines = kEngineBits);
  // The stop of both families once the callbacks are cleared: engines off,
  // output bit 5 set, the DMA aborted, queued registers flushed.
  void StopEngines();

  // Register images. ControlReg is also changed by the interrupt thread (pulse
  // branch), the others are read there (idle wait); all relaxed atomics.
  std::atomic<std::uint32_t> ControlReg{0};
  std::atomic<std::uint32_t> DmaControl{0};
  std::atomic<std::uint32_t> BankReg{0};
  std::atomic<std::uint32_t> InputControl{0};
  std::atomic<std::uint32_t> OutputControl{0};

 private:
  TChannelShape PublishedShape(bool Strobe) const;

  const bool FHasPortLines;
  std::mutex FImageGuard;  // held only around one image change and its register write
  // Held only to copy a shape in or out. [0] capture, [1] strobe.
  mutable std::mutex FShapeGuard;
  std::array<TChannelShape, 2> FPublishedShapes{};
  std::array<std::array<TChannelShape, 4>, 2> FArmedShapes{};
  std::array<std::array<bool, 4>, 2> FArmed{};
};

// The choice of an accumulation method (0 counted frames, 1 recursive) by
// what a channel offers: the asked one when offered, else the other; the mode
// is set again (Set) under the method taken. True when the asked one was
// taken. With Refuse, a channel that offers neither refuses at once.
template <class SetMode>
bool ChooseAccumMethod(std::int32_t M, const TChannelCaps& Caps, bool Refuse, std::atomic<std::int32_t>& Method,
                       std::atomic<std::uint8_t>& Mode, SetMode&& Set) {
  if (M < 0 || M >= 2) return false;
  const bool offers0 = Caps.AccumCountMask != 0;
  const bool offers1 = Caps.RecurseMask != 0;
  if (Refuse && !offers0 && !offers1) return false;
  const std::uint8_t kept = Mode.load(kRelaxed);
  Set(0);
  const bool take1 = M == 1 ? offers1 : !offers0;
  Method.store(take1 ? 1 : 0, kRelaxed);
  Set(kept);
  return Method.load(kRelaxed) == M;
}

}  // namespace zq
