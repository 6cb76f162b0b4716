// The 587 and 589 boards: one implementation for the six builds, driven by the
// build's traits record; TZq587Device adds the FPGA bitstream load at Open,
// TZq589Device the flash memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "vp/vpdevice.h"
#include "vp587/accumulate.h"
#include "vp587/vp587traits.h"

namespace zq::vp587 {

// Registers of the 587/589 boards beyond the common video-processor ones.
namespace reg {
constexpr std::uint32_t kClock = 0x1C;          // board clock
constexpr std::uint32_t kDspControl = 0xA0;     // capture DSP operation and bank
constexpr std::uint32_t kStrobeControl = 0xA8;  // StrobeControl
constexpr std::uint32_t kDspControlStb = 0xC8;  // strobe DSP operation and bank
constexpr std::uint32_t kCapabilities = 0xFC;
}  // namespace reg

class TZqVp587Device : public TZqVpDevice {
 public:
  explicit TZqVp587Device(const TVp587Traits& Traits);
  ~TZqVp587Device() override;

  TOpenResult Open(const char* Name, const char* Firmware) override;
  void Close() override;
  // Capture modes (builders in vp587programs.cpp): every change stops the board and
  // empties the program table first; a mode starts only once all its
  // programs are stored. A refused mode or preparation leaves mode 0.
  bool SetCaptureMode(std::int32_t Mode) override;
  // Engines off, output through, DMA aborted, queued registers sent; the
  // program table stays as it is. Always true.
  bool StopCapture();
  // Stores the programs of a mode that has them, after its preparation;
  // false (nothing stored) when a required window or depth step refuses.
  bool BuildCaptureMode(std::int32_t Mode);
  // The window and depth steps of a mode (TPrepareStep bits).
  bool PrepareCaptureMode(std::uint8_t Steps);
  static constexpr std::uint32_t kStrobeModeBit = 1u << 4;     // StrobeControl, set by some modes

  // Board clock (the Clock builds; the others keep the base behaviour).
  bool SetTime(const TBoardTime& Time) override;
  bool GetTime(TBoardTime* Dest) override;
  bool GetTimeBeginCapture(TBoardTime* Dest) override;

  // --- Transfers and the interrupt handler (vp587transfer.cpp) ---
  // After every kernel event or time-out: soft trigger, flush watchdog, the
  // pulse, capture, strobe and output steps with their deadlines.
  void HandleInterrupt(std::int32_t Reason) override;
  // A DSP operand of the capture (Stb false) or strobe window into its DSP
  // bank, staged in DMA buffer 0 as 12-bit samples; refused, with nothing
  // touched, when it does not fit the buffer.
  bool WriteDspOperandEx(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder, std::uint8_t Reserved,
                         bool Stb) override;
  bool StartCaptureFrame(TCaptureCallback Callback) override;
  bool StartCaptureStrobe(TCaptureCallback Callback) override;
  bool CaptureFrame(void* Dest, std::uint8_t Reserved) override;
  bool CaptureStrobe(void* Dest, std::uint8_t Reserved) override;
  void* DmaBufferPtrStb() override;
  bool StartOutFrame(TCaptureCallback Callback) override;
  // True when the frame was queued to the board (or, for nil, replayed).
  // Refused, nothing staged, where a capture or the running mode's strobe
  // frames land (OutRect likewise).
  bool OutFrame(const void* Src) override;
  bool OutRect(const void* Src, std::int32_t Left, std::int32_t Top, std::int32_t Width,
               std::int32_t Height) override;
  // Prepares and arms the capture (Strobe false) or strobe DMA list into
  // buffer Index (modulo 4); the result is the arming's.
  bool ProgramCaptureDma(bool Strobe, std::int32_t Index);
  // Where output frames and rectangles are staged: the output buffer, from
  // its upper half when it is also the strobe buffer and a frame fits there.
  std::uint32_t OutStagingOffset() const;
  // zq587k30: the strobe image put in line order, apart from every DMA buffer
  // so that no transfer lands on it.
  std::vector<std::uint8_t> StrobeImage;

  // Timing registers and window fits (vp587timing.cpp).
  void LoadInTiming() override;
  void LoadOutTiming() override;
  void LoadStrobeTiming() override;
  void ApplyInWindow(TWindowChange What) override;
  void ApplyStrobeWindow(TWindowChange What) override;
  void ApplyOutWindow(TWindowChange What) override;
  bool SetExternalSyncMode(std::int32_t Mode) override;
  bool SetCaptureRange(std::int32_t Value) override;
  // Control of a window: computed from its timing, or the caller's word.
  void SetControlWord(TTvSignal& S) const;

