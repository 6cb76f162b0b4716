// TZqxxxDcDevice: the base of the camera board classes. It adds the camera
// parameters (gains, offsets, sampling phases, exposure, detector, marker,
// lens), their virtual operations after those of TZq5xxDevice, and one
// settings record that carries the whole camera state between the live
// fields, the INI file beside the library and the configuration block.
//
// The setters here are those of a board without the feature: they store the
// neutral value and report whether that is what was asked for. The boards
// override what their hardware has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/cfgblock.h"
#include "core/inifile.h"
#include "core/settingsmap.h"
#include "core/zq5xxclass.h"
#include "camera/panelport.h"

namespace zq {

// The camera settings record: the body of the camera configuration block and
// the set of INI keys (member names are the keys). A stored format.
struct TDcSettings {
  std::int32_t Brightness;
  std::int32_t Contrast;
  std::int32_t Contrast_X;
  std::int32_t Contrast_Y;
  std::int32_t BrightnessOut;
  std::int32_t ContrastOut;
  std::int32_t Gain1X;
  std::int32_t Gain1Y;
  std::int32_t Gain2X;  // always stored as 0, never applied
  std::int32_t Gain2Y;
  std::int32_t OffsetX;
  std::int32_t OffsetY;
  std::int32_t TestMode;
  std::int32_t ExternalSyncMode;
  std::int32_t ShutterMode;
  std::int32_t MirrorMode;
  float Shutter;  // seconds
  std::int32_t ClockDivider;
  std::int32_t Phase1;
  std::int32_t Phase2;
  std::int32_t Phase3;
  std::int32_t Phase4;
  std::int32_t PanelLeft;
  std::int32_t PanelTop;
  std::int32_t PanelPage;
  std::int32_t AccumMethod;
  std::int32_t AccumValue;
  std::uint8_t DspOperation;
  std::uint8_t DspOperationRest[3];  // never written: blocks carry them through
  std::int32_t DspWeight;
  std::int32_t FrameFactor;
  std::int32_t SyncOffset;
  std::int32_t AmplLevel;
  std::int32_t Threshold;
  std::int32_t WidthStb;
  std::int32_t HeightStb;
  std::int32_t LeftStb;
  std::int32_t TopStb;
  std::int32_t MarkerX;
  std::int32_t MarkerY;
  std::int32_t MarkerShowMode;
  std::int32_t LensMode;
  float ShutterDelay1;  // seconds
  float ShutterDelay2;
  float ShutterDelay3;
  float ShutterDelay4;
};

static_assert(std::is_standard_layout_v<TDcSettings> && std::is_trivially_copyable_v<TDcSettings>);
static_assert(sizeof(TDcSettings) == 180);
static_assert(offsetof(TDcSettings, Contrast_X) == 8 && offsetof(TDcSettings, BrightnessOut) == 16 &&
              offsetof(TDcSettings, Gain1X) == 24 && offsetof(TDcSettings, Gain2X) == 32 &&
              offsetof(TDcSettings, OffsetX) == 40 && offsetof(TDcSettings, TestMode) == 48 &&
              offsetof(TDcSettings, ExternalSyncMode) == 52 && offsetof(TDcSettings, ShutterMode) == 56 &&
              offsetof(TDcSettings, MirrorMode) == 60 && offsetof(TDcSettings, Shutter) == 64 &&
              offsetof(TDcSettings, ClockDivider) == 68 && offsetof(TDcSettings, Phase1) == 72 &&
              offsetof(TDcSettings, Phase4) == 84 && offsetof(TDcSettings, PanelLeft) == 88 &&
              offsetof(TDcSettings, PanelTop) == 92 && offsetof(TDcSettings, PanelPage) == 96 &&
              offsetof(TDcSettings, AccumMethod) == 100 && offsetof(TDcSettings, AccumValue) == 104 &&
              offsetof(TDcSettings, DspOperation) == 108 && offsetof(TDcSettings, DspWeight) == 112 &&
              offsetof(TDcSettings, FrameFactor) == 116 && offsetof(TDcSettings, SyncOffset) == 120 &&
              offsetof(TDcSettings, AmplLevel) == 124 && offsetof(TDcSettings, Threshold) == 128 &&
              offsetof(TDcSettings, WidthStb) == 132 && offsetof(TDcSettings, HeightStb) == 136 &&
              offsetof(TDcSettings, LeftStb) == 140 && offsetof(TDcSettings, TopStb) == 144 &&
              offsetof(TDcSettings, MarkerX) == 148 && offsetof(TDcSettings, MarkerShowMode) == 156 &&
              offsetof(TDcSettings, LensMode) == 160 && offsetof(TDcSettings, ShutterDelay1) == 164 &&
              offsetof(TDcSettings, ShutterDelay4) == 176);

// The INI keys of TDcSettings, in the order they are read and written.
#define ZQ_DC_FIELD(Member) ZQ_SETTINGS_FIELD(TDcSettings, Member)
inline constexpr TSettingsField kDcSettingsFields[] = {
    ZQ_DC_FIELD(Brightness),    ZQ_DC_FIELD(Contrast),      ZQ_DC_FIELD(Contrast_X),     ZQ_DC_FIELD(Contrast_Y),
    ZQ_DC_FIELD(BrightnessOut), ZQ_DC_FIELD(ContrastOut),   ZQ_DC_FIELD(Gain1X),         ZQ_DC_FIELD(Gain1Y),
    ZQ_DC_FIELD(Gain2X),        ZQ_DC_FIELD(Gain2Y),        ZQ_DC_FIELD(OffsetX),        ZQ_DC_FIELD(OffsetY),
    ZQ_DC_FIELD(TestMode),      ZQ_DC_FIELD(ExternalSyncMode), ZQ_DC_FIELD(ShutterMode), ZQ_DC_FIELD(MirrorMode),
    ZQ_DC_FIELD(Shutter),       ZQ_DC_FIELD(ClockDivider),  ZQ_DC_FIELD(Phase1),         ZQ_DC_FIELD(Phase2),
    ZQ_DC_FIELD(Phase3),        ZQ_DC_FIELD(Phase4),        ZQ_DC_FIELD(PanelLeft),      ZQ_DC_FIELD(PanelTop),
    ZQ_DC_FIELD(PanelPage),     ZQ_DC_FIELD(AccumMethod),   ZQ_DC_FIELD(AccumValue),     ZQ_DC_FIELD(DspOperation),
    ZQ_DC_FIELD(DspWeight),     ZQ_DC_FIELD(FrameFactor),   ZQ_DC_FIELD(SyncOffset),     ZQ_DC_FIELD(AmplLevel),
    ZQ_DC_FIELD(Threshold),     ZQ_DC_FIELD(WidthStb),      ZQ_DC_FIELD(HeightStb),      ZQ_DC_FIELD(LeftStb),
    ZQ_DC_FIELD(TopStb),        ZQ_DC_FIELD(MarkerX),       ZQ_DC_FIELD(MarkerY),        ZQ_DC_FIELD(MarkerShowMode),
    ZQ_DC_FIELD(LensMode),      ZQ_DC_FIELD(ShutterDelay1), ZQ_DC_FIELD(ShutterDelay2),  ZQ_DC_FIELD(ShutterDelay3),
    ZQ_DC_FIELD(ShutterDelay4),
};
#undef ZQ_DC_FIELD
static_assert(std::size(kDcSettingsFields) == 45);
static_assert(FieldsFitRecord(kDcSettingsFields, sizeof(TDcSettings)));

// The settings record from / into Section of the INI file FileName. Read:
// 1 when the file does not exist (Rec untouched), else 0; keys missing from
// the file keep Rec's values. Write: 0 when every key was written, else 1.
std::int32_t ReadSettingsIni(const std::string& FileName, TDcSettings& Rec, std::string_view Section);
// The same from a file of the caller's (one in memory too).
std::int32_t ReadSettingsIni(TIniFile& Ini, TDcSettings& Rec, std::string_view Section);
std::int32_t WriteSettingsIni(const std::string& FileName, TDcSettings Rec, std::string_view Section);
// The same on the library's own INI file.
std::int32_t ReadSettingsIni(TDcSettings& Rec, std::string_view Section);
std::int32_t WriteSettingsIni(TDcSettings Rec, std::string_view Section);

// A handler a panel installs on the device, which the board calls from
// whichever thread it runs on: the call runs a copy taken under the lock,
// so that the panel sets or clears it meanwhile without a lock held around
// the call.
class TDeviceHandler {
 public:
  using TFunction = std::function<void(std::int32_t A, std::int32_t B)>;
  TDeviceHandler() = default;
  TDeviceHandler(const TDeviceHandler&) = delete;
  TDeviceHandler& operator=(const TDeviceHandler&) = delete;
  TDeviceHandler& operator=(TFunction Function) {
    const std::lock_guard<std::mutex> lock(FMutex);
    FFunction = std::move(Function);
    return *this;
  }
  TDeviceHandler& operator=(std::nullptr_t) { return *this = TFunction(); }
  explicit operator bool() const {
    const std::lock_guard<std::mutex> lock(FMutex);
    return static_cast<bool>(FFunction);
  }
  void operator()(std::int32_t A, std::int32_t B) const {
    TFunction function;
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      function = FFunction;
    }
    if (function) function(A, B);
  }

