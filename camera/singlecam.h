// TZqSingleCamBoard: the camera boards that run one camera (the 6470 and the
// single-camera 6400 revisions). On top of the camera-board layer it keeps
// the images of the flags and timing registers, programs the two analog
// front ends (X and Y), the exposure in its two forms with external sync,
// the clock divider and sampling phases, mirroring, the test image, the
// detector's amplitude level and pixel threshold, 8- and 12-bit samples,
// accumulation weights and the DSP operation map. A build differs by its
// TSingleCamTraits record; a board class adds what only it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "camera/zqcamboard.h"

namespace zq {

// Where a build puts the marker.
enum class TMarkerForm {
  // None on the board: the camera base's (only 0, 0, 0 is taken).
  Base,
  // Column and row from the centre, mode 0..3; column, row and mode queued
  // for registers 0x100, 0x104 and 0x108.
  Centred,
  // Strictly inside the half window, mode 0..15, column and row counted as
  // the mirrored image shows them; queued for 0xC4, 0xC8 and 0xCC.
  Mirrored,
};

struct TSingleCamTraits : TCamBoardTraits {
  // Exposure: the register's line in seconds (0: the sensor's line at the
  // current clock) and the range SetShutter takes.
  double ExposureLine;
  float ShortestShutter;
  float LongestShutter;
  // Front ends: the words Open writes to each (X, then Y), the contrast word
  // Open then writes to both, and SetContrast's range, the shift of its
  // data and whether the two writes are a microsecond apart.
  std::span<const std::uint32_t> FrontEndInit;
  std::uint32_t FrontEndContrast;
  std::int32_t ContrastMax;
  std::uint32_t ContrastShift;
  bool ContrastDelay;
  std::uint32_t OpenScratch34;   // register 0x34 at Open
  std::uint32_t OpenFrameBytes;  // register 0x74 at Open
  std::uint32_t OpenIrqEnable;   // register 0x58 at the end of Open (0 after Close)
  // Only divider 1: SetClockDivider takes any value as 1.
  bool FixedClockDivider;
  // Mirror bits of the flags register: bit 3 is set for mirror X unless
  // inverted; bit 10 is set unless the image is mirrored vertically.
  bool MirrorXInverted;
  // Bit 10 marks the image mirrored vertically rather than upright.
  bool FlagMirrorYSet;
  bool HasThreshold;  // the detector's pixel-count threshold
  TMarkerForm Marker;
};

// The camera-board record of a single-camera build: frame deadline and
// flush watchdog of four capture times, the flags register at 0x40, the
// transfer carrying exactly the window, samples of 8 or 12 bits.
TCamBoardTraits SingleCamBoardTraits(const TBoardTraits& Board, const TCamGeometry& Geometry,
                                     std::span<const TProgramImage> Programs);

class TZqSingleCamBoard : public TZqCamBoard {
 public:
  static constexpr std::uint32_t kRegScratch34 = 0x34;
  static constexpr std::uint32_t kRegFlags = 0x40;
  static constexpr std::uint32_t kRegMarker = 0x100;
  static constexpr std::uint32_t kRegMarkerR2 = 0xC4;
  static constexpr std::uint32_t kRegTiming = 0x44;
  static constexpr std::uint32_t kRegSyncOffset = 0x78;
  static constexpr std::uint32_t kRegContrastOut = 0x80;
  static constexpr std::uint32_t kRegBrightnessOut = 0x84;
  static constexpr std::uint32_t kRegAmplLevel = 0xC0;
  static constexpr std::uint32_t kRegThresholdLow = 0xC4;
  static constexpr std::uint32_t kRegThresholdHigh = 0xC8;

  // Bits of the flags register.
  static constexpr std::uint32_t kFlagMirrorX = 1u << 3;
  static constexpr std::uint32_t kFlagTestImage = 1u << 4;
  static constexpr std::uint32_t kFlagSyncMode2 = 1u << 5;
  static constexpr std::uint32_t kFlagSyncMode1 = 1u << 6;
  static constexpr std::uint32_t kFlag12Bits = 1u << 7;
  static constexpr std::uint32_t kFlagDspOperand = 1u << 9;
  static constexpr std::uint32_t kFlagUpright = 1u << 10;

