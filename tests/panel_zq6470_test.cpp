// The 6470 control panels headless on the emulated 6470 board: the Russian
// captions, the exposure scale and its automatic mode, the refresh of the
// last frame's range, the edits' ranges, the detector's percentage, binning,
// the DSP list and, on zq6470r2dc, the marker and the millisecond exposure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/dspnames.h"
#include "panel/zq6470panel.h"
#include "tests/support/panelchecks.h"
#include "tests/zq6470_fixture.h"

namespace zq::test {
namespace {

using namespace panel;

// Fixture for the 6470 panels: each test opens the emulated board for one build, shows that
// build's panel headless, and releases the form before the base fixture tears the device down.
class Zq6470PanelTest : public Zq6470Fixture {
 protected:
  void SetUp() override {
    Zq6470Fixture::SetUp();
    // The headless backend is chosen after the base setup and before any test calls Shown, so
    // every form acquired later is built on it.
    UseBackend(HeadlessBackend());
  }
  void TearDown() override {
    // Drops the test's shared reference to the panel first, while the device it was attached to
    // still exists under the base fixture.
    form_.reset();
    Zq6470Fixture::TearDown();
  }
  // Opens the device for the given build, acquires a form of type Panel, attaches it to the
  // device, shows it through the device, and returns it downcast. A form of another type records a
  // failure through EXPECT_NE.
  template <class Panel>
  Panel& Shown(const TZq6470Build& build) {
    TZq6470Device& d = Opened(build);
    form_ = AcquireForm<Panel>();
    d.AttachPanel(form_);
    EXPECT_TRUE(d.ShowControlPanel(0, 0, nullptr));
    auto* p = dynamic_cast<Panel*>(form_.get());
    EXPECT_NE(p, nullptr);
    return *p;
  }
  // The reference panel pairs with the reference build, and the revision-two panel with the r2
  // build; a test uses only one of them.
  TZq6470Panel& Reference() { return Shown<TZq6470Panel>(kZq6470Build); }
  TZq6470r2Panel& Revision2() { return Shown<TZq6470r2Panel>(kZq6470r2Build); }
  // Owns the shown panel for the whole test, so the controls the test drives stay alive until
  // TearDown.
  std::shared_ptr<TDcSetupDialog> form_;
};

// The window caption and each named control's caption are compared byte for byte with the strings
// given here; the trailing comments give their text.
TEST_F(Zq6470PanelTest, ReferenceCaptions) {
  TZq6470Panel& p = Reference();
  EXPECT_EQ(p.Caption(), std::string("ZQ6470DC0 - ") + "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE0");  // "Настройка"
  ExpectCaptions(p, {
      {"TabSheet1", "\xC3\xEB\xE0\xE2\xED\xE0\xFF"},  // "Главная"
      {"TabSheet2", "\xC4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xEE"},  // "Дополнительно"
      {"TabSheet3", "\xC4\xE5\xF2\xE5\xEA\xF2\xEE\xF0"},  // "Детектор"
      {"GroupBoxAdc", " \xC0\xD6\xCF "},  // " АЦП "
      {"GroupBoxShutter", " \xC2\xF0\xE5\xEC\xFF \xFD\xEA\xF1\xEF\xEE\xE7\xE8\xF6\xE8\xE8, \xF1\xE5\xEA\xF3\xED\xE4  "},  // " Время экспозиции, секунд  "
      {"Button1", "\xCD\xEE\xEC\xE8\xED\xE0\xEB"},  // "Номинал"
      {"ChBoxAutoShutter", "\xC0\xE2\xF2\xEE\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xE0\xFF \xF3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0"},  // "Автоматическая установка"
      {"GroupBoxDepth", " \xC3\xEB\xF3\xE1\xE8\xED\xE0 \xEE\xF6\xE8\xF4\xF0\xEE\xE2\xEA\xE8, \xE1\xE8\xF2/\xEF\xE8\xEA\xF1\xE5\xEB  "},  // " Глубина оцифровки, бит/пиксел  "
      {"GroupBoxRange", " \xC4\xE8\xE0\xEF\xE0\xE7\xEE\xED \xE7\xED\xE0\xF7\xE5\xED\xE8\xE9  \xC0\xD6\xCF "},  // " Диапазон значений  АЦП "
      {"AccumBox", " \xD0\xE5\xEA\xF3\xF0\xF1\xE8\xE2\xED\xEE\xE5 \xED\xE0\xEA\xEE\xEF\xEB\xE5\xED\xE8\xE5 "},  // " Рекурсивное накопление "
      {"GroupBoxDsp", " DSP \xEE\xEF\xE5\xF0\xE0\xF6\xE8\xFF "},  // " DSP операция "
      {"ButRefreshDsp", "\xCE\xE1\xED\xEE\xE2\xE8\xF2\xFC DSP \xEE\xEF\xE5\xF0\xE0\xED\xE4"},  // "Обновить DSP операнд"
      {"GroupBoxOut", " \xC2\xE8\xE4\xE5\xEE-\xE2\xFB\xF5\xEE\xE4 "},  // " Видео-выход "
      {"GroupBoxInput", " \xD3\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xE5 \xE2\xE2\xEE\xE4\xEE\xEC  "},  // " Управление вводом  "
      {"ChBoxMirror", "\xCE\xF2\xF0\xE0\xE6\xE5\xED\xE8\xE5 \xF1\xEB\xE5\xE2\xE0 \xED\xE0\xEF\xF0\xE0\xE2\xEE"},  // "Отражение слева направо"
      {"ChBoxInverseOrderLines", "\xCE\xF2\xF0\xE0\xE6\xE5\xED\xE8\xE5 \xF1\xE2\xE5\xF0\xF5\xF3 \xE2\xED\xE8\xE7"},  // "Отражение сверху вниз"
      {"ChBoxFormat", "\xC1\xE8\xED\xE8\xED\xE3 \xEA\xE0\xE4\xF0\xE0"},  // "Бининг кадра"
      {"RbSyncOff", "\xCE\xF2\xEA\xEB\xFE\xF7\xE5\xED\xE0"},  // "Отключена"
      {"RbSyncOne", "\xCE\xE4\xE8\xED\xEE\xF7\xED\xFB\xE9 \xE2\xE2\xEE\xE4"},  // "Одиночный ввод"
      {"RbSyncStream", "\xCF\xEE\xF2\xEE\xEA\xEE\xE2\xFB\xE9 \xE2\xE2\xEE\xE4"},  // "Потоковый ввод"
      {"LabelOfs", "\xD1\xE4\xE2\xE8\xE3 \xCA\xD1\xC8"},  // "Сдвиг КСИ"
      {"GroupBoxPhases", " \xD4\xE0\xE7\xE8\xF0\xEE\xE2\xEA\xE0 \xF1\xE8\xE3\xED\xE0\xEB\xE0 "},  // " Фазировка сигнала "
      {"LabelPhase4", "\xD4\xE0\xE7\xE0 4"},  // "Фаза 4"
      {"ChBoxTest", "\xC2\xED\xF3\xF2\xF0\xE5\xED\xED\xE8\xE9 \xF2\xE5\xF1\xF2"},  // "Внутренний тест"
      {"GroupBoxAmpl", " \xC0\xEC\xEF\xEB\xE8\xF2\xF3\xE4\xED\xFB\xE9 \xEF\xEE\xF0\xEE\xE3 "},  // " Амплитудный порог "
      {"GroupBoxThreshold", " \xCF\xEE\xF0\xEE\xE3 \xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xFF "},  // " Порог срабатывания "
      {"LabelPercent", "\xCF\xF0\xEE\xF6\xE5\xED\xF2\xEE\xE2, % "},  // "Процентов, % "
      {"LabelValueColumn", "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5 "},  // "Значение "
      {"StSensor", "\xC4\xE5\xF2\xE5\xEA\xF2\xEE\xF0"},  // "Детектор"
      {"ButWinStbToCentre", "\xCF\xEE \xF6\xE5\xED\xF2\xF0\xF3"},  // "По центру"
  });
}

// The revision-two panel has no page control, so all its controls sit on one form. Its show-mode
// list must hold exactly four entries, which the marker test relies on when it selects by index.
TEST_F(Zq6470PanelTest, RevisionTwoCaptions) {
  TZq6470r2Panel& p = Revision2();
  EXPECT_EQ(p.Find("PageControl"), nullptr) << "no pages";
  ExpectCaptions(p, {
      {"GroupBoxInput", " \xC2\xF5\xEE\xE4 "},  // " Вход "
      {"GroupBoxShutter", " \xC2\xF0\xE5\xEC\xFF \xFD\xEA\xF1\xEF\xEE\xE7\xE8\xF6\xE8\xE8, \xEC\xF1  "},  // " Время экспозиции, мс  "
      {"ButShutterDefault", "\xCD\xEE\xEC\xE8\xED\xE0\xEB"},  // "Номинал"
      {"LabelBits", "\xC3\xEB\xF3\xE1\xE8\xED\xE0 \xEE\xF6\xE8\xF4\xF0\xEE\xE2\xEA\xE8, \xE1\xE8\xF2/\xEF\xE8\xEA\xF1."},  // "Глубина оцифровки, бит/пикс."
      {"GroupBoxMarker", " \xCC\xE0\xF0\xEA\xE5\xF0 "},  // " Маркер "
      {"LabelShowMode", "\xD0\xE5\xE6\xE8\xEC \xE2\xFB\xE2\xEE\xE4\xE0"},  // "Режим вывода"
      {"BoxShowMarker", "\xCE\xF2\xEE\xE1\xF0\xE0\xE6\xE0\xF2\xFC \xE2 \xE3\xEB\xE0\xE2\xED\xEE\xEC \xEE\xEA\xED\xE5"},  // "Отображать в главном окне"
      {"GroupBoxOut", " \xC2\xE8\xE4\xE5\xEE-\xE2\xFB\xF5\xEE\xE4 "},  // " Видео-выход "
  });
  EXPECT_EQ(p.BoxShowMode->Items().size(), 4u);
}

// The bar's ends map to the exposure limits: position 0 gives the shortest exposure and 50 gives
// 10 s. The edit always shows 8 characters with 4 decimals, so 10 reads " 10.0000".
TEST_F(Zq6470PanelTest, ExposureBarEnds) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  p.TrBarShutter->UserMove(0);
  EXPECT_NEAR(d.Shutter(), 0.00123648, 1e-8);
  EXPECT_EQ(p.EditShutter->Text(), "  0.0012");
  p.TrBarShutter->UserMove(50);
  EXPECT_NEAR(d.Shutter(), 10.0, 1e-4);
  EXPECT_EQ(p.EditShutter->Text(), " 10.0000");
  p.EditShutter->UserClear();
  p.EditShutter->UserType("0.5\r");
  EXPECT_NEAR(d.Shutter(), 0.5, 1e-4);
  // Shown beyond the scale: limited, the bar at its end.
  p.SetShutter(20.0);
  EXPECT_EQ(p.EditShutter->Text(), " 10.0000");
  EXPECT_EQ(p.TrBarShutter->Position(), 50);
  p.SetShutter(0.0001);
  EXPECT_EQ(p.TrBarShutter->Position(), 0);
}

// Automatic exposure is ShutterMode 1 and disables both the bar and the edit. While it is on, a
// refresh that reports 0.5 s updates only the edit text. A second click returns to mode 0 and
// enables the bar again.
TEST_F(Zq6470PanelTest, AutomaticExposureDisablesTheBar) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  p.ChBoxAutoShutter->UserClick();
  EXPECT_EQ(d.ShutterMode, 1);
  EXPECT_FALSE(p.TrBarShutter->Enabled());
  EXPECT_FALSE(p.EditShutter->Enabled());
  const std::int32_t position = p.TrBarShutter->Position();
  Refresh(p, 10, 200, 0.5);
  EXPECT_EQ(p.EditShutter->Text(), "  0.5000");
  EXPECT_EQ(p.TrBarShutter->Position(), position) << "only the edit follows";
  p.ChBoxAutoShutter->UserClick();
  EXPECT_EQ(d.ShutterMode, 0);
  EXPECT_TRUE(p.TrBarShutter->Enabled());
}