  // Image and processing registers, banks (vp587regs.cpp).
  bool SetVideoIn(std::int32_t N) override;
  bool SetADCBits(std::int32_t Bits) override;
  bool SetADCBitsStb(std::int32_t Bits) override;
  bool SetDACBits(std::int32_t Bits) override;
  bool SetImageBits(std::int32_t Bits) override;
  bool SetImageBitsStb(std::int32_t Bits) override;
  bool SetAccumMode(std::uint8_t Mode) override;
  bool SetAccumMethod(std::int32_t Value) override;
  std::int32_t CountAccumFrames() override;
  bool SetAccumModeStb(std::uint8_t Mode) override;
  bool SetAccumMethodStb(std::int32_t Value) override;
  std::int32_t CountAccumFramesStb() override;

  // --- Software accumulation (zq587k30, zq587vp_Clock16, zq589vp_Clock16) ---
  // The interrupt handler's step for each frame that arrives; both return
  // true when the frame is finished (hand it to the host's callback) and
  // false when it went into the run's sums (re-arm without a callback). On
  // the builds without software accumulation, and with it off, every frame
  // is finished as it is.
  // Capture: Frame is the capture's DMA buffer (DmaBuffer[DmaIndex]); the
  // run is AccumCount frames of 2^AccumShift (zq587k30) or 2^AccumMode
  // (Clock16, through AccumRoutine) long, over the samples of the shape
  // the buffer's transfer was armed with.
  bool AccumulateCapture(void* Frame);
  // zq587k30 strobe: puts the lines of the raw strobe transfer at Raw (the
  // strobe's DMA buffer) in order into Frame (StrobeImage, the place
  // DmaBufferPtrStb gives: MaxImageBytes div 2 bytes, apart from Raw), then
  // accumulates there: AccumCountStb frames of 2^AccumShiftStb, over the
  // samples of the shape the strobe's transfer was armed with. Other builds:
  // nothing is copied, true.
  bool AccumulateStrobe(const void* Raw, void* Frame);
  // Frames summed so far in the current run; 0 makes the next frame start a
  // new run (the accumulation and depth setters, and the starts of the
  // capture and the strobe).
  std::atomic<std::uint32_t> AccumCount{0};
  std::atomic<std::uint32_t> AccumCountStb{0};
  // zq587k30: the software part of the accumulation mode (2^shift results of
  // the board's averaging are summed here).
  std::atomic<std::uint8_t> AccumShift{0};
  std::atomic<std::uint8_t> AccumShiftStb{0};
  // Clock16: Accumulate8, Accumulate12 or Accumulate16, by SetADCBits.
  std::atomic<TAccumRoutine> AccumRoutine{Accumulate8};
  // zq587k30: the strobe's sums, apart from the capture's SumsBuffer.
  TSums SumsBufferStb;
  // --- end of software accumulation ---
  bool SetDspOperation(std::uint8_t Op) override;
  bool SetDspOperationStb(std::uint8_t Op) override;
  bool SetDspLevel(std::int32_t Value) override;
  bool SetDspLevelStb(std::int32_t Value) override;
  bool SetContrastMul(std::int32_t Value) override;
  bool SetContrastOfs(std::int32_t Value) override;
  bool SetContrastMulStb(std::int32_t Value) override;
  bool SetContrastOfsStb(std::int32_t Value) override;
  bool SetSyncInOutSignals(std::uint8_t Value) override;
  bool SetStatisticsChanel(std::int32_t Value) override;
  bool GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) override;
  bool GetHardHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) override;
  void SetInBank(std::uint8_t Bank) override;
  void SetOutBank(std::uint8_t Bank) override;
  void SetDmaBank(std::uint8_t Bank) override;
  void SetDspBank(std::uint8_t Bank) override;
  void SetStbBank(std::uint8_t Bank) override;
  void SetDspBankStb(std::uint8_t Bank) override;

  const TVp587Traits& Build;  // the build's record (also the base's Traits)
  const TVp587Timing& Timing;  // the build's window and timing rules

  // Register images of the 587/589 boards besides the common ones.
  std::atomic<std::uint32_t> StrobeControl{0};
  std::atomic<std::uint32_t> DspControl{0};
  std::atomic<std::uint32_t> DspControlStb{0};

  // Build extras: zq587k30's capture sums of its software accumulation, the
  // Clock16 builds' sums; one 16-bit sum for each sample a capture window
  // can hold.
  TSums SumsBuffer;
  TSums AccumBuffer;

  // Auto brightness and contrast (vp587auto.cpp). The host's thread starts a
  // search; the interrupt thread runs it, one step per measured frame, puts
  // the host's capture back and calls the callback with (0, 0), or (1, 0)
  // when no measured frame came in time. Refused with a nil callback, while
  // one runs, in capture modes 0 and 8 and without an input signal.
  bool AutoBrightnessContrast(TCaptureCallback Callback) override;
  void AutoBrightnessContrastStep(bool TimedOut);
  // The handler's pass while a search runs: one step on a measured frame or
  // on the passed capture deadline, then a new deadline. True when a search
  // ran (the handler serves nothing else then).
  bool ServiceAutoAdjust();
  // Ends a running search without calling its callback (a capture-mode
  // change, which rebuilds the programs): the host's callbacks are cleared
  // first, then the accumulation modes and the strobe rectangle come back.
  void EndAutoAdjust();
  std::atomic<double> AutoAdjustGain{0.0};  // the 589 search's gain
  std::atomic<bool> SavedShowStrobeRect{false};
  // Held by the start, each step and the end, never around the callback.
  std::mutex AutoAdjustGuard;

 protected:
  // The firmware step of Open, after the DMA buffer check and before any
  // register is written; false fails the Open with orFirmwareFailed.
  virtual bool LoadFirmware(const char* Firmware);

};

