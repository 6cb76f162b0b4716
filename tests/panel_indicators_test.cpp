// The paint box objects of the six-channel panel: what a lamp and a bar draw
// on the canvas (recorded headless), when they draw, and the lamp's hit test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "panel/dcsetup.h"
#include "panel/indicators.h"

namespace zq::panel {
namespace {

using Op = TCanvasOp;

class Indicators : public ::testing::Test {
 protected:
  // Ops drawn by Act alone.
  template <class F>
  std::vector<Op> Drawn(F Act) {
    // Clearing first keeps draws made before Act out of the result, such as those a lamp's
    // constructor or setters record; only Act's ops come back.
    canvas_.ClearRecord();
    Act();
    return canvas_.Record();
  }
  TCanvas canvas_;
};

// A lamp at (10, 20), 24 wide and 16 high.
TLed PlacedLed(TCanvas& Canvas) {
  // The height is left at its default of 16, so the lamp covers x 10..34 and y 20..36 as half-open
  // ranges.
  TLed led(Canvas);
  led.SetLeft(10);
  led.SetTop(20);
  led.SetWidth(24);
  return led;
}

TEST_F(Indicators, LampHitTestCoversItsRectangleWithoutTheRightAndBottomEdges) {
  TLed led = PlacedLed(canvas_);
  struct Case {
    std::int32_t x, y;
    bool inside;
  };
  // Each point is checked against the half-open rectangle: (33, 35) is the last pixel inside,
  // while x 34 and y 36 are the right and bottom edges and fall outside.
  const Case cases[] = {
      {10, 20, true},  {33, 35, true},  {34, 20, false}, {10, 36, false}, {9, 25, false},
      {20, 19, false}, {33, 36, false}, {34, 35, false}, {-10, -20, false},
  };
  for (const Case& c : cases) {
    // A third argument of 0 asks for no update, so the hover must stay 0 whatever the point.
    EXPECT_EQ(led.HitTest(c.x, c.y, 0), c.inside) << c.x << "," << c.y;
    EXPECT_EQ(led.Hover(), 0) << "no update asked";
  }
}

TEST_F(Indicators, HitTestWithUpdateMovesTheHoverAndDrawsOnlyTheOutline) {
  TLed led = PlacedLed(canvas_);
  // With update 1, a change of hover redraws only the outline: a red pen and a clear brush, so the
  // fill and caption are not touched.
  std::vector<Op> ops = Drawn([&] { EXPECT_TRUE(led.HitTest(12, 22, 1)); });
  EXPECT_EQ(led.Hover(), 1);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Kind, Op::RoundRect);
  EXPECT_EQ(ops[0].Pen, clRed);
  EXPECT_EQ(ops[0].BrushStyle, TBrushStyle::Clear);
  EXPECT_EQ(Drawn([&] { led.HitTest(13, 22, 1); }).size(), 0u) << "hover unchanged: nothing drawn";
  // Leaving the rectangle sets the hover back to 0 and redraws the outline with a black pen.
  ops = Drawn([&] { EXPECT_FALSE(led.HitTest(34, 22, 1)); });
  EXPECT_EQ(led.Hover(), 0);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Pen, clBlack);
}

TEST_F(Indicators, LitHoveredLampHasRedOutlineGreenFillAndWhiteCaption) {
  TLed led = PlacedLed(canvas_);
  led.SetCaption("3");
  led.SetState(1);
  led.SetHover(1);
  std::vector<Op> ops = Drawn([&] { led.Paint(); });
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Kind, Op::RoundRect);
  EXPECT_EQ(ops[0].Pen, clRed);
  EXPECT_EQ(ops[0].Brush, clGreen);
  EXPECT_EQ(ops[0].BrushStyle, TBrushStyle::Solid);
  EXPECT_EQ(ops[0].Radius, 4);
  // X2 and Y2 are the left and top plus the width and height: 10 + 24 = 34 and 20 + 16 = 36.
  EXPECT_EQ((std::vector<std::int32_t>{ops[0].X1, ops[0].Y1, ops[0].X2, ops[0].Y2}),
            (std::vector<std::int32_t>{10, 20, 34, 36}));
  EXPECT_EQ(ops[1].Kind, Op::TextOut);
  EXPECT_EQ(ops[1].Text, "3");
  EXPECT_EQ(ops[1].Font, clWhite);
  EXPECT_EQ(ops[1].BrushStyle, TBrushStyle::Clear);

  // Dark, not hovered, square corners.
  led.SetState(0);
  led.SetHover(0);
  // Rounded at 0 turns the RoundRect into a plain Rectangle, as the next checks expect.
  led.Rounded = 0;
  ops = Drawn([&] { led.Paint(); });
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Kind, Op::Rectangle);
  EXPECT_EQ(ops[0].Pen, clBlack);
  EXPECT_EQ(ops[0].Brush, 0xA0A0A0u);
  EXPECT_EQ(ops[1].Font, clGray);
}

TEST_F(Indicators, CaptionIsCentredAndFollowsTheRectangle) {
  TLed led = PlacedLed(canvas_);
  const std::string caption = Text1251("Гот.1");  // five characters in code page 1251
  led.SetCaption(caption);
  // The width and height come from the canvas that draws the caption, so the expected offset
  // follows the same font.
  const std::int32_t w = canvas_.TextWidth(caption);
  const std::int32_t h = canvas_.TextHeight(caption);
  // Integer halving of the spare room: if w were 20, TextX would be 10 + (24 - 20) / 2 = 12.
  EXPECT_EQ(led.TextX(), 10 + (24 - w) / 2);
  EXPECT_EQ(led.TextY(), 20 + (16 - h) / 2);
  led.SetWidth(32);
  EXPECT_EQ(led.TextX(), 10 + (32 - w) / 2);
  led.SetTop(2);
  EXPECT_EQ(led.TextY(), 2 + (16 - h) / 2);
}

