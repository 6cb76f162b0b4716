// The detector controls camera panels share: the strobe window (width and
// height with up-downs, left and top with bars, centring), the pixel-count
// threshold with its count and percentage edits, the last frame's count and
// the detector lamp. A panel builds them into its detector page, installs
// ReInitStb as its strobe reload and calls ShowCount on each refresh.
#pragma once

#include <cstdint>
#include <string>

#include "panel/dcsetup.h"

namespace zq {
class TZq5xxDevice;
}

namespace zq::panel {

// Percentage text of EditCountPer: blanks dropped, cut before the first
// "  %", " %" or "%"; true with the number when it is a decimal in 0..100.
bool ParsePercent(const std::string& Text, double& Percent);

class TDetectorControls {
 public:
  struct TLayout {
    const char* PercentCaption;  // the caption of the percentage row
    bool ColumnLabels;           // "Порог" and "Значение " over the two columns
    // The threshold bar's range after a reload of the strobe controls: the
    // window's area, or this many when not 0.
    std::int32_t ReloadThresholdMax;
    std::int32_t ThresholdTop;  // of the threshold group inside Params
    std::int32_t SensorTop;     // of the lamp on Page
    // The threshold's edits and the last frame's texts: left and width.
    std::int32_t EditLeft, EditWidth, ValueLeft, ValueWidth;
    // Names of the threshold group and of the labels: width, height, left,
    // top, pixels, percentage.
    const char* ThresholdGroup;
    const char* Labels[6];
  };

  // Builds the strobe group at the top of Params, the threshold group at
  // Layout.ThresholdTop and the lamp on Page.
  TDetectorControls(TDcSetupDialog& Form, TControl& Params, TControl& Page, const TLayout& Layout);

  TEdit* EditWidthStb;
  TUpDown* UpDownWidthStb;
  TEdit* EditHeightStb;
  TUpDown* UpDownHeightStb;
  TTrackBar* TrBarLeftStb;
  TEdit* EditLeftStb;
  TTrackBar* TrBarTopStb;
  TEdit* EditTopStb;
  TButton* ButWinStbToCentre;
  TButton* ButWinStbDefault;
  TTrackBar* TrBarThreshold;
  TEdit* EditCount;
  TEdit* EditCountPer;
  TStaticText* StPixelsCount;
  TStaticText* StPixelsCountPer;
  TStaticText* StSensor;

  void ReInitWidthStb();
  void ReInitHeightStb();
  void ReInitStb() {
    ReInitWidthStb();
    ReInitHeightStb();
  }
  void ButWinStbToCentreClick();
  // SetThreshold with the bar's position; the edits show the device's threshold.
  void TrBarThresholdChange();
  // The threshold edits show the device's threshold.
  void ShowThreshold(TZqxxxDcDevice& Device);
  // The last frame's pixel count, its share of the window and the lamp.
  void ShowCount(TZqxxxDcDevice& Device);

  // The strobe window's area, within 0..INT32_MAX.
  static std::int32_t StrobeArea(TZqxxxDcDevice& Device);

 private:
  // One side of the strobe window: its size (width or height) with the
  // up-down and its place (left or top) with the bar.
  struct TAxis {
    TEdit* SizeEdit;
    TUpDown* SizeUpDown;
    TTrackBar* PlaceBar;
    TEdit* PlaceEdit;
    std::uint8_t* Ready;  // of the form
    void (TZq5xxDevice::*SetSize)(std::int32_t);
    std::int32_t (TZq5xxDevice::*Size)();
    std::int32_t (TZq5xxDevice::*SizeMin)();
    std::int32_t (TZq5xxDevice::*SizeMax)();
    std::int32_t (TZq5xxDevice::*Place)();
    std::int32_t (TZq5xxDevice::*PlaceMin)();
    std::int32_t (TZq5xxDevice::*PlaceMax)();
  };
  TAxis Axis(bool Width);
  void ReInitAxis(const TAxis& Axis);
  // The size changed: the place's bar and edit, and the threshold's range.
  void AfterSize(const TAxis& Axis, TZqxxxDcDevice& Device);
  // The threshold bar's last position: the window's area, or the layout's
  // fixed maximum where the device keeps the threshold below it.
  std::int32_t ThresholdMax(TZqxxxDcDevice& Device) const;

  TDcSetupDialog& FForm;
  TLayout FLayout;
};

}  // namespace zq::panel
