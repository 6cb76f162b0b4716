// The control panel headless: the widget layer's event rules, the panel's
// life cycle against a camera device on the emulator (show modes, position
// and page memory, the host's callback, the refresh handshake, the lists,
// the exposure scale, the edit rule), the one form of the library, and the
// interrupt thread's calls on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/dspnames.h"
#include "core/irqthread.h"
#include "emulator/emulator.h"
#include "panel/dcsetup.h"
#include "tests/panel_testpanel.h"
#include "tests/support/progresswait.h"
#include "tests/support/stopcheck.h"

namespace zq {
namespace {

using namespace panel;
using testpanel::TPanelCamDevice;
using testpanel::TTestPanel;

// --- Widget layer ------------------------------------------------------------------------

class Widgets : public ::testing::Test {
 protected:
  void SetUp() override { UseBackend(HeadlessBackend()); }
  TForm form_;
};

TEST_F(Widgets, TrackBarRunsItsHandlerOnlyWhenThePositionReallyChanges) {
  TTrackBar* bar = form_.Add<TTrackBar>("Bar");
  bar->SetMax(100);
  std::vector<std::int32_t> seen;
  bar->OnChange = [&](TControl*) { seen.push_back(bar->Position()); };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::int32_t> expect;  // handler calls it adds
    std::int32_t position;
  };
  const Step steps[] = {
      {"set 30", [&] { bar->SetPosition(30); }, {30}, 30},
      {"set 30 again", [&] { bar->SetPosition(30); }, {}, 30},
      {"set above the range", [&] { bar->SetPosition(500); }, {100}, 100},
      {"set above again", [&] { bar->SetPosition(101); }, {}, 100},
      {"maximum that moves it", [&] { bar->SetMax(40); }, {40}, 40},
      {"maximum that keeps it", [&] { bar->SetMax(60); }, {}, 40},
      {"minimum that moves it", [&] { bar->SetMin(50); }, {50}, 50},
      {"maximum below the minimum", [&] { bar->SetMax(10); }, {10}, 10},
      {"user move to where it is", [&] { bar->UserMove(-5); }, {}, 10},
      {"range back", [&] { bar->SetMax(100); }, {}, 10},
      {"user move", [&] { bar->UserMove(60); }, {60}, 60},
  };
  for (const Step& s : steps) {
    seen.clear();
    s.act();
    EXPECT_EQ(seen, s.expect) << s.what;
    EXPECT_EQ(bar->Position(), s.position) << s.what;
  }
  // The maximum below the minimum brought the minimum down with it.
  EXPECT_EQ(bar->Min(), 10);
}

TEST_F(Widgets, ComboSelectionFromCodeRunsNothingAndTheUsersChoiceRunsOnSelect) {
  TComboBox* box = form_.Add<TComboBox>("Box");
  box->AddItem("a", 5);
  box->AddItem("b", 7);
  int selects = 0;
  box->OnSelect = [&](TControl*) { ++selects; };
  box->SetItemIndex(1);
  box->SetItemIndex(5);  // outside: none selected
  EXPECT_EQ(selects, 0);
  EXPECT_EQ(box->ItemIndex(), -1);
  box->UserSelect(1);
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(box->Text(), "b");
  EXPECT_EQ(box->IndexOfValue(5), 0);
  box->SetEnabled(false);
  box->UserSelect(0);
  EXPECT_EQ(selects, 1);
}

TEST_F(Widgets, EditTextCheckBoxAndRadioButtonReportRealChanges) {
  TEdit* edit = form_.Add<TEdit>("Edit");
  TCheckBox* check = form_.Add<TCheckBox>("Check");
  TGroupBox* group = form_.Add<TGroupBox>("Group");
  TRadioButton* r1 = group->Add<TRadioButton>("R1");
  TRadioButton* r2 = group->Add<TRadioButton>("R2");
  std::vector<std::string> log;
  edit->OnChange = [&](TControl* s) { log.push_back(s->Name() + "=" + edit->Text()); };
  check->OnClick = [&](TControl* s) { log.push_back(s->Name() + (check->Checked() ? "+" : "-")); };
  r1->OnClick = [&](TControl* s) { log.push_back(s->Name()); };
  r2->OnClick = [&](TControl* s) { log.push_back(s->Name()); };
  edit->SetText("12");
  edit->SetText("12");
  check->SetChecked(true);
  check->SetChecked(true);
  check->UserClick();
  r1->SetChecked(true);
  r1->SetChecked(true);
  r2->UserClick();
  EXPECT_EQ(log, (std::vector<std::string>{"Edit=12", "Check+", "Check-", "R1", "R2"}));
  EXPECT_FALSE(r1->Checked());
  EXPECT_TRUE(r2->Checked());
}

TEST_F(Widgets, TypingGoesThroughKeyPressAndLeavingRunsOnExit) {
  TEdit* edit = form_.Add<TEdit>("Edit");
  std::string keys;
  int exits = 0;
  edit->OnKeyPress = [&](TControl*, char& k) {
    keys += k == '\r' ? '#' : k;
    if (k == ' ') k = 0;  // swallowed
  };
  edit->OnExit = [&](TControl*) { ++exits; };
  edit->UserType("1 2\r");
  EXPECT_EQ(keys, "1 2#");
  EXPECT_EQ(edit->Text(), "12");
  edit->UserLeave();
  EXPECT_EQ(exits, 1);
  edit->UserClear();
  EXPECT_EQ(edit->Text(), "");
}

// A form let go while one of its handlers runs (by the handler itself, or by
// a request that a loop inside the handler dispatches) stays until the
// outermost handler returns, which may still use it.
class FormFreedUnderItsHandler : public ::testing::Test {
 protected:
  struct Probe : TForm {
    explicit Probe(bool& Gone) : gone(Gone) {}
    ~Probe() override { gone = true; }
    bool& gone;
  };
};

TEST_F(FormFreedUnderItsHandler, GoesWhenTheOutermostHandlerReturns) {
  struct Case {
    const char* what;
    // Runs inside the button's handler; frees the form one way or another.
    std::function<void(Probe& form, TButton& other)> free;
  };
  const Case cases[] = {
      {"freed by the handler", [](Probe& f, TButton&) { FreeForm(&f); }},
      {"freed by work a nested loop runs",
       [](Probe& f, TButton&) {
         f.Post([&f] { FreeForm(&f); });
         f.ProcessMessages();
       }},
      {"freed by a nested handler", [](Probe& f, TButton& other) { other.UserClick(); (void)f; }},
  };
  for (const Case& c : cases) {
    bool gone = false;
    auto* form = new Probe(gone);
    TButton* button = form->Add<TButton>("Button");
    TButton* other = form->Add<TButton>("Other");
    other->OnClick = [form](TControl*) { FreeForm(form); };
    button->OnClick = [&, button, other](TControl*) {
      c.free(*form, *other);
      if (gone) {
        // The layer's frames below still hold the freed form: stop here
        // with the verdict rather than run on into freed memory.
        ADD_FAILURE() << c.what << ": freed under its own handler";
        std::fflush(nullptr);
        std::_Exit(1);
      }
      // What a handler does after its loop: the form must still be there.
      button->SetEnabled(true);
    };
    button->UserClick();
    EXPECT_TRUE(gone) << c.what << ": not freed when the handler returned";
  }
}

TEST_F(FormFreedUnderItsHandler, FreedInItsModalLoopGoesWhenTheShowHasReturned) {
  struct ModalProbe : TForm {
    ModalProbe(bool& Gone, bool& ModalAtFree) : gone(Gone), modalAtFree(ModalAtFree) {}
    ~ModalProbe() override {
      gone = true;
      modalAtFree = Modal();
    }
    bool& gone;
    bool& modalAtFree;
  };
  bool gone = false;
  bool modalAtFree = false;
  auto* form = new ModalProbe(gone, modalAtFree);
  // What the loop dispatches: the device went, the form is hidden and let go.
  form->Post([form] {
    form->Hide();
    FreeForm(form);
  });
  form->ShowModal();
  EXPECT_TRUE(gone) << "not freed when the show returned";
  EXPECT_FALSE(modalAtFree) << "freed under its modal show, which then went on with it";
}

// What Destroy's wait for the handlers of a form sees: every handler of
// the form, whichever way it ends, and on every thread, but only the
// handlers of the thread that parked them as parked; a form freed from
// another thread stays until its running handler has returned.
TEST_F(FormFreedUnderItsHandler, HandlersAreCountedByTheirScopeOnEachThread) {
  bool gone = false;
  auto* form = new Probe(gone);
  TButton* thrower = form->Add<TButton>("Thrower");
  thrower->OnClick = [](TControl*) { throw 1; };
  try {
    thrower->UserClick();
  } catch (int) {
  }
  // From another thread: this one's own handlers are never waited for.
  bool ended = false;
  std::thread([&] { ended = form->WaitForHandlers(500); }).join();
  EXPECT_TRUE(ended) << "a handler that threw left the form's handler count raised";

  // One thread runs a handler that is not parked, another one a parked one.
  std::atomic<bool> aInside{false};
  std::atomic<bool> bParked{false};
  std::atomic<bool> release{false};
  TButton* a = form->Add<TButton>("A");
  TButton* b = form->Add<TButton>("B");
  a->OnClick = [&](TControl*) {
    aInside = true;
    test::WaitUntil([&] { return release.load(); });
  };
  b->OnClick = [&](TControl*) {
    TForm::TParked parked(form);
    bParked = true;
    test::WaitUntil([&] { return release.load(); });
  };
  std::thread ta([&] { a->UserClick(); });
  ASSERT_TRUE(test::WaitUntil([&] { return aInside.load(); }));
  std::thread tb([&] { b->UserClick(); });
  ASSERT_TRUE(test::WaitUntil([&] { return bParked.load(); }));
  EXPECT_FALSE(form->WaitForHandlers(200)) << "a handler running on another thread was taken as parked";
  // Freed from this thread while they run: the form waits for them.
  FreeForm(form);
  if (gone) {
    // The handlers would go on in freed memory: stop here with the verdict.
    ADD_FAILURE() << "freed from another thread under its running handlers";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  release = true;
  ta.join();
  tb.join();
  EXPECT_TRUE(gone) << "not freed when its handlers on the other threads returned";
}

TEST_F(Widgets, UpDownAsksBeforeEveryNewPositionAndFeedsItsEdit) {
  TEdit* edit = form_.Add<TEdit>("Edit");
  TUpDown* ud = form_.Add<TUpDown>("UpDown");
  ud->Associate = edit;
  ud->SetMin(-32);
  ud->SetMax(32);
  std::vector<std::int32_t> asked;
  ud->OnChangingEx = [&](TControl*, bool& allow, std::int32_t v) {
    asked.push_back(v);
    allow = v != 5;
  };
  ud->SetPosition(4);
  ud->UserClick(true);   // 5: refused
  ud->UserClick(false);  // 3
  ud->SetPosition(3);    // no change: not asked
  EXPECT_EQ(asked, (std::vector<std::int32_t>{4, 5, 3}));
  EXPECT_EQ(ud->Position(), 3);
  EXPECT_EQ(edit->Text(), "3");
}

TEST_F(Widgets, ArrowKeysMoveTheGroupsChoicePastButtonsThatCannotTakeIt) {
  TGroupBox* group = form_.Add<TGroupBox>("Group");
  TRadioButton* r[4];
  for (int i = 0; i < 4; ++i) r[i] = group->Add<TRadioButton>("R" + std::to_string(i));
  TRadioButton* other = form_.Add<TGroupBox>("Other")->Add<TRadioButton>("Lone");
  std::vector<std::string> clicks;
  for (TRadioButton* b : r) b->OnClick = [&](TControl* s) { clicks.push_back(s->Name()); };
  r[1]->SetEnabled(false);
  r[3]->SetVisible(false);
  other->SetChecked(true);
  r[0]->SetChecked(true);
  clicks.clear();
  EXPECT_EQ(r[0]->UserStep(true), r[2]);
  EXPECT_EQ(r[2]->UserStep(true), r[0]) << "round the end";
  EXPECT_EQ(r[0]->UserStep(false), r[2]);
  EXPECT_EQ(clicks, (std::vector<std::string>{"R2", "R0", "R2"}));
  EXPECT_TRUE(r[2]->Checked());
  EXPECT_FALSE(r[0]->Checked());
  EXPECT_TRUE(other->Checked()) << "another group's choice stays";
  EXPECT_EQ(other->UserStep(true), other);
}

TEST_F(Widgets, UpAndDownInAnEditStepTheUpDownThatFeedsIt) {
  TGroupBox* group = form_.Add<TGroupBox>("Group");
  TEdit* edit = group->Add<TEdit>("Edit");
  TUpDown* ud = form_.Add<TUpDown>("UpDown");
  ud->Associate = edit;
  ud->SetMax(3);
  EXPECT_TRUE(edit->UserStep(true));
  EXPECT_TRUE(edit->UserStep(true));
  EXPECT_TRUE(edit->UserStep(false));
  EXPECT_EQ(ud->Position(), 1);
  EXPECT_EQ(edit->Text(), "1");
  TEdit* alone = form_.Add<TEdit>("Alone");
  EXPECT_FALSE(alone->UserStep(true)) << "no up-down feeds it";
}

TEST_F(Widgets, TabOrderMovesAControlAmongItsSiblings) {
  for (const char* name : {"A", "B", "C", "D"}) form_.Add<TEdit>(name);
  form_.Find("D")->SetTabOrder(1);
  form_.Find("A")->SetTabOrder(9);  // past the end: last
  std::vector<std::string> order;
  for (const auto& c : form_.Children()) order.push_back(c->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"D", "B", "C", "A"}));
}

