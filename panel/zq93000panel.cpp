/*
 * Builds the 93000 camera's settings panel and ties its controls to the device. The visible page
 * holds the ADC front end, the three exposure times, the trigger and the progress. A hidden,
 * disabled group holds the phases, the channel gains and offsets, mirroring and the diagnostic
 * counters. The constructor creates every control and binds it through lambdas that look up
 * PanelDevice() and do nothing when no device is attached. InitControls copies the device's state
 * into the controls, and ShowRefresh paints the range, diagnostics and progress from values the
 * panel holds. The three time rows share one conversion between bar steps, seconds on the device
 * and milliseconds in the edits.
 */
#include "panel/zq93000panel.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "camera/zq93000.h"

namespace zq::panel {

namespace {

constexpr double kBarUnitsPerSecond = 100000.0;  // bar steps of 10 us

// Rounds to the nearest bar step: 0.0012345 s gives 123.45, shown as position 123, so the bar can
// lose up to half a step against the device's value.
std::int32_t BarPosition(double Seconds) { return static_cast<std::int32_t>(std::nearbyint(Seconds * kBarUnitsPerSecond)); }

// The device's seconds are shown in the edits as milliseconds, so 0.015 s becomes a text for 15
// ms.
std::string Milliseconds(double Seconds) { return FixedText(Seconds * 1000.0, 6, 2); }

// A caption, then a track bar and its edit on one line below it.
void AddBarRow(TControl& Parent, const char* Label, const char* Caption, std::int32_t Top, const char* BarName,
               TTrackBar*& Bar, const char* EditName, TEdit*& Edit) {
  Parent.Add<TLabel>(Label, Text1251(Caption))->SetBounds(8, Top, 160, 13);
  Bar = Parent.Add<TTrackBar>(BarName);
  Bar->SetBounds(4, Top + 14, 164, 24);
  Edit = Parent.Add<TEdit>(EditName);
  Edit->SetBounds(172, Top + 14, 68, 21);
}

// A caption and a list of fixed choices (values 0, 1, ...) reaching the
// group's right side: on the caption's line, or under it when Below.
TComboBox* AddChoiceRow(TControl& Parent, const char* Label, const char* Caption, std::int32_t Top,
                        const char* BoxName, std::int32_t BoxLeft, std::initializer_list<const char*> Items,
                        bool Below = false) {
  // On the caption's line the label drops 4 px to line up with the list and stops 6 px short of
  // it. With BoxLeft 104 the label is 90 wide and the list spans 104..240; when Below, the list
  // sits 16 px lower at the group's full inner width of 232.
  Parent.Add<TLabel>(Label, Text1251(Caption))->SetBounds(8, Below ? Top : Top + 4, BoxLeft - 14, 13);
  TComboBox* box = Parent.Add<TComboBox>(BoxName);
  box->SetBounds(Below ? 8 : BoxLeft, Below ? Top + 16 : Top, Below ? 232 : 240 - BoxLeft, 21);
  std::int32_t value = 0;
  // Each item's value is its position in Items, so ItemIndex and the value agree; the sync and
  // pulse handlers rely on this.
  for (const char* item : Items) box->AddItem(Text1251(item), value++);
  return box;
}

}  // namespace

// The click sends 1 when ticked and 0 when not, through the given member-function setter; without
// an attached device nothing happens.
void TZq93000Panel::BindCheck(TCheckBox& Box, bool (TZqxxxDcDevice::*Set)(std::int32_t)) {
  Box.OnClick = [this, &Box, Set](TControl*) {
    if (TZqxxxDcDevice* d = PanelDevice()) (d->*Set)(Box.Checked() ? 1 : 0);
  };
}

// Created() comes last, after both builders have made every control the handlers and InitControls
// use.
TZq93000Panel::TZq93000Panel() : TDcSetupDialog("DcSetupDialog") {
  SetBounds(0, 0, kWidth, kHeight);
  PageControl = Add<TPageControl>("PageControl");
  PageControl->SetBounds(0, 0, kWidth, kHeight);
  BuildMainPage(*PageControl->AddPage("TabSheet1", Text1251("Главная")));
  BuildHiddenPage();
  Created();
}

TZq93000Panel::~TZq93000Panel() = default;

void TZq93000Panel::BuildMainPage(TTabSheet& Page) {
  TGroupBox* adc = Page.Add<TGroupBox>("GroupBox1", Text1251(" АЦП "));
  adc->SetBounds(4, 4, 249, 244);
  AddBarRow(*adc, "Label1", "Усиление", 16, "TrBarContr", TrBarContr, "EditContr", EditContr);
  AddBarRow(*adc, "Label2", "Смещение", 56, "TrBarBright", TrBarBright, "EditBright", EditBright);
  TrBarContr->SetMax(255);
  TrBarBright->SetMax(255);
  TrBarContr->OnChange = [this](TControl*) { TrBarContrChange(); };
  TrBarBright->OnChange = [this](TControl*) { TrBarBrightChange(); };
  // The getters give the low 8 bits, the part the 0..255 bars can show.
  auto contrast = [](TZqxxxDcDevice& d) { return d.Contrast & 0xFF; };
  auto brightness = [](TZqxxxDcDevice& d) { return d.Brightness & 0xFF; };
  // The setters keep the low 8 bits: a typed value is taken into the bars' range first.
  BindIntEdit(*EditContr, TrBarContr, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetContrast(v); }, contrast);
  BindIntEdit(*EditBright, TrBarBright, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetBrightness(v); }, brightness);

  // The range group is nested inside the ADC group, so its bounds are relative to that group.
  TGroupBox* range = adc->Add<TGroupBox>("GroupBox2", Text1251(" Диапазон значений  АЦП "));
  range->SetBounds(4, 96, 240, 48);
  TrBarMinMax = range->Add<TTrackBar>("TrBarMinMax");
  TrBarMinMax->SetBounds(4, 16, 150, 24);
  TrBarMinMax->SetMax(255);
  // It shows the frame's range; the user has nothing to move on it.
  TrBarMinMax->ShowSelRange = true;
  TrBarMinMax->TabStop = false;
  TrBarMinMax->SetEnabled(false);
  StADCmin = range->Add<TStaticText>("StADCmin", Text1251("Минимум"));
  StADCmin->SetBounds(160, 12, 74, 15);
  StADCmax = range->Add<TStaticText>("StADCmax", Text1251("Максимум"));
  StADCmax->SetBounds(160, 28, 74, 15);

  adc->Add<TLabel>("Label3", Text1251("Глубина оцифровки, бит/пиксель"))->SetBounds(8, 150, 200, 13);
  // The depth list starts empty; InitControls fills it from the device's depth mask.
  BoxBits = adc->Add<TComboBox>("BoxBits");
  BoxBits->SetBounds(8, 166, 56, 21);
  BoxBits->OnSelect = [this](TControl*) { BoxBitsSelect(); };
  ChBoxTestMode = adc->Add<TCheckBox>("ChBoxTestMode", Text1251("Тестовый режим"));
  ChBoxTestMode->SetBounds(8, 190, 200, 17);
  // Both this box and the hidden ChBoxTest act through SetTestMode.
  BindCheck(*ChBoxTestMode, &TZqxxxDcDevice::SetTestMode);
  ChBoxFilter = adc->Add<TCheckBox>("ChBoxFilter", Text1251("Фильтрация изображения"));
  ChBoxFilter->SetBounds(8, 206, 200, 17);
  BindCheck(*ChBoxFilter, &TZqxxxDcDevice::SetFilterMode);
  ChBoxBlack = adc->Add<TCheckBox>("ChBoxBlack", Text1251("Привязка к уровню черного"));
  ChBoxBlack->SetBounds(8, 222, 200, 17);
  // This box acts through SetPhase1, the same setter as the first phase up-down, and InitControls
  // ticks it when Phase1 is 1.
  BindCheck(*ChBoxBlack, &TZqxxxDcDevice::SetPhase1);

  TGroupBox* exposure = Page.Add<TGroupBox>("GroupBox3", Text1251(" Экспозиция  "));
  exposure->SetBounds(4, 250, 249, 176);
  // The longer choice needs the group's whole width.
  BoxPulse = AddChoiceRow(*exposure, "Label4", "Управление", 16, "BoxPulse", 84,
                          {"По фронту импульса", "По длительности импульса"}, true);
  BoxPulse->OnSelect = [this](TControl*) { BoxPulseSelect(); };
  AddBarRow(*exposure, "Label5", "Затвор, мс", 56, "TrBarShutter", TrBarShutter, "EditShutter", EditShutter);
  AddBarRow(*exposure, "Label6", "Добавочный затвор, мс", 94, "TrBarDelay2", TrBarDelay2, "EditDelay2", EditDelay2);
  AddBarRow(*exposure, "Label7", "Светодиод, мс", 132, "TrBarDelay1", TrBarDelay1, "EditDelay1", EditDelay1);
  // At 10 us per step the shutter bar reaches 0.655 s and the two delay bars 0.1 s.
  TrBarShutter->SetMax(65500);
  TrBarDelay1->SetMax(10000);
  TrBarDelay2->SetMax(10000);
  TrBarShutter->OnChange = [this](TControl*) { TrBarShutterChange(); };
  TrBarDelay1->OnChange = [this](TControl*) { TrBarDelay1Change(); };
  TrBarDelay2->OnChange = [this](TControl*) { TrBarDelay2Change(); };
  // The Enter key goes on to the edit.
  EditShutter->OnKeyOrExit([this](char& Key) {
    // Only a carriage return makes the typed time be taken; other keys pass through unchanged.
    if (Key == '\r') TimeEditTake(ShutterRow());
  });
  EditDelay1->OnKeyOrExit([this](char& Key) {
    if (Key == '\r') TimeEditTake(Delay1Row());
  });
  EditDelay2->OnKeyOrExit([this](char& Key) {
    if (Key == '\r') TimeEditTake(Delay2Row());
  });

  TGroupBox* start = Page.Add<TGroupBox>("GroupBox4", Text1251(" Запуск  "));
  start->SetBounds(4, 428, 249, 44);
  // The choice index is the sync bit: 0 internal, 1 external.
  ChBoxSync = AddChoiceRow(*start, "Label8", "Синхронизация", 16, "ChBoxSync", 104, {"Внутренняя", "Внешняя"});
  ChBoxSync->OnSelect = [this](TControl*) { ChBoxSyncSelect(); };

  TGroupBox* progress = Page.Add<TGroupBox>("GroupBox5", Text1251(" Прогресс "));
  progress->SetBounds(4, 474, 249, 36);
  ProgressBar = progress->Add<TProgressBar>("ProgressBar");
  ProgressBar->SetBounds(8, 14, 170, 14);
  // The starting caption has the same form that ShowRefresh writes.
  StProgress = progress->Add<TStaticText>("StProgress", "0.0 %");
  StProgress->SetBounds(184, 13, 58, 15);

  // Below the page's visible area, and not shown.
  TGroupBox* more = Page.Add<TGroupBox>("GroupBox6", Text1251(" Дополнительно "));
  more->SetBounds(4, 520, 249, 40);
  more->SetVisible(false);
  // Unlike ChBoxTestMode, InitControls ticks this box only for a TestMode of exactly 1.
  ChBoxTest = more->Add<TCheckBox>("ChBoxTest", Text1251("Внутренний тест"));
  ChBoxTest->SetBounds(8, 16, 200, 17);
  BindCheck(*ChBoxTest, &TZqxxxDcDevice::SetTestMode);
}