// The interrupt thread calls the board's virtual handler: the classes that
// can be created stop it in their own destructors, before any base part of
// the object goes.
class TZq587Device : public TZqVp587Device {
 public:
  explicit TZq587Device(const TVp587Traits& Traits) : TZqVp587Device(Traits) {}
  ~TZq587Device() override { TearDown(); }

 protected:
  // Configures the FPGA from the bitstream file beside the host program.
  bool LoadFirmware(const char* Firmware) override;
};

class TZq589Device : public TZqVp587Device {
 public:
  static constexpr std::int32_t kRomSize = 2097152;
  static constexpr std::int32_t kSectorSize = 65536;
  static constexpr std::uint32_t kFlashIdentity = 20;

  // Flash port registers and commands.
  static constexpr std::uint32_t kRegFlashAddress = 0x2C;  // address shl 8 or data byte
  static constexpr std::uint32_t kRegFlashCommand = 0x30;
  static constexpr std::uint32_t kCmdRead = 1;
  static constexpr std::uint32_t kCmdIdentify = 2;
  static constexpr std::uint32_t kCmdEraseSector = 8;
  static constexpr std::uint32_t kCmdProgram = 16;
  static constexpr std::uint32_t kFlashBusy = 1u << 8;

  // Ready waits, ms.
  static constexpr std::uint32_t kReadyMs = 2000;
  static constexpr std::uint32_t kEraseMs = 3000;
  static constexpr std::uint32_t kByteMs = 100;

  // Results of ReadRom and UpdateFirmware.
  static constexpr std::int32_t kRomDone = 0;
  static constexpr std::int32_t kRomNotReady = 1;      // update: not ready, wrong identity, bad arguments
  static constexpr std::int32_t kRomReadFailed = 2;    // read: not ready, byte not read, bad arguments
  static constexpr std::int32_t kRomEraseFailed = 3;
  static constexpr std::int32_t kRomProgramFailed = 4;
  static constexpr std::int32_t kRomCancelled = 5;

  explicit TZq589Device(const TVp587Traits& Traits) : TZqVp587Device(Traits) {}
  ~TZq589Device() override { TearDown(); }

  std::int32_t GetRomSize() override;
  std::int32_t ReadRom(void* Dest, std::int32_t Offset, std::int32_t Count, TProgressCallback Callback,
                       std::int32_t Interval) override;
  std::int32_t UpdateFirmware(const void* Image, std::int32_t Size, TProgressCallback Callback,
                              std::int32_t Interval) override;

  // True as soon as the flash is not busy; false once Ms have passed.
  bool WaitFlashReady(std::uint32_t Ms);
};

// Behind the device and firmware list exports of each build.
std::int32_t GetDevicesList(const TVp587Traits& Traits, void* Buffer);
std::int32_t GetFirmwaresList(const TVp587Traits& Traits, void* Buffer);
// The board class of a build.
TZq5xxDevice* CreateDevice(const TVp587Traits& Traits);

}  // namespace zq::vp587