TEST_F(Widgets, PaintBoxCanvasRecordsWhatItDraws) {
  TPaintBox* box = form_.Add<TPaintBox>("Paint");
  box->OnPaint = [&](TControl*) {
    TCanvas& c = box->Canvas();
    c.PenColor = clRed;
    c.BrushStyle = TBrushStyle::Clear;
    c.RoundRect(1, 2, 25, 18, 4);
    c.FontColor = clWhite;
    c.TextOut(5, 3, "ab");
  };
  box->Paint();
  const auto& ops = box->Canvas().Record();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Kind, TCanvasOp::RoundRect);
  EXPECT_EQ(ops[0].Pen, clRed);
  EXPECT_EQ(ops[0].BrushStyle, TBrushStyle::Clear);
  EXPECT_EQ(ops[0].X2, 25);
  EXPECT_EQ(ops[0].Radius, 4);
  EXPECT_EQ(ops[1].Kind, TCanvasOp::TextOut);
  EXPECT_EQ(ops[1].Text, "ab");
  EXPECT_EQ(ops[1].Font, clWhite);
  EXPECT_EQ(box->Canvas().TextWidth("ab"), 2 * TCanvas::kCharWidth);
}

TEST_F(Widgets, ClosingHidesTheFormAfterOnCloseAndPostedWorkRunsWhenPumped) {
  std::vector<std::string> log;
  form_.OnShow = [&](TControl*) { log.push_back("show"); };
  form_.OnClose = [&](TControl*) { log.push_back("close"); };
  form_.OnHide = [&](TControl*) { log.push_back("hide"); };
  form_.Show();
  form_.Show();
  std::thread other([&] { form_.Post([&] { log.push_back("work"); }); });
  other.join();
  EXPECT_EQ(log.size(), 1u);
  form_.ProcessMessages();
  form_.UserClose();
  form_.Close();
  EXPECT_FALSE(form_.Visible());
  EXPECT_EQ(log, (std::vector<std::string>{"show", "work", "close", "hide"}));
}

TEST_F(Widgets, AHiddenBoxHidesWhatItHoldsWithoutChangingTheirOwnState) {
  auto* pages = form_.Add<TPageControl>("Pages");
  TTabSheet* page = pages->AddPage("Page", "page");
  auto* outer = page->Add<TGroupBox>("Outer", "outer");
  auto* inner = outer->Add<TPanel>("Inner");
  auto* edit = inner->Add<TEdit>("Edit");
  auto* beside = page->Add<TEdit>("Beside");
  EXPECT_TRUE(edit->Showing());
  outer->SetVisible(false);
  EXPECT_FALSE(outer->Showing());
  EXPECT_FALSE(inner->Showing());
  EXPECT_FALSE(edit->Showing());
  EXPECT_TRUE(edit->Visible()) << "its own state stays";
  EXPECT_TRUE(beside->Showing());
  outer->SetVisible(true);
  inner->SetVisible(false);
  EXPECT_TRUE(outer->Showing());
  EXPECT_FALSE(edit->Showing());
  inner->SetVisible(true);
  EXPECT_TRUE(edit->Showing());
  // Which page shows is the page control's business, as is the form's own state.
  form_.Hide();
  EXPECT_TRUE(edit->Showing());
}

