// TZq6400x6Device, the six-channel camera board: one digitiser with two analog
// front ends serving six cameras of 1280 x 1024 pixels, one at a time. The
// device's live fields hold the current camera's settings; selecting
// another camera swaps them. Two builds: zq6400multi and zq6400r2multi,
// which differ by the data of their TZq6400x6Build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>

#include "core/settingsmap.h"
#include "camera/zqcamboard.h"

namespace zq {

constexpr std::int32_t kCameraCount = 6;

// The settings record of the six cameras: the body of the configuration
// block and the contents of the INI sections (member names are the keys).
// A stored format.
struct TCamerasSettings {
  std::int32_t Brightness[kCameraCount];
  std::int32_t Contrast[kCameraCount];
  std::int32_t AccumValue[kCameraCount];
  std::uint8_t DspOperation[kCameraCount];
  std::uint8_t Reserved78[2];  // never written: blocks carry them through
  std::int32_t DspWeight[kCameraCount];
  std::int32_t TestMode[kCameraCount];
  std::int32_t CurrentCamera;
  std::int32_t ChanelsMode;
  std::int32_t SettingsMode;
  std::int32_t BrightnessOut;
  std::int32_t ContrastOut;
  float Shutter;  // seconds
  std::int32_t PanelLeft;
  std::int32_t PanelTop;
  std::int32_t PanelPage;
  std::int32_t AmplLevel1;
  std::int32_t AmplLevel2;
  std::int32_t Threshold;
  std::int32_t WidthStb;
  std::int32_t HeightStb;
  std::int32_t LeftStb;
  std::int32_t TopStb;
  TShortString ApplicationRemoteControl;
};

static_assert(std::is_standard_layout_v<TCamerasSettings> && std::is_trivially_copyable_v<TCamerasSettings>);
static_assert(sizeof(TCamerasSettings) == 448);
static_assert(offsetof(TCamerasSettings, Contrast) == 24 && offsetof(TCamerasSettings, AccumValue) == 48 &&
              offsetof(TCamerasSettings, DspOperation) == 72 && offsetof(TCamerasSettings, DspWeight) == 80 &&
              offsetof(TCamerasSettings, TestMode) == 104 && offsetof(TCamerasSettings, CurrentCamera) == 128 &&
              offsetof(TCamerasSettings, ChanelsMode) == 132 && offsetof(TCamerasSettings, SettingsMode) == 136 &&
              offsetof(TCamerasSettings, BrightnessOut) == 140 && offsetof(TCamerasSettings, ContrastOut) == 144 &&
              offsetof(TCamerasSettings, Shutter) == 148 && offsetof(TCamerasSettings, PanelLeft) == 152 &&
              offsetof(TCamerasSettings, PanelPage) == 160 && offsetof(TCamerasSettings, AmplLevel1) == 164 &&
              offsetof(TCamerasSettings, AmplLevel2) == 168 && offsetof(TCamerasSettings, Threshold) == 172 &&
              offsetof(TCamerasSettings, WidthStb) == 176 && offsetof(TCamerasSettings, TopStb) == 188 &&
              offsetof(TCamerasSettings, ApplicationRemoteControl) == 192);

// The keys of one camera's section (entry n - 1 of each array), and of the
// common section, in the order they are read and written.
#define ZQ_CAMS_FIELD(Member) ZQ_SETTINGS_FIELD(TCamerasSettings, Member)
inline constexpr TSettingsField kCameraSectionFields[] = {
    ZQ_CAMS_FIELD(Brightness), ZQ_CAMS_FIELD(Contrast),  ZQ_CAMS_FIELD(AccumValue),
    ZQ_CAMS_FIELD(DspOperation), ZQ_CAMS_FIELD(DspWeight), ZQ_CAMS_FIELD(TestMode),
};
inline constexpr TSettingsField kCommonSectionFields[] = {
    ZQ_CAMS_FIELD(CurrentCamera), ZQ_CAMS_FIELD(ChanelsMode), ZQ_CAMS_FIELD(SettingsMode),
    ZQ_CAMS_FIELD(BrightnessOut), ZQ_CAMS_FIELD(ContrastOut), ZQ_CAMS_FIELD(Shutter),
    ZQ_CAMS_FIELD(PanelLeft),     ZQ_CAMS_FIELD(PanelTop),    ZQ_CAMS_FIELD(PanelPage),
    ZQ_CAMS_FIELD(AmplLevel1),    ZQ_CAMS_FIELD(AmplLevel2),  ZQ_CAMS_FIELD(Threshold),
    ZQ_CAMS_FIELD(WidthStb),      ZQ_CAMS_FIELD(HeightStb),   ZQ_CAMS_FIELD(LeftStb),
    ZQ_CAMS_FIELD(TopStb),        ZQ_CAMS_FIELD(ApplicationRemoteControl),
};
#undef ZQ_CAMS_FIELD
static_assert(std::size(kCameraSectionFields) == 6 && std::size(kCommonSectionFields) == 17);
static_assert(FieldsFitRecord(kCameraSectionFields, sizeof(TCamerasSettings)));
static_assert(FieldsFitRecord(kCommonSectionFields, sizeof(TCamerasSettings)));

// Section names: Section\CHANEL1..6 and Section\COMMON_SETTINGS.
std::string CameraSection(const std::string& Section, std::int32_t Camera);
std::string CommonSection(const std::string& Section);

// The record from / into the INI file FileName under Section. Read: 1 when
// the file does not exist (Rec untouched), else 0; missing keys keep Rec's
// values. Write: 0 when every key was written, else 1.
std::int32_t ReadCamerasIni(const std::string& FileName, TCamerasSettings& Rec, const std::string& Section);
std::int32_t WriteCamerasIni(const std::string& FileName, TCamerasSettings Rec, const std::string& Section);
// The same with a file of the caller's (one in memory too).
std::int32_t ReadCamerasIni(TIniFile& Ini, TCamerasSettings& Rec, const std::string& Section);
std::int32_t WriteCamerasIni(TIniFile& Ini, TCamerasSettings Rec, const std::string& Section);

// What the two six-channel builds differ in.
struct TZq6400x6Build : TCamBoardTraits {
  bool FrontEndWrites;          // Open's front-end words, and contrast and offsets reach the front ends
  std::uint32_t OpenFrameBytes;  // register 0x74 early in Open
  std::uint32_t OpenIrqEnable;   // register 0x58 at the end of Open
  bool CloseIrqWrite;            // Close writes 0x58 := 3
};

extern const TZq6400x6Build kZq6400MultiBuild;
extern const TZq6400x6Build kZq6400r2MultiBuild;

class TZq6400x6Device : public TZqCamBoard {
 public:
  // Registers of the six-channel board besides the common ones.
  static constexpr std::uint32_t kRegTest = 0x40;
  static constexpr std::uint32_t kRegFlags = 0x48;
  static constexpr std::uint32_t kRegChannel = 0x7C;
  static constexpr std::uint32_t kRegContrastOut = 0x98;
  static constexpr std::uint32_t kRegBrightnessOut = 0x9C;
  static constexpr std::uint32_t kRegThreshold = 0xB8;
  static constexpr std::uint32_t kRegAmplLevel1 = 0xC0;
  static constexpr std::uint32_t kRegAmplLevel2 = 0xCC;

