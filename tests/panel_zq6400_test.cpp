// The six-channel control panel headless on the emulated six-channel board:
// information channel and apply modes, the cameras a change goes to, the
// lamps, the detector page, the percentage text, and the console program
// button with a real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camera/zq6400x6.h"
#include "core/dspnames.h"
#include "panel/zq6400panel.h"
#include "tests/support/panelchecks.h"
#include "tests/support/programdir.h"
#include "tests/zq6400_fixture.h"

namespace zq::test {
namespace {

using namespace panel;

// The six settings a camera keeps.
struct CameraSettings {
  // The six values are read from one camera at a time by SettingsOf; the order of the fields is
  // the order of the brace initialiser there.
  std::int32_t brightness, contrast, operation, weight, accum, test;
  // Compares every field, so one EXPECT_EQ on a CameraSettings, or on the array from AllSettings,
  // checks all six settings of each camera together.
  bool operator==(const CameraSettings& o) const {
    return brightness == o.brightness && contrast == o.contrast && operation == o.operation && weight == o.weight &&
           accum == o.accum && test == o.test;
  }
};

// Lets gtest print a failing CameraSettings as its six labelled values rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const CameraSettings& s) {
  return os << "{b " << s.brightness << " c " << s.contrast << " op " << s.operation << " w " << s.weight << " a "
            << s.accum << " t " << s.test << "}";
}

// Camera n's settings, read without changing the current camera.
CameraSettings SettingsOf(TZq6400x6Device& d, std::int32_t n) {
  // Remembers the selected camera so it can be selected again after the read; without that, each
  // read would move the board's current camera to n.
  const std::int32_t current = d.CurrentCamera;
  d.SelectCamera(n);
  // Brightness and Contrast are read through load(), the other four fields directly; AccumValue()
  // is asked of the board while camera n is selected.
  CameraSettings s{d.Brightness.load(), d.Contrast.load(), d.DspOperation, d.DspWeight, d.AccumValue(), d.TestMode};
  d.SelectCamera(current);
  return s;
}

// Index i holds camera i + 1. Each entry is read through SettingsOf, so the current camera is the
// same before and after.
std::array<CameraSettings, 6> AllSettings(TZq6400x6Device& d) {
  std::array<CameraSettings, 6> all{};
  for (std::int32_t n = 1; n <= 6; ++n) all[static_cast<std::size_t>(n - 1)] = SettingsOf(d, n);
  return all;
}

// Every test here first calls Shown(). panel_ is a typed pointer into the form that form_ holds,
// and it is valid only while form_ is set.
class Zq6400Panel : public Zq6400Fixture {
 protected:
  // The headless backend is chosen before any form is made. Draining the shown messages here
  // leaves later TakeShownMessages calls with only this test's message boxes.
  void SetUp() override {
    Zq6400Fixture::SetUp();
    UseBackend(HeadlessBackend());
    TakeShownMessages();
  }
  // panel_ is cleared before form_ is released so that it never points at a freed form. The base
  // fixture's TearDown comes last, after the form is gone.
  void TearDown() override {
    panel_ = nullptr;
    form_.reset();
    Zq6400Fixture::TearDown();
  }

  // An opened board with the panel attached, its cameras holding different
  // settings, the panel shown.
  TZq6400x6Device& Shown() {
    // The order matters. The board is opened, the form is acquired and attached, the cameras are
    // given distinct settings, and only then is the panel shown. Init therefore reads settings
    // that differ per camera.
    TZq6400x6Device& d = Opened();
    form_ = AcquireForm<TZq6400Panel>();
    // The downcast gives P() the six-channel panel's own members, such as PanelCam, the lamps and
    // Detector.
    panel_ = dynamic_cast<TZq6400Panel*>(form_.get());
    EXPECT_NE(panel_, nullptr);
    d.AttachPanel(form_);
    Distinct(d);
    // ShowControlPanel must succeed for the panel to be visible and initialised for the test.
    EXPECT_TRUE(d.ShowControlPanel(0, 0, nullptr));
    return d;
  }
  // Gives every camera settings of its own, keeping the current camera.
  static void Distinct(TZq6400x6Device& d) {
    // The current camera is saved so that the loop's SelectCamera calls leave no trace once the
    // settings are written.
    const std::int32_t current = d.CurrentCamera;
    // WeightSteps bounds the accumulation value set below: with 4 steps, camera 6 gets 6 % 4 = 2.
    const std::int32_t steps = d.DeviceInfo.CaptureCaps.WeightSteps;
    // For camera 4 the loop sets brightness 14, contrast 104, operation 4, weight 1 and test 0. No
    // two cameras share both brightness and contrast.
    for (std::int32_t n = 1; n <= 6; ++n) {
      d.SelectCamera(n);
      d.SetBrightness(10 + n);
      d.SetContrast(100 + n);
      d.SetDspOperation(static_cast<std::uint8_t>(n));
      d.SetDspWeight(n % 3);
      // The guard skips the modulo when steps is 0 or 1, so there is no division by zero. In that
      // case the accumulation value stays whatever the board held.
      if (steps > 1) d.SetAccumValue(n % steps);
      d.SetTestMode(n % 2);
    }
    d.SelectCamera(current);
  }
  // Dereferences panel_ unchecked; call it only after Shown().
  TZq6400Panel& P() { return *panel_; }
  // Filters the board's write log to the channel register and returns the last value written
  // there.
  std::uint32_t LastChannelWrite() {
    const auto writes = WritesTo(board_->WriteLog(), TZq6400x6Device::kRegChannel);
    // 0xFFFFFFFF stands for "no write since the log was cleared"; the keyboard test checks against
    // it.
    return writes.empty() ? 0xFFFFFFFFu : writes.back();
  }
  // The centre of camera n's lamp in the paint box.
  static std::int32_t LampY(std::int32_t n) { return 18 * n - 16 + 8; }
  // Lists, in ascending order, the cameras whose lamp state is non-zero.
  std::vector<std::int32_t> LitLamps() {
    std::vector<std::int32_t> lit;
    for (std::int32_t n = 1; n <= 6; ++n)
      if (P().FCameraLeds[static_cast<std::size_t>(n - 1)]->State() != 0) lit.push_back(n);
    return lit;
  }
  // Picks the apply mode as a user would, by item index in BoxControlMode. The cases below use 0
  // for the current camera, 1 for the selected cameras and 2 for all of them.
  void ChooseMode(std::int32_t Mode) { P().BoxControlMode->UserSelect(Mode); }