TEST_F(Widgets, MessageBoxIsRecordedHeadless) {
  TakeShownMessages();
  EXPECT_EQ(MessageBox(&form_, "text", "caption", MB_ICONERROR), IDOK);
  const auto shown = TakeShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "text");
  EXPECT_EQ(shown[0].Caption, "caption");
  EXPECT_EQ(shown[0].Flags, MB_ICONERROR);
}

TEST(PanelTexts, NumbersAsThePanelsShowAndReadThem) {
  EXPECT_EQ(FixedText(40.0, 7, 3), " 40.000");
  EXPECT_EQ(FixedText(1.20576, 7, 3), "  1.206");
  EXPECT_EQ(FixedText(50.0, 4, 2), "50.00");
  EXPECT_EQ(PercentOf(5, 0), 0.0);
  EXPECT_EQ(PercentOf(128, 256), 50.0);
  struct Case {
    const char* text;
    bool isInt;
    std::int32_t i;
    bool isDec;
    double d;
  };
  const Case cases[] = {
      {"12", true, 12, true, 12.0},     {" -7 ", true, -7, true, -7.0}, {"abc", false, 0, false, 0},
      {"", false, 0, false, 0},         {"1.5", false, 0, true, 1.5},   {"1,5", false, 0, false, 0},
      {"1e3", false, 0, false, 0},      {"99999999999", false, 0, true, 99999999999.0},
      {"1.2.3", false, 0, false, 0},    {"-", false, 0, false, 0},      {"4-", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t i = 0;
    double d = 0;
    EXPECT_EQ(ParseInt(c.text, i), c.isInt) << c.text;
    if (c.isInt) {
      EXPECT_EQ(i, c.i) << c.text;
    }
    EXPECT_EQ(ParseDecimal(c.text, d), c.isDec) << c.text;
    if (c.isDec) {
      EXPECT_DOUBLE_EQ(d, c.d) << c.text;
    }
  }
}

// --- The panel against a camera device on the emulator ------------------------------------

std::atomic<int> gCallbacks{0};
std::atomic<int> gCallbackValue{-1};
void ZQ_STDCALL PanelCallback(std::int32_t Value) {
  ++gCallbacks;
  gCallbackValue = Value;
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    UseBackend(HeadlessBackend());
    gCallbacks = 0;
    gCallbackValue = -1;
    emu::BoardConfig config;
    config.kernelName = "ZQTEST";
    for (unsigned digit = 0; digit < 2; ++digit) {
      config.digit = digit;
      ASSERT_NE(emu::Plug(config), nullptr);
    }
    dev_ = std::make_unique<TPanelCamDevice>();
    ASSERT_EQ(dev_->Open("ZQTest0", ""), orOpened);
  }
  void TearDown() override {
    dev_.reset();
    EXPECT_EQ(DcSetupDialog(), nullptr) << "the form outlived its devices";
    emu::UnplugAll();
  }
  TTestPanel& form() { return static_cast<TTestPanel&>(*DcSetupDialog()); }

  std::unique_ptr<TPanelCamDevice> dev_;
};

TEST_F(Panel, ALibraryWithoutAPanelAnswersFalse) {
  testboard::TZqTestCamDevice plain(testboard::kTestCamTraits);
  std::int32_t x = 1;
  std::int32_t y = 1;
  EXPECT_FALSE(plain.ShowControlPanel(0, 0, PanelCallback));
  EXPECT_FALSE(plain.SetControlPanelPos(1, 2));
  EXPECT_FALSE(plain.GetControlPanelPos(&x, &y));
  EXPECT_FALSE(plain.HideControlPanel());
  EXPECT_EQ(plain.PanelPort(), nullptr);
}

TEST_F(Panel, EachShowModeWithItsStyleAndOtherModesShowNothing) {
  struct Case {
    std::int32_t mode;
    bool shown;
    TFormStyle style;
  };
  // The modes that show nothing come first, while the form has never been
  // shown: they leave FShown at 0; the first real show sets it for good.
  const Case cases[] = {{4, false, TFormStyle::Normal},
                        {-1, false, TFormStyle::Normal},
                        {0x7FFFFFFF, false, TFormStyle::Normal},
                        {0, true, TFormStyle::Normal},
                        {1, true, TFormStyle::StayOnTop},
                        {-1, false, TFormStyle::Normal}};
  ASSERT_EQ(form().FShown.load(), 0);
  bool everShown = false;
  for (const Case& c : cases) {
    form().SetFormStyle(TFormStyle::Normal);
    const int inits = form().Inits;
    EXPECT_TRUE(dev_->ShowControlPanel(0, c.mode, PanelCallback)) << c.mode;
    everShown = everShown || c.shown;
    EXPECT_EQ(form().Visible(), c.shown) << c.mode;
    EXPECT_EQ(form().FormStyle(), c.style) << c.mode;
    EXPECT_EQ(form().Inits, inits + 1) << "every show runs Init, mode " << c.mode;
    EXPECT_EQ(dev_->PanelCallback.load(), &PanelCallback) << c.mode;
    EXPECT_EQ(form().Caption(), "ZQTest0 - " + SetupText());
    EXPECT_EQ(form().FShown.load(), everShown ? 1 : 0) << c.mode;
    EXPECT_TRUE(dev_->HideControlPanel());
  }
}

TEST_F(Panel, ModalShowsReturnWhenTheUserClosesTheForm) {
  for (std::int32_t mode : {2, 3}) {
    gCallbacks = 0;
    std::atomic<bool> sawModal{false};
    std::thread user([&] {
      form().Post([&] {
        sawModal = form().Modal() && form().Visible() &&
                   form().FormStyle() == (mode == 3 ? TFormStyle::StayOnTop : TFormStyle::Normal);
        form().SetBounds(33, 44, form().Width(), form().Height());
        form().UserClose();
      });
    });
    EXPECT_TRUE(dev_->ShowControlPanel(0, mode, PanelCallback));
    user.join();
    EXPECT_TRUE(sawModal.load()) << mode;
    EXPECT_FALSE(form().Visible());
    EXPECT_FALSE(form().Modal());
    EXPECT_EQ(form().Closings, 1 + (mode == 3 ? 1 : 0));
    // Closing stored the position and ran the host's callback with 0.
    EXPECT_EQ(dev_->PanelLeft, 33);
    EXPECT_EQ(dev_->PanelTop, 44);
    EXPECT_EQ(gCallbacks.load(), 1);
    EXPECT_EQ(gCallbackValue.load(), 0);
  }
}

TEST_F(Panel, PositionAndPageAreKeptAcrossHideAndShow) {
  EXPECT_TRUE(dev_->SetControlPanelPos(100, 50));
  std::int32_t x = 0;
  std::int32_t y = 0;
  EXPECT_TRUE(dev_->GetControlPanelPos(&x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);

  dev_->PanelLeft = 120;
  dev_->PanelTop = 70;
  dev_->PanelPage = 1;
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, PanelCallback));
  EXPECT_EQ(form().Left(), 120);
  EXPECT_EQ(form().Top(), 70);
  TPageControl& pages = static_cast<TPageControl&>(*form().Find("PageControl"));
  EXPECT_EQ(pages.ActivePageIndex(), 1);

  pages.UserSelectPage(0);
  EXPECT_TRUE(dev_->SetControlPanelPos(300, 200));
  EXPECT_TRUE(dev_->GetControlPanelPos(&x, &y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 200);
  EXPECT_TRUE(dev_->HideControlPanel());
  EXPECT_EQ(dev_->PanelLeft, 300);
  EXPECT_EQ(dev_->PanelTop, 200);
  EXPECT_EQ(dev_->PanelPage, 0);

  pages.SetActivePageIndex(1);  // the page the device remembers wins
  ASSERT_TRUE(dev_->ShowControlPanel(0, 1, PanelCallback));
  EXPECT_EQ(pages.ActivePageIndex(), 0);
  EXPECT_EQ(form().Left(), 300);
}