  static constexpr float kShortestShutter = 0.00120576f;  // 32 lines
  static constexpr float kLongestShutter = 0.04f;
  static constexpr const char* kDefaultRemoteControl = "Ostravelkino.exe";

  explicit TZq6400x6Device(const TZq6400x6Build& Build);
  ~TZq6400x6Device() override;

  const TZq6400x6Build& Build() const { return FBuild; }

  // --- Slots the six-channel board overrides ---------------------------------------------
  bool SetExternalSyncMode(std::int32_t Value) override;  // 24
  bool SetBrightness(std::int32_t Value) override;        // 25
  bool SetContrast(std::int32_t Value) override;          // 26
  bool SetBrightnessOut(std::int32_t Value) override;     // 27
  bool SetContrastOut(std::int32_t Value) override;       // 28
  bool SetADCBits(std::int32_t Bits) override;            // 40
  bool SetMirrorMode(std::uint8_t Mode) override;         // 58
  bool SetAccumMode(std::uint8_t Mode) override;          // 147
  bool SetAccumValue(std::int32_t Value) override;        // 148
  bool SetAccumMethod(std::int32_t Value) override;       // 150
  std::int32_t CountAccumFrames() override;               // 151
  bool SetDspOperation(std::uint8_t Op) override;         // 157
  bool SetDspWeight(std::int32_t Value) override;         // 160
  bool WriteDspOperand(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                       std::uint8_t Reserved) override;   // 161
  std::int32_t GetCfgBlockSize() override;                // 176
  void GetCfg(void* Dest) override;                       // 177
  bool SetCfg(const void* Src) override;                  // 178
  bool SetCfgDefault() override;                          // 179
  std::int32_t LoadCfg() override;                        // 180
  std::int32_t SaveCfg() override;                        // 181
  bool StoreSettings() override;                          // 206
  bool ApplySettings() override;                          // 207
  bool SetGainX(std::int32_t Value) override;             // 210
  bool SetGainY(std::int32_t Value) override;             // 211
  bool SetOffsetX(std::int32_t Value) override;           // 212
  bool SetOffsetY(std::int32_t Value) override;           // 213
  bool SetShutter(float Seconds) override;                // 214
  bool SetTestMode(std::int32_t Value) override;          // 224
  bool SetFrameFactor(std::int32_t Value) override;       // 226
  bool SetSyncOffset(std::int32_t Value) override;        // 228
  bool SetThreshold(std::int32_t Value) override;         // 229