 private:
  mutable std::mutex FMutex;
  TFunction FFunction;
};

class TZqxxxDcDevice : public TZq5xxDevice {
 public:
  static constexpr std::uint32_t kDcCfgBlockSize = kCfgBlockSizeOf<TDcSettings>;
  static_assert(kDcCfgBlockSize == 220);

  TZqxxxDcDevice() = default;
  explicit TZqxxxDcDevice(const TBoardTraits& BoardTraits) : TZq5xxDevice(BoardTraits) {}
  ~TZqxxxDcDevice() override;

  // --- Control panel: forwarded to the library's form; false without one -------------
  bool ShowControlPanel(std::int32_t Reserved, std::int32_t Mode, TPanelCallback Callback) override;  // 182
  bool SetControlPanelPos(std::int32_t Left, std::int32_t Top) override;  // 183
  bool GetControlPanelPos(std::int32_t* Left, std::int32_t* Top) override;  // 184
  bool HideControlPanel() override;                                         // 185

  // --- Configuration slots: the camera record instead of the base body --------
  std::int32_t GetCfgBlockSize() override;  // 176
  void GetCfg(void* Dest) override;          // 177
  bool SetCfg(const void* Src) override;     // 178
  bool SetCfgDefault() override;             // 179
  std::int32_t LoadCfg() override;           // 180
  std::int32_t SaveCfg() override;           // 181

