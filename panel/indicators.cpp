/*
 * Draws TLed and TBar on the canvas each was given. Every setter compares the new value with the
 * stored one and does nothing when they are equal. A change of place or size erases the old
 * rectangle, stores the value, recomputes the derived coordinates (the caption's origin, or the
 * bar's inner edges) and redraws at once. Draw picks the parts to paint by mode, and Shape picks
 * rounded or square corners. HitTest compares in 64 bits and can also move the hover outline.
 */
#include "panel/indicators.h"

#include <algorithm>

namespace zq::panel {

// --- TLed ------------------------------------------------------------------------------------

TLed::TLed(TCanvas& Canvas) : FCanvas(Canvas) {
  // With the default 16x16 geometry at 0,0 the lamp is drawn and then erased, so its area stays
  // white until Paint or a setter draws it.
  PlaceCaption();
  Draw(kFull);
  Draw(kErase);
}

void TLed::PlaceCaption() {
  // Integer halves: a caption 10 wide in a lamp 16 wide at left 0 starts at x 3.
  FTextX = FLeft + (FWidth - FCanvas.TextWidth(FCaption)) / 2;
  FTextY = FTop + (FHeight - FCanvas.TextHeight(FCaption)) / 2;
}

void TLed::Shape() {
  if (Rounded != 0) {
    FCanvas.RoundRect(FLeft, FTop, FLeft + FWidth, FTop + FHeight, Radius);
  } else {
    FCanvas.Rectangle(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
  }
}

void TLed::Draw(TMode Mode) {
  TCanvas& c = FCanvas;
  c.PenWidth = 1;
  switch (Mode) {
    case kErase:
      c.BrushStyle = TBrushStyle::Solid;
      c.BrushColor = clWhite;
      c.FillRect(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
      break;
    // Only the frame, with a clear brush, so the fill and caption stay as they are; SetHover uses
    // this.
    case kOutline:
      c.PenColor = FHover != 0 ? PenHover : PenNormal;
      c.BrushStyle = TBrushStyle::Clear;
      Shape();
      break;
    case kCaption:
      c.FontColor = FState != 0 ? FontOn : FontOff;
      c.BrushStyle = TBrushStyle::Clear;
      c.TextOut(FTextX, FTextY, FCaption);
      break;
    case kFull:
      c.PenColor = FHover != 0 ? PenHover : PenNormal;
      c.BrushStyle = TBrushStyle::Solid;
      c.FontColor = FState != 0 ? FontOn : FontOff;
      c.BrushColor = FState != 0 ? BrushOn : BrushOff;
      Shape();
      c.BrushStyle = TBrushStyle::Clear;
      c.TextOut(FTextX, FTextY, FCaption);
      break;
  }
}

void TLed::Paint() {
  PlaceCaption();
  Draw(kFull);
}

void TLed::SetCaption(const std::string& Text) {
  if (Text == FCaption) return;
  FCaption = Text;
  PlaceCaption();
  Draw(kFull);
}

void TLed::Move(std::int32_t& Field, std::int32_t Value) {
  if (Field == Value) return;
  // The erase uses the old rectangle, before the field changes, so the old place is cleared.
  Draw(kErase);
  Field = Value;
  PlaceCaption();
  Draw(kFull);
}

void TLed::SetLeft(std::int32_t X) { Move(FLeft, X); }
void TLed::SetTop(std::int32_t Y) { Move(FTop, Y); }
void TLed::SetWidth(std::int32_t W) { Move(FWidth, W); }

void TLed::SetState(std::uint8_t On) {
  if (On == FState) return;
  FState = On;
  Draw(kFull);
}

void TLed::SetHover(std::uint8_t On) {
  if (On == FHover) return;
  FHover = On;
  Draw(kOutline);
}

bool TLed::HitTest(std::int32_t X, std::int32_t Y, std::uint8_t Update) {
  // In 64 bits: a lamp near the end of the coordinate range has no overflowing edge.
  const std::int64_t x = X;
  const std::int64_t y = Y;
  // A lamp at left 10 with width 16 contains x 10 to 25; x 26 is outside.
  const bool inside = FLeft <= x && x < std::int64_t{FLeft} + FWidth && FTop <= y && y < std::int64_t{FTop} + FHeight;
  // Any Update other than 1 leaves the hover unchanged.
  if (Update == 1) SetHover(inside ? 1 : 0);
  return inside;
}

// --- TBar ------------------------------------------------------------------------------------

TBar::TBar(TCanvas& Canvas) : FCanvas(Canvas) {
  // With the defaults, Recompute gives a 128-wide inner area from x 2 to 130 and y 2 to 10; the
  // constructor then erases the bar's area.
  Recompute();
  Draw(kErase);
}

void TBar::Recompute() {
  // A 2-pixel border on each side: a width of 132 leaves an inner width of 128.
  FInnerWidth = FWidth - 4;
  FInnerLeft = FLeft + 2;
  FInnerRight = FLeft + FWidth - 2;
  FInnerTop = FTop + 2;
  FInnerBottom = FTop + FHeight - 2;
}

void TBar::Draw(TMode Mode) {
  TCanvas& c = FCanvas;
  c.PenWidth = 1;
  c.BrushStyle = TBrushStyle::Solid;
  if (Mode == kErase) {
    c.PenColor = clWhite;
    c.BrushColor = clWhite;
    c.FillRect(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
    return;
  }
  c.PenColor = FramePen;
  c.BrushColor = Background;
  if (Rounded != 0) {
    c.RoundRect(FLeft, FTop, FLeft + FWidth, FTop + FHeight, Radius);
  } else {
    c.Rectangle(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
  }
  c.PenColor = FillColour;
  c.BrushColor = FillColour;
  // The fill spans FFillLeft to FFillRight inside the frame's top and bottom.
  c.FillRect(FFillLeft, FInnerTop, FFillRight, FInnerBottom);
}

void TBar::Move(std::int32_t& Field, std::int32_t Value) {
  if (Field == Value) return;
  Draw(kErase);
  Field = Value;
  Recompute();
  Draw(kFull);
}

void TBar::SetLeft(std::int32_t X) { Move(FLeft, X); }
void TBar::SetTop(std::int32_t Y) { Move(FTop, Y); }
// The minimum of 6 keeps the inner width at 2 or more.
void TBar::SetWidth(std::int32_t W) { Move(FWidth, std::max(W, 6)); }

void TBar::SetInnerWidth(std::int32_t W) {
  W = std::max(W, 2);
  if (W == FInnerWidth) return;
  // For example, W 1 is raised to 2, so the bar becomes 6 wide.
  SetWidth(W + 4);
  Draw(kFull);
}

}  // namespace zq::panel