TEST_F(Zq6470PanelTest, RangeAtTwelveBits) {
  TZq6470Panel& p = Reference();
  // The third depth button sets 12 bits for both the ADC and the image.
  p.RbBits[2]->UserClick();
  EXPECT_EQ(dev_->ADCBits(), 12);
  EXPECT_EQ(dev_->ImageBits(), 12);
  // At 12 bits the last frame's 8-bit range is shown scaled by 16: 255 reads 4080 and 100 reads
  // 1600. Both labels turn red when the range touches 0 and 255, and go back to the window text
  // colour for 3 to 100.
  Refresh(p, 0, 255);
  EXPECT_EQ(p.StADCmax->Caption(), "4080");
  EXPECT_EQ(p.StADCmax->FontColor(), clRed);
  EXPECT_EQ(p.StADCmin->Caption(), "0");
  EXPECT_EQ(p.StADCmin->FontColor(), clRed);
  Refresh(p, 3, 100);
  EXPECT_EQ(p.StADCmax->Caption(), "1600");
  EXPECT_EQ(p.StADCmax->FontColor(), clWindowText);
  EXPECT_EQ(p.StADCmin->FontColor(), clWindowText);
  EXPECT_FALSE(p.RbBits[1]->Enabled()) << "no 10-bit samples";
}