TEST_F(Panel, HidingCallsTheHostsCallbackWithZeroOnce) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, PanelCallback));
  EXPECT_EQ(gCallbacks.load(), 0);
  EXPECT_TRUE(dev_->HideControlPanel());
  EXPECT_EQ(gCallbacks.load(), 1);
  EXPECT_EQ(gCallbackValue.load(), 0);
  EXPECT_TRUE(dev_->HideControlPanel());  // already hidden
  EXPECT_EQ(gCallbacks.load(), 1);
  // Without a callback nothing is called.
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  EXPECT_TRUE(dev_->HideControlPanel());
  EXPECT_EQ(gCallbacks.load(), 1);
}

TEST_F(Panel, RefreshHandshakeOnePostAtATimeAndPostsGoOnWhileHidden) {
  EXPECT_FALSE(dev_->FrameDone(1, 2)) << "never shown: no post";
  EXPECT_TRUE(form().Queue().Empty());
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, PanelCallback));
  EXPECT_TRUE(dev_->FrameDone(3, 200));
  EXPECT_FALSE(dev_->FrameDone(4, 201)) << "one refresh is pending";
  EXPECT_EQ(form().FRefreshPending.load(), 1);
  form().ProcessMessages();
  EXPECT_EQ(form().Refreshes, 1);
  EXPECT_EQ(form().StADCmin->Caption(), "3");
  EXPECT_EQ(form().StADCmax->Caption(), "200");
  EXPECT_EQ(form().FRefreshPending.load(), 0);
  EXPECT_TRUE(dev_->FrameDone(0, 255));
  form().ProcessMessages();
  EXPECT_EQ(form().StADCmax->FontColor(), clRed);
  // The bar the paint box draws follows the maximum.
  form().Paint->Canvas().ClearRecord();
  form().Paint->Paint();
  ASSERT_EQ(form().Paint->Canvas().Record().size(), 2u);
  EXPECT_EQ(form().Paint->Canvas().Record()[1].X2, 130);

  ASSERT_TRUE(dev_->HideControlPanel());
  EXPECT_TRUE(dev_->FrameDone(7, 8)) << "shown once: posts go on while hidden";
  form().ProcessMessages();
  EXPECT_EQ(form().StADCmin->Caption(), "7");
  EXPECT_TRUE(dev_->FrameDone(9, 10));
}

TEST_F(Panel, RefreshHandshakeFromManyThreadsPostsEachRefreshOnce) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, PanelCallback));
  std::atomic<int> posted{0};
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) posted += dev_->FrameDone(i, i) ? 1 : 0;
      --running;
    });
  }
  while (running.load() > 0) {
    form().ProcessMessages();
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  form().ProcessMessages();
  EXPECT_GE(posted.load(), 1);
  EXPECT_EQ(form().Refreshes, posted.load()) << "every post was handled once";
  EXPECT_EQ(form().QueuedBehindRefresh, 0) << "never more than one refresh outstanding";
}

TEST_F(Panel, ABoardDestroyedWithARefreshPostedLeavesTheOtherBoardsFormWorking) {
  auto second = std::make_unique<TPanelCamDevice>();
  ASSERT_EQ(second->Open("ZQTest1", ""), orOpened);
  EXPECT_EQ(second->PanelPort(), dev_->PanelPort()) << "one form per library";
  ASSERT_TRUE(second->ShowControlPanel(0, 0, PanelCallback));
  EXPECT_TRUE(second->FrameDone(11, 22));
  second.reset();  // its panel device goes; the form stays for dev_
  ASSERT_NE(DcSetupDialog(), nullptr);
  EXPECT_FALSE(form().Visible()) << "nothing left to show";
  form().ProcessMessages();  // the posted refresh finds no device
  EXPECT_EQ(form().FRefreshPending.load(), 0);
  EXPECT_EQ(gCallbacks.load(), 0) << "a destroyed device calls no host callback";
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, PanelCallback));
  EXPECT_EQ(form().Caption(), "ZQTest0 - " + SetupText());
  EXPECT_TRUE(dev_->FrameDone(1, 2));
  // The last device destroyed with a refresh posted frees the form with it.
}

TEST_F(Panel, TheOneFormLivesWhileAnyDeviceHoldsIt) {
  std::weak_ptr<TDcSetupDialog> weak = DcSetupDialog();
  {
    TPanelCamDevice second;
    TPanelCamDevice third;
    EXPECT_EQ(third.PanelPort(), dev_->PanelPort());
  }
  EXPECT_FALSE(weak.expired());
  dev_.reset();
  EXPECT_TRUE(weak.expired());
}

