#include "panel/zq6400scpanel.h"

#include <cmath>
#include <memory>
#include <string>

#include "camera/zq6400dc.h"
#include "camera/zq6400sc.h"

namespace zq::panel {

namespace {

// 0.00120576 s .. 10 s over 50 positions.
const long double kR3Step = std::pow(8293.524416135881104L, 0.02L);
constexpr double kR5TMin = 0.000307555556;
// The 18 MHz board's frame time at divider 1; the scale follows the device's.
constexpr double kR5Frame = 716912.0 / 18000000.0;
constexpr long double kDcStep = 1.41421L;
constexpr std::int32_t kGainBit = 0x400;
constexpr std::int32_t kBinningValues[] = {0, 1, 3};
constexpr const char* kBinningTexts[] = {"Откл.", "1 x 2", "2 x 2"};
constexpr std::int32_t kRates[] = {1, 2, 4};

}  // namespace

const TZq6400PanelBuild kZq6400r3Panel = {
    560, {0.00120576, 10.0, 50, kR3Step, 1.0, 8, 4},
    true, false, true, true, false, TZq6400Divider::None, true, false, false, false};
const TZq6400PanelBuild kZq6400r2Panel = {
    600, {0.00120576, 10.0, 50, kR3Step, 1.0, 8, 4},
    false, false, false, false, false, TZq6400Divider::Rates, false, true, false, false};
const TZq6400PanelBuild kZq6400r5Panel = {
    560, {kR5TMin, kR5Frame, 50, std::pow(static_cast<long double>(kR5Frame / kR5TMin), 0.02L), 1.0, 8, 4, 0, true, true},
    true, true, true, true, false, TZq6400Divider::Half, false, false, true, false};
// Position p: 1.41421^(p + 1) × 1e-4 s; the edit shows the device's exposure as it is.
const TZq6400PanelBuild kZq6400dcPanel = {
    620, {static_cast<double>(kDcStep) * 1e-4, 10.0, 32, kDcStep, 1.0, 8, 4, 4, false, false},
    false, false, false, false, true, TZq6400Divider::Rates, false, true, false, true};

TZq6400scPanel::TZq6400scPanel(const TZq6400PanelBuild& Build) : TZq6470PanelBase(Build.Scale), FBuild(Build) {
  FRemembersPage = !Build.Plain;
  SetBounds(0, 0, 265, Build.Height);
  PageControl = Add<TPageControl>("PageControl");
  PageControl->SetBounds(0, 0, 265, Build.Height);
  BuildMainPage(*PageControl->AddPage("TabSheet1", Text1251("Главная")));
  BuildExtraPage(*PageControl->AddPage("TabSheet2", Text1251("Дополнительно")));
  if (!Build.Plain) AddDetectorPage(*PageControl->AddPage("TabSheet3", Text1251("Детектор")));
  Created();
}

void TZq6400scPanel::BuildMainPage(TTabSheet& Page) {
  TGroupBox* adc = Page.Add<TGroupBox>("GroupBoxAdc", Text1251(" АЦП "));
  std::int32_t top = 16;
  auto frontEnd = [&] {
    AddGains(*adc, top, 241);
    AddOffsets(*adc, top + 64, 241);
    top += 128;
  };
  // The gains come first on zq6400dc, after the contrast on zq6400r2c.
  if (FBuild.Plain) frontEnd();
  top += AddExposure(*adc, " Время экспозиции, секунд  ", FBuild.Plain ? "Button1" : "ButShutterDefault", top, false)
             ->Height() + 2;
  TGroupBox* gain = adc->Add<TGroupBox>("GroupBoxGain", Text1251(" Усиление "));
  gain->SetBounds(4, top, 241, FBuild.WeakSignalGain ? 64 : 44);
  AddContrast(*gain, 16);
  if (FBuild.WeakSignalGain) AddWeakSignalContrast(*gain);
  top += gain->Height() + 2;
  if (FBuild.FrontEndOnMain && !FBuild.Plain) frontEnd();
  if (FBuild.DepthList) {
    AddDepthList(*adc, "Глубина оцифровки, бит/пиксель", 200, top, true);
    top += 40;
  } else {
    top += AddDepthRadios(*adc, top, 241)->Height() + 2;
  }
  TGroupBox* range = adc->Add<TGroupBox>("GroupBoxRange", Text1251(" Диапазон значений  АЦП "));
  range->SetBounds(4, top, 241, 70);
  AddRange(*range, 16);
  top += 72;
  adc->SetBounds(4, 4, 249, top + 4);

  std::int32_t y = top + 12;
  TGroupBox* processing =
      AddProcessing(Page, y, FBuild.Plain ? " Накопление " : " Рекурсивное накопление ", FBuild.Plain ? 66 : 44);
  y += processing->Height() + 4;
  if (FBuild.Plain) {
    // They only show the device's method: no Tab stop, as the panel's other
    // displays, and a tick from a click or an arrow key goes back at once to
    // the method the device holds.
    RbAverageAccum = AccumBox->Add<TRadioButton>("RbAverageAccum", Text1251("Усреднение"));
    RbAverageAccum->SetBounds(8, 16, 100, 17);
    RbRecurseAccum = AccumBox->Add<TRadioButton>("RbRecurseAccum", Text1251("Рекурсия"));
    RbRecurseAccum->SetBounds(120, 16, 100, 17);
    for (TRadioButton* rb : {RbAverageAccum, RbRecurseAccum}) {
      rb->TabStop = false;
      rb->OnClick = [this](TControl*) {
        if (FFollowing != 0) return;
        if (TZqxxxDcDevice* d = PanelDevice()) ShowAccumMethod(*d);
      };
    }
  }
  if (FBuild.OutputLevels) AddOutput(Page, y, 249);
  if (FBuild.Divider == TZq6400Divider::Half) {
    ChBoxClockDivider = Page.Add<TCheckBox>("ChBoxClockDivider", Text1251("Частота ввода / 2"));
    ChBoxClockDivider->SetBounds(12, y, 200, 17);
    ChBoxClockDivider->SetFontColor(clRed);
    ChBoxClockDivider->SetFontBold(true);
    ChBoxClockDivider->OnClick = [this](TControl*) {
      TZqxxxDcDevice* d = PanelDevice();
      if (d == nullptr) return;
      // From Init the box only follows the device.
      if (FInitializing == 0) d->SetClockDivider(ChBoxClockDivider->Checked() ? 2 : 1);
      FExposure->Rescale(*d);
      FExposure->Display(*d, d->Shutter());
    };
    y += 22;
  }
  if (FBuild.ErrorCount) {
    Page.Add<TLabel>("LabelCountError", Text1251("Ошибки обмена"))->SetBounds(12, y + 2, 90, 13);
    StCountError = Page.Add<TStaticText>("StCountError", "0");
    StCountError->SetBounds(120, y, 60, 17);
  }
  if (FBuild.FrontEndLocked) {
    for (TControl* c : {adc->Find("LabelContr"), static_cast<TControl*>(TrBarContr), static_cast<TControl*>(EditContr)})
      c->SetEnabled(false);
  }
}

void TZq6400scPanel::AddWeakSignalContrast(TControl& Parent) {
  ChBoxGain = Parent.Add<TCheckBox>("ChBoxGain", Text1251("Усиление слабого сигнала"));
  ChBoxGain->SetBounds(8, 40, 226, 17);
  // No board enables it.
  ChBoxGain->SetEnabled(false);
  // The bar covers the low 8 bits; the gain bit is the one the device holds,
  // which the host may have changed since the box last showed it.
  auto set = [this](TZqxxxDcDevice& d, std::int32_t v) { ContrastWithGain(d, v); };
  auto get = [](TZqxxxDcDevice& d) { return d.Contrast.load() & 0xFF; };
  BindBar(*TrBarContr, set, get, EditContr);
  BindIntEdit(*EditContr, TrBarContr, set, get);
  ChBoxGain->OnClick = [this](TControl*) {
    TZqxxxDcDevice* d = PanelDevice();
    // From Init and the refresh the box only follows the device.
    if (d == nullptr || FInitializing != 0 || FFollowing != 0) return;
    const std::int32_t c = d->Contrast.load();
    d->SetContrast(ChBoxGain->Checked() ? (c | kGainBit) : (c & 0x3FF));
    ShowGain(*d);
  };
}

void TZq6400scPanel::ContrastWithGain(TZqxxxDcDevice& Device, std::int32_t Value) {
  Device.SetContrast(Value | (Device.Contrast.load() & kGainBit));
  ShowGain(Device);
}

void TZq6400scPanel::ShowGain(TZqxxxDcDevice& Device) {
  if (ChBoxGain == nullptr) return;
  ++FFollowing;
  ChBoxGain->SetChecked((Device.Contrast.load() & kGainBit) != 0);
  --FFollowing;
}

void TZq6400scPanel::BuildExtraPage(TTabSheet& Page) {
  TGroupBox* input = Page.Add<TGroupBox>("GroupBoxInput", Text1251(" Параметры "));
  TGroupBox* format = input->Add<TGroupBox>("GroupBoxFormat", Text1251(" Формат кадра "));
  format->SetBounds(4, 16, 241, 104);
  AddFormat(*format, 16);
  if (FBuild.Plain) {
    ChBoxInverseOrderLines->OnClick = [this](TControl*) {
      if (FInitializing != 0) return;
      if (TZqxxxDcDevice* d = PanelDevice()) d->SetInverseOrderLines(ChBoxInverseOrderLines->Checked() ? 1 : 0);
    };
  }
  if (FBuild.BinningList) {
    format->Add<TLabel>("LabelBining", Text1251("Бининг"))->SetBounds(8, 58, 50, 13);
    BoxBining = format->Add<TComboBox>("BoxBining");
    BoxBining->SetBounds(76, 54, 100, 21);
    BoxBining->SetEnabled(!FBuild.FrontEndLocked);
    BoxBining->OnSelect = [this](TControl*) {
      TZqxxxDcDevice* d = PanelDevice();
      if (d == nullptr || BoxBining->ItemIndex() < 0) return;
      d->SetFrameFactor(BoxBining->Items()[static_cast<std::size_t>(BoxBining->ItemIndex())].Value);
      InitSize(*d);
      FExposure->Display(*d, d->Shutter());
    };
  } else {
    ChBoxFormat = format->Add<TCheckBox>("ChBoxFormat", Text1251("Бининг кадра"));
    ChBoxFormat->SetBounds(8, 52, 226, 17);
    ChBoxFormat->OnClick = [this](TControl*) {
      FrameFormatClick(FBuild.BinningNominal);
      // Binning moves the frame rate too.
      TZqxxxDcDevice* d = PanelDevice();
      if (d != nullptr && FBuild.Divider == TZq6400Divider::Rates) ShowRate(*d);
    };
  }
  AddSize(*format, 80);
  std::int32_t y = 122;
  y += AddSync(*input, y, !FBuild.Plain)->Height() + 2;
  if (FBuild.Divider == TZq6400Divider::Rates) {
    AddRates(*input, y);
    y += 66;
  }
  if (!FBuild.FrontEndOnMain) {
    AddGains(*input, y, 241);
    AddOffsets(*input, y + 64, 241);
    y += 128;
  }
  y += AddPhases(*input, y)->Height() + 2;
  y += AddTest(*input, y)->Height();
  input->SetBounds(4, 4, 249, y + 6);
}

void TZq6400scPanel::AddRates(TControl& Parent, std::int32_t Top) {
  TGroupBox* rates = Parent.Add<TGroupBox>("GroupBoxRate", Text1251(" Частота оцифровки, МГц  "));
  rates->SetBounds(4, Top, 241, 64);
  static const char* const kNames[] = {"F1", "F2", "F4"};
  for (std::size_t i = 0; i < RbRate.size(); ++i) {
    TRadioButton* rb = rates->Add<TRadioButton>(kNames[i]);
    rb->SetBounds(8 + 76 * static_cast<std::int32_t>(i), 16, 70, 17);
    const std::int32_t divider = kRates[i];
    rb->OnClick = [this, divider](TControl*) {
      if (FFollowing != 0) return;
      TZqxxxDcDevice* d = PanelDevice();
      if (d == nullptr) return;
      d->SetClockDivider(divider);
      ShowRate(*d);
      // The board keeps the exposure on whole lines of the new clock.
      FExposure->Display(*d, d->Shutter());
    };
    RbRate[i] = rb;
  }
  rates->Add<TLabel>("LabelFreqFrame", Text1251("Частота кадров, Гц"))->SetBounds(8, 42, 120, 13);
  StaticText1 = rates->Add<TStaticText>("StaticText1", "0");
  StaticText1->SetBounds(150, 40, 60, 17);
}

void TZq6400scPanel::ShowRate(TZqxxxDcDevice& Device) {
  FollowDevice(RbRate, kRates, Device.ClockDivider);
  StaticText1->SetCaption(FixedText(Device.FreqFrame(), 6, 2));
}

void TZq6400scPanel::InitRateCaptions(TZqxxxDcDevice& Device) {
  // The pixel clock at each divider, in MHz.
  const double f = InfoOf(Device).InSignalLimits.FreqMax;
  for (std::size_t i = 0; i < RbRate.size(); ++i) RbRate[i]->SetCaption(FixedText(f / (1.0e6 * kRates[i]), 5, 2));
}

void TZq6400scPanel::InitAccumMethod(TZqxxxDcDevice& Device) {
  const TDeviceInfo info = InfoOf(Device);
  RbAverageAccum->SetEnabled(info.CaptureCaps.AccumCountMask != 0);
  RbRecurseAccum->SetEnabled(info.Dword(276) != 0);
  ShowAccumMethod(Device);
  AccumMethodName->SetCaption(Text1251(Device.AccumMethod != 0 ? "Коэффициент рекурсии" : "Усреднение, кадров"));
}

void TZq6400scPanel::ShowAccumMethod(TZqxxxDcDevice& Device) {
  ++FFollowing;
  (Device.AccumMethod == 0 ? RbAverageAccum : RbRecurseAccum)->SetChecked(true);
  --FFollowing;
}

void TZq6400scPanel::InitControls(TZqxxxDcDevice& Device) {
  if (FBuild.Divider == TZq6400Divider::Rates) InitRateCaptions(Device);
  // zq6400dc's lists show the method twice over (accumulation, then operations).
  if (FBuild.Plain) InitAccumMethod(Device);
  InitLists(Device, FBuild.Plain ? 9 : 10, !FBuild.Plain);
  if (FBuild.Plain) InitAccumMethod(Device);
  // The halved rate shows the device's divider, so that the box and the
  // scale agree after a divider set through the exports.
  if (ChBoxClockDivider != nullptr) ChBoxClockDivider->SetChecked(Device.ClockDivider == 2);
  InitExposure(Device);
  InitContrast(Device, FBuild.WeakSignalGain ? 0xFF : -1);
  // The bar shows the low byte, the box the gain the device holds.
  ShowGain(Device);
  if (FBuild.OutputLevels) InitOutput(Device);
  InitGainsOffsets(Device);
  if (FBuild.DepthList) {
    InitDepthList(Device, 5);
  } else {
    InitDepthRadios(Device);
  }
  ChBoxMirror->SetChecked((Device.MirrorMode & 1) != 0);
  ChBoxInverseOrderLines->SetChecked(FBuild.Plain ? Device.InverseOrderLines : (Device.MirrorMode & 2) != 0);
  InitSync(Device);
  if (BoxBining != nullptr) {
    BoxBining->Clear();
    for (std::size_t i = 0; i < std::size(kBinningValues); ++i)
      BoxBining->AddItem(Text1251(kBinningTexts[i]), kBinningValues[i]);
    BoxBining->SetItemIndex(BoxBining->IndexOfValue(Device.FrameFactor));
  } else {
    ChBoxFormat->SetChecked(Device.FrameFactor > 0);
  }
  InitSize(Device);
  if (FBuild.Divider == TZq6400Divider::Rates) ShowRate(Device);
  InitPhases(Device);
  InitTest(Device);
  if (Detector) InitDetector(Device);
}

void TZq6400scPanel::ShowRefresh(TZqxxxDcDevice& Device) {
  ShowRange(Device);
  // A gain the host set while the panel is shown: the box cannot be used,
  // so it shows what the device holds at every frame.
  ShowGain(Device);
  // So do the bar and the edit of the contrast beside it: a step starts
  // from the device's value, not from one the host has changed since.
  if (ChBoxGain != nullptr) {
    const std::int32_t low = Device.Contrast.load() & 0xFF;
    MoveBar(*TrBarContr, low);
    // Not under the user's typing.
    if (!EditContr->Modified()) EditContr->SetText(std::to_string(low));
  }
  if (Detector) Detector->ShowCount(Device);
  if (StCountError != nullptr) StCountError->SetCaption(std::to_string(FErrorCount.load()));
}

// --- Boards with their panels -------------------------------------------------------------------

namespace {

template <class Device>
TZq6400Device* WithPanel(const TZq6400Build& Build, const TZq6400PanelBuild& Panel) {
  auto* device = new Device(Build);
  device->AttachPanel(AcquireForm([&Panel] { return std::unique_ptr<TDcSetupDialog>(new TZq6400scPanel(Panel)); }));
  return device;
}

}  // namespace

TZq6400Device* NewZq6400r3WithPanel(const TZq6400Build& Build) {
  return WithPanel<TZq6400Device>(Build, kZq6400r3Panel);
}

TZq6400Device* NewZq6400r2WithPanel(const TZq6400Build& Build) {
  return WithPanel<TZq6400Device>(Build, kZq6400r2Panel);
}

TZq6400Device* NewZq6400r5WithPanel(const TZq6400Build& Build) {
  return WithPanel<TZq6400Device>(Build, kZq6400r5Panel);
}

TZq6400Device* NewZq6400dcWithPanel(const TZq6400Build& Build) {
  return WithPanel<TZq6400dcDevice>(Build, kZq6400dcPanel);
}

}  // namespace zq::panel