void TZq93000Panel::BuildHiddenPage() {
  // The second page: disabled, its tab not shown.
  TabSheet2 = Add<TGroupBox>("TabSheet2", Text1251("Дополнительно"));
  TabSheet2->SetBounds(0, 0, kWidth, kHeight);
  TabSheet2->SetVisible(false);
  TabSheet2->SetEnabled(false);
  TGroupBox* params = TabSheet2->Add<TGroupBox>("GroupBox7", Text1251(" Параметры "));
  params->SetBounds(4, 16, 249, 330);

  TGroupBox* phases = params->Add<TGroupBox>("GroupBox8", Text1251(" Фазировка сигнала "));
  phases->SetBounds(4, 16, 240, 48);
  // Four edits with up-downs, 58 px apart; each up-down is limited to at most 15.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    Phase[i] = phases->Add<TEdit>("Phase" + n);
    Phase[i]->SetBounds(8 + static_cast<std::int32_t>(i) * 58, 18, 36, 21);
    UpDown[i] = phases->Add<TUpDown>("UpDown" + n);
    UpDown[i]->SetBounds(44 + static_cast<std::int32_t>(i) * 58, 18, 16, 21);
    UpDown[i]->SetMax(15);
    UpDown[i]->Associate = Phase[i];
    // Allow takes the setter's result, so a value the device refuses leaves the up-down where it
    // was. With no device, or while FInitializing is 1, Allow stays as given and nothing is sent.
    UpDown[i]->OnChangingEx = [this, i](TControl*, bool& Allow, std::int32_t NewValue) {
      TZqxxxDcDevice* d = PanelDevice();
      if (d == nullptr || FInitializing == 1) return;
      // The captured index picks this up-down's own setter from the table.
      bool (TZqxxxDcDevice::*set[4])(std::int32_t) = {&TZqxxxDcDevice::SetPhase1, &TZqxxxDcDevice::SetPhase2,
                                                      &TZqxxxDcDevice::SetPhase3, &TZqxxxDcDevice::SetPhase4};
      Allow = (d->*set[i])(NewValue);
    };
  }
  // The fourth phase is shown but cannot be stepped from its up-down.
  UpDown[3]->SetEnabled(false);

  TGroupBox* gain = params->Add<TGroupBox>("GroupBox9", Text1251(" Усиление "));
  gain->SetBounds(4, 68, 240, 96);
  AddBarRow(*gain, "Label9", "X", 14, "TrBarGainX", TrBarGainX, "EditGainX", EditGainX);
  AddBarRow(*gain, "Label10", "Y", 52, "TrBarGainY", TrBarGainY, "EditGainY", EditGainY);
  TGroupBox* offset = params->Add<TGroupBox>("GroupBox10", Text1251(" Смещение "));
  offset->SetBounds(4, 168, 240, 96);
  AddBarRow(*offset, "Label11", "X", 14, "TrBarOfsX", TrBarOfsX, "EditOfsX", EditOfsX);
  AddBarRow(*offset, "Label12", "Y", 52, "TrBarOfsY", TrBarOfsY, "EditOfsY", EditOfsY);
  struct TValueRow {
    TTrackBar* Bar;
    TEdit* Edit;
    std::int32_t Max;
    void (*Set)(TZqxxxDcDevice&, std::int32_t);
    std::int32_t (*Get)(TZqxxxDcDevice&);
  };
  // Gains run 0..63 and offsets 0..255; each bar and its edit share one setter and getter, so both
  // act on the same device value.
  const TValueRow rows[] = {
      {TrBarGainX, EditGainX, 63, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetGainX(v); },
       [](TZqxxxDcDevice& d) { return d.GainX; }},
      {TrBarGainY, EditGainY, 63, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetGainY(v); },
       [](TZqxxxDcDevice& d) { return d.GainY; }},
      {TrBarOfsX, EditOfsX, 255, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetOffsetX(v); },
       [](TZqxxxDcDevice& d) { return d.OffsetX; }},
      {TrBarOfsY, EditOfsY, 255, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetOffsetY(v); },
       [](TZqxxxDcDevice& d) { return d.OffsetY; }},
  };
  for (const TValueRow& r : rows) {
    r.Bar->SetMax(r.Max);
    BindBar(*r.Bar, r.Set, r.Get, r.Edit);
    BindIntEdit(*r.Edit, r.Bar, r.Set, r.Get);
  }

  TGroupBox* format = params->Add<TGroupBox>("GroupBox11", Text1251(" Формат кадра "));
  format->SetBounds(4, 268, 240, 56);
  ChBoxMirror = format->Add<TCheckBox>("ChBoxMirror", Text1251("Отражение слева направо"));
  ChBoxMirror->SetBounds(8, 16, 220, 17);
  ChBoxInverseOrderLines = format->Add<TCheckBox>("ChBoxInverseOrderLines", Text1251("Отражение сверху вниз"));
  ChBoxInverseOrderLines->SetBounds(8, 34, 220, 17);
  // One handler for both boxes always sends the whole mode: bit 1 for left-right and bit 2 for
  // top-bottom, so both ticked sends 3.
  auto mirror = [this](TControl*) {
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr || FInitializing == 1) return;
    d->SetMirrorMode(static_cast<std::uint8_t>((ChBoxMirror->Checked() ? 1 : 0) |
                                               (ChBoxInverseOrderLines->Checked() ? 2 : 0)));
  };
  ChBoxMirror->OnClick = mirror;
  ChBoxInverseOrderLines->OnClick = mirror;

  // The counters fill two columns from y 352, a row every 18 px: counter 4 (i = 3) sits at x 132,
  // y 370.
  for (std::size_t i = 0; i < StaticText.size(); ++i) {
    StaticText[i] = TabSheet2->Add<TStaticText>("StaticText" + std::to_string(i + 1), "0");
    StaticText[i]->SetBounds(8 + static_cast<std::int32_t>(i % 2) * 124, 352 + static_cast<std::int32_t>(i / 2) * 18,
                             116, 15);
  }
}