// Destroy retires the device while its panel is shown, or while a show is on
// its way (the show's export holds the device meanwhile): a modal show
// returns, a modeless panel closes once the window's thread handles what
// was posted to it, nothing the panel does reaches the device or the host
// any more, and the form goes with the show that held it last.
TEST_F(Panel, RetiringTheDeviceEndsItsShowAndCutsThePanelOff) {
  enum class Where { OtherThread, WindowThread, BeforeTheShow, DuringTheSetUp, AsTheWindowShows };
  struct Case {
    const char* what;
    Where where;
    std::int32_t mode;
  };
  const Case cases[] = {
      {"retired on another thread while the loop runs, as Destroy from the frame callback", Where::OtherThread,
       kShowModal},
      {"retired on the window's thread, as Destroy from a host's handler in the loop", Where::WindowThread,
       kShowModalOnTop},
      {"retired before the show took the form", Where::BeforeTheShow, kShowModal},
      {"retired on another thread during the show's set-up", Where::DuringTheSetUp, kShowModal},
      {"retired on another thread while shown modeless", Where::OtherThread, kShowModeless},
      {"retired before the modeless show took the form", Where::BeforeTheShow, kShowModeless},
      {"retired on another thread during the modeless show's set-up", Where::DuringTheSetUp, kShowModelessOnTop},
      {"retired on another thread as the modal window is about to show", Where::AsTheWindowShows, kShowModal},
      {"retired on another thread as the modeless window is about to show", Where::AsTheWindowShows,
       kShowModeless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool modal = c.mode == kShowModal || c.mode == kShowModalOnTop;
    // A device of its own each round, so that the form is the round's.
    dev_.reset();
    ASSERT_EQ(DcSetupDialog(), nullptr);
    dev_ = std::make_unique<TPanelCamDevice>();
    ASSERT_EQ(dev_->Open("ZQTest0", ""), orOpened);
    ASSERT_TRUE(dev_->SetContrast(10));
    gCallbacks = 0;
    std::weak_ptr<TDcSetupDialog> weak = DcSetupDialog();
    TTestPanel* f = &form();
    // The user types a contrast into the panel after the device was retired.
    auto type = [f] {
      f->EditContr->UserClear();
      f->EditContr->UserType("77\r");
    };
    std::atomic<bool> retired{false};
    std::atomic<bool> retiredUnderSetUp{false};
    std::atomic<bool> retiredBeforeTheWindow{false};
    std::thread retirer;
    auto retireElsewhere = [&] {
      retirer = std::thread([&] {
        dev_->Retire();
        retired = true;
      });
    };
    if (c.where == Where::DuringTheSetUp) {
      f->OnInit = [&] {
        if (retirer.joinable()) return;  // a later Init
        std::atomic<bool> started{false};
        retirer = std::thread([&] {
          started = true;
          dev_->Retire();
          retired = true;
        });
        while (!started.load()) std::this_thread::yield();
        // Time for Retire to come as far as it may while the set-up runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        retiredUnderSetUp = retired.load();
      };
    }
    if (c.where == Where::AsTheWindowShows) {
      f->OnBecomingVisible = [&] {
        std::atomic<bool> started{false};
        retirer = std::thread([&] {
          started = true;
          dev_->Retire();
          retired = true;
        });
        while (!started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        retiredBeforeTheWindow = retired.load();
      };
    }
    if (modal && c.where == Where::OtherThread) f->Post(retireElsewhere);
    if (c.where == Where::WindowThread) {
      f->Post([&] {
        dev_->Retire();
        retired = true;
        type();
      });
    }
    std::atomic<bool> returned{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> leftUp{false};
    std::thread window([&] {
      // The show's hold, taken before Retire let go of the form.
      std::shared_ptr<TDcSetupDialog> held = weak.lock();
      if (c.where == Where::BeforeTheShow) {
        dev_->Retire();
        retired = true;
      }
      answered = held->Show(*dev_, c.mode, PanelCallback);
      returned = true;
      if (!modal && c.where == Where::OtherThread) retireElsewhere();
      // The host's loop handles what Destroy posted once it has returned.
      if (!test::WaitUntil([&] { return retired.load(); })) return;
      f->ProcessMessages();
      leftUp = f->Visible();
      if (leftUp) f->UserClose();
      type();
      held.reset();
    });
    if (!test::WaitUntil([&] { return returned.load(); })) {
      // The user closes it, so that the test ends.
      f->Post([f] { f->UserClose(); });
      window.join();
      if (retirer.joinable()) retirer.join();
      ADD_FAILURE() << "the modal show went on after the device was retired";
      continue;
    }
    window.join();
    if (retirer.joinable()) retirer.join();
    ASSERT_TRUE(retired.load());
    EXPECT_FALSE(retiredUnderSetUp.load()) << "Retire returned while the show's set-up was still working on the device";
    EXPECT_FALSE(retiredBeforeTheWindow.load()) << "Retire returned between the show's set-up and its window";
    if (c.where == Where::BeforeTheShow) {
      EXPECT_FALSE(answered.load()) << "a show that showed nothing answered true";
    }
    EXPECT_FALSE(leftUp.load()) << (modal ? "the modal" : "a modeless") << " show did not close for the retired device";
    EXPECT_EQ(dev_->Contrast.load(), 10) << "the panel set the retired device";
    EXPECT_EQ(gCallbacks.load(), 0) << "the host's panel callback ran after the device was retired";
    EXPECT_TRUE(weak.expired()) << "the form outlived the show that held it last";
    EXPECT_EQ(dev_->PanelPort(), nullptr);
    EXPECT_FALSE(dev_->ShowControlPanel(0, kShowModal, PanelCallback)) << "a retired device has no panel";
  }
}

// A handler that is working on the device when Destroy comes from another
// thread ends before Destroy returns: nothing of its step reaches the device
// after that. One on the window's thread that destroys the device itself
// (the rows above) does not wait for itself.
TEST_F(Panel, RetiringWaitsForAHandlerRunningOnTheWindowsThread) {
  ASSERT_TRUE(dev_->SetContrast(10));
  std::atomic<bool> inside{false};
  std::atomic<bool> retireReturned{false};
  std::atomic<bool> wroteAfterRetire{false};
  dev_->InSetContrast = [&] {
    inside = true;
    // Held in the middle of its step for longer than Retire needs without
    // waiting: 0.3 s, or until Retire has returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!retireReturned.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    wroteAfterRetire = retireReturned.load();
  };
  std::weak_ptr<TDcSetupDialog> weak = DcSetupDialog();
  TTestPanel* f = &form();
  std::thread window([&] {
    std::shared_ptr<TDcSetupDialog> held = weak.lock();
    held->Show(*dev_, kShowModeless, PanelCallback);
    f->EditContr->UserClear();
    f->EditContr->UserType("77\r");
    f->ProcessMessages();
  });
  ASSERT_TRUE(test::WaitUntil([&] { return inside.load(); })) << "the handler never set the contrast";
  dev_->Retire();
  retireReturned = true;
  window.join();
  dev_->InSetContrast = nullptr;
  EXPECT_FALSE(wroteAfterRetire.load())
      << "a handler that was running when the device was retired set it after Retire returned";
  EXPECT_EQ(gCallbacks.load(), 0);
  EXPECT_TRUE(weak.expired());
}

// The panel's own work on its device holds the device's lock, as the
// device's exports do, so that the two take turns: a show's set-up, a sync,
// a user's change, a refresh.
TEST_F(Panel, PanelWorkOnTheDeviceHoldsItsLock) {
  std::vector<std::string> unheld;
  auto check = [&](const char* what) {
    if (!dev_->ExportLock.HeldHere()) unheld.push_back(what);
  };
  TTestPanel* f = &form();
  f->OnInit = [&] { check("Init"); };
  f->OnRefresh = [&] { check("the refresh"); };
  ASSERT_TRUE(dev_->ShowControlPanel(0, kShowModeless, PanelCallback));
  ASSERT_TRUE(dev_->SetCfgDefault());
  dev_->InSetContrast = [&] { check("a typed contrast"); };
  f->EditContr->UserClear();
  f->EditContr->UserType("77\r");
  ASSERT_TRUE(dev_->FrameDone(1, 2));
  f->ProcessMessages();
  dev_->InSetContrast = nullptr;
  EXPECT_EQ(f->Refreshes, 1);
  EXPECT_TRUE(unheld.empty()) << unheld.front() << " worked on the device without its lock";
  EXPECT_FALSE(dev_->ExportLock.HeldHere()) << "the panel kept the device's lock";
}

// The panel up on this thread, its window's, a second host thread shows it
// again and again: each show's set-up runs here as this thread takes its
// messages, and returns; this thread's own calls into the panel (each
// SetCfgDefault refills it here) go on meanwhile. Destroy from here ends the
// other thread's shows.
TEST_F(Panel, ShowsFromAnotherThreadRunOnTheWindowsThread) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, kShowModeless, PanelCallback));
  const std::thread::id window = std::this_thread::get_id();
  std::atomic<int> setUpsElsewhere{0};
  // Kept past Destroy, so that this thread can go on taking its messages.
  std::shared_ptr<TDcSetupDialog> held = DcSetupDialog();
  TTestPanel* f = &form();
  f->OnInit = [&] {
    if (std::this_thread::get_id() != window) ++setUpsElsewhere;
  };
  constexpr int kRounds = 200;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "Destroy while the other thread shows" : "SetCfgDefault while the other thread shows");
    std::atomic<int> shown{0};
    std::atomic<int> refused{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> retired{false};
    std::atomic<int> lateShows{0};
    std::thread host([&] {
      for (int i = 0; i < kRounds; ++i) {
        const bool afterDestroy = retired.load();
        const bool ok = dev_->ShowControlPanel(0, kShowModeless, PanelCallback);
        ++(ok ? shown : refused);
        if (ok && afterDestroy) ++lateShows;
      }
      ended = true;
    });
    int calls = 0;
    const bool done = test::WaitWhileProgressing(
        [&] { return ended.load() && (destroy ? retired.load() : calls == kRounds); },
        [&] { return shown.load() + refused.load() + calls; },
        [&] {
          f->ProcessMessages();
          if (destroy && !retired && shown.load() >= kRounds / 4) {
            dev_->Retire();
            retired = true;
          } else if (!destroy && calls < kRounds) {
            ASSERT_TRUE(dev_->SetCfgDefault());
            ++calls;
          }
        });
    if (!done) {
      // The shows wait for a thread that no longer takes messages: let them go.
      dev_->Retire();
      host.join();
      FAIL() << "the other thread's shows or this thread's calls stopped: " << shown.load() << " shown, " << calls
             << " SetCfgDefault";
    }
    host.join();
    EXPECT_EQ(setUpsElsewhere.load(), 0) << "a show from another thread set the panel up on that thread";
    if (!destroy) {
      EXPECT_EQ(shown.load(), kRounds) << "shows from another thread answered false";
      EXPECT_TRUE(f->Visible());
    } else {
      EXPECT_EQ(lateShows.load(), 0) << "shows begun after Destroy had returned answered true";
    }
  }
  held.reset();
}

