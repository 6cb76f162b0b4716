/*
 * Builds a two-page test dialog, and a test camera device whose setters mostly just store what the
 * panel sends. The panel pushes user edits into the device through bound lambdas and
 * OnClick/OnSelect handlers. Each handler is skipped while its init counter is nonzero.
 * InitControls copies device state into the controls, and ShowRefresh copies the panel's atomic
 * ADC and progress values into the readouts. The device's FrameDone feeds those values by storing
 * ADC extremes in the panel port and posting a refresh. Counters and optional hooks (Inits,
 * Refreshes, ShutterCalls, OnInit, OnRefresh, InSetContrast) let tests observe each step.
 */
#include "tests/panel_testpanel.h"

#include <algorithm>
#include <cmath>

namespace zq::testpanel {

using namespace panel;

const TExposureScale::TParams kExposure = {0.00120576, 0.04, 100, std::pow(33.174097664543524416L, 0.01L),
                                           1000.0, 7, 3};

TTestPanel::TTestPanel() : TDcSetupDialog("DcSetupDialog") {
  SetBounds(0, 0, 265, 400);
  PageControl = Add<TPageControl>("PageControl");
  PageControl->SetBounds(0, 0, 265, 400);
  TTabSheet* main = PageControl->AddPage("TabSheet1", Text1251("Главная"));
  TTabSheet* detector = PageControl->AddPage("TabSheet3", Text1251("Детектор"));

  TGroupBox* exposure = main->Add<TGroupBox>("GroupBox7", Text1251(" Время экспозиции, мс  "));
  exposure->SetBounds(4, 4, 250, 70);
  TrBarShutter = exposure->Add<TTrackBar>("TrBarShutter");
  TrBarShutter->SetBounds(4, 16, 160, 24);
  EditShutter = exposure->Add<TEdit>("EditShutter");
  EditShutter->SetBounds(170, 16, 70, 21);
  ButShutterDefault = exposure->Add<TButton>("ButShutterDefault", Text1251("Номинал"));
  ButShutterDefault->SetBounds(170, 42, 70, 22);
  // Created after the track bar, edit and button exist, since the scale keeps references to all
  // three.
  Exposure = std::make_unique<TExposureScale>(*this, *TrBarShutter, *EditShutter, ButShutterDefault, kExposure);

  TGroupBox* adc = main->Add<TGroupBox>("GroupBox9", Text1251(" АЦП   "));
  adc->SetBounds(4, 80, 250, 110);
  adc->Add<TLabel>("LabelContr", Text1251("Контраст"))->SetBounds(4, 16, 60, 13);
  TrBarContr = adc->Add<TTrackBar>("TrBarContr");
  TrBarContr->SetBounds(4, 32, 160, 24);
  TrBarContr->SetMax(255);
  EditContr = adc->Add<TEdit>("EditContr");
  EditContr->SetBounds(170, 32, 70, 21);
  EditBright = adc->Add<TEdit>("EditBright");
  EditBright->SetBounds(170, 58, 70, 21);
  ChBoxMirror = adc->Add<TCheckBox>("ChBoxMirror", Text1251("Отражение слева направо"));
  ChBoxMirror->SetBounds(4, 84, 200, 17);
  auto contrast = [](TZqxxxDcDevice& d, std::int32_t v) { d.SetContrast(v); };
  auto getContrast = [](TZqxxxDcDevice& d) { return d.Contrast.load(); };
  // Bar and edit share one setter and getter, and each is handed the other, so a change in either
  // can update both.
  BindBar(*TrBarContr, contrast, getContrast, EditContr);
  BindIntEdit(*EditContr, TrBarContr, contrast, getContrast);
  // Brightness has no track bar (nullptr), and its edit is range-checked to 0..255.
  BindIntEdit(
      *EditBright, nullptr, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetBrightness(v); },
      [](TZqxxxDcDevice& d) { return d.Brightness.load(); }, TEditRange{TEditMode::Checked, 0, 255});
  ChBoxMirror->OnClick = [this](TControl*) {
    // While FInitializing is nonzero, clicks are not sent to the device.
    if (FInitializing != 0) return;
    if (TZqxxxDcDevice* d = PanelDevice()) d->SetMirrorMode(ChBoxMirror->Checked() ? 1 : 0);
  };

