// The control panels of the 6470 libraries. zq6470dc: three pages, the
// main one (exposure with its automatic mode, contrast, sample depth, the
// last frame's range, accumulation and DSP, video output), the additional
// one (frame format, external sync and its shift, front-end gains and
// offsets, sampling phases, test image) and the detector. zq6470r2dc: one
// page of three groups, the input (exposure in milliseconds, contrast,
// depth, range, format, test image), the marker and the video output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "panel/dcsetup.h"
#include "panel/detector.h"

namespace zq {
class TZq6470Device;
struct TZq6470Build;
}  // namespace zq

namespace zq::panel {

// The exposure scales: 0.00123648 s .. 10 s shown in seconds, and
// 0.00015816 s .. 0.03997494 s shown in milliseconds, over positions 0..50.
extern const TExposureScale::TParams kZq6470Exposure;
extern const TExposureScale::TParams kZq6470r2Exposure;

// What the 6470 panels and the single-camera 6400 panels share: the
// exposure with its automatic mode, the contrast, the sample depth, the last
// frame's range, mirroring, the frame size, the test image, the output
// levels, and the builders of the groups the larger panels have (processing,
// external sync, front-end gains and offsets, phases, the detector page).
class TZq6470PanelBase : public TDcSetupDialog {
 public:
  TTrackBar* TrBarShutter = nullptr;
  TEdit* EditShutter = nullptr;
  TButton* ButShutterDefault = nullptr;  // "Номинал"
  TCheckBox* ChBoxAutoShutter = nullptr;
  TTrackBar* TrBarContr = nullptr;
  TEdit* EditContr = nullptr;
  TTrackBar* TrBarMinMax = nullptr;
  TStaticText* StADCmin = nullptr;
  TStaticText* StADCmax = nullptr;
  TCheckBox* ChBoxMirror = nullptr;
  TCheckBox* ChBoxInverseOrderLines = nullptr;
  TStaticText* StWidth = nullptr;
  TStaticText* StHeight = nullptr;
  TCheckBox* ChBoxTest = nullptr;
  TTrackBar* TrBarBrightOut = nullptr;
  TEdit* EditBrightOut = nullptr;
  TTrackBar* TrBarContrOut = nullptr;
  TEdit* EditContrOut = nullptr;
  // Present on the panels that build their groups.
  TComboBox* BoxBits = nullptr;
  std::array<TRadioButton*, 4> RbBits{};  // Rb8bit, Rb10bit, Rb12bit, Rb14bit
  TGroupBox* AccumBox = nullptr;
  TLabel* AccumMethodName = nullptr;
  TComboBox* AccumValue = nullptr;
  TComboBox* BoxOperation = nullptr;
  TComboBox* BoxWeight = nullptr;
  TButton* ButRefreshDsp = nullptr;
  TCheckBox* ChBoxFormat = nullptr;
  std::array<TRadioButton*, 3> RbSync{};  // RbSyncOff, RbSyncOne, RbSyncStream
  TTrackBar* TrBarOfs = nullptr;
  TEdit* EditOfs = nullptr;
  TTrackBar* TrBarGainX = nullptr;
  TEdit* EditGainX = nullptr;
  TTrackBar* TrBarGainY = nullptr;
  TEdit* EditGainY = nullptr;
  TTrackBar* TrBarOfsX = nullptr;
  TEdit* EditOfsX = nullptr;
  TTrackBar* TrBarOfsY = nullptr;
  TEdit* EditOfsY = nullptr;
  std::array<TEdit*, 4> Phase{};
  std::array<TUpDown*, 4> UpDown{};
  TTrackBar* TrBarAmplLevel = nullptr;
  TEdit* EditAmplLevel = nullptr;
  std::unique_ptr<TDetectorControls> Detector;

  // The exposure display (the device is not called).
  void SetShutter(double Seconds);
  const TExposureScale& Exposure() const { return *FExposure; }
  void BoxOperationSelect(TControl* Sender);

 protected:
  explicit TZq6470PanelBase(const TExposureScale::TParams& Scale) : FScale(Scale) {}

  // Builders of the shared groups' controls into Parent; each returns the
  // group it made, when it makes one.
  TGroupBox* AddExposure(TControl& Parent, const char* Caption, const char* NominalName, std::int32_t Top,
                         bool Automatic = true);
  void AddContrast(TControl& Parent, std::int32_t Top);
  void AddRange(TControl& Parent, std::int32_t Top);
  void AddFormat(TControl& Parent, std::int32_t Top);
  void AddOutput(TControl& Parent, std::int32_t Top, std::int32_t Width);
  // The size texts under "Ширина" and "Высота" on one line.
  void AddSize(TControl& Parent, std::int32_t Top);
  // A labelled depth list: the label's caption and its width; the list on
  // the label's line, or under it when Below.
  void AddDepthList(TControl& Parent, const char* Label, std::int32_t LabelWidth, std::int32_t Top,
                    bool Below = false);
  TGroupBox* AddDepthRadios(TControl& Parent, std::int32_t Top, std::int32_t Width);
  // " Обработка ": the accumulation group (AccumCaption) and " DSP операция ".
  // AccumHeight leaves room for what a panel adds to the accumulation group.
  TGroupBox* AddProcessing(TControl& Parent, std::int32_t Top, const char* AccumCaption, std::int32_t AccumHeight = 44);
  // " Внешняя синхронизация ", with the sync shift when Shift.
  TGroupBox* AddSync(TControl& Parent, std::int32_t Top, bool Shift);
  // A bar row of one front-end channel: its controls, setter and value.
  struct TChannelRow {
    TTrackBar** Bar;
    TEdit** Edit;
    std::function<void(TZqxxxDcDevice&, std::int32_t)> Set;
    std::function<std::int32_t(TZqxxxDcDevice&)> Get;
  };
  // The rows "Канал X" and "Канал Y" of bars 0..Max (controls named by Key).
  TGroupBox* AddChannels(TControl& Parent, const char* GroupName, const char* Caption, const std::string& Key,
                         std::int32_t Top, std::int32_t Width, std::int32_t Max,
                         const std::array<TChannelRow, 2>& Rows);
  TGroupBox* AddGains(TControl& Parent, std::int32_t Top, std::int32_t Width);
  TGroupBox* AddOffsets(TControl& Parent, std::int32_t Top, std::int32_t Width);
  TGroupBox* AddPhases(TControl& Parent, std::int32_t Top);
  TGroupBox* AddTest(TControl& Parent, std::int32_t Top);
  void AddDetectorPage(TTabSheet& Page);
  // A label, a bar of 0..Max and its edit acting through Set and showing Get.
  void AddSetting(TControl& Parent, const char* Label, const char* Caption, std::int32_t Top, const char* BarName,
                  TTrackBar*& Bar, const char* EditName, TEdit*& Edit, std::int32_t Max,
                  std::function<void(TZqxxxDcDevice&, std::int32_t)> Set,
                  std::function<std::int32_t(TZqxxxDcDevice&)> Get, TEditRange Range = TEditRange());

