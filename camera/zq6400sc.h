// TZq6400Device, the single-camera revisions of the 6400 board: one camera
// of 1024 x 1024 at 8 or 12 bits on the single-camera layer, with the six-
// channel board's capture programs and no automatic exposure. Three builds
// (zq6400r3c, zq6400r2c, zq6400r5c) differ by their TZq6400Build.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "camera/singlecam.h"

namespace zq {

// How a build's SetContrast reaches the front ends.
enum class TContrastForm {
  // Low 8 bits to both front ends, bit 10 the weak-signal gain switch.
  WeakSignalGain,
  // 0..255; front end Y takes its word from the contrast table.
  Table,
  // Stored only: the board has no front-end words.
  Stored,
};

struct TZq6400Build : TSingleCamTraits {
  // Register 0x54 powers the sensor: set at Open with a half-second settle
  // (the host's window messages dispatched), cleared at Close.
  bool PowerSwitch;
  TContrastForm Contrast;
  // Binning 1 x 2 (frame factor 1) and 2 x 2 (3), the frame time halved by
  // either; else 0..1, the frame time divided by factor + 1.
  bool Binning2x2;
  // The 18 MHz board (r5): fixed pixel clock, divider 1 or 2 through the
  // interrupt-enable register, gains and offsets stored only, exchange
  // errors counted from the status register, ports on register 0x18.
  bool FixedClock;
  bool OutputLevels;  // SetBrightnessOut and SetContrastOut reach the board
};

extern const TZq6400Build kZq6400r3Build;
extern const TZq6400Build kZq6400r2Build;
extern const TZq6400Build kZq6400r5Build;
// zq6400dc's board (camera/zq6400dc.h): the r2 board under its own identity.
extern const TZq6400Build kZq6400dcBuild;

class TZq6400Device : public TZqSingleCamBoard {
 public:
  static constexpr std::uint32_t kRegPower = 0x54;
  static constexpr std::uint32_t kRegWeakGain = 0x88;
  static constexpr std::uint32_t kWeakGainBit = 0x400;
  static constexpr std::uint32_t kPowerOn = 3;
  static constexpr std::uint32_t kStartupMs = 500;
  static constexpr std::uint32_t kIrqSettleMs = 110;
  // Register 0x58 on the 18 MHz board: enable at divider 1 and 2, and the
  // value of the settle at Open.
  static constexpr std::uint32_t kIrqDivider1 = 0x17;
  static constexpr std::uint32_t kIrqDivider2 = 0x97;
  static constexpr std::uint32_t kIrqSettle = 8;
  // The first word of a table-driven front end Y: contrast i gives 4i - 5
  // from 2 on.
  static std::array<std::uint16_t, 256> ComputedContrastTable();

  explicit TZq6400Device(const TZq6400Build& Build);
  ~TZq6400Device() override;

  const TZq6400Build& Build() const { return FBuild; }

  bool SetContrast(std::int32_t Value) override;                   // 26
  bool SetBrightnessOut(std::int32_t Value) override;              // 27
  bool SetContrastOut(std::int32_t Value) override;                // 28
  bool StartCaptureFrame(TCaptureCallback Callback) override;      // 69
  bool CaptureFrame(void* Dest, std::uint8_t Reserved) override;   // 71
  float FreqPixel() override;                                      // 85
  float FreqPixelOut() override;                                   // 86
  float TimeFrame() override;                                      // 87
  std::int32_t Width() override;                                   // 100
  std::int32_t Height() override;                                  // 104
  void OutPort(std::uint8_t Value) override;                       // 188
  std::int32_t InPort() override;                                  // 189
  bool SetGainX(std::int32_t Value) override;                      // 210
  bool SetGainY(std::int32_t Value) override;                      // 211
  bool SetOffsetX(std::int32_t Value) override;                    // 212
  bool SetOffsetY(std::int32_t Value) override;                    // 213
  bool SetShutter(float Seconds) override;                         // 214
  bool SetClockDivider(std::int32_t Value) override;               // 215
  bool SetShutterMode(std::int32_t Value) override;                // 225
  bool SetFrameFactor(std::int32_t Value) override;                // 226
  bool SetLensMode(std::int32_t Value) override;                   // 238

  using TZqSingleCamBoard::FrameTransferBytes;
  std::uint32_t FrameTransferBytes(const TFrameShape& Shape) override;
  TImageShape DeliveredShape(const TFrameShape& Shape) override;
  TImageShape StrobeArea() override;
  TImageShape CaptureLimits() override;

  // Front end Y's contrast data for each contrast 0..255 (table builds).
  std::array<std::uint16_t, 256> ContrastTable{};
  // Handler calls that saw an exchange error since the last capture start
  // (the 18 MHz board).
  std::atomic<std::int32_t> ErrorCount{0};

 protected:
  void PowerUp() override;
  std::uint32_t OpenContrastY() const override;
  void StartBoard() override;
  void StopBoard() override;
  void PowerDown() override;
  void CapturePoll() override;
  std::int32_t CallbackValue() override;
  void FillPanelRefresh(panel::TPanelPort& Panel) override;

  // The contrast word of front end Y for contrast C (0..255) from the table.
  std::uint32_t TableContrastWord(std::int32_t C) const;

 private:
  const TZq6400Build& FBuild;
};

}  // namespace zq