  // --- Cameras -------------------------------------------------------------------------
  bool SelectCamera(std::int32_t N);
  bool SetChanelsMode(std::int32_t Mode);
  bool SetSettingsMode(std::int32_t Mode);
  bool SetAmplLevel1(std::int32_t Value);
  bool SetAmplLevel2(std::int32_t Value);
  // The channel register's code of a channel mode 1..9; -1 for others.
  static std::int32_t ChannelCode(std::int32_t Mode);
  // The DSP operation register's code of a DSP operation.
  static std::uint32_t DspCodeOf(std::uint8_t Op);

  // --- Fields --------------------------------------------------------------------------
  // Per-camera values; index n - 1 holds camera n.
  std::array<std::int32_t, kCameraCount> CameraBrightness{};
  std::array<std::int32_t, kCameraCount> CameraContrast{};
  std::array<std::uint8_t, kCameraCount> CameraDspOperation{};
  std::array<std::int32_t, kCameraCount> CameraDspWeight{};
  std::array<std::int32_t, kCameraCount> CameraAccumValue{};
  std::array<std::int32_t, kCameraCount> CameraTestMode{};
  std::int32_t ChanelsMode = 0;
  std::int32_t CurrentCamera = 0;  // 0 until a camera is selected
  std::int32_t SettingsMode = 0;
  TCamerasSettings CamerasSettings{};
  std::string ApplicationRemoteControl;
  std::int32_t AmplLevel1 = 0;
  std::int32_t AmplLevel2 = 0;

 protected:
  void InitRegisters() override;
  void StartBoard() override;
  void StopBoard() override;

 private:
  void WriteFrontEnds(std::uint32_t Word);
  void ApplyCameraRecord(const TCamerasSettings& Rec);
  std::string SettingsSection();

  const TZq6400x6Build& FBuild;
};

}  // namespace zq
