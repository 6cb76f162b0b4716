/*
 * Builds and drives the strobe-window and trigger-threshold controls of a detector panel, always
 * working on the form's device through PanelDevice(). The strobe's width and height use edit and
 * up-down pairs, and its left and top use bar and edit pairs. Axis bundles one direction's
 * controls, ready flag and device members, so AfterSize and ReInitAxis serve both directions. The
 * ready flags stay 0 while ReInitAxis reloads an axis, which keeps the size up-down and the place
 * bar from writing to the device. The threshold bar, pixel edit and percent edit all end in
 * TrBarThresholdChange, and ShowCount compares the device's pixel count with the threshold.
 */
#include "panel/detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/zqxxxdcclass.h"

namespace zq::panel {

// Cuts the text at the first percent mark it finds (two blanks and a sign, then one blank and a
// sign, then the sign alone) and parses the rest, so "12.5 %" becomes "12.5". Returns false for
// text that does not parse or lies outside 0..100, leaving Percent untouched.
bool ParsePercent(const std::string& Text, double& Percent) {
  std::string t = Text;
  for (const char* mark : {"  %", " %", "%"}) {
    const std::size_t at = t.find(mark);
    if (at != std::string::npos) t.erase(at);
  }
  double v = 0.0;
  if (!ParseDecimal(t, v) || v < 0.0 || v > 100.0) return false;
  Percent = v;
  return true;
}

namespace {

// The pixel count of a percentage text: the nearest integer to the share of Area.
bool PercentPosition(const std::string& Text, std::int32_t Area, std::int32_t& Position) {
  double percent = 0.0;
  if (!ParsePercent(Text, percent)) return false;
  // nearbyint follows the current rounding mode. For example, 33.33 % of a 100-pixel area gives
  // 33.
  Position = static_cast<std::int32_t>(std::nearbyint(percent * Area / 100.0));
  return true;
}

// A caption, then an edit with its up-down on one line, the caption set 2
// pixels lower than the edit.
void AddSizeRow(TControl& Parent, const char* Label, const std::string& Caption, std::int32_t Top,
                const char* EditName, TEdit*& Edit, const char* UpDownName, TUpDown*& UpDown) {
  Parent.Add<TLabel>(Label, Caption)->SetBounds(8, Top + 2, 50, 13);
  Edit = Parent.Add<TEdit>(EditName);
  Edit->SetBounds(60, Top, 60, 21);
  UpDown = Parent.Add<TUpDown>(UpDownName);
  UpDown->SetBounds(120, Top, 16, 21);
  UpDown->Associate = Edit;
}

// A caption, then a track bar and its edit, the caption 4 pixels lower.
void AddPlaceRow(TControl& Parent, const char* Label, const std::string& Caption, std::int32_t Top,
                 const char* BarName, TTrackBar*& Bar, const char* EditName, TEdit*& Edit) {
  Parent.Add<TLabel>(Label, Caption)->SetBounds(8, Top + 4, 46, 13);
  Bar = Parent.Add<TTrackBar>(BarName);
  Bar->SetBounds(58, Top, 112, 20);
  Edit = Parent.Add<TEdit>(EditName);
  Edit->SetBounds(174, Top, 60, 21);
}

}  // namespace

// The strobe's area in pixels is multiplied in 64 bits and clamped into 0..INT32_MAX, so 50000 ×
// 50000 gives 2147483647 instead of wrapping. It is the upper bound for the pixel edit and the
// base of every percentage.
std::int32_t TDetectorControls::StrobeArea(TZqxxxDcDevice& Device) {
  const std::int64_t area = std::int64_t{Device.WidthStb()} * Device.HeightStb();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(area, 0, std::numeric_limits<std::int32_t>::max()));
}

