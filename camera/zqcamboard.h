// TZqCamBoard: what every camera board of the 6400/6470 line shares, on top
// of the camera base class: the Open and Close skeleton, the fixed sensor
// geometry and the strobe-window fit, front-end words, the exposure forms,
// the capture modes with their kernel programs, the per-frame DMA list,
// StartCaptureFrame, CaptureFrame and the interrupt handler with its flush
// watchdog, capture deadline and panel refresh, histogram and bank
// transfers. A board class adds its registers and setters; a build of it
// differs by a constant TCamBoardTraits record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "camera/zqxxxdcclass.h"
#include "core/kernelprog.h"
#include "core/sharedrules.h"
#include "core/shared_word.h"
#include "core/zq5xxunit.h"

namespace zq {

// --- Per-build constants ------------------------------------------------------

// The sensor: delivered pixels, and the frame in pixel clocks and lines.
struct TCamGeometry {
  std::int32_t Width;
  std::int32_t Height;
  std::int32_t ClocksPerLine;
  std::int32_t LinesPerFrame;
  float PixelClock;  // Hz at clock divider 1
};

// The constants of a camera build on top of those every board has.
struct TCamBoardTraits : TBoardTraits {
  TCamGeometry Geometry;
  std::uint32_t FlagsRegister;                      // holds the capture gate (bit 8)
  std::span<const TProgramImage> ContinuousPrograms;  // stored in this order
  std::int32_t DeadlineCaptureTimes;                // frame deadline, in capture times
  std::int32_t WatchdogCaptureTimes;                // flush watchdog period, in capture times
  bool PostRefreshOnTimeout;                        // the panel refreshes on no-frame time-outs too
  // Lines a frame's transfer carries beyond the window's height: the six-
  // channel board sends one more, others exactly the window.
  std::int32_t DmaExtraLines = 1;
  // Image depths SetImageBits takes besides 0 (DepthBit of each).
  std::uint32_t ImageDepths = DepthBit(8);
  // The frame's transfer starts at the last line unless the lines are
  // inverted (a board wired bottom-up).
  bool DmaLinesReversed = false;
  // A time-out clears the port register's high bits.
  bool TimeoutClearsPort = true;
};

// The device-info fields every camera board of the line shares; a build's
// template starts from it and adds its depths, limits and capabilities.
TDeviceInfo CameraInfoTemplate();

// Where the frame program counts the frame: first, or after the frame's
// status and minimum/maximum copies (the single-camera boards, which do not
// count busy frames either).
enum class TFrameCountAt { FrameStart, AfterCopies };

// The programs of continuous capture every camera board of the line stores
// (slots 0-4 and 7-9), naming its flags register. With PortStrobes the
// programs neither count nor stamp transfers nor copy the status; they set
// bit 0 of the port register after each frame and bit 1 after each transfer.
std::vector<TProgramImage> ContinuousCapturePrograms(std::uint32_t FlagsRegister, TFrameCountAt CountAt,
                                                     bool PortStrobes = false);

// The device-information template of the camera line: what sets one board's
// apart are its depths, its input limits, its accumulation word (recursion
// mask in the low half, weight steps in the high half) and its DSP operations.
TDeviceInfo CameraTemplate(std::uint32_t AdcDepthMask, std::int32_t ADCMax, const TSignalLimits& Limits,
                           std::uint32_t AccumWord, std::uint32_t DspOperationMask);

// The board record of a camera build: listed as ListedName + digit, opened
// as KernelName + digit, at least one DMA buffer, the PCI section's latency
// timer, the boards' interrupt time-out and the output and capture lists.
constexpr TBoardTraits CameraBoardTraits(const char* ListedName, const char* KernelName, std::int32_t Model,
                                         std::int32_t Revision, const TDeviceInfo* Template) {
  return TBoardTraits{
      .ListedName = ListedName,
      .KernelName = KernelName,
      .TypeName = ListedName,
      .TypeNameDigit = true,
      .Model = Model,
      .Revision = Revision,
      .Template = Template,
      .NameRule = TNameRule::ListedNameDigit,
      .MinBuffers = 1,
      .BufferRoles = kSharedBufferRoles,
      .Pci = {},
      .LatencyTimer = true,
      .IrqTimeoutMs = kBoardIrqTimeoutMs,
      .DmaListCount = 2,
      .DmaLists = {kOutDmaList, kCaptureDmaList},
  };
}

// Value clamped into [Lo, Hi] and stored in Field; true when it was inside.
template <class TField>
bool StoreClamped(TField& Field, std::int32_t Value, std::int32_t Lo, std::int32_t Hi) {
  const std::int32_t clamped = Value < Lo ? Lo : (Value > Hi ? Hi : Value);
  Field = clamped;
  return clamped == Value;
}

class TZqCamBoard : public TZqxxxDcDevice {
 public:
  // Registers every camera board of the line has at these offsets (besides
  // those of every board and the DMA engine's).
  static constexpr std::uint32_t kRegAfeX = 0x4C;
  static constexpr std::uint32_t kRegAfeY = 0x50;
  static constexpr std::uint32_t kRegIrqEnable = 0x58;
  static constexpr std::uint32_t kRegExposure = 0x5C;
  static constexpr std::uint32_t kRegFrameBytes = 0x74;
  static constexpr std::uint32_t kRegDspCode = 0xA0;
  static constexpr std::uint32_t kRegDspWeight = 0xD4;
  static constexpr std::uint32_t kRegAccumWeight = 0xD8;
  static constexpr std::uint32_t kRegFrameFactor = 0xDC;
  static constexpr std::uint32_t kRegStrobeLeft = 0xAC;
  static constexpr std::uint32_t kRegStrobeRight = 0xB0;
  static constexpr std::uint32_t kRegStrobeTop = 0xB4;
  static constexpr std::uint32_t kRegStrobeBottom = 0xBC;