// Destroy from another thread gives up waiting for a handler on the
// window's thread that waits for it: it returns at the bound (on the
// platform clock), the handler finds no device when it asks again, and the
// form goes only when the handler has returned.
TEST_F(Panel, RetiringWaitsForAHandlerOnlyUpToTheBound) {
  ASSERT_TRUE(dev_->SetContrast(10));
  std::atomic<bool> inside{false};
  std::atomic<bool> retireReturned{false};
  std::atomic<bool> deviceAfter{true};
  std::weak_ptr<TDcSetupDialog> weak = DcSetupDialog();
  TTestPanel* f = &form();
  std::atomic<bool> letGo{false};
  dev_->InSetContrast = [&] {
    inside = true;
    // Waits for the destroying thread, or for the test to give up on it.
    while (!retireReturned.load() && !letGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The same handler's next step finds the device gone.
    deviceAfter = f->PanelDevice() != nullptr;
  };
  platform::testing::UseManualClock(true, 1000);
  std::thread window([&] {
    std::shared_ptr<TDcSetupDialog> held = weak.lock();
    held->Show(*dev_, kShowModeless, PanelCallback);
    held.reset();
    f->EditContr->UserClear();
    f->EditContr->UserType("77\r");
  });
  ASSERT_TRUE(test::WaitUntil([&] { return inside.load(); })) << "the handler never set the contrast";
  std::thread destroyer([&] {
    dev_->Retire();
    retireReturned = true;
  });
  // The clock moves on to three times the bound while Destroy waits; the
  // handler waits for Destroy. Then Destroy has the time it needs to see it.
  for (std::uint32_t moved = 0; moved < 3 * TForm::kHandlerWaitMs && !retireReturned.load(); moved += 100) {
    platform::testing::AdvanceClock(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool returned = test::WaitWhileProgressing([&] { return retireReturned.load(); }, [] { return 0; },
                                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                                                   std::chrono::seconds(10));
  letGo = true;
  destroyer.join();
  window.join();
  platform::testing::UseManualClock(false);
  dev_->InSetContrast = nullptr;
  EXPECT_TRUE(returned) << "Destroy waited without a bound for a handler that waits for it";
  EXPECT_FALSE(deviceAfter.load()) << "a handler past the bound still found the device";
  EXPECT_TRUE(weak.expired());
}

// The host's panel callback of the test below.
std::function<void()> gParkedUser;
void ZQ_STDCALL ParkedCallback(std::int32_t) { gParkedUser(); }

// A handler parked in a wait that is not the form's own (a message box, the
// host's panel callback) may wait for the user: Destroy from another thread
// does not wait for it, and it does not hold the device's lock meanwhile.
TEST_F(Panel, RetiringDoesNotWaitForAParkedHandler) {
  // Message boxes that wait for their user, as native ones do.
  struct Boxes : TBackend {
    void Showing(TForm& F) override { HeadlessBackend().Showing(F); }
    void RunModal(TForm& F) override { HeadlessBackend().RunModal(F); }
    void Hidden(TForm& F) override { HeadlessBackend().Hidden(F); }
    void Destroying(TForm& F) override { HeadlessBackend().Destroying(F); }
    std::unique_ptr<TMessageQueue> MakeQueue() override { return HeadlessBackend().MakeQueue(); }
    bool MainThreadDispatches() const override { return false; }
    std::int32_t MessageBox(TForm*, const std::string&, const std::string&, std::uint32_t) override {
      if (user) user();
      return IDOK;
    }
    std::function<void()> user;
  } boxes;
  struct Case {
    const char* what;
    // Runs the parked wait from a handler on the window's thread.
    std::function<void(TTestPanel&)> park;
  };
  const Case cases[] = {
      {"a message box",
       [](TTestPanel& p) {
         p.ButShutterDefault->OnClick = [&p](TControl*) { MessageBox(&p, "?", "?"); };
         p.ButShutterDefault->UserClick();
       }},
      {"the host's panel callback", [](TTestPanel& p) { p.UserClose(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev_.reset();
    dev_ = std::make_unique<TPanelCamDevice>();
    ASSERT_EQ(dev_->Open("ZQTest0", ""), orOpened);
    std::atomic<bool> parked{false};
    std::atomic<bool> retireReturned{false};
    std::atomic<bool> lockFree{false};
    // The user answers once Destroy has returned (a real minute at most).
    auto user = [&] {
      lockFree = !dev_->ExportLock.HeldHere();
      parked = true;
      test::WaitUntil([&] { return retireReturned.load(); });
    };
    boxes.user = user;
    gParkedUser = user;
    UseBackend(boxes);
    std::weak_ptr<TDcSetupDialog> weak = DcSetupDialog();
    TTestPanel* f = &form();
    std::thread window([&] {
      std::shared_ptr<TDcSetupDialog> held = weak.lock();
      held->Show(*dev_, kShowModeless, ParkedCallback);
      held.reset();
      c.park(*f);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return parked.load(); })) << "the handler never reached its wait";
    std::thread destroyer([&] {
      dev_->Retire();
      retireReturned = true;
    });
    // Half the bound: far more than Destroy needs without waiting.
    const bool returned = test::WaitWhileProgressing(
        [&] { return retireReturned.load(); }, [] { return 0; },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
        std::chrono::milliseconds(TForm::kHandlerWaitMs / 2));
    retireReturned = true;
    destroyer.join();
    window.join();
    UseBackend(HeadlessBackend());
    EXPECT_TRUE(returned) << "Destroy waited for a handler parked in " << c.what;
    EXPECT_TRUE(lockFree.load()) << "the device's lock was held through " << c.what;
    EXPECT_TRUE(weak.expired());
  }
}

struct ListCase {
  const char* what;
  std::int32_t method;
  std::uint32_t countMask;
  std::uint16_t recurseMask;
  std::uint16_t weightSteps;
  std::uint32_t opMask;
  std::int32_t accumValue;
  std::vector<std::string> accum;
  std::int32_t accumIndex;
  std::vector<std::int32_t> ops;
  std::vector<std::string> weights;
  bool accumEnabled;
};

TEST_F(Panel, ListsAreFilledFromTheCapabilityMasks) {
  const ListCase cases[] = {
      {"counts", 0, 0b1011, 0, 0, 0b101, 16, {"", "2", "4", "16"}, 3, {0, 1, 3}, {"1"}, false},
      {"recursion", 1, 0, 0b110, 0, 0x7FF, 8, {"", "1/4", "1/8"}, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {"1"},
       true},
      {"weights", 2, 0, 0, 4, 0, 2, {"", "3/4", "2/4", "1/4"}, 2, {0}, {"1", "3/4", "2/4", "1/4"}, true},
      {"no match selects none", 0, 0b1, 0, 0, 0x800, 64, {"", "2"}, -1, {0}, {"1"}, false},
      {"unknown method", 5, 0xFF, 0xFF, 3, 0, 0, {""}, 0, {0}, {"1", "2/3", "1/3"}, true},
  };
  for (const ListCase& c : cases) {
    dev_->DeviceInfo.CaptureCaps.AccumCountMask = c.countMask;
    dev_->DeviceInfo.CaptureCaps.RecurseMask = c.recurseMask;
    dev_->DeviceInfo.CaptureCaps.WeightSteps = c.weightSteps;
    dev_->DeviceInfo.CaptureCaps.DspOperationMask = c.opMask;
    dev_->AccumMethod = c.method;
    dev_->SetAccumValue(c.accumValue);
    dev_->SetDspOperation(0);
    ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr)) << c.what;
    TTestPanel& f = form();
    std::vector<std::string> accum;
    for (const auto& item : f.BoxAccum->Items()) accum.push_back(item.Text);
    std::vector<std::string> expectAccum = c.accum;
    expectAccum[0] = OffText();
    EXPECT_EQ(accum, expectAccum) << c.what;
    EXPECT_EQ(f.BoxAccum->ItemIndex(), c.accumIndex) << c.what;
    if (c.accumIndex >= 0) {
      EXPECT_EQ(f.BoxAccum->Items()[c.accumIndex].Value, c.accumValue) << c.what;
    }
    std::vector<std::int32_t> ops;
    for (const auto& item : f.BoxOperation->Items()) ops.push_back(item.Value);
    EXPECT_EQ(ops, c.ops) << c.what;
    for (const auto& item : f.BoxOperation->Items()) EXPECT_EQ(item.Text, DspOperationNames[item.Value]);
    EXPECT_EQ(f.BoxOperation->ItemIndex(), 0) << c.what;
    std::vector<std::string> weights;
    for (const auto& item : f.BoxWeight->Items()) weights.push_back(item.Text);
    EXPECT_EQ(weights, c.weights) << c.what;
    EXPECT_EQ(f.BoxAccum->Enabled(), c.accumEnabled) << c.what;
    EXPECT_TRUE(dev_->HideControlPanel());
  }
}

TEST_F(Panel, ChoosingListItemsSetsTheDevice) {
  dev_->DeviceInfo.CaptureCaps.DspOperationMask = 0b110;
  dev_->DeviceInfo.CaptureCaps.WeightSteps = 4;
  dev_->AccumMethod = 2;
  dev_->SetDspOperation(3);
  dev_->SetDspWeight(2);
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  TTestPanel& f = form();
  EXPECT_EQ(f.BoxOperation->Text(), DspOperationNames[3]);
  EXPECT_EQ(f.BoxWeight->Text(), "2/4");
  EXPECT_EQ(dev_->DspOperation, 3) << "filling the lists sets nothing";
  f.BoxOperation->UserSelect(1);
  f.BoxWeight->UserSelect(1);
  f.BoxAccum->UserSelect(3);
  EXPECT_EQ(dev_->DspOperation, 2);
  EXPECT_EQ(dev_->DspWeight, 3);
  EXPECT_EQ(dev_->AccumValue(), 1);
}

TEST_F(Panel, ExposureScaleRoundTripsBetweenBarEditAndDevice) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  TTestPanel& f = form();
  EXPECT_EQ(f.TrBarShutter->Max(), 100);
  EXPECT_NEAR(double(f.FShutterStep), std::pow(33.174097664543524416, 0.01), 1e-15);

  f.TrBarShutter->UserMove(0);
  EXPECT_NEAR(dev_->LastShutter, 0.00120576f, 1e-9);
  EXPECT_EQ(f.EditShutter->Text(), "  1.206");
  f.TrBarShutter->UserMove(100);
  EXPECT_NEAR(dev_->LastShutter, 0.04f, 1e-8);
  EXPECT_EQ(f.EditShutter->Text(), " 40.000");
  EXPECT_EQ(f.TrBarShutter->Position(), 100);

  // Typed milliseconds; the bar follows at the nearest position.
  const int calls = dev_->ShutterCalls;
  f.EditShutter->UserClear();
  f.EditShutter->UserType("10\r");
  EXPECT_EQ(dev_->ShutterCalls, calls + 1) << "the bar's move made by the panel sets nothing";
  EXPECT_FLOAT_EQ(dev_->LastShutter, 0.010f);
  EXPECT_EQ(f.EditShutter->Text(), " 10.000");
  EXPECT_EQ(f.TrBarShutter->Position(),
            int(std::nearbyint(std::log(0.010 / 0.00120576) / std::log(std::pow(33.174097664543524416, 0.01)))));

  // Outside the scale: shown at its ends, the device keeps what it was given.
  f.EditShutter->UserClear();
  f.EditShutter->UserType("100\r");
  EXPECT_FLOAT_EQ(dev_->Shutter(), 0.1f);
  EXPECT_EQ(f.EditShutter->Text(), " 40.000");
  EXPECT_EQ(f.TrBarShutter->Position(), 100);

  // Leaving the edit applies it too; text that does not parse sets nothing.
  f.EditShutter->UserClear();
  f.EditShutter->UserType("abc");
  const int before = dev_->ShutterCalls;
  f.EditShutter->UserLeave();
  EXPECT_EQ(dev_->ShutterCalls, before);
  EXPECT_EQ(f.EditShutter->Text(), " 40.000");

  f.ButShutterDefault->UserClick();
  EXPECT_FLOAT_EQ(dev_->Shutter(), dev_->TimeFrame());

  // Under automatic exposure the bar stays where it is.
  dev_->ShutterMode = 1;
  f.EditShutter->UserClear();
  f.EditShutter->UserType("2\r");
  EXPECT_EQ(f.EditShutter->Text(), "  2.000");
  EXPECT_NE(f.TrBarShutter->Position(), 0);
  dev_->ShutterMode = 0;
}

TEST_F(Panel, LeavingAnEditWhoseTextWasNotChangedSetsNothing) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  TTestPanel& f = form();
  // The exposure edit shows the device's value rounded: applying it again
  // would move the exposure.
  ASSERT_TRUE(dev_->SetShutter(0.0123456f));
  dev_->SyncPanel();
  const int calls = dev_->ShutterCalls;
  f.EditShutter->UserLeave();
  EXPECT_EQ(dev_->ShutterCalls, calls) << "leaving the exposure edit set the exposure from its text";
  EXPECT_FLOAT_EQ(dev_->Shutter(), 0.0123456f);
  // The device changed behind the panel: leaving the contrast edit keeps it.
  ASSERT_TRUE(dev_->SetContrast(40));
  dev_->SyncPanel();
  dev_->Contrast.store(41);
  f.EditContr->UserLeave();
  EXPECT_EQ(dev_->Contrast.load(), 41) << "leaving the contrast edit set the contrast from its text";
  // A changed text is applied on leaving.
  f.EditContr->UserClear();
  f.EditContr->UserType("42");
  f.EditContr->UserLeave();
  EXPECT_EQ(dev_->Contrast.load(), 42);
}

TEST_F(Panel, EditsActOnEnterAndOnLeavingAndIgnoreWhatDoesNotParse) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  TTestPanel& f = form();
  dev_->SetContrast(40);
  struct Case {
    const char* what;
    TEdit* edit;
    const char* typed;
    bool leave;
    std::atomic<std::int32_t> TZq5xxDevice::*field;
    std::int32_t expect;
  };
  const Case cases[] = {
      {"Enter", f.EditContr, "77\r", false, &TZq5xxDevice::Contrast, 77},
      {"leaving", f.EditContr, "78", true, &TZq5xxDevice::Contrast, 78},
      {"abc", f.EditContr, "abc\r", false, &TZq5xxDevice::Contrast, 78},
      {"no Enter yet", f.EditContr, "12", false, &TZq5xxDevice::Contrast, 78},
      {"clamped by the device", f.EditContr, "300\r", false, &TZq5xxDevice::Contrast, 255},
      {"in the checked range", f.EditBright, "255\r", false, &TZq5xxDevice::Brightness, 255},
      {"outside the checked range", f.EditBright, "256\r", false, &TZq5xxDevice::Brightness, 255},
      {"below the checked range", f.EditBright, "-1", true, &TZq5xxDevice::Brightness, 255},
  };
  for (const Case& c : cases) {
    c.edit->UserClear();
    c.edit->UserType(c.typed);
    if (c.leave) c.edit->UserLeave();
    EXPECT_EQ((dev_.get()->*c.field).load(), c.expect) << c.what;
    const bool applied = c.leave || std::strchr(c.typed, '\r') != nullptr;
    if (applied) {
      EXPECT_EQ(c.edit->Text(), std::to_string(c.expect)) << "shows the device's value: " << c.what;
    }
  }
  EXPECT_EQ(f.TrBarContr->Position(), 255);
  // The bar acts on the device and the edit shows what it kept.
  f.TrBarContr->UserMove(12);
  EXPECT_EQ(dev_->Contrast, 12);
  EXPECT_EQ(f.EditContr->Text(), "12");
}