// A typed value the device rejects is dropped. With the offset at 100, typing 1024 keeps 100 and
// restores both the edit and the bar. Typing 4096 leaves the amplitude level at 0.
TEST_F(Zq6470PanelTest, EditsDropValuesOutOfRange) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  p.EditOfs->UserClear();
  p.EditOfs->UserType("100\r");
  EXPECT_EQ(d.SyncOffset, 100);
  p.EditOfs->UserClear();
  p.EditOfs->UserType("1024\r");
  EXPECT_EQ(d.SyncOffset, 100);
  EXPECT_EQ(p.EditOfs->Text(), "100");
  EXPECT_EQ(p.TrBarOfs->Position(), 100);
  p.EditAmplLevel->UserClear();
  p.EditAmplLevel->UserType("4096\r");
  EXPECT_EQ(d.AmplLevel, 0);
  p.TrBarGainX->UserMove(40);
  EXPECT_EQ(d.GainX, 40);
  EXPECT_EQ(p.EditGainX->Text(), "40");
  // Stepping the second phase up sets Phase2 to 1, which the board shows as 1 in bits 12 to 15 of
  // register 0x44.
  p.UpDown[1]->UserClick(true);
  EXPECT_EQ(d.Phase2, 1);
  EXPECT_EQ(board_->LoadReg(0x44) & 0xF000u, 0x1000u);
}