  explicit TZqSingleCamBoard(const TSingleCamTraits& Traits);
  ~TZqSingleCamBoard() override;

  const TSingleCamTraits& SingleTraits() const { return FSingle; }

  // --- Slots the single-camera boards override -----------------------------------------
  bool SetExternalSyncMode(std::int32_t Value) override;  // 24
  bool SetBrightness(std::int32_t Value) override;        // 25
  bool SetContrast(std::int32_t Value) override;          // 26
  bool SetBrightnessOut(std::int32_t Value) override;     // 27
  bool SetContrastOut(std::int32_t Value) override;       // 28
  bool SetADCBits(std::int32_t Bits) override;            // 40
  bool SetMirrorMode(std::uint8_t Mode) override;         // 58
  bool SetMarkerPos(std::int32_t X, std::int32_t Y, std::int32_t Mode) override;  // 233
  bool SetAccumMode(std::uint8_t Mode) override;          // 147
  bool SetAccumValue(std::int32_t Value) override;        // 148
  std::int32_t CountAccumFrames() override;               // 151
  bool SetDspOperation(std::uint8_t Op) override;         // 157
  bool SetDspWeight(std::int32_t Value) override;         // 160
  bool WriteDspOperand(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                       std::uint8_t Reserved) override;   // 161
  bool SetGainX(std::int32_t Value) override;             // 210
  bool SetGainY(std::int32_t Value) override;             // 211
  bool SetOffsetX(std::int32_t Value) override;           // 212
  bool SetOffsetY(std::int32_t Value) override;           // 213
  bool SetShutter(float Seconds) override;                // 214
  bool SetClockDivider(std::int32_t Value) override;      // 215
  bool SetPhase1(std::int32_t Value) override;            // 216
  bool SetPhase2(std::int32_t Value) override;            // 217
  bool SetPhase3(std::int32_t Value) override;            // 218
  bool SetPhase4(std::int32_t Value) override;            // 219
  bool SetTestMode(std::int32_t Value) override;          // 224
  bool SetFrameFactor(std::int32_t Value) override;       // 226
  bool SetAmplLevel(std::int32_t Value) override;         // 227
  bool SetSyncOffset(std::int32_t Value) override;        // 228
  bool SetThreshold(std::int32_t Value) override;         // 229

  // The DSP operation register's code of a DSP operation.
  static std::uint32_t DspCodeOf(std::uint8_t Op);
  // The four gain words of front-end gain G (0..63) carry G - 32.
  static std::uint32_t GainWord(std::int32_t Gain, std::uint32_t Address) { return AfeWord(Gain - 32, Address); }

  std::uint32_t TimingReg = 0;

 protected:
  void InitRegisters() override;
  void StartBoard() override;
  void StopBoard() override;

  // The frame time as the host's thread last set the clock and the frame
  // factor, for the interrupt thread's exposure changes; 0 before Open.
  double NotedFrameTime() const { return FFrameTime.load(kRelaxed); }
  void NoteFrameTime() { FFrameTime.store(TimeFrame(), kRelaxed); }

  // Open's first step after the queue is cleared, before any register is
  // reset: a board that needs powering up does it here.
  virtual void PowerUp() {}
  // The contrast word Open gives front end Y.
  virtual std::uint32_t OpenContrastY() const { return FSingle.FrontEndContrast; }
  // The DSP operation register's code of Op on this board.
  virtual std::uint32_t BoardDspCode(std::uint8_t Op) const { return DspCodeOf(Op); }
  // Stores a frame factor the board took: its registers, the frame time and
  // the handler's capture time.
  void StoreFrameFactor(std::int32_t Value);

  // FlagsReg from the shadow (other code moves the gate bit), bits Clear
  // cleared and Set set; written at once, or queued.
  void ChangeFlags(std::uint32_t Clear, std::uint32_t Set, bool Queue = false);

 private:
  void WriteTiming();
  void WriteGains(std::uint32_t Register, std::int32_t Gain);

  const TSingleCamTraits& FSingle;
  std::atomic<double> FFrameTime{0.0};
};

}  // namespace zq
