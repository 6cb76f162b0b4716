// The single-camera 6400 panels headless on the emulated single-camera 6400
// board: the Russian captions, the exposure scales (r5's follows the frame
// time, zq6400dc's steps by the square root of two), the contrast with the
// weak-signal gain, depth and binning lists, the clock dividers, the error
// count, zq6400dc's accumulation radios and line order, and the factories.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/zq6400scpanel.h"
#include "tests/support/panelchecks.h"
#include "tests/zq6400sc_fixture.h"

namespace zq::test {
namespace {

using namespace panel;

void ExpectAbsent(TForm& form, std::initializer_list<const char*> names) {
  for (const char* name : names) EXPECT_EQ(form.Find(name), nullptr) << name;
}

std::vector<std::int32_t> Values(const TComboBox& box) {
  std::vector<std::int32_t> values;
  for (const auto& item : box.Items()) values.push_back(item.Value);
  return values;
}

// The last value the library wrote to a register.
std::uint32_t LastWrite(const emu::Board& board, std::uint32_t offset) {
  std::uint32_t value = 0xFFFFFFFFu;
  for (const emu::RegAccess& a : LibraryWrites(board.WriteLog()))
    if (a.offset == offset) value = a.value;
  return value;
}

template <class Fixture>
class PanelOn : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    UseBackend(HeadlessBackend());
  }
  void TearDown() override {
    form_.reset();
    Fixture::TearDown();
  }
  TZq6400scPanel& Shown(const TZq6400Build& build, const TZq6400PanelBuild& panel) {
    auto& d = this->Opened(build);
    form_ = AcquireForm([&panel] { return std::unique_ptr<TDcSetupDialog>(new TZq6400scPanel(panel)); });
    d.AttachPanel(form_);
    EXPECT_TRUE(d.ShowControlPanel(0, 0, nullptr));
    auto* p = dynamic_cast<TZq6400scPanel*>(form_.get());
    EXPECT_NE(p, nullptr);
    return *p;
  }

  std::shared_ptr<TDcSetupDialog> form_;
};

class Zq6400scPanelTest : public PanelOn<Zq6400scFixture> {
 protected:
  TZq6400scPanel& R3() { return Shown(kZq6400r3Build, kZq6400r3Panel); }
  TZq6400scPanel& R2() { return Shown(kZq6400r2Build, kZq6400r2Panel); }
  TZq6400scPanel& R5() { return Shown(kZq6400r5Build, kZq6400r5Panel); }
};

class Zq6400dcPanelTest : public PanelOn<Zq6400dcFixture> {
 protected:
  TZq6400scPanel& Dc() { return Shown(kZq6400dcBuild, kZq6400dcPanel); }
};

// "Настройка", "Главная", "Дополнительно", "Детектор", "Номинал"
constexpr const char* kSetup = "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE0";
constexpr const char* kMain = "\xC3\xEB\xE0\xE2\xED\xE0\xFF";
constexpr const char* kExtra = "\xC4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xEE";
constexpr const char* kDetector = "\xC4\xE5\xF2\xE5\xEA\xF2\xEE\xF0";
constexpr const char* kNominal = "\xCD\xEE\xEC\xE8\xED\xE0\xEB";
// " Время экспозиции, секунд  "
constexpr const char* kExposureGroup =
    " \xC2\xF0\xE5\xEC\xFF \xFD\xEA\xF1\xEF\xEE\xE7\xE8\xF6\xE8\xE8, \xF1\xE5\xEA\xF3\xED\xE4  ";
// " Частота оцифровки, МГц  ", "Частота кадров, Гц"
constexpr const char* kRateGroup =
    " \xD7\xE0\xF1\xF2\xEE\xF2\xE0 \xEE\xF6\xE8\xF4\xF0\xEE\xE2\xEA\xE8, \xCC\xC3\xF6  ";
constexpr const char* kFrameRate = "\xD7\xE0\xF1\xF2\xEE\xF2\xE0 \xEA\xE0\xE4\xF0\xEE\xE2, \xC3\xF6";