// Whatever the device makes of each typed contrast, the edit and the bar end up showing the
// device's value, never the raw text. The last value, 17, is kept as typed.
TEST_F(Zq6470PanelTest, ContrastEditBarAndDeviceAgree) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  for (const char* typed : {"300", "-4", "1023", "17"}) {
    p.EditContr->UserClear();
    p.EditContr->UserType(std::string(typed) + "\r");
    EXPECT_EQ(p.EditContr->Text(), std::to_string(d.Contrast.load())) << typed;
    EXPECT_EQ(p.TrBarContr->Position(), d.Contrast.load()) << typed;
  }
  EXPECT_EQ(d.Contrast.load(), 17);
}

// Values the host set that the panel shows otherwise (a contrast beyond the
// bar, an exposure between the edit's 4 decimals) stay as they are while the
// user changes nothing: Enter, Tab, a blank in front or the same text again.
TEST_F(Zq6470PanelTest, UntouchedEditsKeepWhatTheHostSet) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  // The host sets a contrast beyond the bar's 255 and an exposure finer than the edit's 4
  // decimals.
  d.SetContrast(1000);
  d.SetShutter(0.040031f);
  ASSERT_EQ(d.Contrast.load(), 1000);
  const float shutter = d.Shutter();
  // SyncPanel posts the update and ProcessMessages runs it. Only then does the panel show 1000 in
  // the edit, the bar at its end, and the exposure rounded to 0.0400.
  d.SyncPanel();
  p.ProcessMessages();
  EXPECT_EQ(p.EditContr->Text(), "1000");
  EXPECT_EQ(p.TrBarContr->Position(), 255);
  EXPECT_EQ(p.EditShutter->Text(), "  0.0400");
  // Runs the no-change actions on the edits; afterwards the device must hold exactly the host's
  // values, compared without tolerance.
  ExpectUntouchedEditsApplyNothing(p, d, *board_);
  EXPECT_EQ(d.Contrast.load(), 1000);
  EXPECT_EQ(d.Shutter(), shutter);
  EXPECT_EQ(p.EditContr->Text(), "1000");
  // A value the user typed still goes.
  p.EditContr->UserClear();
  p.EditContr->UserType("1000\r");
  EXPECT_EQ(d.Contrast.load(), 1000) << "the text was the shown one";
  p.EditContr->UserClear();
  p.EditContr->UserType("999\r");
  EXPECT_EQ(d.Contrast.load(), 255) << "typed beyond the bar: its end";
  p.EditShutter->UserClear();
  p.EditShutter->UserType("0.0401\r");
  EXPECT_NE(d.Shutter(), shutter);
}