TEST_F(Panel, InitShowsTheDevicesValuesWithoutSettingAnything) {
  dev_->SetContrast(99);
  dev_->SetMirrorMode(1);
  const int calls = dev_->ShutterCalls;
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  TTestPanel& f = form();
  EXPECT_EQ(f.TrBarContr->Position(), 99);
  EXPECT_EQ(f.EditContr->Text(), "99");
  EXPECT_TRUE(f.ChBoxMirror->Checked());
  EXPECT_EQ(dev_->ShutterCalls, calls);
  EXPECT_EQ(f.FInitializing, 0);
  f.ChBoxMirror->UserClick();
  EXPECT_EQ(dev_->MirrorMode, 0);
}

TEST_F(Panel, AreaBeforeOpenShowsANeutralValue) {
  TPanelCamDevice unopened;
  unopened.PixelsCount = 5;
  ASSERT_TRUE(unopened.ShowControlPanel(0, 0, nullptr));
  EXPECT_EQ(form().StPixelsCountPer->Caption(), "0.00 %");
  EXPECT_EQ(form().EditShutter->Text(), "  1.206") << "an exposure of 0 shows the scale's minimum";
  EXPECT_TRUE(unopened.FrameDone(0, 0));
  form().ProcessMessages();
  EXPECT_EQ(form().StPixelsCountPer->Caption(), "0.00 %");
  EXPECT_TRUE(unopened.HideControlPanel());
}

TEST_F(Panel, SetCfgRefreshesTheControlsThroughSyncPanel) {
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  std::vector<std::uint8_t> block(dev_->GetCfgBlockSize());
  dev_->SetContrast(123);
  dev_->GetCfg(block.data());
  dev_->SetContrast(5);
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  EXPECT_EQ(form().EditContr->Text(), "5");
  const int inits = form().Inits;
  ASSERT_TRUE(dev_->SetCfg(block.data()));
  EXPECT_EQ(form().Inits, inits + 1);
  EXPECT_EQ(form().EditContr->Text(), "123");
  // Also while hidden.
  ASSERT_TRUE(dev_->HideControlPanel());
  ASSERT_TRUE(dev_->SetCfgDefault());
  EXPECT_EQ(form().Inits, inits + 2);
  EXPECT_EQ(form().EditContr->Text(), "0");
}