TEST_F(Zq6400scPanelTest, RevisionThreeCaptionsAndLists) {
  TZq6400scPanel& p = R3();
  EXPECT_EQ(p.Caption(), std::string("ZQ6400R3DC0 - ") + kSetup);
  ExpectCaptions(p, {
      {"TabSheet1", kMain},
      {"TabSheet2", kExtra},
      {"TabSheet3", kDetector},
      {"GroupBoxShutter", kExposureGroup},
      {"ButShutterDefault", kNominal},
      {"GroupBoxGain", " \xD3\xF1\xE8\xEB\xE5\xED\xE8\xE5 "},  // " Усиление "
      {"ChBoxGain", "\xD3\xF1\xE8\xEB\xE5\xED\xE8\xE5 \xF1\xEB\xE0\xE1\xEE\xE3\xEE \xF1\xE8\xE3\xED\xE0\xEB\xE0"},  // "Усиление слабого сигнала"
      {"LabelBits", "\xC3\xEB\xF3\xE1\xE8\xED\xE0 \xEE\xF6\xE8\xF4\xF0\xEE\xE2\xEA\xE8, \xE1\xE8\xF2/\xEF\xE8\xEA\xF1\xE5\xEB\xFC"},  // "Глубина оцифровки, бит/пиксель"
      {"GroupBoxOut", " \xC2\xE8\xE4\xE5\xEE-\xE2\xFB\xF5\xEE\xE4 "},  // " Видео-выход "
      {"GroupBoxInput", " \xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xFB "},  // " Параметры "
      {"LabelBining", "\xC1\xE8\xED\xE8\xED\xE3"},  // "Бининг"
      {"AccumMethodName", "\xCA\xEE\xFD\xF4\xF4\xE8\xF6\xE8\xE5\xED\xF2 \xF0\xE5\xEA\xF3\xF0\xF1\xE8\xE8"},  // "Коэффициент рекурсии"
  });
  ExpectAbsent(p, {"ChBoxAutoShutter", "ChBoxFormat", "Rb8bit", "GroupBoxRate", "ChBoxClockDivider", "StCountError"});
  EXPECT_FALSE(p.ChBoxGain->Enabled()) << "made disabled, enabled by nothing";
  EXPECT_TRUE(p.TrBarContr->Enabled());
  // Depths of the mask (8 and 12 bits), binning 0, 1 x 2, 2 x 2.
  EXPECT_EQ(Values(*p.BoxBits), (std::vector<std::int32_t>{8, 12}));
  EXPECT_EQ(p.BoxBits->Text(), "8");
  EXPECT_EQ(Values(*p.BoxBining), (std::vector<std::int32_t>{0, 1, 3}));
  EXPECT_EQ(p.BoxBining->Items()[0].Text, OffText());
  EXPECT_EQ(p.BoxBining->Items()[2].Text, "2 x 2");
  EXPECT_EQ(p.TrBarShutter->Max(), 50);
  EXPECT_EQ(p.TrBarContr->Max(), 255);
}

TEST_F(Zq6400scPanelTest, RevisionTwoCaptions) {
  TZq6400scPanel& p = R2();
  ExpectCaptions(p, {
      {"GroupBoxRate", kRateGroup},
      {"LabelFreqFrame", kFrameRate},
      {"ChBoxFormat", "\xC1\xE8\xED\xE8\xED\xE3 \xEA\xE0\xE4\xF0\xE0"},  // "Бининг кадра"
      {"GroupBoxDepth", " \xC3\xEB\xF3\xE1\xE8\xED\xE0 \xEE\xF6\xE8\xF4\xF0\xEE\xE2\xEA\xE8, \xE1\xE8\xF2/\xEF\xE8\xEA\xF1\xE5\xEB  "},  // " Глубина оцифровки, бит/пиксел  "
      {"GroupBoxGains", " \xD3\xF1\xE8\xEB\xE5\xED\xE8\xE5 "},
      {"GroupBoxOffsets", " \xD1\xEC\xE5\xF9\xE5\xED\xE8\xE5 "},  // " Смещение "
      // A maximum pixel clock of 16.666667 MHz, right-aligned to 5 characters.
      {"F1", "16.67"},
      {"F2", " 8.33"},
      {"F4", " 4.17"},
  });
  // The frame rate shows from the start, before any rate is chosen.
  EXPECT_EQ(p.StaticText1->Caption(), FixedText(dev_->FreqFrame(), 6, 2));
  EXPECT_GT(dev_->FreqFrame(), 0.0f);
  ExpectAbsent(p, {"ChBoxGain", "BoxBits", "BoxBining", "GroupBoxOut", "ChBoxClockDivider"});
  // Gains and offsets stand on the main page.
  EXPECT_NE(p.Find("TabSheet1")->Find("GroupBoxGains"), nullptr);
  EXPECT_EQ(p.Find("TabSheet2")->Find("GroupBoxGains"), nullptr);
  EXPECT_TRUE(p.RbRate[0]->Checked()) << "divider 1 after Open";
  EXPECT_TRUE(p.RbBits[0]->Checked());
  EXPECT_FALSE(p.RbBits[1]->Enabled());
}

TEST_F(Zq6400scPanelTest, RevisionFiveCaptionsAndLockedFrontEnd) {
  TZq6400scPanel& p = R5();
  ExpectCaptions(p, {
      {"ChBoxClockDivider", "\xD7\xE0\xF1\xF2\xEE\xF2\xE0 \xE2\xE2\xEE\xE4\xE0 / 2"},  // "Частота ввода / 2"
      {"LabelCountError", "\xCE\xF8\xE8\xE1\xEA\xE8 \xEE\xE1\xEC\xE5\xED\xE0"},  // "Ошибки обмена"
      {"StCountError", "0"},
  });
  EXPECT_EQ(p.ChBoxClockDivider->FontColor(), clRed);
  EXPECT_TRUE(p.ChBoxClockDivider->FontBold());
  ExpectAbsent(p, {"GroupBoxOut", "GroupBoxRate"});
  for (const char* name : {"LabelContr", "TrBarContr", "EditContr", "BoxBining"})
    EXPECT_FALSE(p.Find(name)->Enabled()) << name;
  Refresh(p, 3, 200, 0.0, 7);
  EXPECT_EQ(p.StCountError->Caption(), "7");
  EXPECT_EQ(p.StADCmax->Caption(), "200");
}

