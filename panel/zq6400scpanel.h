// The control panels of the single-camera 6400 libraries. zq6400r3c,
// zq6400r2c and zq6400r5c: the 6470's three pages with their own exposure
// scales, depth and binning controls, the weak-signal gain (r3, r5), the
// pixel clock divider (r2: three rates; r5: halved) and the exchange errors
// (r5). zq6400dc: two pages without detector, a square-root-of-two exposure
// scale, the front-end gains on the main page and the accumulation method
// shown by two radio buttons. One class; a record says what each has.
#pragma once

#include <array>
#include <cstdint>

#include "panel/zq6470panel.h"

namespace zq {
class TZq6400Device;
struct TZq6400Build;
}  // namespace zq

namespace zq::panel {

enum class TZq6400Divider {
  None,
  Rates,  // F1, F2, F4: dividers 1, 2, 4, and the frame rate shown
  Half,   // "Частота ввода / 2": dividers 1 and 2
};

struct TZq6400PanelBuild {
  std::int32_t Height;  // of the form
  TExposureScale::TParams Scale;
  // Contrast bar of the low 8 bits, bit 10 the weak-signal gain shown in a check box.
  bool WeakSignalGain;
  // The contrast controls and the binning list made disabled (r5).
  bool FrontEndLocked;
  // Depth: list of 8..16 (else radio buttons 8..14); binning: list of
  // none, 1 x 2, 2 x 2 (else the check box).
  bool DepthList;
  bool BinningList;
  // The binning check box sets the frame time as exposure when it no longer
  // fits (else it shows the exposure again).
  bool BinningNominal;
  TZq6400Divider Divider;
  bool OutputLevels;
  // Gains and offsets on the main page (else on the additional one).
  bool FrontEndOnMain;
  bool ErrorCount;
  // zq6400dc: no detector page, no sync shift, operations up to 9, the
  // accumulation method's radio buttons, the line order through its own
  // operation, no page memory.
  bool Plain;
};

// The exposure scales: 0.00120576 s .. 10 s; 0.000307555556 s .. the frame
// time; and zq6400dc's positions 4..32 for 1.41421^(p + 1) × 1e-4 s.
extern const TZq6400PanelBuild kZq6400r3Panel;
extern const TZq6400PanelBuild kZq6400r2Panel;
extern const TZq6400PanelBuild kZq6400r5Panel;
extern const TZq6400PanelBuild kZq6400dcPanel;

class TZq6400scPanel : public TZq6470PanelBase {
 public:
  explicit TZq6400scPanel(const TZq6400PanelBuild& Build);

  const TZq6400PanelBuild& PanelBuild() const { return FBuild; }

  TCheckBox* ChBoxGain = nullptr;            // "Усиление слабого сигнала"
  TComboBox* BoxBining = nullptr;
  std::array<TRadioButton*, 3> RbRate{};     // F1, F2, F4
  TStaticText* StaticText1 = nullptr;        // the frame rate
  TCheckBox* ChBoxClockDivider = nullptr;    // "Частота ввода / 2"
  TStaticText* StCountError = nullptr;
  TRadioButton* RbAverageAccum = nullptr;
  TRadioButton* RbRecurseAccum = nullptr;

 protected:
  void InitControls(TZqxxxDcDevice& Device) override;
  void ShowRefresh(TZqxxxDcDevice& Device) override;
  bool HasStrobeWindow() const override { return Detector != nullptr; }
  void ReInitStb() override {
    if (Detector) Detector->ReInitStb();
  }

 private:
  void BuildMainPage(TTabSheet& Page);
  void BuildExtraPage(TTabSheet& Page);
  void AddWeakSignalContrast(TControl& Parent);
  void AddRates(TControl& Parent, std::int32_t Top);
  // The accumulation method's radio buttons and label from the device.
  void InitAccumMethod(TZqxxxDcDevice& Device);
  // The method the device holds, ticked without acting on the device.
  void ShowAccumMethod(TZqxxxDcDevice& Device);
  void InitRateCaptions(TZqxxxDcDevice& Device);
  // The rate button of the device's divider, and its frame rate.
  void ShowRate(TZqxxxDcDevice& Device);
  // Value on the low bits, with the gain bit the device holds.
  void ContrastWithGain(TZqxxxDcDevice& Device, std::int32_t Value);
  // The weak-signal gain box shows the device's gain bit.
  void ShowGain(TZqxxxDcDevice& Device);

  const TZq6400PanelBuild& FBuild;
};

// A single-camera 6400 board of Build with the library's panel attached.
TZq6400Device* NewZq6400r3WithPanel(const TZq6400Build& Build);
TZq6400Device* NewZq6400r2WithPanel(const TZq6400Build& Build);
TZq6400Device* NewZq6400r5WithPanel(const TZq6400Build& Build);
// zq6400dc's board (TZq6400dcDevice) with its panel.
TZq6400Device* NewZq6400dcWithPanel(const TZq6400Build& Build);

}  // namespace zq::panel
