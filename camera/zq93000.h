// TZq93000Device, the 93000 camera board: a 4096 x 4096 sensor sampled at a
// fixed 18 MHz, 8 or 14 bits, one analog front end, exposure, LED and extra
// shutter times in 10 us units. A frame (16 or 32 MB) is larger than the
// driver's 4 MB DMA buffer, so the board sends it in portions of 4 MB, each
// into buffer 0; the handler assembles them in the device's frame buffer,
// median-filtering each portion on the way when asked, calls the host once per
// frame (and with status 4 on every other wake-up) and restarts on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "camera/median3.h"
#include "camera/zqcamboard.h"

namespace zq {

extern const TCamBoardTraits kZq93000Build;

class TZq93000Device : public TZqCamBoard {
 public:
  // Registers of the 93000 besides the common ones.
  static constexpr std::uint32_t kRegClear34 = 0x34;
  static constexpr std::uint32_t kRegFlags = 0x40;
  static constexpr std::uint32_t kRegIrqEnable = 0x58;
  static constexpr std::uint32_t kRegClear68 = 0x68;
  static constexpr std::uint32_t kRegFrameBytes = 0x74;
  static constexpr std::uint32_t kRegLedTime = 0x78;
  static constexpr std::uint32_t kRegExtraShutter = 0x7C;
  // Flags register bits.
  static constexpr std::uint32_t kFlagTestImage = 0x10;
  static constexpr std::uint32_t kFlagSyncB = 0x20;  // external sync modes 2 and 3
  static constexpr std::uint32_t kFlagSyncA = 0x40;  // external sync modes 1 and 3
  static constexpr std::uint32_t kFlagWords = 0x80;  // 14-bit samples
  // DMA control: two bytes a sample.
  static constexpr std::uint32_t kDmaControlWords = 4;
  // Shared words of the portioned capture (VarArea byte offsets).
  static constexpr std::uint32_t kVarPortion = 352;  // index of the last finished portion
  // Sizes.
  static constexpr std::uint32_t kFrameBufferBytes = 0x2000000;  // 4096 x 4096 x 2
  static constexpr std::uint32_t kPortionBytes = 0x400000;       // the driver's buffer
  static constexpr std::uint32_t kIrqWaitOpenMs = 500;
  static constexpr std::uint32_t kIrqWaitStartMs = 110;
  // Exposure limits (seconds) and the unit of the exposure registers.
  static constexpr float kLongestShutter = 0.655f;
  static constexpr float kLongestDelay = 0.1f;
  static constexpr double kTimeUnit = 1e-5;
  static constexpr float kFrameTime = 4.0f;

  TZq93000Device();
  explicit TZq93000Device(const TCamBoardTraits& Build);
  ~TZq93000Device() override;

  // --- Slots the 93000 overrides -----------------------------------------------------
  void LoadStrobeTiming() override;                        // 2
  void HandleInterrupt(std::int32_t Reason) override;      // 14
  bool SetExternalSyncMode(std::int32_t Value) override;   // 24
  bool SetBrightness(std::int32_t Value) override;         // 25
  bool SetContrast(std::int32_t Value) override;           // 26
  bool SetFilterMode(std::int32_t Value) override;         // 37
  bool SetADCBits(std::int32_t Bits) override;             // 40
  bool SetMirrorMode(std::uint8_t Mode) override;          // 58
  bool SetCaptureMode(std::int32_t Mode) override;         // 68
  bool StartCaptureFrame(TCaptureCallback Callback) override;     // 69
  bool CaptureFrame(void* Dest, std::uint8_t Reserved) override;  // 71
  void* DmaBufferPtr() override;                           // 73
  bool DmaSequenceMode() override;                         // 75
  float TimeCapture() override;                            // 83
  float FreqPixelOut() override;                           // 86
  float TimeFrame() override;                              // 87
  float TimeFrameOut() override;                           // 88
  bool SetAccumMode(std::uint8_t Mode) override;           // 147
  bool SetAccumValue(std::int32_t Value) override;         // 148
  std::int32_t CountAccumFrames() override;                // 151
  bool SetDspOperation(std::uint8_t Op) override;          // 157
  bool SetDspWeight(std::int32_t Value) override;          // 160
  bool WriteDspOperand(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                       std::uint8_t Reserved) override;    // 161
  void OutPort(std::uint8_t Value) override;               // 188
  std::int32_t InPort() override;                          // 189
  bool WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override;  // 195
  bool ReadBank(void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override;         // 196
  bool ClearBank(std::int32_t Bank, std::int32_t Offset, std::int32_t Size, std::int32_t Ignored) override;  // 197
  bool SetGainX(std::int32_t Value) override;              // 210
  bool SetGainY(std::int32_t Value) override;              // 211
  bool SetOffsetX(std::int32_t Value) override;            // 212
  bool SetOffsetY(std::int32_t Value) override;            // 213
  bool SetShutter(float Seconds) override;                 // 214
  bool SetPhase1(std::int32_t Value) override;             // 216
  bool SetPhase2(std::int32_t Value) override;             // 217
  bool SetPhase3(std::int32_t Value) override;             // 218
  bool SetPhase4(std::int32_t Value) override;             // 219
  bool SetShutterDelay1(float Seconds) override;           // 220: LED time
  bool SetShutterDelay2(float Seconds) override;           // 221: extra shutter time
  bool SetTestMode(std::int32_t Value) override;           // 224
  bool SetFrameFactor(std::int32_t Value) override;        // 226
  bool SetAmplLevel(std::int32_t Value) override;          // 227

  // --- Board routines -------------------------------------------------------------
  // Portions of a frame at the sample size set now (4 or 8); a frame under
  // way keeps the count of the size it started with.
  std::uint32_t PortionCount() const;
  // The assembled frame (filtered portion by portion when asked), kFrameBufferBytes.
  std::uint8_t* FrameBuffer() const { return FFrame.get(); }

  // --- Fields -------------------------------------------------------------------------
  // 1 while a status-4 callback runs: CaptureFrame copies nothing then.
  std::atomic<std::uint8_t> StatusCallbackActive{0};

 protected:
  void InitRegisters() override;
  void StartBoard() override;
  void StopBoard() override;
  void PowerDown() override;

 private:
  // The one-entry list that brings the next portion into buffer 0.
  void ProgramPortionDma();
  // The flags register with its bits from the shadow (the gate lives there).
  std::uint32_t FreshFlags();
  // The portion the kernel finished: copied, and on the last one the frame
  // filtered, handed to the host and restarted. Returns false once the host
  // destroyed the device from its callback.
  bool TakePortion();

  std::unique_ptr<std::uint8_t[]> FFrame;
  // The filter's state between portions; the interrupt thread's alone.
  TMedian3Portions FPortionFilter;
  // What the interrupt thread reads of the host's settings besides the
  // frame's shape.
  std::atomic<std::int32_t> FFilter{0};
  std::atomic<std::uint32_t> FSampleBytes{1};  // as set, for PortionCount
};

}  // namespace zq