TEST_F(Zq6400scPanelTest, BinningListSelectsTheDevicesFactor) {
  const struct {
    std::int32_t factor;
    const char* text;
  } cases[] = {{3, "2 x 2"}, {1, "1 x 2"}, {0, nullptr}};
  TZq6400scPanel& p = R3();
  for (const auto& c : cases) {
    ASSERT_TRUE(dev_->SetFrameFactor(c.factor));
    dev_->SyncPanel();
    p.ProcessMessages();
    EXPECT_EQ(p.BoxBining->Text(), c.text != nullptr ? std::string(c.text) : OffText()) << c.factor;
  }
  // The user's choice reaches the board and the size follows.
  p.BoxBining->UserSelect(2);
  EXPECT_EQ(dev_->FrameFactor, 3);
  EXPECT_EQ(p.StWidth->Caption(), "512");
  EXPECT_EQ(p.StHeight->Caption(), "512");
  EXPECT_EQ(board_->LoadReg(0x74), 524288u);
  p.BoxBining->UserSelect(1);
  EXPECT_EQ(p.StWidth->Caption(), "1024");
  EXPECT_EQ(p.StHeight->Caption(), "512");
}

TEST_F(Zq6400scPanelTest, ContrastShowsTheLowBitsAndTheBoxSetsTheGainBit) {
  TZq6400scPanel& p = R3();
  TZq6400Device& d = *dev_;
  // A typed value beyond the bar goes as the bar's end: the board keeps
  // bits 0..7 and 10 of what it is given, so -1 would set the weak-signal
  // gain and 300 would show as 44, neither what the user sees.
  struct Typed {
    const char* text;
    std::int32_t shown;
  };
  for (const Typed& t : {Typed{"-1", 0}, Typed{"300", 255}, Typed{"44", 44}}) {
    p.EditContr->UserClear();
    p.EditContr->UserType(std::string(t.text) + "\r");
    EXPECT_EQ(d.Contrast.load(), t.shown) << t.text;
    EXPECT_EQ(p.EditContr->Text(), std::to_string(t.shown)) << t.text;
    EXPECT_EQ(p.TrBarContr->Position(), t.shown) << t.text;
    EXPECT_EQ(LastWrite(*board_, 0x4C), (static_cast<std::uint32_t>(t.shown) << 7) | 2u) << t.text;
    EXPECT_EQ(LastWrite(*board_, TZq6400Device::kRegWeakGain), 0u) << t.text;
  }
  // The box's handler (from code: the box is disabled) sets the gain, which
  // the bar's value then carries.
  p.ChBoxGain->SetChecked(true);
  EXPECT_EQ(d.Contrast.load(), 44 | 0x400);
  EXPECT_EQ(LastWrite(*board_, TZq6400Device::kRegWeakGain), 1u);
  p.TrBarContr->UserMove(10);
  EXPECT_EQ(d.Contrast.load(), 10 | 0x400);
  EXPECT_EQ(p.EditContr->Text(), "10");
  p.ChBoxGain->SetChecked(false);
  EXPECT_EQ(d.Contrast.load(), 10);
  EXPECT_EQ(LastWrite(*board_, TZq6400Device::kRegWeakGain), 0u);
}