  static constexpr std::uint32_t kFlagGate = 0x100;
  static constexpr std::uint32_t kDmaControlIdle = 8;
  // The capture DMA channel and the mode of its entry.
  static constexpr std::uint32_t kCaptureChannel = 2;
  static constexpr std::uint32_t kDmaModeFrame = 1;
  // Pixel count of the detector: status bits 12 and up.
  static constexpr std::uint32_t kDetectorShift = 12;

  explicit TZqCamBoard(const TCamBoardTraits& BoardTraits);
  ~TZqCamBoard() override;

  const TCamBoardTraits& CamTraits() const { return FTraits; }

  // --- Open and Close skeleton -------------------------------------------------------
  TOpenResult Open(const char* Name, const char* Param) override;  // 16
  void Close() override;                                           // 18
  void GetDeviceInfo(void* Dest) override;                         // 17

  // --- Geometry, timing and the strobe window -------------------------------------------
  void LoadStrobeTiming() override;                   // 2
  void ApplyInWindow(TWindowChange What) override;    // 3
  void ApplyStrobeWindow(TWindowChange What) override;  // 4
  void ApplyOutWindow(TWindowChange What) override;   // 5
  bool WaitIdle() override;                           // 12
  bool SetInSignal(const TTvSignal& S) override;      // 20
  bool SetOutSignal(const TTvSignal& S) override;     // 21
  bool CheckInSignal() override;                      // 22
  // The weight the host set in method 2, else the frame count of the mode.
  std::int32_t AccumValue() override;                 // 149
  float TimeCapture() override;                       // 83
  float FreqPixel() override;                         // 85
  float FreqPixelOut() override;                      // 86
  float TimeFrame() override;                         // 87
  float TimeFrameOut() override;                      // 88
  std::int32_t Height() override;                     // 104

  // --- Capture ---------------------------------------------------------------------------
  void HandleInterrupt(std::int32_t Reason) override;              // 14
  bool SetCaptureMode(std::int32_t Mode) override;                 // 68
  bool StartCaptureFrame(TCaptureCallback Callback) override;      // 69
  bool CaptureFrame(void* Dest, std::uint8_t Reserved) override;   // 71

