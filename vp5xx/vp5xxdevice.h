// The 5xx boards: one implementation for the nine builds, driven by the
// build's traits record, on the video-processor layer. The board classes
// below it keep the names of the builds' boards and add only what is their
// own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vp/vpdevice.h"
#include "vp5xx/vp5xxtraits.h"

namespace zq::vp5xx {

// Registers of the 5xx boards beyond the common video-processor ones.
namespace reg {
// The shared timing generator: the input's registers, which the output
// timing takes over in output mode, and its line period.
using vpreg::kHeight, vpreg::kLeft, vpreg::kLenLine, vpreg::kLinesPerFrame, vpreg::kTop, vpreg::kTop2, vpreg::kWidth;
constexpr std::uint32_t kLineTicks = 0x84;  // line period in reference-clock ticks - 1
constexpr std::uint32_t kAccumControl = 0x94;
constexpr std::uint32_t kLevel98 = 0x98;    // brightness of the revision-1 563, black offset of the 517
constexpr std::uint32_t kStbLeft = 0xAC;     // strobe window, relative to the capture window
constexpr std::uint32_t kStbRight = 0xB0;
constexpr std::uint32_t kStbTop = 0xB4;
constexpr std::uint32_t kStbBottom = 0xBC;
constexpr std::uint32_t kAccumDivider = 0xD8;
}  // namespace reg

// The control word rules, each setting S.Control from S's timing.
void RateControlWord(TTvSignal& S);
void RateControlWord32(TTvSignal& S);
void BandControlWord(TTvSignal& S);
void BandControlWordOut(TTvSignal& S);
// Control of S by Rule.
void ApplyControlRule(TControlRule Rule, TTvSignal& S);

class TZqVp5xxDevice : public TZqVpDevice {
 public:
  static constexpr std::uint32_t kBlackOffsetOpen = 0x60;  // zq517vp
  static constexpr std::int32_t kMaxFreqDivider = 1000;
  static constexpr std::int32_t kMaxExternalSync = 2;

  explicit TZqVp5xxDevice(const TVp5xxTraits& Traits);
  ~TZqVp5xxDevice() override;

  TOpenResult Open(const char* Name, const char* Firmware) override;
  void Close() override;
  void GetDeviceInfo(void* Dest) override;
  // --- Capture and output (vp5xxcapture.cpp) ---
  // Mode 0 stops the board and empties the program table; 1 captures the
  // input, 8 outputs host frames, each with its kernel programs; any other
  // mode is refused and leaves mode 0.
  bool SetCaptureMode(std::int32_t Mode) override;
  bool StartCaptureFrame(TCaptureCallback Callback) override;
  bool CaptureFrame(void* Dest, std::uint8_t Reserved) override;
  bool StartOutFrame(TCaptureCallback Callback) override;
  bool OutFrame(const void* Src) override;
  void HandleInterrupt(std::int32_t Reason) override;
  // Arms the capture list for DMA buffer Index (and 3).
  bool ProgramCaptureDma(std::int32_t Index);
  // Seconds between two captured frames: the capture time, times the
  // divider on the builds that capture every n-th frame.
  float CaptureSpan();

  // --- Timing, control words and windows (vp5xxtiming.cpp) ---
  void LoadInTiming() override;
  void LoadOutTiming() override;
  void LoadStrobeTiming() override;
  void ApplyInWindow(TWindowChange What) override;
  void ApplyStrobeWindow(TWindowChange What) override;
  void ApplyOutWindow(TWindowChange What) override;
  bool SetCaptureRange(std::int32_t Value) override;
  bool SetExternalSyncMode(std::int32_t Value) override;
  bool SetFreqDivider(std::int32_t Value) override;
  // Port line 4 is held as a high output while external sync is on.
  bool SetIoDirection(std::uint8_t Mask) override;
  void OutPort(std::uint8_t Value) override;

  // --- Levels, depths, video input (vp5xxregs.cpp) ---
  bool SetBrightness(std::int32_t Value) override;
  bool SetContrast(std::int32_t Value) override;
  bool SetOffsetBlack(std::int32_t Value) override;
  bool SetVideoIn(std::int32_t N) override;
  bool SetADCBits(std::int32_t Bits) override;
  bool SetDACBits(std::int32_t Bits) override;
  bool SetImageBits(std::int32_t Bits) override;
  // Display switches; the boards without a strobe window (zq512vp,
  // zq514vp) and the line build keep the base's strobe rectangle, the line
  // build also its output switches.
  bool SetShowOut(std::uint8_t Value) override;
  bool SetOneFieldMode(std::uint8_t Value) override;
  bool SetShowStrobeRect(std::uint8_t Value) override;
  // The channel is the build's, fixed at Open: true only when asked for it.
  bool SetStatisticsChanel(std::int32_t Value) override;