// The host turns the weak-signal gain on with its contrast: the panel shows
// the low byte on the bar and the gain in its box, and a move of the bar
// keeps the gain the device holds. Showing it sets nothing.
TEST_F(Zq6400scPanelTest, WeakSignalGainTheHostSetIsShown) {
  TZq6400scPanel& p = R3();
  TZq6400Device& d = *dev_;
  const struct {
    std::int32_t contrast;
    bool gain;
  } cases[] = {{1279, true}, {0x100, false}, {0x47F, true}, {17, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(d.SetContrast(c.contrast));
    board_->ClearWriteLog();
    d.SyncPanel();
    p.ProcessMessages();
    EXPECT_EQ(LastWrite(*board_, TZq6400Device::kRegWeakGain), 0xFFFFFFFFu) << c.contrast << ": Init set the gain";
    EXPECT_EQ(p.ChBoxGain->Checked(), c.gain) << c.contrast;
    EXPECT_EQ(p.TrBarContr->Position(), c.contrast & 0xFF) << c.contrast;
    EXPECT_EQ(p.EditContr->Text(), std::to_string(c.contrast & 0xFF)) << c.contrast;
    EXPECT_EQ(d.Contrast.load(), c.contrast & 0x4FF) << c.contrast;
  }
  ASSERT_TRUE(d.SetContrast(1279));
  d.SyncPanel();
  p.ProcessMessages();
  p.TrBarContr->UserMove(100);
  EXPECT_EQ(d.Contrast.load(), 100 | 0x400);
  EXPECT_EQ(LastWrite(*board_, TZq6400Device::kRegWeakGain), 1u);
}

// The box cannot be used, so the gain a contrast bar step or edit writes is
// the one the device holds, also when the host changed it while the panel
// is shown (r5's contrast controls are disabled; r3's are not); the box
// shows the device's gain after each change and at each refresh.
TEST_F(Zq6400scPanelTest, WeakSignalGainWrittenIsTheDevicesAndTheBoxFollowsIt) {
  TZq6400scPanel& p = R3();
  TZq6400Device& d = *dev_;
  const struct {
    const char* what;
    std::int32_t shown;  // the contrast the panel showed
    std::int32_t host;   // what the host set while the panel was shown
    bool bar;            // a bar step, else the edit
  } cases[] = {
      {"the host turned the gain off, then a bar step", 1279, 100, true},
      {"the host turned the gain off, then a typed value", 1279, 100, false},
      {"the host turned the gain on, then a bar step", 100, 0x400 | 100, true},
      {"the host turned the gain on, then a typed value", 100, 0x400 | 100, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(d.SetContrast(c.shown));
    ASSERT_TRUE(d.ShowControlPanel(0, 0, nullptr));
    ASSERT_EQ(p.ChBoxGain->Checked(), (c.shown & 0x400) != 0) << c.what << ": the box on show";
    ASSERT_TRUE(d.SetContrast(c.host));
    board_->ClearWriteLog();
    const std::int32_t low = p.TrBarContr->Position() - 1;
    if (c.bar) {
      p.TrBarContr->UserMove(low);
    } else {
      p.EditContr->UserClear();
      p.EditContr->UserType(std::to_string(low) + "\r");
    }
    const bool gain = (c.host & 0x400) != 0;
    EXPECT_EQ(d.Contrast.load(), low | (c.host & 0x400)) << c.what << ": the gain of the box written";
    EXPECT_EQ(LastWrite(*board_, TZq6400Device::kRegWeakGain), gain ? 1u : 0u) << c.what;
    EXPECT_EQ(p.ChBoxGain->Checked(), gain) << c.what << ": the box shows a gain the device does not hold";
    EXPECT_EQ(p.EditContr->Text(), std::to_string(low)) << c.what;
  }
  // A refresh shows the gain the host set since, and sets nothing.
  for (std::int32_t host : {1279, 100, 0x400 | 7}) {
    ASSERT_TRUE(d.SetContrast(host));
    board_->ClearWriteLog();
    Refresh(p, 0, 100);
    EXPECT_EQ(p.ChBoxGain->Checked(), (host & 0x400) != 0) << host << ": the refresh left the box as it was";
    EXPECT_TRUE(LibraryWrites(board_->WriteLog()).empty()) << host << ": the refresh wrote a register";
    EXPECT_EQ(d.Contrast.load(), host) << host;
  }
}

// The bar and the edit of the contrast follow the device at each refresh,
// as the gain box does: a step after the host changed the contrast behind
// the open panel starts from the device's value. r5's controls are
// disabled; they follow all the same. What the user is typing stays.
struct FollowCase {
  const char* name;
  const TZq6400Build& build;
  const TZq6400PanelBuild& panel;
  bool steps;  // its bar takes the user's steps
};

const FollowCase kFollowCases[] = {{"zq6400r3c", kZq6400r3Build, kZq6400r3Panel, true},
                                   {"zq6400r5c", kZq6400r5Build, kZq6400r5Panel, false}};

class Zq6400scContrastFollows : public Zq6400scPanelTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(Zq6400scContrastFollows, TheHostAtEachRefresh) {
  const FollowCase& c = GetParam();
  TZq6400scPanel& p = Shown(c.build, c.panel);
  TZq6400Device& d = *dev_;
  ASSERT_TRUE(d.SetContrast(1279));
  d.SyncPanel();
  p.ProcessMessages();
  if (c.steps) {
    p.TrBarContr->UserMove(p.TrBarContr->Position() - 1);
    EXPECT_EQ(d.Contrast.load(), 1278);
  }
  ASSERT_TRUE(d.SetContrast(100));
  board_->ClearWriteLog();
  Refresh(p, 0, 100);
  EXPECT_TRUE(LibraryWrites(board_->WriteLog()).empty()) << "the refresh wrote a register";
  EXPECT_EQ(p.TrBarContr->Position(), 100) << "the bar kept the contrast shown before the host's";
  EXPECT_EQ(p.EditContr->Text(), "100") << "the edit kept the contrast shown before the host's";
  if (!c.steps) return;
  p.TrBarContr->UserMove(p.TrBarContr->Position() - 1);
  EXPECT_EQ(d.Contrast.load(), 99) << "a step from the bar's old place";
  EXPECT_EQ(p.EditContr->Text(), "99");
  p.EditContr->UserClear();
  p.EditContr->UserType("4");
  ASSERT_TRUE(d.SetContrast(7));
  Refresh(p, 0, 100);
  EXPECT_EQ(p.EditContr->Text(), "4") << "a refresh took the text the user was typing";
  EXPECT_EQ(p.TrBarContr->Position(), 7);
}

INSTANTIATE_TEST_SUITE_P(Builds, Zq6400scContrastFollows, ::testing::ValuesIn(kFollowCases),
                         [](const ::testing::TestParamInfo<FollowCase>& Info) { return std::string(Info.param.name); });

// What the host set stays while the user changes nothing in any edit: the
// contrast with the gain (r3), the exposure between the edit's 4 decimals.
struct UntouchedCase {
  const char* name;
  const TZq6400Build& build;
  const TZq6400PanelBuild& panel;
  std::int32_t contrast;
  float shutter;
};

const UntouchedCase kUntouchedCases[] = {
    {"zq6400r3c", kZq6400r3Build, kZq6400r3Panel, 1279, 0.040031f},
    {"zq6400r2c", kZq6400r2Build, kZq6400r2Panel, 200, 0.040031f},
    {"zq6400r5c", kZq6400r5Build, kZq6400r5Panel, 0, 0.039828f},
};

class Zq6400scUntouchedEdits : public Zq6400scPanelTest, public ::testing::WithParamInterface<UntouchedCase> {};

TEST_P(Zq6400scUntouchedEdits, ApplyNothing) {
  TZq6400scPanel& p = Shown(GetParam().build, GetParam().panel);
  TZq6400Device& d = *dev_;
  d.SetContrast(GetParam().contrast);
  d.SetShutter(GetParam().shutter);
  ExpectUntouchedEditsKeepTheHostsValues(p, d, *board_);
}

INSTANTIATE_TEST_SUITE_P(Builds, Zq6400scUntouchedEdits, ::testing::ValuesIn(kUntouchedCases),
                         [](const ::testing::TestParamInfo<UntouchedCase>& Info) { return std::string(Info.param.name); });

TEST_F(Zq6400scPanelTest, ExposureBarEndsAndDepth) {
  TZq6400scPanel& p = R3();
  TZq6400Device& d = *dev_;
  p.TrBarShutter->UserMove(0);
  EXPECT_NEAR(d.Shutter(), 0.00120576, 1e-8);
  p.TrBarShutter->UserMove(50);
  EXPECT_NEAR(d.Shutter(), 10.0, 1e-4);
  EXPECT_EQ(p.EditShutter->Text(), " 10.0000");
  p.EditShutter->UserClear();
  p.EditShutter->UserType("0.02\r");
  EXPECT_NEAR(d.Shutter(), 0.02, 37.68e-6);
  EXPECT_EQ(p.TrBarShutter->Position(), p.Exposure().SecondsPosition(d.Shutter()));
  p.ButShutterDefault->UserClick();
  EXPECT_NEAR(d.Shutter(), d.TimeFrame(), 37.68e-6);
  p.BoxBits->UserSelect(p.BoxBits->IndexOfValue(12));
  EXPECT_EQ(d.ADCBits(), 12);
  EXPECT_EQ(d.ImageBits(), 12);
  Refresh(p, 0, 255);
  EXPECT_EQ(p.StADCmax->Caption(), "4080");
  EXPECT_EQ(p.StADCmax->FontColor(), clRed);
}

TEST_F(Zq6400scPanelTest, RevisionTwoRatesAndBinning) {
  TZq6400scPanel& p = R2();
  TZq6400Device& d = *dev_;
  const std::int32_t dividers[] = {2, 4, 1};
  for (std::int32_t divider : dividers) {
    p.RbRate[divider == 1 ? 0 : divider == 2 ? 1 : 2]->UserClick();
    EXPECT_EQ(d.ClockDivider, divider);
    EXPECT_EQ(p.StaticText1->Caption(), FixedText(d.FreqFrame(), 6, 2)) << divider;
  }
  // The contrast is the full value, without a gain bit.
  p.TrBarContr->UserMove(200);
  EXPECT_EQ(d.Contrast.load(), 200);
  // Binning halves the frame; the board keeps the exposure within it and
  // the edit shows what it kept.
  ASSERT_TRUE(d.SetShutter(0.03f));
  p.ChBoxFormat->UserClick();
  EXPECT_EQ(d.FrameFactor, 1);
  EXPECT_EQ(p.StHeight->Caption(), "512");
  EXPECT_LE(d.Shutter(), d.TimeFrame() + 1e-6);
  EXPECT_EQ(p.EditShutter->Text(), FixedText(d.Shutter(), 8, 4));
}

// A new pixel clock moves the device's exposure onto whole lines of it
// (0.0400 s becomes 0.040092 s at a quarter): the exposure edit and bar
// show the device's new one.
void ExpectExposureShownAfterEachRate(TZq6400scPanel& p, TZq6400Device& d) {
  for (std::size_t rate : {2u, 1u, 0u}) {
    ASSERT_TRUE(d.SetClockDivider(1));
    ASSERT_TRUE(d.SetShutter(0.04f));
    d.SyncPanel();
    p.ProcessMessages();
    const std::string shown = p.EditShutter->Text();
    ASSERT_EQ(shown, FixedText(d.Shutter(), 8, 4));
    p.RbRate[rate]->UserClick();
    const std::string what = "F" + std::to_string(1 << rate) + " " + p.RbRate[rate]->Caption() + " MHz";
    EXPECT_EQ(p.EditShutter->Text(), FixedText(d.Shutter(), 8, 4))
        << what << ": the device's exposure is " << d.Shutter() << " s, the edit shows the one before";
    EXPECT_EQ(p.TrBarShutter->Position(), p.Exposure().SecondsPosition(d.Shutter())) << what;
    if (rate == 2) {
      EXPECT_NE(p.EditShutter->Text(), shown) << what << ": the clock left the exposure";
    }
  }
}

TEST_F(Zq6400scPanelTest, RevisionTwoShowsTheExposureAfterARateChange) {
  TZq6400scPanel& p = R2();
  ExpectExposureShownAfterEachRate(p, *dev_);
}

TEST_F(Zq6400scPanelTest, ShownFrameRateFollowsBinning) {
  TZq6400scPanel& p = R2();
  TZq6400Device& d = *dev_;
  for (int round = 0; round < 2; ++round) {
    const float before = d.FreqFrame();
    p.ChBoxFormat->UserClick();
    ASSERT_NE(d.FreqFrame(), before) << "binning moves the rate";
    EXPECT_EQ(p.StaticText1->Caption(), FixedText(d.FreqFrame(), 6, 2)) << "binning " << d.FrameFactor;
  }
}

TEST_F(Zq6400scPanelTest, RevisionFiveScaleFollowsTheFrameTime) {
  TZq6400scPanel& p = R5();
  TZq6400Device& d = *dev_;
  const double tmin = 0.000307555556;
  for (bool half : {true, false}) {
    p.ChBoxClockDivider->UserClick();
    EXPECT_EQ(d.ClockDivider, half ? 2 : 1);
    const double frame = d.TimeFrame();
    EXPECT_NEAR(static_cast<double>(p.FShutterStep), std::pow(frame / tmin, 0.02), 1e-9);
    p.TrBarShutter->UserMove(0);
    p.TrBarShutter->UserMove(50);
    EXPECT_NEAR(d.Shutter(), frame, 38.444e-6 * 2) << half;
    // The edit never shows more than the frame time.
    p.SetShutter(10.0);
    EXPECT_EQ(p.EditShutter->Text(), FixedText(frame, 8, 4));
    EXPECT_EQ(p.TrBarShutter->Position(), 50);
  }
  // A divider set through the exports: the next Init ticks the box and
  // scales to the new frame time, without writing the divider again.
  ASSERT_TRUE(d.SetClockDivider(2));
  board_->ClearWriteLog();
  d.SyncPanel();
  p.ProcessMessages();
  EXPECT_TRUE(p.ChBoxClockDivider->Checked());
  EXPECT_EQ(LastWrite(*board_, 0x58), 0xFFFFFFFFu) << "no write of the divider register";
  EXPECT_NEAR(static_cast<double>(p.FShutterStep), std::pow(d.TimeFrame() / tmin, 0.02), 1e-9);
}

TEST_F(Zq6400scPanelTest, FactoriesMakeTheBoardHoldingItsPanel) {
  const struct {
    TZq6400Device* (*make)(const TZq6400Build&);
    const TZq6400Build* build;
    const TZq6400PanelBuild* panel;
    bool dc;
  } cases[] = {
      {NewZq6400r3WithPanel, &kZq6400r3Build, &kZq6400r3Panel, false},
      {NewZq6400r2WithPanel, &kZq6400r2Build, &kZq6400r2Panel, false},
      {NewZq6400r5WithPanel, &kZq6400r5Build, &kZq6400r5Panel, false},
      {NewZq6400dcWithPanel, &kZq6400dcBuild, &kZq6400dcPanel, true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TZq6400Device> d(c.make(*c.build));
    EXPECT_EQ(&d->Build(), c.build);
    EXPECT_EQ(dynamic_cast<TZq6400dcDevice*>(d.get()) != nullptr, c.dc) << c.build->ListedName;
    auto* p = dynamic_cast<TZq6400scPanel*>(DcSetupDialog().get());
    ASSERT_NE(p, nullptr) << c.build->ListedName;
    EXPECT_EQ(&p->PanelBuild(), c.panel) << c.build->ListedName;
  }
  EXPECT_EQ(DcSetupDialog(), nullptr) << "the form went with the last board";
}

// --- zq6400dc ---------------------------------------------------------------------------------

TEST_F(Zq6400dcPanelTest, CaptionsAndTwoPages) {
  TZq6400scPanel& p = Dc();
  EXPECT_EQ(p.Caption(), std::string("ZQ6400DC - ") + kSetup);
  ExpectCaptions(p, {
      {"TabSheet1", kMain},
      {"TabSheet2", kExtra},
      {"GroupBoxShutter", kExposureGroup},
      {"Button1", kNominal},
      {"AccumBox", " \xCD\xE0\xEA\xEE\xEF\xEB\xE5\xED\xE8\xE5 "},  // " Накопление "
      {"RbAverageAccum", "\xD3\xF1\xF0\xE5\xE4\xED\xE5\xED\xE8\xE5"},  // "Усреднение"
      {"RbRecurseAccum", "\xD0\xE5\xEA\xF3\xF0\xF1\xE8\xFF"},  // "Рекурсия"
      {"GroupBoxRate", kRateGroup},
      {"LabelFreqFrame", kFrameRate},
      {"StaticText1", FixedText(dev_->FreqFrame(), 6, 2).c_str()},
      {"ChBoxInverseOrderLines", "\xCE\xF2\xF0\xE0\xE6\xE5\xED\xE8\xE5 \xF1\xE2\xE5\xF0\xF5\xF3 \xE2\xED\xE8\xE7"},  // "Отражение сверху вниз"
      {"ChBoxTest", "\xC2\xED\xF3\xF2\xF0\xE5\xED\xED\xE8\xE9 \xF2\xE5\xF1\xF2"},  // "Внутренний тест"
  });
  ExpectAbsent(p, {"TabSheet3", "TrBarOfs", "TrBarAmplLevel", "GroupBoxOut", "ChBoxGain", "BoxBits", "BoxBining"});
  EXPECT_EQ(p.Detector, nullptr);
  // Gains and offsets on the main page, above the exposure.
  TControl* main = p.Find("TabSheet1");
  ASSERT_NE(main->Find("GroupBoxGains"), nullptr);
  EXPECT_LT(main->Find("GroupBoxGains")->Top(), main->Find("GroupBoxShutter")->Top());
  // Operations 1 to 9 of the mask only (3, 4, 8, 9).
  EXPECT_EQ(Values(*p.BoxOperation), (std::vector<std::int32_t>{0, 3, 4, 8, 9}));
  EXPECT_EQ(p.TrBarShutter->Min(), 4);
  EXPECT_EQ(p.TrBarShutter->Max(), 32);
}

TEST_F(Zq6400dcPanelTest, InitLeavesTheExposureAlone) {
  // The bar's range starts at 4: setting it moves a new bar, which must not
  // pass that position to the device.
  TZq6400dcDevice& d = Opened();
  ASSERT_TRUE(d.SetShutter(0.01f));
  const float before = d.Shutter();
  form_ = AcquireForm([] { return std::unique_ptr<TDcSetupDialog>(new TZq6400scPanel(kZq6400dcPanel)); });
  d.AttachPanel(form_);
  d.SyncPanel();
  form_->ProcessMessages();
  EXPECT_EQ(d.Shutter(), before);
  ASSERT_TRUE(d.ShowControlPanel(0, 0, nullptr));
  EXPECT_EQ(d.Shutter(), before);
  EXPECT_EQ(static_cast<TZq6400scPanel&>(*form_).TrBarShutter->Position(), 12);  // 0.01 s
}

TEST_F(Zq6400dcPanelTest, ExposureScaleOfTheSquareRootOfTwo) {
  TZq6400scPanel& p = Dc();
  TZq6400Device& d = *dev_;
  const double line = 628.0 / d.FreqPixel();
  // Position 32: 1.41421^33 × 1e-4 s, about 9.27 s.
  p.TrBarShutter->UserMove(32);
  EXPECT_NEAR(d.Shutter(), std::pow(1.41421, 33) * 1e-4, line);
  EXPECT_NEAR(d.Shutter(), 9.27, 0.01);
  EXPECT_EQ(p.EditShutter->Text(), FixedText(d.Shutter(), 8, 4));
  // Position 4 passes about 0.000566 s, which the board raises to 32 lines.
  p.TrBarShutter->UserMove(4);
  EXPECT_NEAR(d.Shutter(), 32 * line, 1e-7);
  // Typing 0.04: the device's value shown; the bar placed at the position
  // whose own exposure is nearest (it maps back to that exposure).
  p.EditShutter->UserClear();
  p.EditShutter->UserType("0.04\r");
  EXPECT_NEAR(d.Shutter(), 0.04, line);
  EXPECT_EQ(p.EditShutter->Text(), FixedText(d.Shutter(), 8, 4));
  EXPECT_EQ(p.TrBarShutter->Position(), 16);
  EXPECT_NEAR(p.Exposure().PositionSeconds(16), std::pow(1.41421, 17) * 1e-4, 1e-9);
  // Very short exposures place the bar at its minimum.
  p.SetShutter(0.0003);
  EXPECT_EQ(p.TrBarShutter->Position(), 4);
  p.SetShutter(0.0);
  EXPECT_EQ(p.TrBarShutter->Position(), 4);
  // "Номинал": the frame time.
  p.ButShutterDefault->UserClick();
  EXPECT_NEAR(d.Shutter(), d.TimeFrame(), line);
}

TEST_F(Zq6400dcPanelTest, ShowsTheExposureAfterARateChange) {
  TZq6400scPanel& p = Dc();
  ExpectExposureShownAfterEachRate(p, *dev_);
}

TEST_F(Zq6400dcPanelTest, UntouchedEditsApplyNothing) {
  TZq6400scPanel& p = Dc();
  TZq6400Device& d = *dev_;
  d.SetContrast(77);
  d.SetShutter(0.040031f);
  const float shutter = d.Shutter();
  d.SyncPanel();
  p.ProcessMessages();
  ExpectUntouchedEditsApplyNothing(p, d, *board_);
  EXPECT_EQ(d.Shutter(), shutter);
}

TEST_F(Zq6400dcPanelTest, AccumulationRadiosShowTheMethod) {
  TZq6400scPanel& p = Dc();
  TZq6400Device& d = *dev_;
  const TDeviceInfo info = InfoOf(d);
  EXPECT_EQ(p.RbAverageAccum->Enabled(), info.CaptureCaps.AccumCountMask != 0);
  EXPECT_EQ(p.RbRecurseAccum->Enabled(), info.Dword(276) != 0);
  const struct {
    std::int32_t method;
    bool average;
    const char* label;
  } cases[] = {
      {0, true, "\xD3\xF1\xF0\xE5\xE4\xED\xE5\xED\xE8\xE5, \xEA\xE0\xE4\xF0\xEE\xE2"},  // "Усреднение, кадров"
      {2, false, "\xCA\xEE\xFD\xF4\xF4\xE8\xF6\xE8\xE5\xED\xF2 \xF0\xE5\xEA\xF3\xF0\xF1\xE8\xE8"},  // "Коэффициент рекурсии"
  };
  for (const auto& c : cases) {
    // The camera boards keep method 0; the panel shows whatever the device holds.
    d.AccumMethod.store(c.method);
    d.SyncPanel();
    p.ProcessMessages();
    EXPECT_EQ(p.RbAverageAccum->Checked(), c.average) << c.method;
    EXPECT_EQ(p.RbRecurseAccum->Checked(), !c.average) << c.method;
    EXPECT_EQ(p.AccumMethodName->Caption(), c.label) << c.method;
  }
  // An operation disables the accumulation group and shows "Откл.".
  p.BoxOperation->UserSelect(1);
  EXPECT_EQ(d.DspOperation, 3);
  EXPECT_FALSE(p.AccumBox->Enabled());
  EXPECT_EQ(p.AccumValue->Text(), OffText());
}

// The method's radio buttons only show the method the device holds (the
// boards keep 0; a device may hold another): they are no Tab stops, and a
// click or an arrow key leaves the device's method ticked and the device alone.
TEST_F(Zq6400dcPanelTest, AccumulationRadiosKeepShowingTheDevicesMethod) {
  TZq6400scPanel& p = Dc();
  TZq6400Device& d = *dev_;
  // The board recurses only; one that also averages offers both.
  d.DeviceInfo.CaptureCaps.AccumCountMask = 0x7;
  const struct {
    const char* what;
    std::function<void()> user;
  } users[] = {
      {"a click on \"Рекурсия\"", [&] { p.RbRecurseAccum->UserClick(); }},
      {"a click on \"Усреднение\"", [&] { p.RbAverageAccum->UserClick(); }},
      {"an arrow forward from \"Усреднение\"", [&] { p.RbAverageAccum->UserStep(true); }},
      {"an arrow back from \"Усреднение\"", [&] { p.RbAverageAccum->UserStep(false); }},
      {"an arrow forward from \"Рекурсия\"", [&] { p.RbRecurseAccum->UserStep(true); }},
  };
  for (std::int32_t method : {0, 2}) {
    d.AccumMethod.store(method);
    d.SyncPanel();
    p.ProcessMessages();
    ASSERT_TRUE(p.RbAverageAccum->Enabled() && p.RbRecurseAccum->Enabled()) << "the board offers both methods";
    for (TRadioButton* rb : {p.RbAverageAccum, p.RbRecurseAccum})
      EXPECT_FALSE(TakesFocus(*rb)) << rb->Name() << " only shows the method but is a Tab stop";
    for (const auto& u : users) {
      const std::vector<std::uint8_t> settings = SettingsBlock(d);
      board_->ClearWriteLog();
      u.user();
      EXPECT_EQ(p.RbAverageAccum->Checked(), method == 0)
          << u.what << ": the radios show another method than the device's " << method;
      EXPECT_EQ(p.RbRecurseAccum->Checked(), method != 0)
          << u.what << ": the radios show another method than the device's " << method;
      EXPECT_EQ(d.AccumMethod.load(), method) << u.what;
      EXPECT_TRUE(LibraryWrites(board_->WriteLog()).empty()) << u.what << ": a register written";
      EXPECT_TRUE(SettingsBlock(d) == settings) << u.what << ": the device's settings changed";
    }
  }
}

TEST_F(Zq6400dcPanelTest, LineOrderMirrorRatesAndBinning) {
  TZq6400scPanel& p = Dc();
  TZq6400Device& d = *dev_;
  p.ChBoxInverseOrderLines->UserClick();
  EXPECT_TRUE(d.InverseOrderLines);
  p.ChBoxMirror->UserClick();
  EXPECT_EQ(d.MirrorMode & 1, 1);
  p.ChBoxInverseOrderLines->UserClick();
  EXPECT_FALSE(d.InverseOrderLines);
  EXPECT_EQ(d.MirrorMode & 1, 1) << "the horizontal mirror stays";
  d.SyncPanel();
  p.ProcessMessages();
  EXPECT_FALSE(p.ChBoxInverseOrderLines->Checked());
  EXPECT_TRUE(p.ChBoxMirror->Checked());
  // The rates as on zq6400r2c.
  EXPECT_EQ(p.RbRate[0]->Caption(), "16.67");
  p.RbRate[1]->UserClick();
  EXPECT_EQ(d.ClockDivider, 2);
  EXPECT_EQ(p.StaticText1->Caption(), FixedText(d.FreqFrame(), 6, 2));
  p.RbRate[0]->UserClick();
  // Binning with an exposure longer than the new frame: the frame time.
  ASSERT_TRUE(d.SetShutter(0.03f));
  p.ChBoxFormat->UserClick();
  EXPECT_EQ(d.FrameFactor, 1);
  EXPECT_EQ(p.StHeight->Caption(), "512");
  EXPECT_NEAR(d.Shutter(), d.TimeFrame(), 628.0 / d.FreqPixel());
}

TEST_F(Zq6400dcPanelTest, RangeShiftedByTheDepthAndNoPageMemory) {
  TZq6400scPanel& p = Dc();
  TZq6400Device& d = *dev_;
  p.RbBits[2]->UserClick();
  EXPECT_EQ(d.ADCBits(), 12);
  Refresh(p, 0, 255);
  EXPECT_EQ(p.StADCmax->Caption(), "4080");
  EXPECT_EQ(p.StADCmin->FontColor(), clRed);
  Refresh(p, 2, 100);
  EXPECT_EQ(p.StADCmin->Caption(), "32");
  EXPECT_EQ(p.StADCmax->FontColor(), clWindowText);
  // Show and Hide neither restore nor store the page.
  d.PanelPage = 1;
  ASSERT_TRUE(d.HideControlPanel());
  EXPECT_EQ(d.PanelPage, 1);
  ASSERT_TRUE(d.ShowControlPanel(0, 0, nullptr));
  auto* pages = dynamic_cast<TPageControl*>(p.Find("PageControl"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->ActivePageIndex(), 0);
  pages->UserSelectPage(1);
  ASSERT_TRUE(d.HideControlPanel());
  d.PanelPage = 0;
  ASSERT_TRUE(d.ShowControlPanel(0, 0, nullptr));
  EXPECT_EQ(pages->ActivePageIndex(), 1) << "the page the user left";
}

}  // namespace
}  // namespace zq::test