  // form_ owns the panel; panel_ is the non-owning typed view that P() uses.
  std::shared_ptr<TDcSetupDialog> form_;
  TZq6400Panel* panel_ = nullptr;
};

// The panel's texts as the user reads them, written out byte by byte in code
// page 1251 (not through the panel's own conversion), so that a text typed
// wrong or converted wrong in the panel shows here.
TEST_F(Zq6400Panel, CaptionsAreTheRussianTextsInCodePage1251) {
  // Shown() attaches and shows the panel, so Init has set the window's caption from the device
  // name checked at the end.
  TZq6400x6Device& d = Shown();
  // Pairs a control's name, found through P().Find, with the exact bytes its caption must hold.
  struct Caption {
    const char* control;
    const char* text;
  };
  const Caption captions[] = {
      {"GroupBox2", " \xC8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xEE\xED\xED\xFB\xE9 \xEA\xE0\xED\xE0\xEB "},  // " Информационный канал "
      {"GroupBox7", " \xC2\xF0\xE5\xEC\xFF \xFD\xEA\xF1\xEF\xEE\xE7\xE8\xF6\xE8\xE8, \xEC\xF1  "},  // " Время экспозиции, мс  "
      {"ButShutterDefault", "\xCD\xEE\xEC\xE8\xED\xE0\xEB"},  // "Номинал"
      {"GroupBox1", " \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE0 \xEA\xE0\xEC\xE5\xF0 "},  // " Настройка камер "
      {"Label1", "\xCF\xF0\xE8\xEC\xE5\xED\xFF\xF2\xFC"},  // "Применять"
      {"GroupBox9", " \xC0\xD6\xCF   "},  // " АЦП   "
      {"Label2", "\xCA\xEE\xED\xF2\xF0\xE0\xF1\xF2"},  // "Контраст"
      {"ChBoxTest", "\xC2\xED\xF3\xF2\xF0\xE5\xED\xED\xE8\xE9 \xF2\xE5\xF1\xF2"},  // "Внутренний тест"
      {"GroupBox11", " DSP \xEE\xE1\xF0\xE0\xE1\xEE\xF2\xEA\xE0"},  // " DSP обработка"
      {"Label3", "\xCE\xEF\xE5\xF0\xE0\xF6\xE8\xFF "},  // "Операция "
      {"WeightValue", "\xC2\xE5\xF1\xEE\xE2\xEE\xE9 \xEA\xEE\xFD\xF4\xF4\xE8\xF6\xE8\xE5\xED\xF2"},  // "Весовой коэффициент"
      {"AccumValue", "\xCA\xEE\xFD\xF4\xF4\xE8\xF6\xE8\xE5\xED\xF2 \xF0\xE5\xEA\xF3\xF0\xF1\xE8\xE8"},  // "Коэффициент рекурсии"
      {"ButRefreshDsp", "\xCE\xE1\xED\xEE\xE2\xE8\xF2\xFC DSP \xEE\xEF\xE5\xF0\xE0\xED\xE4"},  // "Обновить DSP операнд"
      {"GroupBox21", " \xC2\xFB\xF5\xEE\xE4 "},  // " Выход "
      {"Button1", "\xCF\xF3\xEB\xFC\xF2 \xF3\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF"},  // "Пульт управления"
      {"GroupBox16", " \xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xFB  "},  // " Параметры  "
      {"BoxWinStrobe", " \xD1\xF2\xF0\xEE\xE1 "},  // " Строб "
      {"ButWinStbToCentre", "\xCF\xEE \xF6\xE5\xED\xF2\xF0\xF3"},  // "По центру"
      {"ButWinStbDefault", "\xCF\xEE \xF3\xEC\xEE\xEB\xF7\xE0\xED\xE8\xFE"},  // "По умолчанию"
      {"GroupBox18", " \xC0\xEC\xEF\xEB\xE8\xF2\xF3\xE4\xED\xFB\xE9 \xEF\xEE\xF0\xEE\xE3 "},  // " Амплитудный порог "
      {"GroupBox17", " \xCF\xEE\xF0\xEE\xE3 \xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xFF "},  // " Порог срабатывания "
      {"Label13", "\xCF\xE8\xEA\xF1\xE5\xEB\xE5\xE9"},  // "Пикселей"
      {"Label14", "\xC2 \xEF\xF0\xEE\xF6\xE5\xED\xF2\xE0\xF5, % "},  // "В процентах, % "
      {"StSensor", "\xC4\xE5\xF2\xE5\xEA\xF2\xEE\xF0"},  // "Детектор"
      {"Label4", "\xDF\xF0\xEA\xEE\xF1\xF2\xFC"},  // "Яркость"
      {"Label5", "\xCA\xEE\xED\xF2\xF0\xE0\xF1\xF2"},  // "Контраст"
      {"Label6", "\xDF\xF0\xEA\xEE\xF1\xF2\xFC"},  // "Яркость"
      {"Label9", "\xD1\xEB\xE5\xE2\xE0"},  // "Слева"
      {"Label10", "\xD1\xE2\xE5\xF0\xF5\xF3"},  // "Сверху"
      {"Label11", "\xCF\xEE\xF0\xEE\xE3 1"},  // "Порог 1"
      {"Label12", "\xCF\xEE\xF0\xEE\xE3 2"},  // "Порог 2"
      {"Label7", "\xD8\xE8\xF0\xE8\xED\xE0"},  // "Ширина"
      {"Label8", "\xC2\xFB\xF1\xEE\xF2\xE0"},  // "Высота"
      {"TabSheet1", "\xC3\xEB\xE0\xE2\xED\xE0\xFF"},  // "Главная"
      {"TabSheet3", "\xC4\xE5\xF2\xE5\xEA\xF2\xEE\xF0"},  // "Детектор"
  };
  // ASSERT_NE stops at a control that cannot be found, before its Caption() is read through a null
  // pointer.
  for (const Caption& c : captions) {
    const TControl* control = P().Find(c.control);
    ASSERT_NE(control, nullptr) << c.control;
    EXPECT_EQ(control->Caption(), std::string(c.text)) << c.control;
  }
  // "Для текущей камеры", "Для выбраных камер", "Для всех камер"
  const std::vector<std::string> modes = {
      "\xC4\xEB\xFF \xF2\xE5\xEA\xF3\xF9\xE5\xE9 \xEA\xE0\xEC\xE5\xF0\xFB",
      "\xC4\xEB\xFF \xE2\xFB\xE1\xF0\xE0\xED\xFB\xF5 \xEA\xE0\xEC\xE5\xF0",
      "\xC4\xEB\xFF \xE2\xF1\xE5\xF5 \xEA\xE0\xEC\xE5\xF0"};
  // Asserted first so that the indexed loop below stays within the items.
  ASSERT_EQ(P().BoxControlMode->Items().size(), modes.size());
  for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(P().BoxControlMode->Items()[i].Text, modes[i]) << i;
  // "Гот.1".."Гот.6" and "Тр.1".."Тр.6" on the lamps.
  for (std::size_t i = 0; i < 6; ++i) {
    // Lamp numbers run from 1 to 6 while i runs from 0 to 5.
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(P().FReadyLeds[i]->Caption(), "\xC3\xEE\xF2." + n);
    EXPECT_EQ(P().FTrLeds[i]->Caption(), "\xD2\xF0." + n);
  }
  // "<device> - Настройка" once Init ran; "Откл." first in the accumulation
  // list (the DSP operations' names are the library's string table's, held
  // to their bytes by the tests of that table).
  const std::string name(d.DeviceInfo.DeviceName, strnlen(d.DeviceInfo.DeviceName, sizeof d.DeviceInfo.DeviceName));
  // An empty device name would leave the window caption as the bare suffix; the assertion makes
  // the caption check meaningful.
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(P().Caption(), name + " - \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE0");
  // Guards the [0] index below.
  ASSERT_FALSE(P().BoxAccum->Items().empty());
  EXPECT_EQ(P().BoxAccum->Items()[0].Text, "\xCE\xF2\xEA\xEB.");
}

// The shutter is set to a value that no trackbar position gives exactly. The panel is then
// synchronised, and its queue run, so that the edits hold the shown text before the shared check.
TEST_F(Zq6400Panel, UntouchedEditsApplyNothing) {
  TZq6400x6Device& d = Shown();
  d.SetShutter(0.0123456f);
  const float shutter = d.Shutter();
  d.SyncPanel();
  P().ProcessMessages();
  ExpectUntouchedEditsApplyNothing(P(), d, *board_);
  // Exact float equality: any write back of the shutter from the edit's rounded text would show
  // here.
  EXPECT_EQ(d.Shutter(), shutter);
}

TEST_F(Zq6400Panel, BuildsBothPagesWithTheirControlsAndPlacesTheLamps) {
  Shown();
  // The page control is found by name and cast to reach PageCount.
  auto* pages = dynamic_cast<TPageControl*>(P().Find("PageControl"));
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(P().Find("TabSheet1")->Caption(), Text1251("Главная"));
  EXPECT_EQ(P().Find("TabSheet3")->Caption(), Text1251("Детектор"));
  // Every listed name must be found on one of the two pages or their panels.
  for (const char* name : {"PanelCam1", "PanelCam123456", "TrBarShutter", "EditShutter", "Paint", "TrBarContr",
                           "ChBoxTest", "BoxOperation", "BoxWeight", "BoxAccum", "ButRefreshDsp", "BoxControlMode",
                           "TrBarBrightOut", "EditContrOut", "Button1", "TrBarBright", "EditWidthStb",
                           "UpDownHeightStb", "TrBarLeftStb", "EditTopStb", "ButWinStbToCentre", "ButWinStbDefault",
                           "TrBarAmplLevel2", "TrBarThreshold", "EditCountPer", "StPixelsCountPer", "StSensor"})
    EXPECT_NE(P().Find(name), nullptr) << name;
  // GroupBox3 is built but kept hidden.
  EXPECT_FALSE(P().GroupBox3->Visible());
  EXPECT_EQ(P().Button1->Caption(), Text1251("Пульт управления"));
  ASSERT_EQ(P().BoxControlMode->Items().size(), 3u);
  EXPECT_EQ(P().BoxControlMode->Items()[1].Text, Text1251("Для выбраных камер"));
  // Lamp, bar, ready lamp and trigger lamp of each camera in a row.
  for (std::size_t i = 0; i < 6; ++i) {
    // Camera 1's row starts at 2 and camera 6's at 92, 18 pixels apart. Bars sit 2 pixels lower.
    const std::int32_t top = 18 * static_cast<std::int32_t>(i + 1) - 16;
    EXPECT_EQ(P().FCameraLeds[i]->Top(), top);
    EXPECT_EQ(P().FCameraLeds[i]->Width(), 24);
    // Across a row, the 24-wide lamp is followed at 28 by the 132-wide bar, which ends at 160. The
    // ready lamp starts at 164, 4 pixels further on, and the trigger lamp at 200.
    EXPECT_EQ(P().FBars[i]->Left(), 28);
    EXPECT_EQ(P().FBars[i]->Width(), 132);
    EXPECT_EQ(P().FBars[i]->Top(), top + 2);
    EXPECT_EQ(P().FReadyLeds[i]->Left(), 164);
    EXPECT_EQ(P().FReadyLeds[i]->Caption(), Text1251("Гот.") + std::to_string(i + 1));
    EXPECT_EQ(P().FTrLeds[i]->Left(), 200);
    EXPECT_EQ(P().FTrLeds[i]->BrushOn, clRed);
  }
  // The paint handler draws every object: 3 lamps of 2 operations and a bar of 2, per camera.
  P().Paint->Canvas().ClearRecord();
  P().Paint->Paint();
  // Six cameras at 8 operations each is 48: three lamps of two operations and one bar of two.
  EXPECT_EQ(P().Paint->Canvas().Record().size(), 6u * 8u);
}

// Text metrics of a window's font, wider than the headless cell.
class WideFont final : public TCanvasSink {
 public:
  // Gives each byte of a text CharWidth pixels and every text a height of 13. Captions are
  // single-byte code-page text, so each character is one byte.
  explicit WideFont(std::int32_t CharWidth) : FCharWidth(CharWidth) {}
  // Drawing operations are ignored; only the measuring matters to these tests.
  void Draw(const TCanvasOp&) override {}
  void TextSize(const std::string& Text, std::int32_t& Width, std::int32_t& Height) override {
    Width = static_cast<std::int32_t>(Text.size()) * FCharWidth;
    Height = 13;
  }

