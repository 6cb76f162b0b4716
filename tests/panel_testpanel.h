// A camera panel for the tests, built on the common life cycle, and a test
// camera board whose setters keep what they are given, so that the panel's
// effect on the device can be read back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "panel/dcsetup.h"
#include "tests/boards/testcamboard.h"

namespace zq::testpanel {

// The exposure scale of the six-channel panel: 1.20576 ms .. 40 ms over
// positions 0..100, shown in milliseconds.
extern const panel::TExposureScale::TParams kExposure;

class TTestPanel : public panel::TDcSetupDialog {
 public:
  TTestPanel();

  panel::TTrackBar* TrBarShutter;
  panel::TEdit* EditShutter;
  panel::TButton* ButShutterDefault;
  panel::TTrackBar* TrBarContr;
  panel::TEdit* EditContr;
  panel::TEdit* EditBright;  // checks the range 0..255
  panel::TCheckBox* ChBoxMirror;
  panel::TComboBox* BoxOperation;
  panel::TComboBox* BoxWeight;
  panel::TComboBox* BoxAccum;
  panel::TStaticText* StADCmin;
  panel::TStaticText* StADCmax;
  panel::TStaticText* StPixelsCountPer;
  panel::TPaintBox* Paint;
  panel::TProgressBar* Progress;
  std::unique_ptr<panel::TExposureScale> Exposure;

  // How often each hook ran, for the tests.
  int Inits = 0;
  int Refreshes = 0;
  // Refreshes that found another message queued behind them.
  int QueuedBehindRefresh = 0;
  int Closings = 0;
  // Runs as Init starts filling the controls (a test's view of a show's set-up).
  std::function<void()> OnInit;
  // Runs as the form is about to become visible, before its window shows.
  std::function<void()> OnBecomingVisible;
  // Runs as a refresh shows the board's values.
  std::function<void()> OnRefresh;

 protected:
  void BecomingVisible() override {
    if (OnBecomingVisible) OnBecomingVisible();
  }
  void InitControls(TZqxxxDcDevice& Device) override;
  void ShowRefresh(TZqxxxDcDevice& Device) override;
  void FormClosing() override { ++Closings; }
};

// The test camera board with a panel and setters that store their value.
class TPanelCamDevice : public testboard::TZqTestCamDevice {
 public:
  explicit TPanelCamDevice(const TBoardTraits& Traits = testboard::kTestCamTraits);
  ~TPanelCamDevice() override { TearDown(); }
  // Runs inside SetContrast before it stores the value: a handler held in
  // the middle of its step.
  std::function<void()> InSetContrast;
  bool SetContrast(std::int32_t Value) override;
  bool SetBrightness(std::int32_t Value) override;
  bool SetMirrorMode(std::uint8_t Value) override;
  bool SetDspOperation(std::uint8_t Op) override;
  bool SetDspWeight(std::int32_t Value) override;
  bool SetAccumValue(std::int32_t Frames) override;
  std::int32_t AccumValue() override { return FAccumValue; }
  bool SetAccumMethod(std::int32_t Value) override;
  // Every SetShutter the panel made, in order.
  int ShutterCalls = 0;
  float LastShutter = 0.0f;
  bool SetShutter(float Seconds) override;
  // The board's refresh, as a frame's end would do it.
  bool FrameDone(std::int32_t Min, std::int32_t Max);
};

}  // namespace zq::testpanel