// --- Rows of the three times -------------------------------------------------------------------

TZq93000Panel::TTimeRow TZq93000Panel::ShutterRow() const {
  // A row bundles a bar, its edit, a member-function setter taking seconds and a getter; the
  // shutter is read through a method, the delays as fields.
  return {TrBarShutter, EditShutter, &TZqxxxDcDevice::SetShutter, [](TZqxxxDcDevice& d) { return d.Shutter(); }};
}
TZq93000Panel::TTimeRow TZq93000Panel::Delay1Row() const {
  return {TrBarDelay1, EditDelay1, &TZqxxxDcDevice::SetShutterDelay1,
          [](TZqxxxDcDevice& d) { return d.ShutterDelay1; }};
}
TZq93000Panel::TTimeRow TZq93000Panel::Delay2Row() const {
  return {TrBarDelay2, EditDelay2, &TZqxxxDcDevice::SetShutterDelay2,
          [](TZqxxxDcDevice& d) { return d.ShutterDelay2; }};
}

// The bar's position is sent as seconds unless FInitializing is 1, and the edit then shows the
// device's value read back. Position 1500 sends 0.015 s and shows 15 ms, or the device's adjusted
// value if it changed it.
void TZq93000Panel::TimeBarChange(const TTimeRow& Row) {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  if (FInitializing != 1) (d->*Row.Set)(static_cast<float>(Row.Bar->Position() / kBarUnitsPerSecond));
  Row.Edit->SetText(Milliseconds(Row.Get(*d)));
}