// Layout supplies the label names, positions and captions that differ between panels; the
// indicator goes on Page, both groups on Params.
TDetectorControls::TDetectorControls(TDcSetupDialog& Form, TControl& Params, TControl& Page, const TLayout& Layout)
    : FForm(Form), FLayout(Layout) {
  TGroupBox* strobe = Params.Add<TGroupBox>("BoxWinStrobe", Text1251(" Строб "));
  strobe->SetBounds(4, 16, 240, 150);
  AddSizeRow(*strobe, Layout.Labels[0], Text1251("Ширина"), 16, "EditWidthStb", EditWidthStb, "UpDownWidthStb",
             UpDownWidthStb);
  AddSizeRow(*strobe, Layout.Labels[1], Text1251("Высота"), 40, "EditHeightStb", EditHeightStb, "UpDownHeightStb",
             UpDownHeightStb);
  AddPlaceRow(*strobe, Layout.Labels[2], Text1251("Слева"), 64, "TrBarLeftStb", TrBarLeftStb, "EditLeftStb",
              EditLeftStb);
  AddPlaceRow(*strobe, Layout.Labels[3], Text1251("Сверху"), 88, "TrBarTopStb", TrBarTopStb, "EditTopStb", EditTopStb);
  ButWinStbToCentre = strobe->Add<TButton>("ButWinStbToCentre", Text1251("По центру"));
  ButWinStbToCentre->SetBounds(8, 118, 110, 24);
  ButWinStbToCentre->OnClick = [this](TControl*) { ButWinStbToCentreClick(); };
  ButWinStbDefault = strobe->Add<TButton>("ButWinStbDefault", Text1251("По умолчанию"));
  ButWinStbDefault->SetBounds(124, 118, 110, 24);

  // Width and height: the up-downs refuse what lies outside the limits.
  auto sizeChanging = [this](bool Width) {
    // A size outside the device's limits is refused through Allow. While the axis is being loaded
    // (Ready 0), an allowed change reaches neither the device nor the dependent controls.
    return [this, Width](TControl*, bool& Allow, std::int32_t NewValue) {
      TZqxxxDcDevice* d = FForm.PanelDevice();
      if (d == nullptr) return;
      const std::int32_t lo = Width ? d->WidthMinStb() : d->HeightMinStb();
      const std::int32_t hi = Width ? d->WidthMaxStb() : d->HeightMaxStb();
      if (NewValue < lo || NewValue > hi) {
        Allow = false;
        return;
      }
      const TAxis axis = Axis(Width);
      // Once the axis is loaded, the new size goes to the device and AfterSize reloads the place
      // bar and the threshold maximum.
      if (*axis.Ready == 0) return;
      (d->*axis.SetSize)(NewValue);
      AfterSize(axis, *d);
    };
  };
  UpDownWidthStb->OnChangingEx = sizeChanging(true);
  UpDownHeightStb->OnChangingEx = sizeChanging(false);
  auto sizeEdit = [this](TEdit& Edit, TUpDown& UpDown, bool Width) {
    Edit.OnKeyOrExit([this, &Edit, &UpDown, Width](char& Key) {
      // Only Enter acts, and it is swallowed (Key 0) before the device is checked.
      if (Key != '\r') return;
      Key = 0;
      TZqxxxDcDevice* d = FForm.PanelDevice();
      if (d == nullptr) return;
      std::int32_t v = 0;
      if (ParseInt(Edit.Text(), v) && !ShowsSameInt(Edit)) {
        // A typed size beyond the up-down's range is taken as its nearest end: with Min 16 and Max
        // 1024, 2000 becomes 1024.
        v = std::clamp(v, UpDown.Min(), UpDown.Max());
        if (Width) {
          d->SetWidthStb(v);
        } else {
          d->SetHeightStb(v);
        }
      }
      // Whatever was typed, the edit and the up-down then show the device's size, so text that did
      // not parse is put back.
      const std::int32_t now = Width ? d->WidthStb() : d->HeightStb();
      Edit.SetText(std::to_string(now));
      UpDown.SetPosition(now);
      // After a width change, the left bar takes the device's left maximum and position again.
      if (Width) {
        TrBarLeftStb->SetMax(d->LeftMaxStb());
        TrBarLeftStb->SetPosition(d->LeftStb());
        EditLeftStb->SetText(std::to_string(d->LeftStb()));
      }
    });
  };
  sizeEdit(*EditWidthStb, *UpDownWidthStb, true);
  sizeEdit(*EditHeightStb, *UpDownHeightStb, false);

  // Left and top: the bars act once the controls are loaded; the edits take
  // what lies within the device's limits.
  auto placeBar = [this](TTrackBar& Bar, TEdit& Edit, bool Left) {
    Bar.OnChange = [this, &Bar, &Edit, Left](TControl*) {
      TZqxxxDcDevice* d = FForm.PanelDevice();
      // Left follows the width's ready flag and top follows the height's, because ReInitAxis loads
      // each place bar together with its size.
      if (d == nullptr || (Left ? FForm.FWidthStbReady : FForm.FHeightStbReady) == 0) return;
      if (Left) {
        d->SetLeftStb(Bar.Position());
      } else {
        d->SetTopStb(Bar.Position());
      }
      Edit.SetText(std::to_string(Left ? d->LeftStb() : d->TopStb()));
    };
    Edit.OnKeyOrExit([this, &Bar, &Edit, Left](char& Key) {
      if (Key != '\r') return;
      Key = 0;
      TZqxxxDcDevice* d = FForm.PanelDevice();
      if (d == nullptr) return;
      std::int32_t v = 0;
      if (ParseInt(Edit.Text(), v) && !ShowsSameInt(Edit)) {
        // A place outside the device's limits is ignored, not clamped, and the edit then reverts
        // to the device's value.
        if (Left && v >= d->LeftMinStb() && v <= d->LeftMaxStb()) d->SetLeftStb(v);
        if (!Left && v >= d->TopMinStb() && v <= d->TopMaxStb()) d->SetTopStb(v);
      }
      const std::int32_t now = Left ? d->LeftStb() : d->TopStb();
      Edit.SetText(std::to_string(now));
      Bar.SetPosition(now);
    });
  };
  placeBar(*TrBarLeftStb, *EditLeftStb, true);
  placeBar(*TrBarTopStb, *EditTopStb, false);

  TGroupBox* threshold = Params.Add<TGroupBox>(Layout.ThresholdGroup, Text1251(" Порог срабатывания "));
  // Column labels take a line of their own between the bar and the rows.
  const std::int32_t rows = Layout.ColumnLabels ? 18 : 0;
  threshold->SetBounds(4, Layout.ThresholdTop, 240, 100 + rows);
  TrBarThreshold = threshold->Add<TTrackBar>("TrBarThreshold");
  TrBarThreshold->SetBounds(4, 16, 232, 24);
  TrBarThreshold->OnChange = [this](TControl*) { TrBarThresholdChange(); };
  if (Layout.ColumnLabels) {
    threshold->Add<TLabel>("LabelThresholdColumn", Text1251("Порог"))->SetBounds(Layout.EditLeft, 42, 40, 13);
    threshold->Add<TLabel>("LabelValueColumn", Text1251("Значение "))->SetBounds(Layout.ValueLeft, 42, 52, 13);
  }
  threshold->Add<TLabel>(Layout.Labels[4], Text1251("Пикселей"))->SetBounds(8, 46 + rows, 100, 13);
  EditCount = threshold->Add<TEdit>("EditCount");
  EditCount->SetBounds(Layout.EditLeft, 42 + rows, Layout.EditWidth, 21);
  threshold->Add<TLabel>(Layout.Labels[5], Text1251(Layout.PercentCaption))->SetBounds(8, 70 + rows, 100, 13);
  EditCountPer = threshold->Add<TEdit>("EditCountPer");
  EditCountPer->SetBounds(Layout.EditLeft, 66 + rows, Layout.EditWidth, 21);
  StPixelsCount = threshold->Add<TStaticText>("StPixelsCount");
  StPixelsCount->SetBounds(Layout.ValueLeft, 44 + rows, Layout.ValueWidth, 17);
  StPixelsCountPer = threshold->Add<TStaticText>("StPixelsCountPer");
  StPixelsCountPer->SetBounds(Layout.ValueLeft, 68 + rows, Layout.ValueWidth, 17);
  StSensor = Page.Add<TStaticText>("StSensor", Text1251("Детектор"));
  StSensor->SetBounds(4, Layout.SensorTop, 100, 17);

  EditCount->OnKeyOrExit([this](char& Key) {
    if (Key != '\r') return;
    Key = 0;
    TZqxxxDcDevice* d = FForm.PanelDevice();
    if (d == nullptr) return;
    // Enter on unchanged text only redisplays the device's threshold, because the shown text may
    // round it.
    if (ShowsSameInt(*EditCount)) {
      ShowThreshold(*d);
      return;
    }
    std::int32_t v = 0;
    // A count that does not parse or lies outside 0..StrobeArea leaves the bar where it is.
    // TrBarThresholdChange still sends the bar's position to the device and redisplays it.
    if (ParseInt(EditCount->Text(), v) && v >= 0 && v <= StrobeArea(*d)) TrBarThreshold->SetPosition(v);
    TrBarThresholdChange();
  });
  EditCountPer->OnKeyOrExit([this](char& Key) {
    // Blanks typed into the percent edit are swallowed.
    if (Key == ' ') {
      Key = 0;
      return;
    }
    if (Key != '\r') return;
    Key = 0;
    TZqxxxDcDevice* d = FForm.PanelDevice();
    if (d == nullptr) return;
    double typed = 0.0, shown = 0.0;
    // Typed and shown texts are compared as numbers, so "5 %" against a shown "5.00 %" counts as
    // unchanged.
    if (ParsePercent(EditCountPer->Text(), typed) && ParsePercent(EditCountPer->ShownText(), shown) &&
        typed == shown) {
      ShowThreshold(*d);
      return;
    }
    std::int32_t position = 0;
    // For example, 5 % of a 10000-pixel strobe moves the bar to 500.
    if (PercentPosition(EditCountPer->Text(), StrobeArea(*d), position)) TrBarThreshold->SetPosition(position);
    TrBarThresholdChange();
  });
}