  // --- Accumulation, DSP operation, histogram (vp5xxaccum.cpp) ---
  // The plain form counts 2^Mode frames by a code in 0x94; the divider form
  // also recurses (method 1, weight in 0xD8) or weighs (method 2, the host's
  // value in 0xD8).
  bool SetAccumMode(std::uint8_t Mode) override;
  bool SetAccumMethod(std::int32_t Value) override;
  bool SetAccumValue(std::int32_t Frames) override;
  std::int32_t AccumValue() override;
  std::int32_t CountAccumFrames() override;
  // Operation 1 (field averaging) is bit 3 of 0x94; 0 turns it off.
  bool SetDspOperation(std::uint8_t Op) override;
  bool GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) override;

  // --- Auto brightness and contrast (vp5xxauto.cpp) ---
  // Starts the build's search on the running capture (mode 1 with a
  // signal): the host's capture callback and accumulation are parked until
  // the search ends, and Callback then gets (0, 0), or (1, 0) on a time-out.
  bool AutoBrightnessContrast(TCaptureCallback Callback) override;
  // One step of the running search: after a measured frame, or TimedOut
  // once the capture deadline has passed.
  void AutoBrightnessContrastStep(bool TimedOut);
  // The handler's search step; true while a search runs (or has just ended),
  // and the handler then serves nothing else in this pass.
  bool ServeAutoAdjust();
  // A capture-mode change ends a running search: no report, the host's
  // accumulation back.
  void EndAutoAdjust();
  std::atomic<double> AutoAdjustGain{0.0};  // the gain search B found

  const TVp5xxTraits& Build;  // the build's record (also the base's Traits)
  const TTimingRule& Timing;
  const TDepthRule& Depths;

  // Image of register 0x94: the accumulation code and the DSP bit.
  std::atomic<std::uint32_t> AccumControl{0};

 private:
  bool Divided() const;
  // A new accumulation: the capture state word cleared, the input's
  // accumulation bit dropped, the capture deadline renewed.
  void RestartAccumulation();
  bool StopCapture();
  bool BuildCaptureInput();
  bool BuildCaptureOutput();
  // The frame's minimum and maximum from the programs' copy of the
  // statistics, of a frame captured at AdcBits.
  void TakeMinMax(std::int32_t AdcBits);
  // The search's state against the steps of the interrupt thread; never
  // held while a host callback runs.
  std::mutex AutoAdjustGuard;
  // The end of a search: the host's capture and accumulation back.
  void RestoreAfterSearch();

  // The window hooks of a build whose windows are not this layer's (the
  // line build) keep the base operations.
  bool FitsWindows() const { return !Build.LineBuild; }
};

// The board classes. The interrupt thread calls the board's virtual handler:
// each class that can be created stops it in its own destructor, before any
// base part of the object goes.
class TZq563Device : public TZqVp5xxDevice {
 public:
  explicit TZq563Device(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) {}
  ~TZq563Device() override { TearDown(); }
};

class TZq5632Device : public TZqVp5xxDevice {
 public:
  explicit TZq5632Device(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) {}
  ~TZq5632Device() override { TearDown(); }
};

class TZq519Device : public TZqVp5xxDevice {
 public:
  explicit TZq519Device(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) {}
  ~TZq519Device() override { TearDown(); }
  // The driver's, which has nothing to give: the outputs stay untouched.
  std::int32_t CreateMemoryBuffer(std::int32_t* A, std::int32_t* B, std::int32_t* C) override;
  void FreeMemoryBuffer() override;
};

class TZq512Device : public TZqVp5xxDevice {
 public:
  explicit TZq512Device(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) {}
  ~TZq512Device() override { TearDown(); }
};

class TZq517Device : public TZqVp5xxDevice {
 public:
  explicit TZq517Device(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) {}
  ~TZq517Device() override { TearDown(); }
};

class TZq514Device : public TZqVp5xxDevice {
 public:
  explicit TZq514Device(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) {}
  ~TZq514Device() override { TearDown(); }
};

// The board class of a record.
TZq5xxDevice* CreateDevice(const TVp5xxTraits& Traits);
// Behind the device list export of each build.
std::int32_t GetDevicesList(const TVp5xxTraits& Traits, void* Buffer);
// zq563vp: the board class its Open needs for the board Name names, when it
// is not the one a created device has: a new revision-1 device for a board
// of revision 0 or 1, nullptr for any other (an unreadable revision too).
TZq5xxDevice* ReplacementFor(const char* Name);

}  // namespace zq::vp5xx
