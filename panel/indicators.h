// Small drawing objects of the six-channel panel's paint box: TLed, a
// captioned lamp with a lit and a dark look and a hover outline, and TBar, a
// framed bar. They are not controls: each draws itself on the canvas it was
// given whenever one of its properties changes, and again on Paint (the
// paint box's paint handler). The canvas must outlive them.
#pragma once

#include <cstdint>
#include <string>

#include "panel/widgets.h"

namespace zq::panel {

class TLed {
 public:
  explicit TLed(TCanvas& Canvas);

  // Draws the lamp fully, the caption centred with the canvas's metrics of
  // the moment (a window's canvas measures its own font only while it paints).
  void Paint();
  void SetCaption(const std::string& Text);
  void SetLeft(std::int32_t X);
  void SetTop(std::int32_t Y);
  void SetWidth(std::int32_t W);
  void SetState(std::uint8_t On);
  void SetHover(std::uint8_t On);
  // Whether (X, Y) lies on the lamp (right and bottom edges outside); with
  // Update 1 the hover follows.
  bool HitTest(std::int32_t X, std::int32_t Y, std::uint8_t Update);

  const std::string& Caption() const { return FCaption; }
  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  std::uint8_t State() const { return FState; }
  std::uint8_t Hover() const { return FHover; }
  std::int32_t TextX() const { return FTextX; }
  std::int32_t TextY() const { return FTextY; }

  std::uint8_t Rounded = 1;
  TColor PenNormal = clBlack;
  TColor PenHover = clRed;
  TColor FontOn = clWhite;
  TColor FontOff = clGray;
  TColor BrushOn = clGreen;
  TColor BrushOff = 0xA0A0A0;
  std::int32_t Radius = 4;

 private:
  enum TMode { kErase = 0, kOutline = 1, kCaption = 2, kFull = 3 };
  void Draw(TMode Mode);
  void Shape();
  void PlaceCaption();
  // Erases, stores, places the caption again and draws fully.
  void Move(std::int32_t& Field, std::int32_t Value);

  TCanvas& FCanvas;
  std::string FCaption;
  std::int32_t FLeft = 0;
  std::int32_t FTop = 0;
  std::int32_t FWidth = 16;
  std::int32_t FHeight = 16;
  std::uint8_t FState = 0;
  std::uint8_t FHover = 0;
  std::int32_t FTextX = 0;
  std::int32_t FTextY = 0;
};

class TBar {
 public:
  explicit TBar(TCanvas& Canvas);

  void Paint() { Draw(kFull); }
  void SetLeft(std::int32_t X);
  void SetTop(std::int32_t Y);
  // Below 6 counts as 6.
  void SetWidth(std::int32_t W);
  // The width inside the frame; below 2 counts as 2.
  void SetInnerWidth(std::int32_t W);

  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  std::int32_t InnerWidth() const { return FInnerWidth; }
  std::int32_t InnerLeft() const { return FInnerLeft; }
  std::int32_t InnerRight() const { return FInnerRight; }
  std::int32_t InnerTop() const { return FInnerTop; }
  std::int32_t InnerBottom() const { return FInnerBottom; }

  std::uint8_t Rounded = 1;
  TColor FillColour = clBlack;
  TColor FramePen = clBlack;
  TColor Background = clWhite;
  std::int32_t Radius = 4;

 private:
  enum TMode { kErase = 0, kFull = 2 };
  void Draw(TMode Mode);
  void Recompute();
  void Move(std::int32_t& Field, std::int32_t Value);

  TCanvas& FCanvas;
  std::int32_t FLeft = 0;
  std::int32_t FTop = 0;
  std::int32_t FWidth = 132;
  std::int32_t FHeight = 12;
  std::int32_t FInnerWidth = 128;
  std::int32_t FInnerLeft = 0;
  std::int32_t FInnerRight = 0;
  std::int32_t FInnerTop = 0;
  std::int32_t FInnerBottom = 0;
  // The filled part's horizontal extent: nothing fills it in this build.
  std::int32_t FFillLeft = 0;
  std::int32_t FFillRight = 0;
};

}  // namespace zq::panel
