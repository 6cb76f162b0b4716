// TZq6400dcDevice, the plain single-camera 6400 board of zq6400dc: the r2
// build's board with its own identity (any name ending in the board digit),
// a contrast table read from "zq6400dc.ini" in the host program's folder,
// its compact settings record, a horizontal-only mirror, and neither pixel
// detector nor strobe window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "camera/zq6400sc.h"

namespace zq {

// The settings record of zq6400dc's configuration block (104 bytes).
struct TCompactDcSettings {
  std::int32_t Brightness;
  std::int32_t Contrast;
  std::int32_t GainX;
  std::int32_t GainY;
  std::int32_t Reserved1;
  std::int32_t Reserved2;
  std::int32_t OffsetX;
  std::int32_t OffsetY;
  std::int32_t TestMode;
  std::int32_t ExternalSyncMode;
  std::int32_t ShutterMode;
  std::int32_t MirrorMode;
  float Shutter;
  std::int32_t ClockDivider;
  std::int32_t Phase1;
  std::int32_t Phase2;
  std::int32_t Phase3;
  std::int32_t Phase4;
  std::int32_t PanelLeft;
  std::int32_t PanelTop;
  std::int32_t InverseOrderLines;  // -1 set, 0 clear
  std::int32_t AccumMethod;
  std::int32_t AccumValue;
  std::uint8_t DspOperation[4];  // the operation in byte 0; the rest kept as stored
  std::int32_t DspWeight;
  std::int32_t FrameFactor;
};
static_assert(std::is_standard_layout_v<TCompactDcSettings> && sizeof(TCompactDcSettings) == 104);
static_assert(offsetof(TCompactDcSettings, Shutter) == 48 && offsetof(TCompactDcSettings, PanelLeft) == 72 &&
              offsetof(TCompactDcSettings, DspOperation) == 92 && offsetof(TCompactDcSettings, FrameFactor) == 100);

using TContrastTable = std::array<std::uint16_t, 256>;

// The contrast table file's name in the host program's folder.
inline constexpr const char* kContrastTableFile = "zq6400dc.ini";

// Reads a contrast table file's text: 256 lines, each an index (ignored) and
// the value for that contrast, the rest of the line skipped. False, with
// Table untouched, for text that does not hold 256 such lines.
bool ParseContrastTable(std::string_view Text, TContrastTable& Table);
// The table of the file at Path; the computed table when the file is absent,
// malformed or no file the settings files' guard reads.
TContrastTable LoadContrastTable(const std::string& Path);

class TZq6400dcDevice : public TZq6400Device {
 public:
  TZq6400dcDevice();
  explicit TZq6400dcDevice(const TZq6400Build& Build);
  ~TZq6400dcDevice() override;

  void LoadStrobeTiming() override;                                                  // 2
  void ApplyInWindow(TWindowChange What) override;                                   // 3
  void ApplyStrobeWindow(TWindowChange What) override;                               // 4
  bool SetMirrorMode(std::uint8_t Mode) override;                                    // 58
  bool CaptureFrame(void* Dest, std::uint8_t Reserved) override;                     // 71
  std::int32_t GetCfgBlockSize() override;                                           // 176
  void GetCfg(void* Dest) override;                                                  // 177
  bool SetCfg(const void* Src) override;                                             // 178
  bool SetCfgDefault() override;                                                     // 179
  bool SetShutter(float Seconds) override;                                           // 214
  bool SetFrameFactor(std::int32_t Value) override;                                  // 226
  bool SetAmplLevel(std::int32_t Value) override;                                    // 227
  bool SetSyncOffset(std::int32_t Value) override;                                   // 228
  bool SetThreshold(std::int32_t Value) override;                                    // 229
  bool SetThresholds(std::int32_t AmplLevel, std::int32_t Threshold) override;       // 230
  bool GetThresholds(std::int32_t& AmplLevel, std::int32_t& Threshold) override;     // 231
  std::int32_t GetPixelsCount() override;                                            // 232
  bool SetIoDirection(std::uint8_t Mask) override;                                   // 186
  bool WaitPulse(std::int32_t Line, std::int32_t Level, std::int32_t Timeout, std::uint8_t Force,
                 TCaptureCallback Callback) override;                                // 187
  void OutPort(std::uint8_t Value) override;                                         // 188
  std::int32_t InPort() override;                                                    // 189

  // Port register 0x18 after CaptureFrame, and the bit the handler clears
  // after each frame's callback.
  static constexpr std::uint32_t kPortAfterCopy = 0x0C;
  static constexpr std::uint32_t kPortFrameKept = 0x0B;

  // The stored record, as GetCfg last refreshed it or SetCfg loaded it.
  TCompactDcSettings Compact{};

 protected:
  std::uint32_t BoardDspCode(std::uint8_t Op) const override;
  std::uint32_t WatchdogPeriodMs() override;
  void FrameDone() override;

 private:
  void RefreshCompact();
  void ApplyCompact();
};

}  // namespace zq
