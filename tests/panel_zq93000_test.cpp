// The 93000 control panel headless on the emulated board: the time bars in
// 10 us steps and their millisecond edits, the trigger and sync lists, the
// front end, the depth list, the check boxes, and the refresh of the range,
// the diagnostics and the progress from the board's handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "panel/zq93000panel.h"
#include "tests/support/panelchecks.h"
#include "tests/zq93000_fixture.h"

namespace zq::test {
namespace {

using namespace panel;

class Zq93000Panel : public Zq93000Fixture {
 protected:
  void SetUp() override {
    Zq93000Fixture::SetUp();
    UseBackend(HeadlessBackend());
  }
  void TearDown() override {
    panel_ = nullptr;
    form_.reset();
    Zq93000Fixture::TearDown();
  }
  TZq93000Device& Shown() {
    TZq93000Device& d = Opened();
    form_ = AcquireForm<TZq93000Panel>();
    panel_ = dynamic_cast<TZq93000Panel*>(form_.get());
    EXPECT_NE(panel_, nullptr);
    d.AttachPanel(form_);
    EXPECT_TRUE(d.ShowControlPanel(0, 0, nullptr));
    return d;
  }
  std::shared_ptr<TDcSetupDialog> form_;
  TZq93000Panel* panel_ = nullptr;
};

// Times between the edits' 2 decimals stay as the host set them while the
// user changes nothing in any edit.
TEST_F(Zq93000Panel, UntouchedEditsApplyNothing) {
  TZq93000Device& d = Shown();
  d.SetShutter(0.0123456f);
  d.SetShutterDelay1(0.0012345f);
  const float shutter = d.Shutter();
  d.SyncPanel();
  panel_->ProcessMessages();
  ExpectUntouchedEditsApplyNothing(*panel_, d, *board_);
  EXPECT_EQ(d.Shutter(), shutter);
}

TEST_F(Zq93000Panel, InitShowsTheDevice) {
  TZq93000Device& d = Shown();
  TZq93000Panel& p = *panel_;
  EXPECT_EQ(p.Caption(), "ZQ93000DC0 - " + Text1251("Настройка"));
  EXPECT_EQ(p.Width(), TZq93000Panel::kWidth);
  EXPECT_EQ(p.Height(), TZq93000Panel::kHeight);
  EXPECT_EQ(p.TrBarShutter->Max(), 65500);
  EXPECT_EQ(p.TrBarShutter->Position(), 65500);
  EXPECT_EQ(p.EditShutter->Text(), "655.00");
  EXPECT_EQ(p.TrBarDelay1->Max(), 10000);
  EXPECT_EQ(p.EditDelay1->Text(), "  0.00");
  ASSERT_EQ(p.BoxBits->Items().size(), 2u);
  EXPECT_EQ(p.BoxBits->Items()[0].Text, "8");
  EXPECT_EQ(p.BoxBits->Items()[1].Text, "14");
  EXPECT_EQ(p.BoxBits->ItemIndex(), 0);
  EXPECT_TRUE(p.ChBoxTestMode->Checked()) << "the board opens with its test image";
  EXPECT_TRUE(p.ChBoxTest->Checked());
  EXPECT_EQ(p.ChBoxSync->ItemIndex(), 0);
  EXPECT_EQ(p.BoxPulse->ItemIndex(), 0);
  EXPECT_TRUE(p.TrBarShutter->Enabled());
  EXPECT_FALSE(p.TrBarDelay2->Enabled());
  EXPECT_EQ(d.TestMode, 1);
}

TEST_F(Zq93000Panel, TimeBarsAndEdits) {
  TZq93000Device& d = Shown();
  TZq93000Panel& p = *panel_;
  p.TrBarShutter->UserMove(1234);
  EXPECT_FLOAT_EQ(d.Shutter(), 0.01234f);
  EXPECT_EQ(p.EditShutter->Text(), " 12.34");
  // 12.346 ms: the device keeps 1235 units, the bar follows and passes its value on.
  p.EditShutter->UserClear();
  p.EditShutter->UserType("12.346");
  char enter = '\r';
  p.EditShutter->KeyPress(enter);
  EXPECT_EQ(enter, '\r') << "Enter is not swallowed";
  EXPECT_EQ(p.TrBarShutter->Position(), 1235);
  EXPECT_FLOAT_EQ(d.Shutter(), 0.01235f);
  EXPECT_EQ(p.EditShutter->Text(), " 12.35");
  // Text that is no number puts the bar's value back.
  p.EditShutter->UserClear();
  p.EditShutter->UserType("abc");
  p.EditShutter->UserLeave();
  EXPECT_EQ(p.EditShutter->Text(), " 12.35");
  EXPECT_FLOAT_EQ(d.Shutter(), 0.01235f);
  // Beyond the bar: the device limits it, the bar stops at its end.
  p.EditDelay1->UserClear();
  p.EditDelay1->UserType("250");
  p.EditDelay1->UserLeave();
  EXPECT_FLOAT_EQ(d.ShutterDelay1, 0.1f);
  EXPECT_EQ(p.TrBarDelay1->Position(), 10000);
  EXPECT_EQ(p.EditDelay1->Text(), "100.00");
  EXPECT_EQ(d.ShadowReg(0x78), 10000u);
}

TEST_F(Zq93000Panel, PulseAndSyncListsKeepEachOthersBit) {
  TZq93000Device& d = Shown();
  TZq93000Panel& p = *panel_;
  p.ChBoxSync->UserSelect(1);
  EXPECT_EQ(d.ExternalSyncMode, 1);
  p.BoxPulse->UserSelect(1);
  EXPECT_EQ(d.ExternalSyncMode, 3);
  EXPECT_FALSE(p.TrBarShutter->Enabled());
  EXPECT_FALSE(p.EditShutter->Enabled());
  EXPECT_TRUE(p.TrBarDelay2->Enabled());
  EXPECT_TRUE(p.EditDelay2->Enabled());
  p.ChBoxSync->UserSelect(0);
  EXPECT_EQ(d.ExternalSyncMode, 2) << "the pulse-width bit stays";
  p.BoxPulse->UserSelect(0);
  EXPECT_EQ(d.ExternalSyncMode, 0);
  EXPECT_TRUE(p.TrBarShutter->Enabled());
  EXPECT_FALSE(p.TrBarDelay2->Enabled());
}

TEST_F(Zq93000Panel, FrontEndDepthAndCheckBoxes) {
  TZq93000Device& d = Shown();
  TZq93000Panel& p = *panel_;
  p.TrBarContr->UserMove(77);
  EXPECT_EQ(d.Contrast, 77);
  EXPECT_EQ(p.EditContr->Text(), "77");
  // A typed value outside the bars' range goes as its nearest end (the
  // setters would keep its low 8 bits: 300 would become 44).
  struct Typed {
    TEdit* edit;
    TTrackBar* bar;
    std::int32_t (*read)(TZq93000Device&);
    const char* text;
    std::int32_t set;
  };
  auto brightness = [](TZq93000Device& D) { return D.Brightness.load(); };
  auto contrast = [](TZq93000Device& D) { return D.Contrast.load(); };
  const Typed typed[] = {
      {p.EditBright, p.TrBarBright, brightness, "300", 255},
      {p.EditBright, p.TrBarBright, brightness, "-5", 0},
      {p.EditBright, p.TrBarBright, brightness, "131", 131},
      {p.EditContr, p.TrBarContr, contrast, "1000", 255},
      {p.EditContr, p.TrBarContr, contrast, "-1", 0},
  };
  for (const Typed& t : typed) {
    t.edit->UserClear();
    t.edit->UserType(t.text);
    t.edit->UserLeave();
    EXPECT_EQ(t.read(d), t.set) << t.text;
    EXPECT_EQ(t.bar->Position(), t.set) << t.text;
    EXPECT_EQ(t.edit->Text(), std::to_string(t.set)) << t.text;
  }
  p.BoxBits->UserSelect(1);
  EXPECT_EQ(d.ADCBits(), 14);
  EXPECT_EQ(d.ImageBits(), 14);
  p.ChBoxFilter->UserClick();
  EXPECT_EQ(d.FilterMode, 1);
  p.ChBoxBlack->UserClick();
  EXPECT_EQ(d.Phase1, 1);
  p.ChBoxTestMode->UserClick();
  EXPECT_EQ(d.TestMode, 0);
}

TEST_F(Zq93000Panel, RefreshShowsRangeDiagnosticsAndProgress) {
  TZq93000Device& d = Shown();
  TZq93000Panel& p = *panel_;
  // The board's handler fills the fields and posts on every call while shown.
  p.FAdcMin = 0;
  p.FAdcMax = 255;
  p.FProgress = 0.5f;
  d.HandleInterrupt(7);
  p.ProcessMessages();
  EXPECT_EQ(p.StADCmin->Caption(), "0");
  EXPECT_EQ(p.StADCmax->Caption(), "255");
  EXPECT_EQ(p.StADCmax->FontColor(), clRed);
  EXPECT_EQ(p.StADCmin->FontColor(), clRed);
  EXPECT_EQ(p.TrBarMinMax->SelStart(), 0);
  EXPECT_EQ(p.TrBarMinMax->SelEnd(), 255);
  EXPECT_EQ(p.ProgressBar->Position(), 50);
  EXPECT_EQ(p.StProgress->Caption(), "50.0 %");
  EXPECT_EQ(p.StaticText[7]->Caption(), "7") << "the wake-up reason";
  EXPECT_EQ(p.FRefreshPending.load(), 0);
  p.FAdcMin = 3;
  p.FAdcMax = 200;
  d.HandleInterrupt(258);
  p.ProcessMessages();
  EXPECT_EQ(p.StADCmax->FontColor(), clWindowText);
  EXPECT_EQ(p.StADCmin->Caption(), "3");
}

}  // namespace
}  // namespace zq::test