 private:
  std::int32_t FCharWidth;
};

TEST_F(Zq6400Panel, LampsWidenToCaptionsTheBoxsFontMeasuresAndTheBarGivesUpTheRoom) {
  Shown();
  struct Case {
    std::int32_t charWidth;
    std::int32_t readyWidth, trWidth;  // "Гот.N" is 5 characters, "Тр.N" 4
  };
  // Captions that fit inside the frame keep the lamps at 32; wider ones get
  // a pixel of fill either side.
  const Case cases[] = {{6, 32, 32}, {7, 39, 32}, {8, 44, 36}};
  for (const Case& c : cases) {
    WideFont font(c.charWidth);
    TCanvas& canvas = P().Paint->Canvas();
    // The sink is set for this one paint and cleared straight after. The local font dies at the
    // end of each loop pass, and the canvas must not keep pointing at it.
    canvas.SetSink(&font);
    P().Paint->Paint();
    canvas.SetSink(nullptr);
    for (std::size_t i = 0; i < 6; ++i) {
      const TLed& ready = *P().FReadyLeds[i];
      const TLed& tr = *P().FTrLeds[i];
      const TBar& bar = *P().FBars[i];
      EXPECT_EQ(ready.Width(), c.readyWidth) << c.charWidth;
      EXPECT_EQ(tr.Width(), c.trWidth) << c.charWidth;
      // With width 8 the trigger lamp starts at 232 - 36 = 196 and the ready lamp at 196 - 4 - 44
      // = 148. The bar therefore shrinks to 148 - 4 - 28 = 116.
      EXPECT_EQ(tr.Left() + tr.Width(), 232) << "flush with the box's right edge";
      EXPECT_EQ(ready.Left() + ready.Width() + 4, tr.Left()) << c.charWidth;
      EXPECT_EQ(bar.Left(), 28);
      EXPECT_EQ(bar.Left() + bar.Width() + 4, ready.Left()) << c.charWidth;
      // The caption centred with the box's font, inside the frame.
      EXPECT_EQ(ready.TextX(), ready.Left() + (ready.Width() - 5 * c.charWidth) / 2) << c.charWidth;
      EXPECT_GT(ready.TextX(), ready.Left()) << c.charWidth;
      EXPECT_LT(ready.TextX() + 5 * c.charWidth, ready.Left() + ready.Width()) << c.charWidth;
    }
  }
}

TEST_F(Zq6400Panel, ChoosingAChannelWritesTheChannelRegisterAndColoursItsCameras) {
  TZq6400x6Device& d = Shown();
  struct Case {
    std::int32_t tag;
    std::uint32_t code;
    std::vector<std::int32_t> cameras;
  };
  // Tags 1 to 6 press a single camera's panel and 7 to 9 the group panels. The code is the value
  // expected in the channel register and cameras the panels that turn green.
  const Case cases[] = {
      {3, 2, {3}}, {7, 8, {1, 2, 3}}, {8, 16, {4, 5, 6}}, {9, 24, {1, 2, 3, 4, 5, 6}}, {1, 0, {1}}, {6, 5, {6}},
  };
  for (const Case& c : cases) {
    // PanelCam is indexed by tag - 1, so index 6 is the tag 7 group panel.
    TPanel& p = *P().PanelCam[static_cast<std::size_t>(c.tag - 1)];
    // Clearing the log makes LastChannelWrite report only this press.
    board_->ClearWriteLog();
    // The bevel is lowered while the button is held and raised again on release. The register and
    // the colours are checked after the release.
    p.UserMouseDown(3, 3);
    EXPECT_TRUE(p.BevelLowered());
    p.UserMouseUp(3, 3);
    EXPECT_FALSE(p.BevelLowered());
    EXPECT_EQ(LastChannelWrite(), c.code) << c.tag;
    EXPECT_EQ(d.ChanelsMode, c.tag);
    EXPECT_EQ(P().FInfoChannel, c.tag);
    for (std::int32_t n = 1; n <= 6; ++n) {
      const bool in = std::find(c.cameras.begin(), c.cameras.end(), n) != c.cameras.end();
      const TPanel& cam = *P().PanelCam[static_cast<std::size_t>(n - 1)];
      // Chosen cameras turn green with a white font; all the others go back to the button face
      // with a black font.
      EXPECT_EQ(cam.Color(), in ? clGreen : clBtnFace) << c.tag << " camera " << n;
      EXPECT_EQ(cam.FontColor(), in ? clWhite : clBlack) << c.tag << " camera " << n;
    }
    // The group panels keep their colours.
    EXPECT_EQ(P().PanelCam[6]->Color(), clBtnFace);
  }
}

TEST_F(Zq6400Panel, GroupInSelectedModeLightsItsLampsAndCopiesTheFirstCamerasSettings) {
  TZq6400x6Device& d = Shown();
  // Selecting mode 1 copies camera 1's settings over the mode's group. Index 5 below is camera 6.
  ChooseMode(1);
  EXPECT_EQ(d.SettingsMode, 1);
  EXPECT_EQ(AllSettings(d)[5], SettingsOf(d, 1)) << "the mode's group, all six cameras, took camera 1's settings";
  // The settings are made distinct again so that the copy done by the group press below can be
  // seen.
  Distinct(d);
  const auto before = AllSettings(d);
  board_->ClearWriteLog();
  // Index 7 is the tag 8 panel, which writes 16 and lights cameras 4 to 6.
  P().PanelCam[7]->UserMouseDown(1, 1);  // "4..6"
  EXPECT_EQ(LastChannelWrite(), 16u);
  EXPECT_EQ(LitLamps(), (std::vector<std::int32_t>{4, 5, 6}));
  const auto after = AllSettings(d);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << "camera " << i + 1 << " untouched";
  // Cameras 4 to 6 all take camera 4's former settings, the first camera of the group.
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(after[i], before[3]) << "camera " << i + 1;
  // The group's first camera becomes current, and the controls show its values.
  EXPECT_EQ(d.CurrentCamera, 4);
  EXPECT_EQ(P().TrBarContr->Position(), before[3].contrast);
  EXPECT_EQ(P().EditContr->Text(), std::to_string(before[3].contrast));
  // A change now goes to cameras 4..6 only.
  P().TrBarContr->UserMove(33);
  for (std::int32_t n = 1; n <= 6; ++n)
    EXPECT_EQ(SettingsOf(d, n).contrast, n >= 4 ? 33 : before[static_cast<std::size_t>(n - 1)].contrast) << n;
}

TEST_F(Zq6400Panel, ApplyModesSendAChangeToOneARangeOrAllCameras) {
  struct Case {
    const char* what;
    std::int32_t mode;
    std::int32_t channel;   // panel pressed first
    std::int32_t camera;    // lamp clicked in mode 0
    std::vector<std::int32_t> changed;
    std::int32_t current;   // current camera afterwards
  };
  const Case cases[] = {
      {"current camera", 0, 9, 2, {2}, 2},
      {"selected 1..3", 1, 7, 0, {1, 2, 3}, 1},
      {"selected 5", 1, 5, 0, {5}, 5},
      {"all", 2, 8, 0, {1, 2, 3, 4, 5, 6}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh board and form, because modes, presses and settings from the
    // previous case would otherwise carry over.
    TearDown();
    SetUp();
    TZq6400x6Device& d = Shown();
    ChooseMode(c.mode);
    // The channel panel is pressed first. In mode 0 the lamp click that follows then picks the
    // camera that changes. For the "selected 5" case, single panel 5 makes camera 5 both the
    // target and the current camera.
    P().PanelCam[static_cast<std::size_t>(c.channel - 1)]->UserMouseDown(1, 1);
    if (c.camera != 0) P().Paint->UserMouseDown(5, LampY(c.camera));
    const auto before = AllSettings(d);
    // Every per-camera control once.
    P().TrBarContr->UserMove(77);
    // An Enter in the hidden brightness edit comes before the bar move. Brightness is checked only
    // through the bar's value, 55.
    P().EditBright->UserType("\r");  // the hidden brightness follows its bar
    P().TrBarBright->UserMove(55);
    // The box is toggled from whatever it showed, and the resulting state is then read as the
    // expected test value.
    P().ChBoxTest->SetChecked(!P().ChBoxTest->Checked());
    const std::int32_t test = P().ChBoxTest->Checked() ? 1 : 0;
    ASSERT_GE(P().BoxOperation->Items().size(), 3u);
    // The operation is stored as the item's Value, not its index, so the value is read before
    // selecting.
    const std::int32_t op = P().BoxOperation->Items()[2].Value;
    P().BoxOperation->UserSelect(2);
    ASSERT_GE(P().BoxWeight->Items().size(), 2u);
    P().BoxWeight->UserSelect(1);
    const std::int32_t weight = P().BoxWeight->Items()[1].Value;
    const auto after = AllSettings(d);
    for (std::int32_t n = 1; n <= 6; ++n) {
      const std::size_t i = static_cast<std::size_t>(n - 1);
      const bool in = std::find(c.changed.begin(), c.changed.end(), n) != c.changed.end();
      if (in) {
        EXPECT_EQ(after[i].contrast, 77) << n;
        EXPECT_EQ(after[i].brightness, 55) << n;
        EXPECT_EQ(after[i].test, test) << n;
        EXPECT_EQ(after[i].operation, op) << n;
        EXPECT_EQ(after[i].weight, weight) << n;
      } else {
        // Cameras outside the mode's reach must keep every one of their six settings.
        EXPECT_EQ(after[i], before[i]) << n;
      }
    }
    EXPECT_EQ(d.CurrentCamera, c.current);
  }
}

TEST_F(Zq6400Panel, OperationChoosesWhichListsAndTheOperandButtonAreEnabled) {
  TZq6400x6Device& d = Shown();
  // Mode 2 makes each operation change reach all six cameras, which the loop checks.
  ChooseMode(2);
  // Operations 0 and 3, 4, 8..11 are offered by the board.
  std::vector<std::int32_t> offered;
  for (const auto& item : P().BoxOperation->Items()) offered.push_back(item.Value);
  // Only the board's offered operations are listed, in this order, so the item index differs from
  // the operation number.
  EXPECT_EQ(offered, (std::vector<std::int32_t>{0, 3, 4, 8, 9, 10, 11}));
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const std::int32_t op = offered[i];
    P().BoxOperation->UserSelect(static_cast<std::int32_t>(i));
    // Operation 11 enables only the accumulation controls, and every other operation only the
    // weight controls. The operand button is enabled for 3 and 4 alone.
    EXPECT_EQ(P().BoxAccum->Enabled(), op == 11) << op;
    EXPECT_EQ(P().AccumValue->Enabled(), op == 11) << op;
    EXPECT_EQ(P().BoxWeight->Enabled(), op != 11) << op;
    EXPECT_EQ(P().WeightValue->Enabled(), op != 11) << op;
    EXPECT_EQ(P().ButRefreshDsp->Enabled(), op == 3 || op == 4) << op;
    for (std::int32_t n = 1; n <= 6; ++n) EXPECT_EQ(SettingsOf(d, n).operation, op) << op << " camera " << n;
  }
  // The accumulation value goes to every camera too.
  ASSERT_GE(P().BoxAccum->Items().size(), 2u);
  P().BoxAccum->UserSelect(1);
  for (std::int32_t n = 1; n <= 6; ++n) EXPECT_EQ(SettingsOf(d, n).accum, P().BoxAccum->Items()[1].Value) << n;
  // Shown again, the lists show the first camera's choice.
  P().Init(d);
  EXPECT_EQ(P().BoxOperation->Text(), std::string(DspOperationNames[11]));
  EXPECT_EQ(P().BoxAccum->ItemIndex(), 1);
}

TEST_F(Zq6400Panel, LampClickChoosesTheCurrentCameraOnlyInCurrentCameraMode) {
  TZq6400x6Device& d = Shown();
  const auto before = AllSettings(d);
  // The lamp-click behaviour checked next holds only in mode 0, which is the state after Shown().
  ASSERT_EQ(d.SettingsMode, 0);
  // Choosing camera 3 fills the controls from its settings but changes none of them.
  P().Paint->UserMouseDown(5, LampY(3));
  EXPECT_EQ(d.CurrentCamera, 3);
  EXPECT_EQ(P().FCurrentCamera, 3);
  EXPECT_EQ(LitLamps(), std::vector<std::int32_t>{3});
  EXPECT_EQ(P().TrBarContr->Position(), before[2].contrast);
  EXPECT_EQ(P().EditContr->Text(), std::to_string(before[2].contrast));
  EXPECT_EQ(P().ChBoxTest->Checked(), before[2].test != 0);
  EXPECT_EQ(P().BoxOperation->Text(), std::string(DspOperationNames[before[2].operation]));
  EXPECT_EQ(AllSettings(d), before) << "choosing a camera changes no setting";
  // Between lamps, beside them: nothing.
  P().Paint->UserMouseDown(5, 18 * 4 - 16 - 1);
  P().Paint->UserMouseDown(100, LampY(5));
  EXPECT_EQ(d.CurrentCamera, 3);
  // Hovering outlines the lamp under the mouse only.
  P().Paint->UserMouseMove(5, LampY(6));
  // Only the lamp under the pointer gets Hover 1.
  EXPECT_EQ(P().FCameraLeds[5]->Hover(), 1);
  EXPECT_EQ(P().FCameraLeds[2]->Hover(), 0);

  // In modes 1 and 2 a lamp click changes neither the board's current camera nor the panel's own
  // choice, and lights nothing.
  for (std::int32_t mode : {1, 2}) {
    ChooseMode(mode);
    const std::int32_t current = d.CurrentCamera;
    const auto lit = LitLamps();
    P().Paint->UserMouseDown(5, LampY(6));
    EXPECT_EQ(d.CurrentCamera, current) << mode;
    EXPECT_EQ(P().FCurrentCamera, 3) << mode;
    EXPECT_EQ(LitLamps(), lit) << mode;
  }
  // Back in mode 0 the panel's current camera is chosen again.
  ChooseMode(0);
  // Returning to mode 0 brings back the panel's kept camera 3 as the board's current one.
  EXPECT_EQ(d.CurrentCamera, 3);
  EXPECT_EQ(LitLamps(), std::vector<std::int32_t>{3});
}

TEST_F(Zq6400Panel, SetCfgWithAllCamerasModeCopiesCameraOneToTheRest) {
  TZq6400x6Device& d = Shown();
  // The mode is set on the device, not through the panel; the panel's mode box must follow it.
  d.SetSettingsMode(2);
  // The buffer is sized by GetCfgBlockSize before GetCfg fills it.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(d.GetCfgBlockSize()));
  d.GetCfg(block.data());
  const CameraSettings first = SettingsOf(d, 1);
  // Makes sure the cameras differed beforehand, so that the equality after SetCfg shows a copy.
  ASSERT_NE(SettingsOf(d, 4), first);
  ASSERT_TRUE(d.SetCfg(block.data()));
  for (std::int32_t n = 1; n <= 6; ++n) EXPECT_EQ(SettingsOf(d, n), first) << n;
  // SetCfg also updates the shown panel: its mode box reads 2 and all six lamps are lit.
  EXPECT_EQ(P().BoxControlMode->ItemIndex(), 2);
  EXPECT_EQ(LitLamps(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Zq6400Panel, ContrastEditTakesTheDevicesValueToTheRange) {
  TZq6400x6Device& d = Shown();
  ChooseMode(2);
  struct Case {
    const char* typed;
    std::int32_t contrast;
  };
  // The cases depend on their order: "abc" does not parse and leaves the 40 from the case before.
  // 999 is held to 255 and -5 to 0, and the edit and bar then show the held value.
  const Case cases[] = {{"40\r", 40}, {"abc\r", 40}, {"999\r", 255}, {"-5\r", 0}};
  for (const Case& c : cases) {
    // Clearing first leaves only the case's text in the edit.
    P().EditContr->UserClear();
    P().EditContr->UserType(c.typed);
    for (std::int32_t n = 1; n <= 6; ++n) EXPECT_EQ(SettingsOf(d, n).contrast, c.contrast) << c.typed << " " << n;
    EXPECT_EQ(P().TrBarContr->Position(), c.contrast) << c.typed;
    EXPECT_EQ(P().EditContr->Text(), std::to_string(c.contrast)) << c.typed;
  }
}

TEST_F(Zq6400Panel, InitShowsTheDevicesValues) {
  TZq6400x6Device& d = Shown();
  d.SetContrastOut(7);
  d.SetBrightnessOut(3);
  d.SetAmplLevel1(90);
  // 0.04 s is 40 ms, the top of the exposure scale, so the bar goes to 100 and the edit shows "
  // 40.000".
  d.SetShutter(0.04f);
  P().Init(d);
  EXPECT_EQ(P().TrBarContrOut->Position(), 7);
  EXPECT_EQ(P().EditContrOut->Text(), "7");
  EXPECT_EQ(P().TrBarBrightOut->Position(), 3);
  EXPECT_EQ(P().TrBarAmplLevel1->Position(), 90);
  EXPECT_EQ(P().EditAmplLevel1->Text(), "90");
  EXPECT_EQ(P().TrBarShutter->Position(), 100);
  EXPECT_EQ(P().EditShutter->Text(), " 40.000");
  // The output and level controls act on the device.
  P().TrBarContrOut->UserMove(2);
  EXPECT_EQ(d.ContrastOut, 2);
  P().EditAmplLevel2->UserClear();
  P().EditAmplLevel2->UserType("300\r");
  // 300 lies outside 0..255, so the device keeps its level of 16 and the edit is set back to that
  // value.
  EXPECT_EQ(d.AmplLevel2, 16) << "outside 0..255: dropped";
  EXPECT_EQ(P().EditAmplLevel2->Text(), "16");
  P().TrBarAmplLevel2->UserMove(200);
  EXPECT_EQ(d.AmplLevel2, 200);
  P().TrBarShutter->UserMove(0);
  // Position 0 is the bottom of the scale, 1.20576 ms, given in seconds within 1e-7.
  EXPECT_NEAR(d.Shutter(), 0.00120576, 1e-7);
}

TEST_F(Zq6400Panel, DetectorPageKeepsTheStrobeWindowInsideItsLimits) {
  TZq6400x6Device& d = Shown();
  // After every step the window must lie inside the sensor, and the edits and the left bar's
  // position and maximum must match the device.
  auto inside = [&](const char* what) {
    EXPECT_GE(d.LeftStb(), 0) << what;
    EXPECT_GE(d.TopStb(), 0) << what;
    EXPECT_LE(d.LeftStb() + d.WidthStb(), d.Width()) << what;
    EXPECT_LE(d.TopStb() + d.HeightStb(), d.Height()) << what;
    EXPECT_EQ(P().Detector->EditWidthStb->Text(), std::to_string(d.WidthStb())) << what;
    EXPECT_EQ(P().Detector->EditLeftStb->Text(), std::to_string(d.LeftStb())) << what;
    EXPECT_EQ(P().Detector->TrBarLeftStb->Max(), d.LeftMaxStb()) << what;
    EXPECT_EQ(P().Detector->TrBarLeftStb->Position(), d.LeftStb()) << what;
  };
  const std::int32_t maxWidth = d.WidthMaxStb();
  EXPECT_EQ(P().Detector->UpDownWidthStb->Max(), maxWidth);
  EXPECT_EQ(P().Detector->UpDownWidthStb->Position(), d.WidthStb());

  P().Detector->EditWidthStb->UserClear();
  P().Detector->EditWidthStb->UserType("640\r");
  EXPECT_EQ(d.WidthStb(), 640);
  inside("width 640");
  // With the window 640 wide, the left bar's maximum puts the left edge at Width - 640, flush with
  // the right side.
  P().Detector->TrBarLeftStb->UserMove(P().Detector->TrBarLeftStb->Max());
  EXPECT_EQ(d.LeftStb(), d.Width() - 640);
  inside("left at its end");
  // A wider window pushes the left edge back.
  P().Detector->EditWidthStb->UserClear();
  // A window of 1000 does not fit at the old left edge, so the left edge moves back until left +
  // 1000 stays within the width.
  P().Detector->EditWidthStb->UserType("1000\r");
  EXPECT_EQ(d.WidthStb(), 1000);
  inside("width 1000");
  P().Detector->EditWidthStb->UserClear();
  // Only the limits are checked for 99999; the width it ends at is not fixed by this test.
  P().Detector->EditWidthStb->UserType("99999\r");
  inside("width beyond the board");
  // The up-down refuses a step past its limit.
  P().Detector->UpDownWidthStb->SetPosition(maxWidth);
  // A step up at the maximum leaves the width there; one step down then gives maxWidth - 1.
  P().Detector->UpDownWidthStb->UserClick(true);
  EXPECT_EQ(d.WidthStb(), maxWidth);
  inside("up-down at the end");
  P().Detector->UpDownWidthStb->UserClick(false);
  EXPECT_EQ(d.WidthStb(), maxWidth - 1);
  inside("up-down one down");
  // A left edge outside the limits is dropped.
  const std::int32_t left = d.LeftStb();
  P().Detector->EditLeftStb->UserClear();
  P().Detector->EditLeftStb->UserType("5000\r");
  EXPECT_EQ(d.LeftStb(), left);
  inside("left beyond");

  // Centre.
  P().Detector->EditWidthStb->UserClear();
  P().Detector->EditWidthStb->UserType("640\r");
  P().Detector->EditHeightStb->UserClear();
  P().Detector->EditHeightStb->UserType("512\r");
  EXPECT_EQ(d.HeightStb(), 512);
  P().Detector->ButWinStbToCentre->UserClick();
  // Centring puts the 640 x 512 window at half the free room on each axis.
  EXPECT_EQ(d.LeftStb(), (d.Width() - 640) / 2);
  EXPECT_EQ(d.TopStb(), (d.Height() - 512) / 2);
  EXPECT_EQ(P().Detector->TrBarTopStb->Position(), d.TopStb());
  EXPECT_EQ(P().Detector->EditTopStb->Text(), std::to_string(d.TopStb()));
  inside("centred");
  P().Detector->TrBarTopStb->UserMove(P().Detector->TrBarTopStb->Max());
  EXPECT_LE(d.TopStb() + d.HeightStb(), d.Height());
}

TEST(Zq6400PanelText, PercentTextIsCutBeforeItsSignAndMustLieWithin0To100) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // The text is cut at its first '%' before being parsed, so "3 % 4" gives 3. Values outside
  // 0..100, a comma decimal, and empty or sign-only text are refused.
  const Case cases[] = {
      {"12.5 %", true, 12.5}, {"12.5  %", true, 12.5}, {"12.5%", true, 12.5}, {"12.5", true, 12.5},
      {" 50 ", true, 50},     {"0", true, 0},          {"100 %", true, 100},  {"100.01", false, 0},
      {"-1 %", false, 0},     {"abc", false, 0},       {"%", false, 0},       {"", false, 0},
      {"1,5 %", false, 0},    {"3 % 4", true, 3},
  };
  for (const Case& c : cases) {
    // v is seeded with -7 so a missing write shows. It is checked only for accepted texts.
    double v = -7.0;
    EXPECT_EQ(ParsePercent(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(Zq6400Panel, KeyboardChoosesTheChannelAndTheCurrentCameraAsTheMouseDoes) {
  TZq6400x6Device& d = Shown();
  ASSERT_EQ(d.SettingsMode, 0);
  // Each channel panel and the lamps' box are Tab stops.
  for (TPanel* p : P().PanelCam) EXPECT_TRUE(TakesFocus(*p)) << p->Name();
  EXPECT_TRUE(TakesFocus(*P().Paint));
  // Space presses the focused panel; the arrows press the next one round the box.
  struct Step {
    std::int32_t from;  // tag of the focused panel
    TKey key;
    std::int32_t channel;
  };
  // Space presses the focused panel itself, and the arrows press a neighbour. The cases include
  // Left from 1 to 9, Down from 6 to 7 and Up from 9 to 8.
  const Step steps[] = {{2, TKey::Space, 2}, {2, TKey::Right, 3}, {6, TKey::Down, 7}, {1, TKey::Left, 9},
                        {9, TKey::Up, 8}};
  for (const Step& s : steps) {
    board_->ClearWriteLog();
    // UserKey returns the panel that the key pressed, which may not be the focused one.
    TPanel* pressed = P().PanelCam[static_cast<std::size_t>(s.from - 1)]->UserKey(s.key);
    EXPECT_EQ(pressed->Tag, s.channel) << "from " << s.from;
    EXPECT_EQ(d.ChanelsMode, s.channel) << "from " << s.from;
    EXPECT_NE(LastChannelWrite(), 0xFFFFFFFFu) << "from " << s.from << ": the register was not written";
    // A key press leaves no panel with its bevel lowered.
    EXPECT_FALSE(pressed->BevelLowered());
  }
  // The arrows on the lamps' box make the next or previous camera current.
  const std::int32_t start = d.CurrentCamera;
  P().Paint->UserKey(TKey::Right);
  // Right moves to the next camera, wrapping from 6 to 1.
  EXPECT_EQ(d.CurrentCamera, start % 6 + 1);
  EXPECT_EQ(LitLamps(), std::vector<std::int32_t>{start % 6 + 1});
  P().Paint->UserKey(TKey::Left);
  P().Paint->UserKey(TKey::Left);
  // One right and two lefts make one step back: from camera 1 it goes to 2, then 1, then 6, and (1
  // + 4) % 6 + 1 = 6.
  EXPECT_EQ(d.CurrentCamera, (start + 4) % 6 + 1);
  // Outside the current-camera mode they do nothing, as a click.
  ChooseMode(2);
  // In mode 2 neither the panel's kept camera nor the board's current one moves on an arrow.
  const std::int32_t kept = P().FCurrentCamera;
  const std::int32_t selected = d.CurrentCamera;
  P().Paint->UserKey(TKey::Right);
  EXPECT_EQ(P().FCurrentCamera, kept);
  EXPECT_EQ(d.CurrentCamera, selected);
}

TEST_F(Zq6400Panel, ThresholdBarStaysWithinWhatTheDeviceKeepsWhenTheWindowGrows) {
  TZq6400x6Device& d = Shown();
  TDetectorControls& det = *P().Detector;
  ASSERT_EQ(det.TrBarThreshold->Max(), 255);
  // Both sizes start at their minimum; each up-down is then clicked up, down and up again.
  det.UpDownWidthStb->SetPosition(det.UpDownWidthStb->Min());
  det.UpDownHeightStb->SetPosition(det.UpDownHeightStb->Min());
  for (TUpDown* ud : {det.UpDownWidthStb, det.UpDownHeightStb}) {
    for (bool up : {true, false, true}) {
      ud->UserClick(up);
      EXPECT_EQ(det.TrBarThreshold->Max(), 255) << ud->Name() << (up ? " up" : " down") << ", window "
                                                << d.WidthStb() << " x " << d.HeightStb();
    }
  }
  // So the bar's end passes what the device keeps.
  det.TrBarThreshold->UserMove(det.TrBarThreshold->Max());
  EXPECT_EQ(d.Threshold, det.TrBarThreshold->Position());
}

TEST_F(Zq6400Panel, ThresholdFromPixelsOrPercent) {
  TZq6400x6Device& d = Shown();
  // The percentage figures below rest on the full 1280 x 1024 window.
  ASSERT_EQ(d.WidthStb(), 1280);
  ASSERT_EQ(d.HeightStb(), 1024);
  // 12.5 % of 1280 x 1024 asks for 163840; the bar's maximum after Init holds it at 255.
  P().Detector->EditCountPer->UserClear();
  // 12.5 % of 1310720 pixels is 163840, beyond the bar, so both the bar and the device take 255.
  P().Detector->EditCountPer->UserType("12.5 %\r");
  EXPECT_EQ(P().Detector->TrBarThreshold->Position(), 255);
  EXPECT_EQ(d.Threshold, 255);
  EXPECT_EQ(P().Detector->EditCount->Text(), "255");
  // The percentage text is rewritten from the kept 255 pixels, in FixedText with width 4 and 2
  // decimals.
  EXPECT_EQ(P().Detector->EditCountPer->Text(), FixedText(255 * 100.0 / (1280 * 1024), 4, 2) + " %");

  // A small window: 16 x 16 pixels, so a percentage is within the bar.
  P().Detector->EditWidthStb->UserClear();
  P().Detector->EditWidthStb->UserType("16\r");
  P().Detector->EditHeightStb->UserClear();
  P().Detector->EditHeightStb->UserType("16\r");
  ASSERT_EQ(d.WidthStb() * d.HeightStb(), 256);
  // The panel is brought up to date with the 16 x 16 window before the percentage is typed.
  P().ReInitWidthStb();
  P().Detector->EditCountPer->UserClear();
  // "2 5" is read as 25, and 25 % of 256 pixels is 64.
  P().Detector->EditCountPer->UserType("2 5 %\r");  // a typed blank is dropped
  EXPECT_EQ(P().Detector->TrBarThreshold->Position(), 64);
  EXPECT_EQ(d.Threshold, 64);
  EXPECT_EQ(P().Detector->EditCountPer->Text(), "25.00 %");
  P().Detector->EditCountPer->UserClear();
  P().Detector->EditCountPer->UserType("0.2\r");  // 0.512 pixels: the nearest integer
  EXPECT_EQ(d.Threshold, 1);
  P().Detector->EditCountPer->UserClear();
  P().Detector->EditCountPer->UserType("x\r");
  EXPECT_EQ(d.Threshold, 1) << "text that does not parse changes nothing";

  P().Detector->EditCount->UserClear();
  P().Detector->EditCount->UserType("100\r");
  EXPECT_EQ(d.Threshold, 100);
  P().Detector->EditCount->UserClear();
  // 300 exceeds the window's 256 pixels, so the device keeps 100 and the edit is set back to it.
  P().Detector->EditCount->UserType("300\r");  // beyond the 256 pixels of the window
  EXPECT_EQ(d.Threshold, 100);
  EXPECT_EQ(P().Detector->EditCount->Text(), "100");
  P().Detector->TrBarThreshold->UserMove(10);
  EXPECT_EQ(d.Threshold, 10);
}

// --- Console program --------------------------------------------------------------------

class Zq6400PanelProgram : public Zq6400Panel {
 protected:
  // The program is let end first, and the test waits until the panel reports it stopped before the
  // form and board are torn down.
  void TearDown() override {
    programs_.Release();
    if (panel_ != nullptr) {
      EXPECT_TRUE(Eventually([&] { return !P().ProgramRunning(); })) << "the program did not end";
    }
    Zq6400Panel::TearDown();
  }
  // Clicks the button with the programs' folder as the current directory.
  void Click() {
    // The current directory is process-wide, so it is restored after the click. The program is
    // started in it, and later tests expect the old directory.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(programs_.Dir());
    P().Button1->UserClick();
    std::filesystem::current_path(previous);
  }
  // The program ends; the button comes back once the window's queue has run.
  void EndProgram() {
    // Release lets the program finish. ProgramRunning turns false from the watcher, but the button
    // is still disabled until the window's own queue runs.
    programs_.Release();
    ASSERT_TRUE(Eventually([&] { return !P().ProgramRunning(); })) << "no end of the program reported";
    EXPECT_FALSE(P().Button1->Enabled()) << "enabled on the window's thread only";
    {
      // The program has ended: what it wrote is complete.
      std::ifstream args(programs_.Dir() / "arguments");
      std::int32_t count = -1;
      // count stays -1 if the file is absent or unreadable, which fails the check.
      args >> count;
      EXPECT_EQ(count, 0) << "it ran in the current directory, with an empty command line";
    }
    // Each pass runs the window's queue; the button must become enabled through it.
    ASSERT_TRUE(Eventually([&] {
      P().ProcessMessages();
      return P().Button1->Enabled();
    })) << "the button stayed disabled after the window's queue ran";
    // The two files are removed so the next round or test starts with an empty folder.
    std::filesystem::remove(programs_.Dir() / "release");
    std::filesystem::remove(programs_.Dir() / "arguments");
  }
  ProgramDir programs_;
};

TEST_F(Zq6400PanelProgram, ButtonIsDisabledWhileTheProgramRunsAlsoAfterThePanelWasClosed) {
  TZq6400x6Device& d = Shown();
  // The device's program name is what the button starts.
  d.ApplicationRemoteControl = ProgramDir::kProgram;
  // Three rounds check that the watcher and the button still work after the panel is closed and
  // shown again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Click();
    EXPECT_FALSE(P().Button1->Enabled());
    ASSERT_TRUE(P().ProgramRunning()) << "the program did not start";
    // A second click while it runs starts nothing.
    P().Button1->OnClick(P().Button1);
    // No message box: the second start was not attempted, and it did not fail either.
    EXPECT_TRUE(TakeShownMessages().empty());
    EndProgram();
    // Closed by the user and shown again: the watcher still serves.
    P().UserClose();
    EXPECT_FALSE(P().Visible());
    ASSERT_TRUE(d.ShowControlPanel(0, 0, nullptr));
  }
  EXPECT_TRUE(TakeShownMessages().empty());
}

TEST_F(Zq6400PanelProgram, ClosedPanelStillEnablesTheButtonWhenTheProgramEnds) {
  TZq6400x6Device& d = Shown();
  d.ApplicationRemoteControl = ProgramDir::kProgram;
  Click();
  ASSERT_TRUE(P().ProgramRunning());
  // The panel is closed while the program runs; the end is still delivered, and the button is
  // enabled when the panel is shown again.
  P().UserClose();
  EndProgram();
  ASSERT_TRUE(d.ShowControlPanel(0, 0, nullptr));
  EXPECT_TRUE(P().Button1->Enabled());
}

TEST_F(Zq6400PanelProgram, ProgramThatCannotStartGivesTheMessageBox) {
  TZq6400x6Device& d = Shown();
  d.ApplicationRemoteControl = "Ostravelkino.exe";  // not in the folder
  Click();
  // A program that cannot be started gives exactly one message box and leaves nothing running.
  const auto shown = TakeShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  // "Ошибка открытия файла:", the name on the next line; "Ошибка".
  EXPECT_EQ(shown[0].Text,
            std::string("\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xF4\xE0\xE9\xEB\xE0:") +
                "\r" + "Ostravelkino.exe");
  EXPECT_EQ(shown[0].Caption, "\xCE\xF8\xE8\xE1\xEA\xE0");
  EXPECT_EQ(shown[0].Flags, MB_OK);
  // After the failure the button is enabled at once, since no program was started.
  EXPECT_TRUE(P().Button1->Enabled());
  EXPECT_FALSE(P().ProgramRunning());
}

// The board goes while its program runs: the watcher stops with the form,
// nothing reaches the form afterwards, and the program is left alone.
TEST_F(Zq6400PanelProgram, BoardDestroyedWhileTheProgramRuns) {
  TZq6400x6Device& d = Shown();
  d.ApplicationRemoteControl = ProgramDir::kProgram;
  Click();
  ASSERT_TRUE(P().ProgramRunning());
  // panel_ is cleared before the form is released, then the board is destroyed.
  panel_ = nullptr;
  form_.reset();
  dev_.reset();
  // The library's dialog is gone with the board, so nothing is left for the watcher to reach.
  EXPECT_EQ(DcSetupDialog(), nullptr) << "the form went with the board";
}

}  // namespace
}  // namespace zq::test