TEST_F(Indicators, MovingALampErasesTheOldPlaceAndDrawsTheNewOneButTheSameValueDrawsNothing) {
  TLed led = PlacedLed(canvas_);
  // Setters given the value already held draw nothing at all.
  EXPECT_TRUE(Drawn([&] { led.SetLeft(10); }).empty());
  EXPECT_TRUE(Drawn([&] { led.SetTop(20); }).empty());
  EXPECT_TRUE(Drawn([&] { led.SetWidth(24); }).empty());
  EXPECT_TRUE(Drawn([&] { led.SetState(0); }).empty());
  EXPECT_TRUE(Drawn([&] { led.SetCaption(""); }).empty());
  // A real move records three ops: a white FillRect over the old span 10..34, the outline at
  // 40..64, and the caption.
  const std::vector<Op> ops = Drawn([&] { led.SetLeft(40); });
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Kind, Op::FillRect);
  EXPECT_EQ(ops[0].Brush, clWhite);
  EXPECT_EQ(ops[0].X1, 10) << "erased where it was";
  EXPECT_EQ(ops[0].X2, 34);
  EXPECT_EQ(ops[1].Kind, Op::RoundRect);
  EXPECT_EQ(ops[1].X1, 40);
  EXPECT_EQ(ops[1].X2, 64);
  EXPECT_EQ(ops[2].Kind, Op::TextOut);
}

TEST_F(Indicators, NewLampDrawsAndErasesItselfAtTheDefaults) {
  canvas_.ClearRecord();
  TLed led(canvas_);
  const std::vector<Op>& ops = canvas_.Record();
  // Construction draws the lamp at the default 16 by 16 box, then erases it with a white FillRect;
  // ops[1] is not checked.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Kind, Op::RoundRect);
  EXPECT_EQ(ops[0].X2, 16);
  EXPECT_EQ(ops[0].Y2, 16);
  EXPECT_EQ(ops[2].Kind, Op::FillRect);
  EXPECT_EQ(ops[2].Brush, clWhite);
  EXPECT_EQ(led.State(), 0);
}

TEST_F(Indicators, BarWidthsAndInnerArea) {
  TBar bar(canvas_);
  bar.SetLeft(28);
  // The default width of 132 is an inner width of 128 plus 2 pixels of frame on each side, so the
  // inner area spans 28 + 2 to 28 + 130.
  EXPECT_EQ(bar.Width(), 132);
  EXPECT_TRUE(Drawn([&] { bar.SetInnerWidth(128); }).empty()) << "already 128 inside";
  bar.SetInnerWidth(100);
  EXPECT_EQ(bar.Width(), 104);
  bar.SetInnerWidth(128);
  EXPECT_EQ(bar.Width(), 132);
  EXPECT_EQ(bar.InnerLeft(), 28 + 2);
  EXPECT_EQ(bar.InnerRight(), 28 + 130);
  struct Case {
    const char* what;
    bool inner;
    std::int32_t value, width;
  };
  // Widths below 6 are raised to 6, from SetWidth(3), SetWidth(-50), inner 0 or inner 1, while
  // inner 20 gives 20 + 4 = 24; the inner width is always the width less 4.
  const Case cases[] = {
      {"width 3", false, 3, 6}, {"width -50", false, -50, 6}, {"width 50", false, 50, 50},
      {"inner 0", true, 0, 6},  {"inner 1", true, 1, 6},      {"inner 20", true, 20, 24},
  };
  for (const Case& c : cases) {
    if (c.inner) {
      bar.SetInnerWidth(c.value);
    } else {
      bar.SetWidth(c.value);
    }
    EXPECT_EQ(bar.Width(), c.width) << c.what;
    EXPECT_EQ(bar.InnerWidth(), c.width - 4) << c.what;
  }
}

TEST_F(Indicators, BarPaintsItsFrameAndAnEmptyFill) {
  TBar bar(canvas_);
  bar.SetLeft(28);
  bar.SetTop(4);
  const std::vector<Op> ops = Drawn([&] { bar.Paint(); });
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Kind, Op::RoundRect);
  EXPECT_EQ((std::vector<std::int32_t>{ops[0].X1, ops[0].Y1, ops[0].X2, ops[0].Y2}),
            (std::vector<std::int32_t>{28, 4, 160, 16}));
  EXPECT_EQ(ops[0].Pen, clBlack);
  EXPECT_EQ(ops[0].Brush, clWhite);
  EXPECT_EQ(ops[1].Kind, Op::FillRect);
  EXPECT_EQ(ops[1].X1, ops[1].X2) << "nothing fills the bar";
  // The fill sits 2 pixels inside the frame: 4 + 2 = 6 at the top and 16 - 2 = 14 at the bottom.
  EXPECT_EQ(ops[1].Y1, 6);
  EXPECT_EQ(ops[1].Y2, 14);
  // A move erases the old place first.
  const std::vector<Op> moved = Drawn([&] { bar.SetTop(30); });
  // The erase comes first, at the old top of 4, and then the bar is drawn at its new top of 30.
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].Kind, Op::FillRect);
  EXPECT_EQ(moved[0].Y1, 4);
  EXPECT_EQ(moved[1].Y1, 30);
}

}  // namespace
}  // namespace zq::panel