// Width pairs with left and height with top. Each axis also carries its ready flag and the
// device's getter, setter and limits as member pointers.
TDetectorControls::TAxis TDetectorControls::Axis(bool Width) {
  if (Width) {
    return {EditWidthStb, UpDownWidthStb, TrBarLeftStb, EditLeftStb, &FForm.FWidthStbReady,
            &TZq5xxDevice::SetWidthStb, &TZq5xxDevice::WidthStb, &TZq5xxDevice::WidthMinStb,
            &TZq5xxDevice::WidthMaxStb, &TZq5xxDevice::LeftStb, &TZq5xxDevice::LeftMinStb,
            &TZq5xxDevice::LeftMaxStb};
  }
  return {EditHeightStb, UpDownHeightStb, TrBarTopStb, EditTopStb, &FForm.FHeightStbReady,
          &TZq5xxDevice::SetHeightStb, &TZq5xxDevice::HeightStb, &TZq5xxDevice::HeightMinStb,
          &TZq5xxDevice::HeightMaxStb, &TZq5xxDevice::TopStb, &TZq5xxDevice::TopMinStb,
          &TZq5xxDevice::TopMaxStb};
}

// After a size change, the place bar takes the device's new maximum and position, and the
// threshold bar takes its new maximum.
void TDetectorControls::AfterSize(const TAxis& Axis, TZqxxxDcDevice& Device) {
  Axis.PlaceBar->SetMax((Device.*Axis.PlaceMax)());
  Axis.PlaceBar->SetPosition((Device.*Axis.Place)());
  Axis.PlaceEdit->SetText(std::to_string((Device.*Axis.Place)()));
  TrBarThreshold->SetMax(ThresholdMax(Device));
}

