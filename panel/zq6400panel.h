// The control panel of the six-channel libraries (zq6400multi and
// zq6400r2multi): the information channel (which camera or group the board
// shows), the apply mode (which cameras a change goes to), the current camera
// chosen by its lamp, the per-camera contrast, brightness, test image and DSP
// settings, the exposure, the video-output levels, the detector's strobe
// window and thresholds, and the button that starts the console program and
// is enabled again when the program ends.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/waitthread.h"
#include "panel/dcsetup.h"
#include "panel/detector.h"
#include "panel/indicators.h"

namespace zq {
class TZq6400x6Device;
struct TZq6400x6Build;
}  // namespace zq

namespace zq::panel {

// The exposure scale of this panel: 1.20576 ms .. 40 ms over positions
// 0..100, shown in milliseconds.
extern const TExposureScale::TParams kZq6400x6Exposure;

class TZq6400Panel : public TDcSetupDialog {
 public:
  static constexpr std::int32_t kCameras = 6;
  // Information channels 7..9: cameras 1-3, 4-6, 1-6.
  static constexpr std::int32_t kChannels = 9;
  // The ready and trigger lamps' width when their captions fit.
  static constexpr std::int32_t kLampWidth = 32;

  TZq6400Panel();
  ~TZq6400Panel() override;

  // Whether camera Camera (1..6) belongs to the group of information channel Channel.
  static bool InGroup(std::int32_t Channel, std::int32_t Camera);

  // --- Selection state ---------------------------------------------------------------------
  std::int32_t FInfoChannel = 0;
  std::int32_t FCurrentCamera = 0;
  std::int32_t FFirstCamera = 1;
  std::int32_t FLastCamera = 1;

  // --- Controls (the form owns them) ------------------------------------------------------
  // Main page.
  std::array<TPanel*, kChannels> PanelCam{};  // index Tag - 1
  TTrackBar* TrBarShutter;
  TEdit* EditShutter;
  TButton* ButShutterDefault;
  TPaintBox* Paint;
  TTrackBar* TrBarContr;
  TEdit* EditContr;
  TCheckBox* ChBoxTest;
  TComboBox* BoxOperation;
  TLabel* WeightValue;
  TComboBox* BoxWeight;
  TLabel* AccumValue;
  TComboBox* BoxAccum;
  TButton* ButRefreshDsp;
  TComboBox* BoxControlMode;
  TTrackBar* TrBarBrightOut;
  TEdit* EditBrightOut;
  TTrackBar* TrBarContrOut;
  TEdit* EditContrOut;
  TButton* Button1;
  TGroupBox* GroupBox3;  // hidden: brightness follows the per-camera rules unseen
  TTrackBar* TrBarBright;
  TEdit* EditBright;
  // Detector page: the strobe window and the threshold, then the levels.
  std::unique_ptr<TDetectorControls> Detector;
  TTrackBar* TrBarAmplLevel1;
  TEdit* EditAmplLevel1;
  TTrackBar* TrBarAmplLevel2;
  TEdit* EditAmplLevel2;

  // --- Paint box objects, index camera - 1 ------------------------------------------------
  std::array<std::unique_ptr<TLed>, kCameras> FCameraLeds;
  std::array<std::unique_ptr<TLed>, kCameras> FReadyLeds;
  std::array<std::unique_ptr<TLed>, kCameras> FTrLeds;
  std::array<std::unique_ptr<TBar>, kCameras> FBars;

  // --- Handlers (nullptr: without a sender) ------------------------------------------------
  void PanelCamMouseDown(TControl* Sender);
  void PanelCamMouseUp(TControl* Sender);
  void BoxControlModeSelect(TControl* Sender);
  void PaintPaint();
  void PaintMouseDown(TControl* Sender, std::int32_t X, std::int32_t Y);
  void PaintMouseMove(std::int32_t X, std::int32_t Y);
  // An arrow key on the paint box: the next or previous camera becomes current.
  void PaintKey(TKey Key);
  void GetRange();
  void ChBoxTestClick();
  void BoxOperationSelect(TControl* Sender);
  void BoxWeightSelect(TControl* Sender);
  void BoxAccumSelect(TControl* Sender);
  void ButRefreshDspClick();
  void TrBarContrChange(TControl* Sender);
  void TrBarBrightChange(TControl* Sender);
  void TrBarThresholdChange();
  void ReInitWidthStb();
  void ReInitHeightStb();
  void ButWinStbToCentreClick();
  void Button1Click();
  // The exposure display.
  void SetShutter(double Seconds);

  // The console program is running (started and its end not yet handled).
  bool ProgramRunning() const { return FProcess.load() != platform::kInvalidHandle; }

 protected:
  void InitControls(TZqxxxDcDevice& Device) override;
  bool HasStrobeWindow() const override { return true; }
  void ReInitStb() override;
  void FormCreated() override;

 private:
  // The device as the six-channel board; nullptr when the panel has none.
  TZq6400x6Device* Board() const;
  void BuildMainPage(TTabSheet& Page);
  void BuildDetectorPage(TTabSheet& Page);
  void CreateIndicators();
  // Widens the ready and trigger lamps to their captions as the canvas
  // measures them (a window's canvas knows its font only while painting).
  void FitIndicators();
  // Camera's lamp lit alone; the camera becomes current unless the user
  // chose the one that already is.
  void ChooseCamera(TZq6400x6Device& Board, std::int32_t Camera, bool ByUser);
  // Shows camera lamps lit exactly for the group of Channel.
  void LightGroup(std::int32_t Channel);
  // The settings controls show the first camera of the range.
  void ShowCameraSettings();
  // Contrast and brightness bars: Get and Set of one camera's value.
  void CameraBarChange(TControl* Sender, TTrackBar& Bar, TEdit& Edit, std::int32_t (*Get)(TZq6400x6Device&),
                       bool (*Set)(TZq6400x6Device&, std::int32_t));
  // The edit of a per-camera bar: Enter sets the first camera of the range,
  // then the bar's change spreads the device's value to the range.
  void BindCameraEdit(TEdit& Edit, TTrackBar& Bar, std::int32_t (*Get)(TZq6400x6Device&),
                      bool (*Set)(TZq6400x6Device&, std::int32_t));
  // Calls Apply for every camera of the range (cameras that cannot be
  // selected are left out), then makes the first camera of the range current.
  template <class F>
  void ForRange(TZq6400x6Device& Board, F Apply);
  void ProgramEnded(platform::Handle Process);

  std::unique_ptr<TExposureScale> FExposure;
  // The console program's process while it runs, else kInvalidHandle.
  std::atomic<platform::Handle> FProcess{platform::kInvalidHandle};
  // Last member: stopped first when the form goes, so that no report of a
  // program's end reaches a form being taken down.
  std::unique_ptr<TWaitThread> FWaitThread;
};

// A six-channel board with the library's panel attached.
TZq6400x6Device* NewZq6400WithPanel(const TZq6400x6Build& Build);

}  // namespace zq::panel