void TZq93000Panel::TimeEditTake(const TTimeRow& Row) {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  double ms = 0.0;
  // When ShowsSameDecimal holds, nothing is sent; the edit is only rewritten from the device.
  if (ShowsSameDecimal(*Row.Edit)) {
    Row.Edit->SetText(Milliseconds(Row.Get(*d)));
    return;
  }
  // Text that is not a number is replaced by going through TimeBarChange. Unless initializing,
  // that sends the bar's position again and then shows the device's value.
  if (!ParseDecimal(Row.Edit->Text(), ms)) {
    TimeBarChange(Row);
    return;
  }
  (d->*Row.Set)(static_cast<float>(ms / 1000.0));
  // The bar follows the value the device accepted, not the typed one: typing 15 sends 0.015 s, and
  // the bar goes to 1500 if the device keeps it.
  const std::int32_t before = Row.Bar->Position();
  Row.Bar->SetPosition(BarPosition(Row.Get(*d)));
  // A bar that did not move leaves the edit as typed: it shows the device's value too.
  if (Row.Bar->Position() == before) Row.Edit->SetText(Milliseconds(Row.Get(*d)));
}

void TZq93000Panel::TrBarShutterChange() { TimeBarChange(ShutterRow()); }
void TZq93000Panel::TrBarDelay1Change() { TimeBarChange(Delay1Row()); }
void TZq93000Panel::TrBarDelay2Change() { TimeBarChange(Delay2Row()); }