  // --- Virtual operations of the camera boards, in slot order ------------------
  virtual float Shutter();                                          // 205
  virtual bool StoreSettings();                                     // 206
  virtual bool ApplySettings();                                     // 207
  virtual bool SetContrastX(std::int32_t Value);                    // 208
  virtual bool SetContrastY(std::int32_t Value);                    // 209
  virtual bool SetGainX(std::int32_t Value);                        // 210
  virtual bool SetGainY(std::int32_t Value);                        // 211
  virtual bool SetOffsetX(std::int32_t Value);                      // 212
  virtual bool SetOffsetY(std::int32_t Value);                      // 213
  virtual bool SetShutter(float Seconds);                           // 214
  virtual bool SetClockDivider(std::int32_t Value);                 // 215
  virtual bool SetPhase1(std::int32_t Value);                       // 216
  virtual bool SetPhase2(std::int32_t Value);                       // 217
  virtual bool SetPhase3(std::int32_t Value);                       // 218
  virtual bool SetPhase4(std::int32_t Value);                       // 219
  virtual bool SetShutterDelay1(float Seconds);                     // 220
  virtual bool SetShutterDelay2(float Seconds);                     // 221
  virtual bool SetShutterDelay3(float Seconds);                     // 222
  virtual bool SetShutterDelay4(float Seconds);                     // 223
  virtual bool SetTestMode(std::int32_t Value);                     // 224
  virtual bool SetShutterMode(std::int32_t Value);                  // 225
  virtual bool SetFrameFactor(std::int32_t Value);                  // 226
  virtual bool SetAmplLevel(std::int32_t Value);                    // 227
  virtual bool SetSyncOffset(std::int32_t Value);                   // 228
  virtual bool SetThreshold(std::int32_t Value);                    // 229
  virtual bool SetThresholds(std::int32_t AmplLevel, std::int32_t Threshold);  // 230
  virtual bool GetThresholds(std::int32_t& AmplLevel, std::int32_t& Threshold);  // 231
  virtual std::int32_t GetPixelsCount();                            // 232
  virtual bool SetMarkerPos(std::int32_t X, std::int32_t Y, std::int32_t Mode);  // 233
  virtual void GetMarkerPos(std::int32_t& X, std::int32_t& Y, std::int32_t& Mode);  // 234
  virtual std::int32_t InServiceInfo(std::int32_t A, std::int32_t B);   // 235
  virtual std::int32_t OutServiceInfo(std::int32_t A, std::int32_t B);  // 236
  virtual std::int32_t GetMatrixTimings(std::int32_t A, std::int32_t B, std::int32_t C, std::int64_t D,
                                        std::int32_t E, std::int32_t F, std::int32_t G);  // 237
  virtual bool SetLensMode(std::int32_t Value);                     // 238