// A nonzero ReloadThresholdMax from the layout is a fixed maximum; otherwise the maximum follows
// the strobe area.
std::int32_t TDetectorControls::ThresholdMax(TZqxxxDcDevice& Device) const {
  return FLayout.ReloadThresholdMax != 0 ? FLayout.ReloadThresholdMax : StrobeArea(Device);
}

// Reloads one axis from the device: the place bar's range and position, the place edit, the size
// up-down's limits, step and position, the size edit, and finally the threshold maximum.
void TDetectorControls::ReInitAxis(const TAxis& Axis) {
  TZqxxxDcDevice* d = FForm.PanelDevice();
  if (d == nullptr) return;
  // The up-down and the bar act on the device only once they are loaded.
  *Axis.Ready = 0;
  Axis.PlaceBar->SetMax((d->*Axis.PlaceMax)());
  Axis.PlaceBar->SetPosition((d->*Axis.Place)());
  Axis.PlaceBar->SetMin((d->*Axis.PlaceMin)());
  Axis.PlaceEdit->SetText(std::to_string((d->*Axis.Place)()));
  Axis.SizeUpDown->SetMin((d->*Axis.SizeMin)());
  Axis.SizeUpDown->SetMax((d->*Axis.SizeMax)());
  Axis.SizeUpDown->Increment = 1;
  Axis.SizeUpDown->SetPosition((d->*Axis.Size)());
  Axis.SizeEdit->SetText(std::to_string((d->*Axis.Size)()));
  *Axis.Ready = 1;
  TrBarThreshold->SetMax(ThresholdMax(*d));
}