// --- Front end, depth, trigger -------------------------------------------------------------------

void TZq93000Panel::TrBarContrChange() {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  // A bar whose Tag is 1 sends nothing. The edit shows the device's whole Contrast, not only the
  // low 8 bits the bar holds.
  if (FInitializing != 1 && TrBarContr->Tag != 1) d->SetContrast(TrBarContr->Position());
  EditContr->SetText(std::to_string(d->Contrast.load()));
}

void TZq93000Panel::TrBarBrightChange() {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  if (FInitializing != 1 && TrBarBright->Tag != 1) d->SetBrightness(TrBarBright->Position());
  EditBright->SetText(std::to_string(d->Brightness.load()));
}

// The selected item's value is the depth in bits, and the same depth is given to both the ADC and
// the image. No selection (index -1) does nothing.
void TZq93000Panel::BoxBitsSelect() {
  TZqxxxDcDevice* d = PanelDevice();
  const std::int32_t i = BoxBits->ItemIndex();
  if (d == nullptr || i < 0) return;
  const std::int32_t bits = BoxBits->Items()[static_cast<std::size_t>(i)].Value;
  d->SetADCBits(bits);
  d->SetImageBits(bits);
}

void TZq93000Panel::EnableExposureRows() {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  // Bit 2 of ExternalSyncMode chooses control by pulse width: the shutter row is then disabled and
  // the additional shutter row enabled, the reverse for edge control. The LED row is always left
  // enabled.
  const bool width = (d->ExternalSyncMode & 2) != 0;
  TrBarShutter->SetEnabled(!width);
  EditShutter->SetEnabled(!width);
  TrBarDelay2->SetEnabled(width);
  EditDelay2->SetEnabled(width);
}