  TGroupBox* dsp = main->Add<TGroupBox>("GroupBox11", Text1251(" DSP обработка"));
  dsp->SetBounds(4, 196, 250, 100);
  BoxOperation = dsp->Add<TComboBox>("BoxOperation");
  BoxOperation->SetBounds(4, 16, 240, 21);
  BoxWeight = dsp->Add<TComboBox>("BoxWeight");
  BoxWeight->SetBounds(4, 42, 240, 21);
  BoxAccum = dsp->Add<TComboBox>("BoxAccum");
  BoxAccum->SetBounds(4, 68, 240, 21);
  BoxOperation->OnSelect = [this](TControl*) {
    // A negative ItemIndex means nothing is selected; otherwise the chosen item's Value is
    // narrowed to uint8 for the operation.
    if (FOperationsInit != 0 || BoxOperation->ItemIndex() < 0) return;
    if (TZqxxxDcDevice* d = PanelDevice())
      d->SetDspOperation(static_cast<std::uint8_t>(BoxOperation->Items()[BoxOperation->ItemIndex()].Value));
  };
  BoxWeight->OnSelect = [this](TControl*) {
    if (FOperationsInit != 0 || BoxWeight->ItemIndex() < 0) return;
    if (TZqxxxDcDevice* d = PanelDevice()) d->SetDspWeight(BoxWeight->Items()[BoxWeight->ItemIndex()].Value);
  };
  BoxAccum->OnSelect = [this](TControl*) {
    // Guarded by its own FAccumInit counter, separate from the operation and weight boxes.
    if (FAccumInit != 0 || BoxAccum->ItemIndex() < 0) return;
    if (TZqxxxDcDevice* d = PanelDevice()) d->SetAccumValue(BoxAccum->Items()[BoxAccum->ItemIndex()].Value);
  };

  StADCmin = main->Add<TStaticText>("StADCmin", "0");
  StADCmin->SetBounds(4, 300, 60, 17);
  StADCmax = main->Add<TStaticText>("StADCmax", "0");
  StADCmax->SetBounds(70, 300, 60, 17);
  Progress = main->Add<TProgressBar>("ProgressBar");
  Progress->SetBounds(136, 300, 110, 17);
  Paint = main->Add<TPaintBox>("Paint");
  Paint->SetBounds(4, 322, 132, 12);
  // A framed bar as wide as the frame's maximum.
  Paint->OnPaint = [this](TControl*) {
    TCanvas& c = Paint->Canvas();
    c.PenColor = clBlack;
    c.BrushColor = clWhite;
    c.BrushStyle = TBrushStyle::Solid;
    c.RoundRect(0, 0, 132, 12, 4);
    c.BrushColor = clBlack;
    // Integer scaling maps 0..255 onto 128 pixels inside a 2-pixel inset: a max of 255 fills to
    // x=130, and 128 fills to 2+16384/255=66.
    c.FillRect(2, 2, 2 + FAdcMax.load() * 128 / 255, 10);
  };
  StPixelsCountPer = detector->Add<TStaticText>("StPixelsCountPer");
  StPixelsCountPer->SetBounds(4, 4, 80, 17);
  // Runs only after every control has been added.
  Created();
}