  // Init's steps for the shared controls.
  void InitExposure(TZqxxxDcDevice& Device);
  // The bar and the edit show the contrast's bits in Mask.
  void InitContrast(TZqxxxDcDevice& Device, std::int32_t Mask = -1);
  void InitMirror(TZqxxxDcDevice& Device);
  void InitSize(TZqxxxDcDevice& Device);
  void InitOutput(TZqxxxDcDevice& Device);
  // The accumulation and operation lists (operations 1..LastOperation), then
  // the weight and operation handlers once.
  void InitLists(TZqxxxDcDevice& Device, std::int32_t LastOperation, bool EnableAccum = true);
  void InitGainsOffsets(TZqxxxDcDevice& Device);
  // The list's items for the set bits 0..Count-1 of the depth mask.
  void InitDepthList(TZqxxxDcDevice& Device, std::size_t Count);
  void InitDepthRadios(TZqxxxDcDevice& Device);
  void InitSync(TZqxxxDcDevice& Device);
  void InitPhases(TZqxxxDcDevice& Device);
  // Phase Index + 1 as the device holds it, on its up-down and edit.
  void ShowPhase(std::size_t Index, std::int32_t Value);
  void InitTest(TZqxxxDcDevice& Device);
  // The strobe window, the threshold and the amplitude level.
  void InitDetector(TZqxxxDcDevice& Device);
  // RefreshMinMax's range and automatic exposure.
  void ShowRange(TZqxxxDcDevice& Device);
  void ShowAutoShutter(TZqxxxDcDevice& Device);
  // Depth D: samples and image.
  static void SetDepth(TZqxxxDcDevice& Device, std::int32_t Bits);
  // Binning on or off, the size, and (Nominal) the frame time as the
  // exposure when it no longer fits the frame, else the exposure shown again.
  void FrameFormatClick(bool Nominal);

  // After a radio button's setter: the button of the device's Value (of
  // Values, one per button) is ticked, the handlers leaving the device alone.
  template <std::size_t N>
  void FollowDevice(const std::array<TRadioButton*, N>& Buttons, const std::int32_t (&Values)[N], std::int32_t Value) {
    ++FFollowing;
    for (std::size_t i = 0; i < N; ++i)
      if (Values[i] == Value) Buttons[i]->SetChecked(true);
    --FFollowing;
  }

  TExposureScale::TParams FScale;
  std::unique_ptr<TExposureScale> FExposure;
  // Not 0 while the controls follow the device.
  std::int32_t FFollowing = 0;
};

class TZq6470Panel : public TZq6470PanelBase {
 public:
  TZq6470Panel();

  void ChBoxFormatClick() { FrameFormatClick(true); }

 protected:
  void InitControls(TZqxxxDcDevice& Device) override;
  void ShowRefresh(TZqxxxDcDevice& Device) override;
  bool HasStrobeWindow() const override { return true; }
  void ReInitStb() override { Detector->ReInitStb(); }

 private:
  void BuildMainPage(TTabSheet& Page);
  void BuildExtraPage(TTabSheet& Page);
};

class TZq6470r2Panel : public TZq6470PanelBase {
 public:
  TZq6470r2Panel();

  TEdit* EditX = nullptr;
  TUpDown* UpDownX = nullptr;
  TEdit* EditY = nullptr;
  TUpDown* UpDownY = nullptr;
  TButton* ButResetX = nullptr;
  TButton* ButResetY = nullptr;
  TComboBox* BoxShowMode = nullptr;
  TCheckBox* BoxShowMarker = nullptr;

  // The show-mode handler; without a sender it selects the device's mode.
  void BoxShowModeSelect(TControl* Sender);

 protected:
  void InitControls(TZqxxxDcDevice& Device) override;
  void ShowRefresh(TZqxxxDcDevice& Device) override;

 private:
  void BuildMarker(TControl& Parent);
  // One axis of the marker: caption, edit with its up-down, reset button.
  void AddMarkerAxis(TControl& Parent, bool X, std::int32_t Left);
  // 1 while an edit puts its value on the up-down, which then leaves the device alone.
  std::int32_t FMarkerFromEdit = 0;
};

// A 6470 board of Build with the library's panel attached.
TZq6470Device* NewZq6470WithPanel(const TZq6470Build& Build);
TZq6470Device* NewZq6470r2WithPanel(const TZq6470Build& Build);

}  // namespace zq::panel