  // --- Plain operations -----------------------------------------------------------
  // Called by the board constructor with the library's form: the device
  // holds it, installs SyncPanel as OnChange and clears OnStrobeChange.
  void AttachPanel(std::shared_ptr<panel::TPanelPort> Form);
  // The form for the refresh handshake (interrupt thread, which has ended
  // before Retire lets go of it); nullptr without one.
  panel::TPanelPort* PanelPort() const { return FPanel.get(); }
  // Destroy: the panel stops working on this device and closes (a modal
  // show returns), its handler running on another thread ends first, the
  // host's panel callback and the panel's handlers on the device are
  // forgotten, and the form is let go, though an export may hold the device
  // a while longer.
  void Retire() override;
  // Retire has run; a show that meets it shows nothing more.
  bool Retired() const { return FRetired.load(); }
  // FlushRegs, then the panel fills its controls from this device again.
  void SyncPanel();
  // Reads the settings file into Ini for an update scope (Read) with the
  // export lock let go: the file's locks may keep the read waiting.
  void ReadUnlocked(TIniFile& Ini, std::optional<TIniFile::TUpdate>& Read);
  // The form was hidden: the host's panel callback with 0, when one is set.
  void PanelHidden();

  // Busy-waits Microseconds on the time-stamp counter at CpuFreq, calling
  // Callback (when given) at least once and then after every look at the
  // counter. A device whose rate was never measured does not wait.
  void DelayMicroseconds(std::uint32_t Microseconds, const std::function<void()>& Callback = {});

  // The INI file of the camera settings: the library's own unless one was set.
  std::string SettingsFileName() const;
  void SetSettingsFileName(std::string FileName) { FSettingsFileName = std::move(FileName); }

  // --- Fields -----------------------------------------------------------------------
  std::int32_t ContrastX = 0;
  std::int32_t ContrastY = 0;
  std::int32_t GainX = 0;
  std::int32_t GainY = 0;
  std::int32_t OffsetX = 0;
  std::int32_t OffsetY = 0;
  std::int32_t TestMode = 0;
  // The camera sync mode; the camera libraries report this one, not the
  // field of the same name in TZq5xxDevice.
  std::int32_t ExternalSyncMode = 0;
  std::int32_t ShutterMode = 0;
  std::atomic<float> FShutter{0.0f};  // seconds, as the board set it (also by the interrupt thread)
  std::int32_t Phase1 = 0;
  std::int32_t Phase2 = 0;
  std::int32_t Phase3 = 0;
  std::int32_t Phase4 = 0;
  float ShutterDelay1 = 0.0f;  // seconds
  float ShutterDelay2 = 0.0f;
  float ShutterDelay3 = 0.0f;
  float ShutterDelay4 = 0.0f;
  std::int32_t ClockDivider = 0;
  TDcSettings DcSettings{};  // staging area of the INI file and the block
  std::int32_t FrameFactor = 0;
  std::int32_t SyncOffset = 0;
  std::atomic<std::int32_t> PixelsCount{0};  // detector count of the last frame
  std::int32_t Threshold = 0;
  std::int32_t AmplLevel = 0;
  std::int32_t MarkerX = 0;
  std::int32_t MarkerY = 0;
  std::int32_t MarkerShowMode = 0;
  // Fired with the device after SetCfg and SetCfgDefault (the board's panel sync).
  std::function<void(TZqxxxDcDevice* Sender)> OnChange;
  std::atomic<std::int32_t> InPortValue{0};  // bit 0: detector state of the last frame
  std::int32_t LensMode = 0;
  // Called with 0, 0 after a board clamped the strobe window (the panel's reload).
  TDeviceHandler OnStrobeChange;

 protected:
  // SetCfg of a settings record: a valid block for Info's board becomes Rec,
  // is applied and reported through OnChange; any other leaves all alone.
  template <class TRecord>
  bool TakeCfgBlock(const void* Src, TRecord& Rec, const TDeviceInfo& Info) {
    TRecord rec;
    if (!ReadCfgBlock(Src, rec, Info)) return false;
    Rec = rec;
    ApplySettings();
    if (OnChange) OnChange(this);
    return true;
  }
  // The defaults' strobe window: the whole capture window, placed first and
  // then sized, so that no step leaves it outside.
  void StrobeToCaptureWindow();

 private:
  // The form, for the host's threads: Retire may let go of it on another.
  std::shared_ptr<panel::TPanelPort> Panel() const;

  std::string FSettingsFileName;
  mutable std::mutex FPanelGuard;  // FPanel, against Retire
  std::shared_ptr<panel::TPanelPort> FPanel;
  std::atomic<bool> FRetired{false};
};

}  // namespace zq