void TTestPanel::InitControls(TZqxxxDcDevice& Device) {
  // The counter and hook run before any control is filled.
  ++Inits;
  if (OnInit) OnInit();
  // The accumulation box is filled before being handed to InitOperationsBox.
  InitAccumBox(*BoxAccum);
  InitOperationsBox(*BoxOperation, *BoxWeight, BoxAccum, 11);
  Exposure->Init(Device);
  MoveBar(*TrBarContr, Device.Contrast.load());
  EditContr->SetText(std::to_string(Device.Contrast.load()));
  EditBright->SetText(std::to_string(Device.Brightness.load()));
  // Only bit 0 of MirrorMode sets the checkbox.
  ChBoxMirror->SetChecked((Device.MirrorMode & 1) != 0);
  // Width times height is computed in double, so large frame sizes cannot overflow an int product.
  StPixelsCountPer->SetCaption(
      FixedText(PercentOf(Device.PixelsCount, double(Device.WidthStb()) * Device.HeightStb()), 4, 2) + " %");
}

void TTestPanel::ShowRefresh(TZqxxxDcDevice& Device) {
  ++Refreshes;
  if (OnRefresh) OnRefresh();
  // Counts refreshes that run while the queue still holds pending work.
  if (!Queue().Empty()) ++QueuedBehindRefresh;
  StADCmin->SetCaption(std::to_string(FAdcMin.load()));
  StADCmax->SetCaption(std::to_string(FAdcMax.load()));
  // Turns the max readout red only when it reaches exactly 255.
  StADCmax->SetFontColor(FAdcMax.load() == 255 ? clRed : clWindowText);
  // FProgress is scaled by 100 and rounded to nearest: 0.456 gives 45.6, which becomes position
  // 46.
  Progress->SetPosition(static_cast<std::int32_t>(std::nearbyint(FProgress.load() * 100.0f)));
  StPixelsCountPer->SetCaption(
      FixedText(PercentOf(Device.PixelsCount, double(Device.WidthStb()) * Device.HeightStb()), 4, 2) + " %");
  // Forces OnPaint to redraw the bar with the new FAdcMax.
  Paint->Invalidate();
}

TPanelCamDevice::TPanelCamDevice(const TBoardTraits& Traits) : testboard::TZqTestCamDevice(Traits) {
  AttachPanel(AcquireForm<TTestPanel>());
}

bool TPanelCamDevice::SetContrast(std::int32_t Value) {
  // The hook runs before the value is stored.
  if (InSetContrast) InSetContrast();
  // Out-of-range input is clamped and reported as false: 300 stores 255 and returns false, while
  // 200 stores 200 and returns true.
  Contrast = std::clamp(Value, 0, 255);
  return Contrast.load() == Value;
}

bool TPanelCamDevice::SetBrightness(std::int32_t Value) {
  Brightness = Value;
  return true;
}

bool TPanelCamDevice::SetMirrorMode(std::uint8_t Value) {
  MirrorMode = Value;
  return true;
}

bool TPanelCamDevice::SetDspOperation(std::uint8_t Op) {
  DspOperation = Op;
  return true;
}

bool TPanelCamDevice::SetDspWeight(std::int32_t Value) {
  DspWeight = Value;
  return true;
}

bool TPanelCamDevice::SetAccumValue(std::int32_t Frames) {
  FAccumValue = Frames;
  return true;
}

bool TPanelCamDevice::SetAccumMethod(std::int32_t Value) {
  AccumMethod = Value;
  return true;
}

bool TPanelCamDevice::SetShutter(float Seconds) {
  // Records the call count and value, then defers to the base device for the result.
  ++ShutterCalls;
  LastShutter = Seconds;
  return testboard::TZqTestCamDevice::SetShutter(Seconds);
}

bool TPanelCamDevice::FrameDone(std::int32_t Min, std::int32_t Max) {
  panel::TPanelPort* p = PanelPort();
  // Without a panel port, or if BeginRefresh refuses, nothing is stored and false is returned.
  if (p == nullptr || !p->BeginRefresh()) return false;
  p->FAdcMin.store(Min);
  p->FAdcMax.store(Max);
  // Both extremes are stored before the refresh is posted.
  p->PostRefresh();
  return true;
}

}  // namespace zq::testpanel