void TDetectorControls::ReInitWidthStb() { ReInitAxis(Axis(true)); }

void TDetectorControls::ReInitHeightStb() { ReInitAxis(Axis(false)); }

// Centres the strobe, with left set to (Width − WidthStb) / 2: 640 and 200 give 220, and an odd
// difference rounds down. Each axis is reloaded right after its place is set.
void TDetectorControls::ButWinStbToCentreClick() {
  TZqxxxDcDevice* d = FForm.PanelDevice();
  if (d == nullptr) return;
  d->SetLeftStb((d->Width() - d->WidthStb()) / 2);
  ReInitWidthStb();
  d->SetTopStb((d->Height() - d->HeightStb()) / 2);
  ReInitHeightStb();
}

// Takes the threshold from the bar's position, whichever of the bar, the pixel edit or the percent
// edit started the change.
void TDetectorControls::TrBarThresholdChange() {
  TZqxxxDcDevice* d = FForm.PanelDevice();
  if (d == nullptr) return;
  d->SetThreshold(TrBarThreshold->Position());
  ShowThreshold(*d);
}

void TDetectorControls::ShowThreshold(TZqxxxDcDevice& Device) {
  EditCount->SetText(std::to_string(Device.Threshold));
  // The percentage shows 2 decimals in at least 4 characters, so 500 of 10000 pixels is "5.00 %".
  // With no area, PercentOf makes it "0.00 %".
  EditCountPer->SetText(FixedText(PercentOf(Device.Threshold, StrobeArea(Device)), 4, 2) + " %");
}

void TDetectorControls::ShowCount(TZqxxxDcDevice& Device) {
  const std::int32_t pixels = Device.GetPixelsCount();
  StPixelsCount->SetCaption(std::to_string(pixels));
  StPixelsCountPer->SetCaption(FixedText(PercentOf(pixels, StrobeArea(Device)), 4, 2) + " %");
  // The indicator turns red once the device counts at least Threshold pixels; otherwise it is
  // gray.
  StSensor->SetColor(pixels >= Device.Threshold ? clRed : clGray);
}

}  // namespace zq::panel
