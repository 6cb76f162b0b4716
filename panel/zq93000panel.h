// The control panel of the zq93000dc library: the front end's gain and
// offset, the frame's range of values, the sample depth, the test image,
// the image filter and the black-level clamp; the exposure with the LED and
// additional-shutter times (bars in 10 us steps, edits in milliseconds) and
// how the trigger pulse controls it; the sync source; the frame-transfer
// progress. The hidden second page keeps the phases, gains, offsets, mirror
// switches and the handler's eight diagnostic values.
#pragma once

#include <array>
#include <cstdint>

#include "panel/dcsetup.h"

namespace zq {
class TZq5xxDevice;
class TZq93000Device;
struct TCamBoardTraits;
}  // namespace zq

namespace zq::panel {

class TZq93000Panel : public TDcSetupDialog {
 public:
  // Client area of the form.
  static constexpr std::int32_t kWidth = 265;
  static constexpr std::int32_t kHeight = 540;

  TZq93000Panel();
  ~TZq93000Panel() override;

  // --- Controls (the form owns them) --------------------------------------------------------
  TTrackBar* TrBarContr;
  TEdit* EditContr;
  TTrackBar* TrBarBright;
  TEdit* EditBright;
  TTrackBar* TrBarMinMax;
  TStaticText* StADCmin;
  TStaticText* StADCmax;
  TComboBox* BoxBits;
  TCheckBox* ChBoxTestMode;
  TCheckBox* ChBoxFilter;
  TCheckBox* ChBoxBlack;
  TComboBox* BoxPulse;
  TTrackBar* TrBarShutter;
  TEdit* EditShutter;
  TTrackBar* TrBarDelay2;
  TEdit* EditDelay2;
  TTrackBar* TrBarDelay1;
  TEdit* EditDelay1;
  TComboBox* ChBoxSync;
  TProgressBar* ProgressBar;
  TStaticText* StProgress;
  TCheckBox* ChBoxTest;
  // The hidden page.
  TGroupBox* TabSheet2;
  std::array<TEdit*, 4> Phase{};
  std::array<TUpDown*, 4> UpDown{};
  TTrackBar* TrBarGainX;
  TEdit* EditGainX;
  TTrackBar* TrBarGainY;
  TEdit* EditGainY;
  TTrackBar* TrBarOfsX;
  TEdit* EditOfsX;
  TTrackBar* TrBarOfsY;
  TEdit* EditOfsY;
  TCheckBox* ChBoxMirror;
  TCheckBox* ChBoxInverseOrderLines;
  std::array<TStaticText*, 8> StaticText{};

  // --- Handlers --------------------------------------------------------------------------
  void TrBarShutterChange();
  void TrBarDelay1Change();
  void TrBarDelay2Change();
  void TrBarContrChange();
  void TrBarBrightChange();
  void BoxBitsSelect();
  void BoxPulseSelect();
  void ChBoxSyncSelect();

 protected:
  void InitControls(TZqxxxDcDevice& Device) override;
  void ShowRefresh(TZqxxxDcDevice& Device) override;

 private:
  struct TTimeRow {
    TTrackBar* Bar;
    TEdit* Edit;
    bool (TZqxxxDcDevice::*Set)(float);
    float (*Get)(TZqxxxDcDevice&);
  };
  // A check box that calls Set with 1 when ticked and 0 when not.
  void BindCheck(TCheckBox& Box, bool (TZqxxxDcDevice::*Set)(std::int32_t));
  void BuildMainPage(TTabSheet& Page);
  void BuildHiddenPage();
  // A time bar moved: the setter (unless initializing), then the edit shows the device's value.
  void TimeBarChange(const TTimeRow& Row);
  // A time edit taken on Enter or when left.
  void TimeEditTake(const TTimeRow& Row);
  // Shutter or additional shutter, as the pulse control says.
  void EnableExposureRows();
  TTimeRow ShutterRow() const;
  TTimeRow Delay1Row() const;
  TTimeRow Delay2Row() const;
};

// A 93000 board with the library's panel attached.
TZq5xxDevice* NewZq93000WithPanel(const TCamBoardTraits& Build);

}  // namespace zq::panel