TEST_F(Zq6470PanelTest, RevisionTwoUntouchedEditsApplyNothing) {
  TZq6470r2Panel& p = Revision2();
  TZqxxxDcDevice& d = *dev_;
  d.SetContrast(1000);
  d.SetShutter(0.0123456f);
  // The host also places the marker at 7, -5 in mode 1, so the revision-two helper can check that
  // the marker edits keep it.
  ASSERT_TRUE(d.SetMarkerPos(7, -5, 1));
  ExpectUntouchedEditsKeepTheHostsValues(p, d, *board_);
}

// The range bar only shows the last frame's range: it is disabled and never takes focus.
TEST_F(Zq6470PanelTest, RangeBarOnlyShows) {
  TZq6470Panel& p = Reference();
  EXPECT_FALSE(p.TrBarMinMax->Enabled());
  EXPECT_FALSE(TakesFocus(*p.TrBarMinMax));
}

TEST_F(Zq6470PanelTest, PhasesShowWhatTheDeviceHolds) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  // Up in the first phase's edit steps its up-down.
  ASSERT_TRUE(p.Phase[0]->UserStep(true));
  EXPECT_EQ(d.Phase1, 1);
  EXPECT_EQ(p.Phase[0]->Text(), "1");
  // The board takes no third phase: the controls stay on the device's.
  for (int i = 0; i < 2; ++i) p.UpDown[2]->UserClick(true);
  ASSERT_TRUE(p.Phase[2]->UserStep(true));
  EXPECT_EQ(d.Phase3, 0);
  EXPECT_EQ(p.UpDown[2]->Position(), 0);
  EXPECT_EQ(p.Phase[2]->Text(), "0");
  // The fourth's up-down is disabled, and Up in its edit with it.
  ASSERT_TRUE(p.Phase[3]->UserStep(true));
  EXPECT_EQ(p.UpDown[3]->Position(), 0);
}

// A 256 by 2 strobe window holds 512 pixels, so 50 % gives a threshold of 256. ReInitStb runs
// first so that the percentage is worked out on the new window size.
TEST_F(Zq6470PanelTest, PercentOfASmallStrobeWindow) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  d.SetWidthStb(256);
  d.SetHeightStb(2);
  p.Detector->ReInitStb();
  p.Detector->EditCountPer->UserClear();
  p.Detector->EditCountPer->UserType("50\r");
  EXPECT_EQ(d.Threshold, 256);
  EXPECT_EQ(p.Detector->EditCountPer->Text(), "50.00 %");
  EXPECT_EQ(p.Detector->EditCount->Text(), "256");
  // The lamp: lit once the count reaches the threshold.
  model_->SetPixelCount(300);
  // Starting a capture needs a frame callback; this one does nothing, since the test reads only
  // the pixel count.
  struct Host {
    static void ZQ_STDCALL Frame(std::int32_t, std::int32_t, std::uint8_t&) {}
  };
  ASSERT_TRUE(d.StartCaptureFrame(Host::Frame));
  ASSERT_TRUE(model_->DeliverFrame());
  // The board marks the refresh pending, then posts it.
  ASSERT_TRUE(Eventually([&] { return d.GetPixelsCount() == 300 && !p.Queue().Empty(); }));
  p.ProcessMessages();
  EXPECT_EQ(p.Detector->StPixelsCount->Caption(), "300");
  EXPECT_EQ(p.Detector->StSensor->Color(), clRed);
}

// Starting from a 0.03 s exposure, turning binning on sets FrameFactor 1 and a height of 500, and
// brings the exposure to the frame time within the tolerance given.
TEST_F(Zq6470PanelTest, BinningKeepsTheExposureWithinTheFrame) {
  TZq6470Panel& p = Reference();
  TZqxxxDcDevice& d = *dev_;
  ASSERT_TRUE(d.SetShutter(0.03f));
  p.ChBoxFormat->UserClick();
  EXPECT_EQ(d.FrameFactor, 1);
  EXPECT_EQ(p.StHeight->Caption(), "500");
  EXPECT_NEAR(d.Shutter(), d.TimeFrame(), 38.64e-6);
}