  // --- Depth, scaling and accumulation ----------------------------------------------------
  bool SetImageBits(std::int32_t Bits) override;        // 43
  bool SetScalingMode(std::uint8_t Value) override;     // 62
  bool SetAccumMethod(std::int32_t Value) override;     // 150
  bool SetHistogramMode(std::uint8_t Value) override;   // 169

  // --- Statistics, ports and banks --------------------------------------------------------
  bool SetStatisticsChanel(std::int32_t Value) override;                                  // 171
  bool GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) override;    // 174
  bool SetIoDirection(std::uint8_t Mask) override;                                        // 186
  bool WaitPulse(std::int32_t Line, std::int32_t Level, std::int32_t Timeout, std::uint8_t Force,
                 TCaptureCallback Callback) override;                                     // 187
  void OutPort(std::uint8_t Value) override;                                              // 188
  std::int32_t InPort() override;                                                         // 189
  bool WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override;  // 195
  bool ReadBank(void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override;         // 196

  // --- Board routines ------------------------------------------------------------------
  // Front-end word: Data shifted left by 5, or'ed with the even Address.
  static constexpr std::uint32_t AfeWord(std::int32_t Data, std::uint32_t Address) {
    return (static_cast<std::uint32_t>(Data) << 5) | Address;
  }
  // What a frame's transfer and its copy take of the host's settings: the
  // capture window, binning, line order and depths. The host's setters
  // publish it whole; a transfer is armed with the shape published then and
  // its frame is copied with that same shape, whatever the host set since.
  struct TFrameShape {
    TTvSignal Window{};
    std::int32_t FrameFactor = 0;
    bool InverseLines = false;
    std::int32_t PixelBytes = 1;
    std::int32_t AdcBits = 8;
    std::int32_t ImageBits = 8;
    bool Scaling = false;
    bool Histogram = false;
  };
  // The shape of the settings as they stand (the host's thread).
  TFrameShape SettingsShape();
  // Publishes SettingsShape; every setter of what it holds ends with it.
  void PublishShape();
  TFrameShape PublishedShape() const;
  // The shape buffer Index's transfer was last armed with; the published
  // one while it never was.
  TFrameShape ArmedShape(std::int32_t Index) const;
  // Bytes of one frame's transfer: the window's lines and the board's extra
  // lines, halved per frame factor; of the shape last published, or of Shape.
  std::uint32_t FrameTransferBytes();
  virtual std::uint32_t FrameTransferBytes(const TFrameShape& Shape);
  // Samples a line and lines of the image a frame of Shape delivers.
  struct TImageShape {
    std::int32_t Width;
    std::int32_t Height;
  };
  virtual TImageShape DeliveredShape(const TFrameShape& Shape) {
    return {Shape.Window.Width, Shape.Window.Height >> (Shape.FrameFactor & 31)};
  }
  // The area the strobe window is fitted into and the capture window's
  // limits: the capture window and the sensor, unless a board bins.
  virtual TImageShape StrobeArea() { return {InWindow.Width, InWindow.Height}; }
  virtual TImageShape CaptureLimits() { return {FTraits.Geometry.Width, FTraits.Geometry.Height}; }
  // Line time of the sensor in seconds at the current pixel clock.
  double LineTime();
  // Writes the exposure register for an exposure of T seconds inside
  // [MinLines, LongestExposure] and sets Shutter; true when T was in range.
  // With the exposure longer than the frame by more than a line (or Always-
  // Exposure), the register holds the exposure's lines, otherwise the lines
  // of the frame before the exposure starts. Line is the register's unit in
  // seconds; 0 is the sensor's line at the current clock (LineTime). Frame
  // is the frame time; 0 is TimeFrame (a caller on the interrupt thread
  // passes the one its host thread noted).
  bool ProgramShutter(float T, float Shortest, float Longest, bool AlwaysExposure = false, double Line = 0,
                      double Frame = 0);

  // --- Fields ----------------------------------------------------------------------------
  std::uint32_t ControlReg = 0;
  std::uint32_t DmaControl = kDmaControlIdle;
  std::uint32_t BankReg = 0;
  std::uint32_t FlagsReg = 0;  // the gate bit is changed through the shadow, not here
  std::int32_t StrobeRegs[4] = {};  // values last queued for the strobe window
  std::uint32_t DspCode = 0;

 protected:
  // Steps of Open a board fills in, in the order Open calls them.
  // Registers and front ends after the areas are mapped.
  virtual void InitRegisters() = 0;
  // After the driver's timer and lists are set and the thread runs; ends Open.
  virtual void StartBoard() = 0;
  // First step of Close while the device is open.
  virtual void StopBoard() {}
  // Close's step once capture is stopped, before the driver is let go.
  virtual void PowerDown() {}

  // Open's depth and order defaults: statistics channel 0, weighted
  // accumulation, 8-bit samples and images, plain order.
  void InitDefaults();

  // StrobeRegs from the strobe window, relative to the capture window.
  void ComputeStrobeRegs();
  void SetGate(bool High);
  // Callbacks cleared, the capture bits of the control register cleared and
  // acknowledged, the board idle.
  void HaltCapture();
  void StopCapture();
  void StartContinuousCapture();
  // Arms buffer Index's transfer with the shape published now, noted as
  // the buffer's (ArmedShape).
  void ProgramCaptureDma(std::int32_t Index);
  // The published shape, noted as buffer Index's and returned.
  TFrameShape ArmShape(std::int32_t Index);
  // Arms the capture channel's one-entry list: a transfer of Bytes to the
  // bus address Bus with the DMA control word Control, Line samples a line
  // and the two field offsets.
  void ArmCaptureTransfer(std::uint32_t Control, std::uint32_t Line, std::uint32_t Bytes, std::uint32_t Offset,
                          std::uint32_t Offset2, std::uint32_t Bus);
  // Posts a panel refresh when the panel is shown and none is pending;
  // WithMinMax hands it the last frame's minimum and maximum.
  void PostPanelRefresh(bool WithMinMax);
  // The board's step after each delivered frame: on the interrupt thread,
  // after the host's callback and the new frame deadline, before the panel
  // refresh, with no lock held. The automatic exposure and the boards' frame
  // counters live here.
  virtual void FrameDone() {}
  // The handler's step on each call while a capture callback is set, before
  // it looks for a frame (interrupt thread).
  virtual void CapturePoll() {}
  // The flush watchdog's period (interrupt thread).
  virtual std::uint32_t WatchdogPeriodMs();
  // The value the frame and time-out callbacks carry.
  virtual std::int32_t CallbackValue() { return 0; }
  // What a board adds to the panel's refresh before it is posted.
  virtual void FillPanelRefresh(panel::TPanelPort& /*Panel*/) {}
  // A deadline Times capture times from now.
  std::uint32_t CaptureTimesAhead(std::int32_t Times);
  // The capture time as the exposure was last programmed, for the handler:
  // the fields it derives from belong to the host's thread.
  std::atomic<double> FCaptureTime{0.0};
  // The detector's pixel-count threshold as the handler compares it; the
  // boards' SetThreshold keeps it with Threshold.
  std::atomic<std::int32_t> FDetectorThreshold{0};
  // False while the board waits for external sync pulses: a missing frame
  // is then no time-out.
  std::atomic<bool> FReportTimeouts{true};

 private:
  const TCamBoardTraits& FTraits;
  // Held only to copy a shape in or out.
  mutable std::mutex FShapeGuard;
  TFrameShape FPublishedShape{};
  std::array<TFrameShape, 4> FArmedShapes{};
  std::array<bool, 4> FArmed{};
};

}  // namespace zq