void TZq93000Panel::BoxPulseSelect() {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  // Only bit 2 is replaced and the sync bit is kept: mode 1 with the second choice becomes 3.
  d->SetExternalSyncMode((BoxPulse->ItemIndex() == 1 ? 2 : 0) | (d->ExternalSyncMode & 1));
  EnableExposureRows();
}

void TZq93000Panel::ChBoxSyncSelect() {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  // Only bit 1 is replaced and the pulse bit is kept. The exposure rows need no update, since they
  // depend only on bit 2.
  d->SetExternalSyncMode((ChBoxSync->ItemIndex() == 1 ? 1 : 0) | (d->ExternalSyncMode & 2));
}

// --- Init and refresh --------------------------------------------------------------------------

void TZq93000Panel::InitControls(TZqxxxDcDevice& Device) {
  TZqxxxDcDevice& d = Device;
  // Each time bar gets its range and position, then its change handler is called directly, so its
  // edit shows the device's value even when the position did not move.
  TrBarShutter->SetMax(65500);
  TrBarShutter->SetMin(0);
  TrBarShutter->SetPosition(BarPosition(d.Shutter()));
  TrBarShutterChange();
  TrBarContr->SetMax(255);
  TrBarContr->SetPosition(d.Contrast & 0xFF);
  TrBarContrChange();
  TrBarBright->SetMax(255);
  TrBarBright->SetPosition(d.Brightness & 0xFF);
  TrBarBrightChange();
  TrBarDelay1->SetMax(10000);
  TrBarDelay2->SetMax(10000);
  TrBarDelay1->SetPosition(BarPosition(d.ShutterDelay1));
  TrBarDelay1Change();
  TrBarDelay2->SetPosition(BarPosition(d.ShutterDelay2));
  TrBarDelay2Change();
  const std::pair<TTrackBar*, TEdit*> values[] = {
      {TrBarGainX, EditGainX}, {TrBarGainY, EditGainY}, {TrBarOfsX, EditOfsX}, {TrBarOfsY, EditOfsY}};
  const std::int32_t shown[] = {d.GainX, d.GainY, d.OffsetX, d.OffsetY};
  // The gain and offset edits are written straight from the device values, next to their bars.
  for (std::size_t i = 0; i < 4; ++i) {
    MoveBar(*values[i].first, shown[i]);
    values[i].second->SetText(std::to_string(shown[i]));
  }
  TDeviceInfo info{};
  d.GetDeviceInfo(&info);
  BoxBits->Clear();
  // Mask bit b stands for a depth of 8 + 2·b bits, so bits 0..4 give 8..16. A mask of binary 0110
  // lists 10 and 12.
  for (std::int32_t bit = 0; bit <= 4; ++bit)
    if ((info.AdcDepthMask >> bit) & 1u) BoxBits->AddItem(std::to_string(8 + 2 * bit), 8 + 2 * bit);
  BoxBits->SetItemIndex(BoxBits->IndexOfValue(d.ADCBits()));
  ChBoxMirror->SetChecked((d.MirrorMode & 1) != 0);
  ChBoxInverseOrderLines->SetChecked((d.MirrorMode & 2) != 0);
  ChBoxTestMode->SetChecked(d.TestMode != 0);
  // The sync list shows bit 1 of ExternalSyncMode and the pulse list shows bit 2;
  // EnableExposureRows then matches the time rows to the pulse mode.
  ChBoxSync->SetItemIndex(d.ExternalSyncMode & 1);
  BoxPulse->SetItemIndex((d.ExternalSyncMode >> 1) & 1);
  EnableExposureRows();
  const std::int32_t phases[] = {d.Phase1, d.Phase2, d.Phase3, d.Phase4};
  for (std::size_t i = 0; i < 4; ++i) {
    UpDown[i]->SetPosition(phases[i]);
    Phase[i]->SetText(std::to_string(phases[i]));
  }
  ChBoxTest->SetChecked(d.TestMode == 1);
  ChBoxFilter->SetChecked(d.FilterMode == 1);
  ChBoxBlack->SetChecked(d.Phase1 == 1);
}