// The operation list holds the values 0, 3, 4, 8, 9 and 10 in that order, so index 2 is operation
// 4. Operation 4 disables accumulation and shows it as off; operation 0 enables it again. Choosing
// an accumulation entry sends that entry's value, not its index.
TEST_F(Zq6470PanelTest, OperationListAndAccumulation) {
  TZq6470Panel& p = Reference();
  std::vector<std::int32_t> values;
  for (const auto& item : p.BoxOperation->Items()) values.push_back(item.Value);
  EXPECT_EQ(values, (std::vector<std::int32_t>{0, 3, 4, 8, 9, 10}));
  EXPECT_TRUE(p.AccumBox->Enabled());
  p.BoxOperation->UserSelect(2);
  EXPECT_EQ(dev_->DspOperation, 4);
  EXPECT_FALSE(p.AccumBox->Enabled());
  EXPECT_EQ(p.AccumValue->Text(), OffText());
  p.BoxOperation->UserSelect(0);
  EXPECT_TRUE(p.AccumBox->Enabled());
  p.AccumValue->UserSelect(3);
  EXPECT_EQ(dev_->AccumValue(), p.AccumValue->Items()[3].Value);
}

// Each up-down moves the marker by one and its edit follows. Typed values go to the device and
// move the matching up-down. Reset clears only x and leaves y at -5.
TEST_F(Zq6470PanelTest, RevisionTwoMarker) {
  TZq6470r2Panel& p = Revision2();
  TZqxxxDcDevice& d = *dev_;
  std::int32_t x = 0, y = 0, mode = 0;
  p.UpDownX->UserClick(true);
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(p.EditX->Text(), "1") << "the edit follows its up-down";
  p.UpDownY->UserClick(false);
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(p.EditY->Text(), "-1");
  p.EditX->UserClear();
  p.EditX->UserType("7\r");
  p.EditY->UserClear();
  p.EditY->UserType("-5\r");
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, -5);
  EXPECT_EQ(p.UpDownY->Position(), -5);
  p.ButResetX->UserClick();
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -5);
  EXPECT_EQ(p.EditX->Text(), "0");
  // A typed value beyond the up-down's range goes to the device as typed;
  // the up-down stops at its end without moving the marker back.
  for (const auto& [typed, kept] : {std::pair<const char*, std::int32_t>{"50\r", 50}, {"-40\r", -40}}) {
    p.EditX->UserClear();
    p.EditX->UserType(typed);
    d.GetMarkerPos(x, y, mode);
    EXPECT_EQ(x, kept) << typed;
    EXPECT_EQ(p.EditX->Text(), std::to_string(kept)) << typed;
    EXPECT_EQ(p.UpDownX->Position(), kept > 0 ? 32 : -32) << typed;
  }
  p.ButResetX->UserClick();
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(x, 0);
  // With the marker box checked, show-mode index 2 gives mode 6 and index 1 gives mode 5; in both
  // cases the mode is the index plus 4.
  p.BoxShowMode->UserSelect(2);
  p.BoxShowMarker->UserClick();
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(mode, 6);
  p.BoxShowMode->UserSelect(1);
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(mode, 5);
}

// The revision-two edit is in milliseconds. Typing 1.5 sets about 0.0015 s, and the edit then
// shows the value the device kept, times 1000, 8 wide with 4 decimals.
TEST_F(Zq6470PanelTest, RevisionTwoExposureInMilliseconds) {
  TZq6470r2Panel& p = Revision2();
  TZqxxxDcDevice& d = *dev_;
  p.EditShutter->UserClear();
  p.EditShutter->UserType("1.5\r");
  EXPECT_NEAR(d.Shutter(), 0.0015, 39.54e-6);
  EXPECT_EQ(p.EditShutter->Text(), FixedText(d.Shutter() * 1000.0, 8, 4));
  // Selects the 12-bit entry by its value, so the test does not depend on where the entry sits in
  // the list.
  p.BoxBits->UserSelect(p.BoxBits->IndexOfValue(12));
  EXPECT_EQ(d.ADCBits(), 12);
  // A refresh reporting 0.00001 s, which is below the scale, leaves the exposure edit as it was,
  // while the range still shows 255 as 4080.
  Refresh(p, 1, 255, 0.00001);
  EXPECT_EQ(p.StADCmax->Caption(), "4080");
  EXPECT_EQ(p.EditShutter->Text(), FixedText(d.Shutter() * 1000.0, 8, 4)) << "below the scale: not shown";
}

}  // namespace
}  // namespace zq::test