TEST_F(Panel, SyncFromAnotherThreadRunsInitOnTheWindowsThread) {
  std::vector<std::uint8_t> block(dev_->GetCfgBlockSize());
  dev_->SetContrast(66);
  dev_->GetCfg(block.data());
  dev_->SetContrast(1);
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  ASSERT_EQ(form().EditContr->Text(), "1");
  const int inits = form().Inits;
  const auto windowThread = std::this_thread::get_id();
  std::thread host([&] {
    EXPECT_TRUE(dev_->SetCfg(block.data()));
    EXPECT_TRUE(dev_->SetCfg(block.data()));  // a second sync while one waits is one Init
  });
  host.join();
  EXPECT_EQ(form().Inits, inits) << "not run on the calling thread";
  EXPECT_EQ(form().EditContr->Text(), "1");
  std::thread::id ranOn;
  form().EditContr->OnChange = [&](TControl*) { ranOn = std::this_thread::get_id(); };
  form().ProcessMessages();
  EXPECT_EQ(form().Inits, inits + 1);
  EXPECT_EQ(ranOn, windowThread);
  EXPECT_EQ(form().EditContr->Text(), "66");
}

TEST_F(Panel, SyncPostedForADeviceThatIsGoneIsDropped) {
  auto second = std::make_unique<TPanelCamDevice>();
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  const int inits = form().Inits;
  std::thread host([&] { second->SetCfgDefault(); });
  host.join();
  second.reset();
  form().ProcessMessages();
  EXPECT_EQ(form().Inits, inits);
  EXPECT_EQ(form().PanelDevice(), dev_.get());
}

TEST_F(Panel, StrobeChangeHandlerIsInstalledOnShowAndClearedOnClose) {
  // The test panel has no strobe window: nothing is installed.
  ASSERT_TRUE(dev_->ShowControlPanel(0, 0, nullptr));
  EXPECT_FALSE(dev_->OnStrobeChange);
  dev_->OnStrobeChange = [](std::int32_t, std::int32_t) {};
  form().UserClose();
  EXPECT_FALSE(dev_->OnStrobeChange);
}

// A panel with a strobe window: it reloads the window's controls when the
// board clamps the window.
class TStrobePanel : public TDcSetupDialog {
 public:
  TStrobePanel() { Created(); }
  int Reloads = 0;
  std::thread::id ReloadedOn;

 protected:
  bool HasStrobeWindow() const override { return true; }
  void ReInitStb() override {
    ++Reloads;
    ReloadedOn = std::this_thread::get_id();
  }
};

TEST_F(Panel, StrobeWindowReloadRunsOnTheWindowsThreadWhileShown) {
  // Held as the library holds its form.
  const auto held = std::make_shared<TStrobePanel>();
  TStrobePanel& panel = *held;
  ASSERT_TRUE(panel.Show(*dev_, 0, nullptr));
  ASSERT_TRUE(dev_->OnStrobeChange) << "installed by the show";
  dev_->OnStrobeChange(0, 0);
  EXPECT_EQ(panel.Reloads, 1);
  std::thread host([&] { dev_->OnStrobeChange(0, 0); });
  host.join();
  EXPECT_EQ(panel.Reloads, 1) << "posted, not run on the host's thread";
  panel.ProcessMessages();
  EXPECT_EQ(panel.Reloads, 2);
  EXPECT_EQ(panel.ReloadedOn, std::this_thread::get_id());
  panel.UserClose();
  EXPECT_FALSE(dev_->OnStrobeChange) << "cleared when the user closes the panel";
  ASSERT_TRUE(panel.Show(*dev_, 0, nullptr));
  panel.Release(*dev_);
  EXPECT_FALSE(dev_->OnStrobeChange) << "the device keeps a handler of a panel that let go of it";
}

// The strobe handler a panel installed holds the form while it runs: a
// device whose last export calls it (LoadCfg) after its panel let go, on
// another thread, finds the form alive or nothing to call.
TEST_F(Panel, AStrobeHandlerCallHoldsItsForm) {
  auto held = std::make_shared<TStrobePanel>();
  ASSERT_TRUE(held->Show(*dev_, 0, nullptr));
  std::weak_ptr<TStrobePanel> weak = held;
  // Another device's handler of the same form, left behind on purpose: a
  // call after the form went must find nothing.
  TPanelCamDevice other;
  ASSERT_TRUE(held->Show(other, 0, nullptr));
  held.reset();
  EXPECT_TRUE(weak.expired());
  std::thread host([&] { other.OnStrobeChange(0, 0); });
  host.join();
  dev_->OnStrobeChange(0, 0);
}

// --- The interrupt thread's calls on the main thread ----------------------------------

// The test pumps the main thread's queue while these run.
struct MainThreadPumped {
  MainThreadPumped() { SetHeadlessMainThreadPumped(true); }
  ~MainThreadPumped() { SetHeadlessMainThreadPumped(false); }
};

TEST_F(Panel, SynchronizeCallRunsOnTheMainThreadAndReturnsAfterIt) {
  MainThreadPumped pumped;
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  std::thread irq([&] {
    dev_->SynchronizeCall([&] { ranOnMain = std::this_thread::get_id() == mainId; });
    returned = true;
  });
  while (!returned.load()) {
    MainQueue().ProcessAll();
    std::this_thread::yield();
  }
  irq.join();
  EXPECT_TRUE(ranOnMain.load());
  // On the main thread itself it runs at once.
  bool here = false;
  dev_->SynchronizeCall([&] { here = true; });
  EXPECT_TRUE(here);
}

TEST_F(Panel, SynchronizeCallRunsInPlaceWhereNothingPumpsTheMainThread) {
  std::thread::id ranOn;
  std::thread irq([&] { dev_->SynchronizeCall([&] { ranOn = std::this_thread::get_id(); }); });
  const auto irqId = irq.get_id();
  irq.join();
  EXPECT_EQ(ranOn, irqId);
}

TEST_F(Panel, StoppingAnInterruptThreadWaitingForTheMainThreadNeverRunsItsMethod) {
  MainThreadPumped pumped;
  TIrqThread thread;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ran{false};
  thread.SetOnIrq([&](std::int32_t) {
    if (waiting.exchange(true)) return;
    thread.SyncCall([&] { ran = true; });
  });
  thread.Resume();  // no event: a trigger wakes it
  std::uint32_t word = 1;
  thread.SetSoftTrigger(&word);
  thread.Resume();
  while (!waiting.load()) std::this_thread::yield();
  // The main thread does not pump meanwhile.
  EXPECT_TRUE(thread.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(thread.Finished());
  MainQueue().ProcessAll();
  EXPECT_FALSE(ran.load());
}

// The interrupt thread calls a board's handler virtually, so every board
// class stops the thread in its own destructor, before a base destructor
// turns the object into that base. A board destroyed right after an
// interrupt has its handler call ordered before its destruction; where a
// class left that to its base, ThreadSanitizer reports a race on the
// object's type.
TEST_F(Panel, ABoardDestroyedRightAfterAnInterruptStopsItsThreadFirst) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TZq5xxDevice>()> make;
  };
  const Case cases[] = {
      {"panel camera", [] { return std::unique_ptr<TZq5xxDevice>(new TPanelCamDevice()); }},
      {"test camera",
       [] { return std::unique_ptr<TZq5xxDevice>(new testboard::TZqTestCamDevice(testboard::kTestCamTraits)); }},
      {"test board", [] { return std::unique_ptr<TZq5xxDevice>(new testboard::TZqTestDevice(testboard::kTestVpTraits)); }},
  };
  const std::shared_ptr<emu::Board> board = emu::Find("ZQTEST1");
  ASSERT_NE(board, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TZq5xxDevice> d = c.make();
    ASSERT_EQ(d->Open("ZQTest1", ""), orOpened);
    emu::Interrupt irq;
    irq.programs = 0;
    irq.softTrigger = true;
    board->RaiseInterrupt(irq);
    // The thread clears the word and takes the handler under one lock: from
    // here on the handler call is certain.
    test::WaitUntil([&] { return board->Var(emu::kVarSoftTrigger) == 0; });
    ASSERT_EQ(board->Var(emu::kVarSoftTrigger), 0u);
    d.reset();
  }
}

}  // namespace
}  // namespace zq