// Only values the panel holds are used, read atomically, and the device argument is ignored. A
// range touching 0 or 255, the ends of the 8-bit bar, is shown in red.
void TZq93000Panel::ShowRefresh(TZqxxxDcDevice&) {
  const std::int32_t lo = FAdcMin.load();
  const std::int32_t hi = FAdcMax.load();
  TrBarMinMax->SetSelection(lo, hi);
  StADCmin->SetCaption(std::to_string(lo));
  StADCmax->SetCaption(std::to_string(hi));
  StADCmax->SetFontColor(hi == 255 ? clRed : clWindowText);
  StADCmin->SetFontColor(lo == 0 ? clRed : clWindowText);
  for (std::size_t i = 0; i < StaticText.size(); ++i) StaticText[i]->SetCaption(std::to_string(FDiagnostics[i].load()));
  const double progress = FProgress.load();
  // Progress is a fraction: 0.5 puts the bar at 50 and captions it as 50 percent with one decimal.
  ProgressBar->SetPosition(static_cast<std::int32_t>(std::nearbyint(progress * 100.0)));
  StProgress->SetCaption(FixedText(progress * 100.0, 4, 1) + " %");
}

// The new device gets the panel from AcquireForm attached before it is returned to the caller.
TZq5xxDevice* NewZq93000WithPanel(const TCamBoardTraits& Build) {
  auto* device = new TZq93000Device(Build);
  device->AttachPanel(AcquireForm<TZq93000Panel>());
  return device;
}

}  // namespace zq::panel
