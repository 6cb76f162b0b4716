/*
 * Builds and refreshes the panels of the 6470 boards. TZq6470PanelBase adds groups of controls
 * (exposure, contrast, ADC range, depth, processing, sync, gains, offsets, phases, detector) and
 * binds each control to a device setter and getter. TZq6470Panel and TZq6470r2Panel lay those
 * groups out, then call Created(). InitControls copies the device's current values into the
 * controls, and ShowRefresh repaints the live ones: ADC range, automatic exposure and, on the full
 * panel, detector counts. Handlers reach the device through PanelDevice() and do nothing when it
 * returns null. While controls are set from code, flags such as FInitializing, FFollowing and
 * FOperationsInit, or a bar's Tag, keep the handlers from writing back.
 */
#include "panel/zq6470panel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "camera/zq6470.h"
#include "core/dspnames.h"

namespace zq::panel {

// The fourth value is (8087.474…)^(1/50), and 0.00123648 × 8087.474… ≈ 10.0. Its fiftieth power is
// therefore the ratio of the second value to the first, which matches the 50 given as the third.
const TExposureScale::TParams kZq6470Exposure = {
    0.00123648, 10.0, 50, std::pow(8087.4741200828157353L, 0.02L), 1.0, 8, 4};
// The same construction: 0.00015816 × 252.75 ≈ 0.03997494, so pow(252.75, 0.02) is the factor
// whose fiftieth power spans the first value to the second.
const TExposureScale::TParams kZq6470r2Exposure = {
    0.00015816, 0.03997494, 50, std::pow(252.75L, 0.02L), 1000.0, 8, 4};

namespace {

// A caption, then a track bar and its edit on one line, the caption set 4
// pixels lower than the bar.
void AddBarRow(TControl& Parent, const char* Label, const char* Caption, std::int32_t Top, const char* BarName,
               TTrackBar*& Bar, const char* EditName, TEdit*& Edit) {
  // The row uses fixed columns: label at x 8, bar at 76 (100 wide), edit at 180 (54 wide). It ends
  // at x 234, inside the 241-pixel groups that hold it.
  Parent.Add<TLabel>(Label, Text1251(Caption))->SetBounds(8, Top + 4, 64, 13);
  // Bar and Edit are references to the caller's pointer fields, so the new controls land in the
  // panel's members, ready for the caller to bind.
  Bar = Parent.Add<TTrackBar>(BarName);
  Bar->SetBounds(76, Top, 100, 20);
  Edit = Parent.Add<TEdit>(EditName);
  Edit->SetBounds(180, Top, 54, 21);
}

// A bar's range and position from code, its handler not acting.
void FenceBar(TTrackBar& Bar, std::int32_t Max, std::int32_t Position) {
  // The previous Tag is restored rather than cleared, so a bar that was already fenced by an outer
  // call stays fenced when this returns.
  const std::int32_t tag = Bar.Tag;
  Bar.Tag = 1;
  // The maximum is set before the position, so the position is applied against the new range.
  Bar.SetMax(Max);
  Bar.SetPosition(Position);
  Bar.Tag = tag;
}

// Index i matches RbBits[i] and bit i of AdcDepthMask, and equals 8 + 2·i as InitDepthList
// computes it: bit 2 → 12 bits.
constexpr std::int32_t kDepths[] = {8, 10, 12, 14};
// Bounds the marker up-downs both ways. TZq6470r2Panel::InitControls sets them to -32..32, and
// OnChangingEx refuses values outside that range.
constexpr std::int32_t kMarkerRange = 32;

}  // namespace

// --- What the panels share -------------------------------------------------------------------

TGroupBox* TZq6470PanelBase::AddExposure(TControl& Parent, const char* Caption, const char* NominalName,
                                         std::int32_t Top, bool Automatic) {
  TGroupBox* box = Parent.Add<TGroupBox>("GroupBoxShutter", Text1251(Caption));
  // The group is 20 pixels taller when it also holds the automatic-exposure check box at y 64.
  box->SetBounds(4, Top, 241, Automatic ? 88 : 68);
  TrBarShutter = box->Add<TTrackBar>("TrBarShutter");
  TrBarShutter->SetBounds(4, 16, 150, 24);
  EditShutter = box->Add<TEdit>("EditShutter");
  EditShutter->SetBounds(158, 16, 76, 21);
  ButShutterDefault = box->Add<TButton>(NominalName, Text1251("Номинал"));
  ButShutterDefault->SetBounds(158, 40, 76, 22);
  // FExposure drives the bar, the edit and the nominal button together with FScale. InitExposure,
  // SetShutter and ShowAutoShutter dereference it, so each panel must call AddExposure before any
  // of them.
  FExposure = std::make_unique<TExposureScale>(*this, *TrBarShutter, *EditShutter, ButShutterDefault, FScale);
  // Without automatic mode ChBoxAutoShutter stays null, which InitExposure checks before touching
  // it.
  if (!Automatic) return box;
  ChBoxAutoShutter = box->Add<TCheckBox>("ChBoxAutoShutter", Text1251("Автоматическая установка"));
  ChBoxAutoShutter->SetBounds(8, 64, 226, 17);
  ChBoxAutoShutter->OnClick = [this](TControl*) {
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr) return;
    d->SetShutterMode(ChBoxAutoShutter->Checked() ? 1 : 0);
    // The controls follow the ShutterMode the device reports back, not the box. A mode the device
    // refuses leaves the bar and edit in their previous state.
    const bool manual = d->ShutterMode == 0;
    TrBarShutter->SetEnabled(manual);
    EditShutter->SetEnabled(manual);
    // Redisplays the device's current exposure, so the bar and edit reflect the value the new mode
    // produced.
    FExposure->Display(*d, d->Shutter());
  };
  return box;
}

void TZq6470PanelBase::AddContrast(TControl& Parent, std::int32_t Top) {
  Parent.Add<TLabel>("LabelContr", Text1251("Контраст"))->SetBounds(8, Top + 4, 64, 13);
  TrBarContr = Parent.Add<TTrackBar>("TrBarContr");
  TrBarContr->SetBounds(76, Top, 100, 20);
  EditContr = Parent.Add<TEdit>("EditContr");
  EditContr->SetBounds(180, Top, 54, 21);
  // The bar and the edit share one setter and getter, so both write through SetContrast and read
  // the device's atomic Contrast.
  auto set = [](TZqxxxDcDevice& d, std::int32_t v) { d.SetContrast(v); };
  auto get = [](TZqxxxDcDevice& d) { return d.Contrast.load(); };
  BindBar(*TrBarContr, set, get, EditContr);
  BindIntEdit(*EditContr, TrBarContr, set, get);
}

void TZq6470PanelBase::AddRange(TControl& Parent, std::int32_t Top) {
  TrBarMinMax = Parent.Add<TTrackBar>("TrBarMinMax");
  TrBarMinMax->SetBounds(4, Top, 232, 20);
  // 255 matches the low 8 bits that ShowRange passes to SetSelection.
  TrBarMinMax->SetMax(255);
  // It only shows the range.
  TrBarMinMax->SliderVisible = false;
  TrBarMinMax->ShowSelRange = true;
  TrBarMinMax->TabStop = false;
  // Disabled and without focus, the bar cannot be changed by the user; only ShowRange moves its
  // selection.
  TrBarMinMax->SetEnabled(false);
  Parent.Add<TLabel>("LabelADCmin", Text1251("Минимум"))->SetBounds(8, Top + 26, 56, 13);
  StADCmin = Parent.Add<TStaticText>("StADCmin", "0");
  StADCmin->SetBounds(70, Top + 24, 40, 17);
  Parent.Add<TLabel>("LabelADCmax", Text1251("Максимум"))->SetBounds(120, Top + 26, 60, 13);
  StADCmax = Parent.Add<TStaticText>("StADCmax", "0");
  StADCmax->SetBounds(190, Top + 24, 40, 17);
}

void TZq6470PanelBase::AddFormat(TControl& Parent, std::int32_t Top) {
  ChBoxMirror = Parent.Add<TCheckBox>("ChBoxMirror", Text1251("Отражение слева направо"));
  ChBoxMirror->SetBounds(8, Top, 226, 17);
  ChBoxInverseOrderLines = Parent.Add<TCheckBox>("ChBoxInverseOrderLines", Text1251("Отражение сверху вниз"));
  ChBoxInverseOrderLines->SetBounds(8, Top + 18, 226, 17);
  auto mirror = [this](TCheckBox& Box, std::int32_t Bit) {
    Box.OnClick = [this, &Box, Bit](TControl*) {
      // InitMirror ticks these boxes from code, and this guard keeps those changes from writing
      // MirrorMode back.
      if (FInitializing != 0) return;
      TZqxxxDcDevice* d = PanelDevice();
      if (d == nullptr) return;
      // Ticking ORs in the box's bit. Unticking masks with 3 & ~Bit, which clears that bit and
      // anything above the low two: MirrorMode 3 with bit 1 unticked gives 3 & 2 = 2.
      const std::int32_t mode = Box.Checked() ? (d->MirrorMode | Bit) : (d->MirrorMode & (3 & ~Bit));
      d->SetMirrorMode(static_cast<std::uint8_t>(mode));
    };
  };
  // Bit 1 is the left-right box and bit 2 the top-bottom box, as InitMirror reads them back.
  mirror(*ChBoxMirror, 1);
  mirror(*ChBoxInverseOrderLines, 2);
}

void TZq6470PanelBase::AddOutput(TControl& Parent, std::int32_t Top, std::int32_t Width) {
  TGroupBox* out = Parent.Add<TGroupBox>("GroupBoxOut", Text1251(" Видео-выход "));
  out->SetBounds(4, Top, Width, 62);
  // Two rows at y 14 and 36 fill the 62-pixel group. Width is left to the caller (249 or 257
  // here).
  AddBarRow(*out, "LabelBrightOut", "Яркость", 14, "TrBarBrightOut", TrBarBrightOut, "EditBrightOut", EditBrightOut);
  AddBarRow(*out, "LabelContrOut", "Контраст", 36, "TrBarContrOut", TrBarContrOut, "EditContrOut", EditContrOut);
  auto setBright = [](TZqxxxDcDevice& d, std::int32_t v) { d.SetBrightnessOut(v); };
  // The getters read the plain BrightnessOut and ContrastOut fields, unlike contrast, which is
  // loaded atomically.
  auto getBright = [](TZqxxxDcDevice& d) { return d.BrightnessOut; };
  auto setContr = [](TZqxxxDcDevice& d, std::int32_t v) { d.SetContrastOut(v); };
  auto getContr = [](TZqxxxDcDevice& d) { return d.ContrastOut; };
  BindBar(*TrBarBrightOut, setBright, getBright, EditBrightOut);
  BindIntEdit(*EditBrightOut, TrBarBrightOut, setBright, getBright);
  BindBar(*TrBarContrOut, setContr, getContr, EditContrOut);
  BindIntEdit(*EditContrOut, TrBarContrOut, setContr, getContr);
}

void TZq6470PanelBase::AddSize(TControl& Parent, std::int32_t Top) {
  Parent.Add<TLabel>("LabelWidth", Text1251("Ширина"))->SetBounds(8, Top + 2, 50, 13);
  // Filled by InitSize from the device's Width() and Height(), including after FrameFormatClick
  // changes the frame factor.
  StWidth = Parent.Add<TStaticText>("StWidth");
  StWidth->SetBounds(62, Top, 44, 17);
  Parent.Add<TLabel>("LabelHeight", Text1251("Высота"))->SetBounds(120, Top + 2, 50, 13);
  StHeight = Parent.Add<TStaticText>("StHeight");
  StHeight->SetBounds(176, Top, 44, 17);
}

void TZq6470PanelBase::AddDepthList(TControl& Parent, const char* Label, std::int32_t LabelWidth, std::int32_t Top,
                                    bool Below) {
  // Below puts the list under its label. Otherwise the label is raised to the list's line and the
  // list starts at LabelWidth + 14: r2 passes 176, so its list sits at x 190.
  Parent.Add<TLabel>("LabelBits", Text1251(Label))->SetBounds(8, Below ? Top : Top + 4, LabelWidth, 13);
  BoxBits = Parent.Add<TComboBox>("BoxBits");
  if (Below) {
    BoxBits->SetBounds(8, Top + 16, 56, 21);
  } else {
    BoxBits->SetBounds(LabelWidth + 14, Top, 56, 21);
  }
  BoxBits->OnSelect = [this](TControl*) {
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr || BoxBits->ItemIndex() < 0) return;
    // SetDepth writes the ADC and image depths together.
    SetDepth(*d, BoxBits->Items()[static_cast<std::size_t>(BoxBits->ItemIndex())].Value);
    // Reselects the device's ADCBits afterwards, so a depth the device does not take is not left
    // shown as selected.
    BoxBits->SetItemIndex(BoxBits->IndexOfValue(d->ADCBits()));
  };
}

TGroupBox* TZq6470PanelBase::AddDepthRadios(TControl& Parent, std::int32_t Top, std::int32_t Width) {
  TGroupBox* depth = Parent.Add<TGroupBox>("GroupBoxDepth", Text1251(" Глубина оцифровки, бит/пиксел  "));
  depth->SetBounds(4, Top, Width, 40);
  static const char* const kNames[] = {"Rb8bit", "Rb10bit", "Rb12bit", "Rb14bit"};
  for (std::size_t i = 0; i < RbBits.size(); ++i) {
    TRadioButton* rb = depth->Add<TRadioButton>(kNames[i], std::to_string(kDepths[i]));
    // Radios sit 56 pixels apart, at x 8, 64, 120 and 176.
    rb->SetBounds(8 + 56 * static_cast<std::int32_t>(i), 16, 48, 17);
    const std::int32_t bits = kDepths[i];
    rb->OnClick = [this, bits](TControl*) {
      TZqxxxDcDevice* d = PanelDevice();
      // FFollowing is checked here because FollowDevice, called below, ticks radios from code;
      // without the guard those ticks would set the depth again.
      if (d == nullptr || FFollowing != 0) return;
      SetDepth(*d, bits);
      // kDepths maps each radio to its bit count, so the radio for the device's actual depth ends
      // up ticked.
      FollowDevice(RbBits, kDepths, d->ADCBits());
    };
    RbBits[i] = rb;
  }
  return depth;
}

TGroupBox* TZq6470PanelBase::AddProcessing(TControl& Parent, std::int32_t Top, const char* AccumCaption,
                                           std::int32_t AccumHeight) {
  TGroupBox* processing = Parent.Add<TGroupBox>("GroupBoxProcessing", Text1251(" Обработка "));
  // The processing group grows with the accumulation group: 126 pixels for the DSP part plus
  // AccumHeight.
  processing->SetBounds(4, Top, 249, 126 + AccumHeight);
  AccumBox = processing->Add<TGroupBox>("AccumBox", Text1251(AccumCaption));
  AccumBox->SetBounds(4, 16, 241, AccumHeight);
  // With an AccumHeight of 48, for example, the label and list sit at y 20 inside the accumulation
  // group.
  const std::int32_t row = AccumHeight - 28;  // the value's row: the last of the group
  AccumMethodName = AccumBox->Add<TLabel>("AccumMethodName", Text1251("Коэффициент рекурсии"));
  AccumMethodName->SetBounds(8, row + 4, 140, 13);
  AccumValue = AccumBox->Add<TComboBox>("AccumValue");
  AccumValue->SetBounds(150, row, 84, 21);
  AccumValue->OnSelect = [this](TControl*) {
    // FAccumInit and an empty selection both leave the device's accumulation value as it is.
    if (FAccumInit != 0 || AccumValue->ItemIndex() < 0) return;
    if (TZqxxxDcDevice* d = PanelDevice())
      d->SetAccumValue(AccumValue->Items()[static_cast<std::size_t>(AccumValue->ItemIndex())].Value);
  };
  TGroupBox* dsp = processing->Add<TGroupBox>("GroupBoxDsp", Text1251(" DSP операция "));
  // Starts 2 pixels below the accumulation group, which begins at y 16 and is AccumHeight high.
  dsp->SetBounds(4, 18 + AccumHeight, 241, 104);
  dsp->Add<TLabel>("LabelOperation", Text1251("Операция "))->SetBounds(8, 16, 60, 13);
  BoxOperation = dsp->Add<TComboBox>("BoxOperation");
  BoxOperation->SetBounds(8, 30, 226, 21);
  dsp->Add<TLabel>("LabelWeight", Text1251("Весовой коэффициент"))->SetBounds(8, 59, 136, 13);
  BoxWeight = dsp->Add<TComboBox>("BoxWeight");
  BoxWeight->SetBounds(150, 55, 84, 21);
  ButRefreshDsp = dsp->Add<TButton>("ButRefreshDsp", Text1251("Обновить DSP операнд"));
  ButRefreshDsp->SetBounds(8, 78, 226, 22);
  BoxOperation->OnSelect = [this](TControl* Sender) { BoxOperationSelect(Sender); };
  BoxWeight->OnSelect = [this](TControl*) {
    // Skipped while the lists are being filled. InitLists fires this handler itself afterwards to
    // push the selected weight.
    if (FOperationsInit != 0 || BoxWeight->ItemIndex() < 0) return;
    if (TZqxxxDcDevice* d = PanelDevice())
      d->SetDspWeight(BoxWeight->Items()[static_cast<std::size_t>(BoxWeight->ItemIndex())].Value);
  };
  ButRefreshDsp->OnClick = [this](TControl*) {
    if (TZqxxxDcDevice* d = PanelDevice()) d->WriteDspOperand(nullptr, 0, 0, 0);
  };
  return processing;
}

TGroupBox* TZq6470PanelBase::AddSync(TControl& Parent, std::int32_t Top, bool Shift) {
  TGroupBox* sync = Parent.Add<TGroupBox>("GroupBoxSync", Text1251(" Внешняя синхронизация "));
  // 72 pixels holds the three radios. The optional shift row at y 72 needs the extra 26.
  sync->SetBounds(4, Top, 241, Shift ? 98 : 72);
  static const char* const kSyncNames[] = {"RbSyncOff", "RbSyncOne", "RbSyncStream"};
  static const char* const kSyncCaptions[] = {"Отключена", "Одиночный ввод", "Потоковый ввод"};
  for (std::size_t i = 0; i < RbSync.size(); ++i) {
    TRadioButton* rb = sync->Add<TRadioButton>(kSyncNames[i], Text1251(kSyncCaptions[i]));
    rb->SetBounds(8, 16 + 18 * static_cast<std::int32_t>(i), 200, 17);
    const std::int32_t mode = static_cast<std::int32_t>(i);
    rb->OnClick = [this, mode](TControl*) {
      TZqxxxDcDevice* d = PanelDevice();
      if (d == nullptr || FFollowing != 0) return;
      d->SetExternalSyncMode(mode);
      // Radio index equals mode here; FollowDevice uses this table to tick the radio of the mode
      // the device reports.
      static constexpr std::int32_t kModes[] = {0, 1, 2};
      FollowDevice(RbSync, kModes, d->ExternalSyncMode);
    };
    RbSync[i] = rb;
  }
  // Without the shift row TrBarOfs and EditOfs stay null, which InitSync checks.
  if (Shift) {
    AddSetting(*sync, "LabelOfs", "Сдвиг КСИ", 72, "TrBarOfs", TrBarOfs, "EditOfs", EditOfs, 1023,
               [](TZqxxxDcDevice& d, std::int32_t v) { d.SetSyncOffset(v); },
               [](TZqxxxDcDevice& d) { return d.SyncOffset; }, TEditRange{TEditMode::Checked, 0, 1023});
  }
  return sync;
}

TGroupBox* TZq6470PanelBase::AddChannels(TControl& Parent, const char* GroupName, const char* Caption,
                                         const std::string& Key, std::int32_t Top, std::int32_t Width,
                                         std::int32_t Max, const std::array<TChannelRow, 2>& Rows) {
  TGroupBox* group = Parent.Add<TGroupBox>(GroupName, Text1251(Caption));
  group->SetBounds(4, Top, Width, 62);
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    const std::string axis = i == 0 ? "X" : "Y";
    // Names are built from Key and the axis: "Gain" and "X" give LabelGainX, TrBarGainX and
    // EditGainX. Rows sit at y 14 and 36.
    AddSetting(*group, ("Label" + Key + axis).c_str(), ("Канал " + axis).c_str(), 14 + 22 * static_cast<std::int32_t>(i),
               ("TrBar" + Key + axis).c_str(), *Rows[i].Bar, ("Edit" + Key + axis).c_str(), *Rows[i].Edit, Max,
               Rows[i].Set, Rows[i].Get);
  }
  return group;
}

TGroupBox* TZq6470PanelBase::AddGains(TControl& Parent, std::int32_t Top, std::int32_t Width) {
  // Gains run 0..63, the same maximum InitGainsOffsets fences the bars with.
  return AddChannels(Parent, "GroupBoxGains", " Усиление ", "Gain", Top, Width, 63,
                     {{{&TrBarGainX, &EditGainX, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetGainX(v); },
                        [](TZqxxxDcDevice& d) { return d.GainX; }},
                       {&TrBarGainY, &EditGainY, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetGainY(v); },
                        [](TZqxxxDcDevice& d) { return d.GainY; }}}});
}

TGroupBox* TZq6470PanelBase::AddOffsets(TControl& Parent, std::int32_t Top, std::int32_t Width) {
  // Offsets run 0..255, as fenced in InitGainsOffsets.
  return AddChannels(Parent, "GroupBoxOffsets", " Смещение ", "Ofs", Top, Width, 255,
                     {{{&TrBarOfsX, &EditOfsX, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetOffsetX(v); },
                        [](TZqxxxDcDevice& d) { return d.OffsetX; }},
                       {&TrBarOfsY, &EditOfsY, [](TZqxxxDcDevice& d, std::int32_t v) { d.SetOffsetY(v); },
                        [](TZqxxxDcDevice& d) { return d.OffsetY; }}}});
}

TGroupBox* TZq6470PanelBase::AddPhases(TControl& Parent, std::int32_t Top) {
  TGroupBox* phases = Parent.Add<TGroupBox>("GroupBoxPhases", Text1251(" Фазировка сигнала "));
  phases->SetBounds(4, Top, 241, 76);
  using TPhaseSetter = bool (TZqxxxDcDevice::*)(std::int32_t);
  // The setter and field tables are indexed alike, so control i writes with kSetters[i] and reads
  // back kPhases[i].
  static const TPhaseSetter kSetters[] = {&TZqxxxDcDevice::SetPhase1, &TZqxxxDcDevice::SetPhase2,
                                          &TZqxxxDcDevice::SetPhase3, &TZqxxxDcDevice::SetPhase4};
  static std::int32_t TZqxxxDcDevice::* const kPhases[] = {&TZqxxxDcDevice::Phase1, &TZqxxxDcDevice::Phase2,
                                                           &TZqxxxDcDevice::Phase3, &TZqxxxDcDevice::Phase4};
  for (std::size_t i = 0; i < Phase.size(); ++i) {
    const std::int32_t n = static_cast<std::int32_t>(i);
    // A 2 × 2 grid: phase 3 (n = 2) sits at left 8, top 44; phase 2 (n = 1) at left 124, top 18.
    const std::int32_t left = 8 + 116 * (n % 2);
    const std::int32_t top = 18 + 26 * (n / 2);
    const std::string num = std::to_string(n + 1);
    phases->Add<TLabel>("LabelPhase" + num, Text1251("Фаза ") + num)->SetBounds(left, top + 2, 44, 13);
    TEdit* edit = phases->Add<TEdit>("Phase" + num);
    edit->SetBounds(left + 48, top, 40, 21);
    // The read-only edit is changed through its up-down, whose maximum is 15; OnChange then
    // carries the value to the device.
    edit->ReadOnly = true;
    TUpDown* upDown = phases->Add<TUpDown>("UpDown" + num);
    upDown->SetBounds(left + 88, top, 16, 21);
    upDown->SetMax(15);
    upDown->Associate = edit;
    const TPhaseSetter set = kSetters[i];
    std::int32_t TZqxxxDcDevice::*const phase = kPhases[i];
    // A phase the board refuses leaves the up-down and the edit on the device's.
    edit->OnChange = [this, i, edit, set, phase](TControl*) {
      if (FInitializing != 0) return;
      TZqxxxDcDevice* d = PanelDevice();
      std::int32_t v = 0;
      if (d == nullptr || !ParseInt(edit->Text(), v)) return;
      (d->*set)(v);
      // ShowPhase raises FInitializing while it writes the edit, so this same handler does not run
      // again on that write.
      ShowPhase(i, d->*phase);
    };
    Phase[i] = edit;
    UpDown[i] = upDown;
  }
  // The fourth phase's up-down is disabled, so that edit only shows the device's Phase4, filled by
  // InitPhases.
  UpDown[3]->SetEnabled(false);
  return phases;
}

TGroupBox* TZq6470PanelBase::AddTest(TControl& Parent, std::int32_t Top) {
  TGroupBox* extra = Parent.Add<TGroupBox>("GroupBoxExtra", Text1251(" Дополнительно "));
  extra->SetBounds(4, Top, 241, 40);
  ChBoxTest = extra->Add<TCheckBox>("ChBoxTest", Text1251("Внутренний тест"));
  ChBoxTest->SetBounds(8, 16, 200, 17);
  ChBoxTest->OnClick = [this](TControl*) {
    // Writes mode 1 or 0. InitTest ticks the box only for TestMode == 1.
    if (TZqxxxDcDevice* d = PanelDevice()) d->SetTestMode(ChBoxTest->Checked() ? 1 : 0);
  };
  return extra;
}

void TZq6470PanelBase::AddDetectorPage(TTabSheet& Page) {
  TGroupBox* params = Page.Add<TGroupBox>("GroupBoxParams", Text1251(" Параметры  "));
  params->SetBounds(4, 4, 249, 350);
  // Detector must exist before InitDetector, ShowRefresh or ReInitStb use it, and panels without
  // this page leave it null.
  Detector = std::make_unique<TDetectorControls>(*this, *params, Page,
                                                 TDetectorControls::TLayout{"Процентов, % ", true, 0, 218, 360, 112, 56, 172, 60, "GroupBoxThreshold",
                                                                           {"LabelWidthStb", "LabelHeightStb", "LabelLeftStb",
                                                                            "LabelTopStb", "LabelPixels", "LabelPercent"}});
  TGroupBox* ampl = params->Add<TGroupBox>("GroupBoxAmpl", Text1251(" Амплитудный порог "));
  ampl->SetBounds(4, 170, 240, 44);
  // Between the strobe and the threshold, as it lies: Tab follows the page down.
  ampl->SetTabOrder(1);
  // The threshold runs 0..4095 on the bar, and the edit checks the same range.
  AddSetting(*ampl, "LabelAmpl", "Порог", 16, "TrBarAmplLevel", TrBarAmplLevel, "EditAmplLevel", EditAmplLevel, 4095,
             [](TZqxxxDcDevice& d, std::int32_t v) { d.SetAmplLevel(v); },
             [](TZqxxxDcDevice& d) { return d.AmplLevel; }, TEditRange{TEditMode::Checked, 0, 4095});
}

void TZq6470PanelBase::AddSetting(TControl& Parent, const char* Label, const char* Caption, std::int32_t Top,
                                  const char* BarName, TTrackBar*& Bar, const char* EditName, TEdit*& Edit,
                                  std::int32_t Max, std::function<void(TZqxxxDcDevice&, std::int32_t)> Set,
                                  std::function<std::int32_t(TZqxxxDcDevice&)> Get, TEditRange Range) {
  AddBarRow(Parent, Label, Caption, Top, BarName, Bar, EditName, Edit);
  // The maximum is set before binding, so the bar already has its range when the handlers are
  // attached.
  Bar->SetMax(Max);
  BindBar(*Bar, Set, Get, Edit);
  BindIntEdit(*Edit, Bar, Set, Get, Range);
}

void TZq6470PanelBase::SetShutter(double Seconds) {
  // Does nothing without an attached device; the seconds are handed to the exposure scale for
  // display.
  if (TZqxxxDcDevice* d = PanelDevice()) FExposure->Display(*d, Seconds);
}

void TZq6470PanelBase::InitExposure(TZqxxxDcDevice& Device) {
  FExposure->Init(Device);
  if (ChBoxAutoShutter == nullptr) return;
  // Only a positive ShutterMode ticks the box, while bar and edit are enabled only for mode 0. A
  // ShutterMode of -1 therefore leaves the box unticked and the bar and edit disabled.
  ChBoxAutoShutter->SetChecked(Device.ShutterMode > 0);
  const bool manual = Device.ShutterMode == 0;
  TrBarShutter->SetEnabled(manual);
  EditShutter->SetEnabled(manual);
}

void TZq6470PanelBase::InitContrast(TZqxxxDcDevice& Device, std::int32_t Mask) {
  // Mask keeps the bits the bar shows: Contrast 0x4A0 with a mask of 0xFF shows 0xA0 = 160 on a
  // bar fixed at 0..255.
  const std::int32_t shown = Device.Contrast.load() & Mask;
  FenceBar(*TrBarContr, 255, shown);
  EditContr->SetText(std::to_string(shown));
}

void TZq6470PanelBase::InitMirror(TZqxxxDcDevice& Device) {
  ChBoxMirror->SetChecked((Device.MirrorMode & 1) != 0);
  ChBoxInverseOrderLines->SetChecked((Device.MirrorMode & 2) != 0);
}

void TZq6470PanelBase::InitSize(TZqxxxDcDevice& Device) {
  StWidth->SetCaption(std::to_string(Device.Width()));
  StHeight->SetCaption(std::to_string(Device.Height()));
}

void TZq6470PanelBase::InitOutput(TZqxxxDcDevice& Device) {
  FenceBar(*TrBarContrOut, 255, Device.ContrastOut);
  EditContrOut->SetText(std::to_string(Device.ContrastOut));
  FenceBar(*TrBarBrightOut, 255, Device.BrightnessOut);
  EditBrightOut->SetText(std::to_string(Device.BrightnessOut));
}

void TZq6470PanelBase::InitLists(TZqxxxDcDevice& /*Device*/, std::int32_t LastOperation, bool EnableAccum) {
  InitAccumBox(*AccumValue);
  // With EnableAccum false, no accumulation list is passed on to the operations setup.
  InitOperationsBox(*BoxOperation, *BoxWeight, EnableAccum ? AccumValue : nullptr, LastOperation);
  // Fires the weight handler directly, so the weight selected in the freshly filled list is
  // written to the device.
  BoxWeight->OnSelect(BoxWeight);
  // Null as Sender runs the operation logic, which sets the accumulation controls' enabled state
  // and shown value from the device.
  BoxOperationSelect(nullptr);
}

void TZq6470PanelBase::InitGainsOffsets(TZqxxxDcDevice& Device) {
  FenceBar(*TrBarGainX, 63, Device.GainX);
  EditGainX->SetText(std::to_string(Device.GainX));
  FenceBar(*TrBarGainY, 63, Device.GainY);
  EditGainY->SetText(std::to_string(Device.GainY));
  FenceBar(*TrBarOfsX, 255, Device.OffsetX);
  EditOfsX->SetText(std::to_string(Device.OffsetX));
  FenceBar(*TrBarOfsY, 255, Device.OffsetY);
  EditOfsY->SetText(std::to_string(Device.OffsetY));
}

void TZq6470PanelBase::InitDepthList(TZqxxxDcDevice& Device, std::size_t Count) {
  const TDeviceInfo info = InfoOf(Device);
  BoxBits->Clear();
  // Each set bit i of AdcDepthMask adds 8 + 2·i bits, for at most Count and 16 entries. Mask
  // 0b0101 with Count 4 lists 8 and 12.
  for (std::size_t i = 0; i < Count && i < 16; ++i) {
    const std::int32_t bits = 8 + 2 * static_cast<std::int32_t>(i);
    if (((info.AdcDepthMask >> i) & 1u) != 0) BoxBits->AddItem(std::to_string(bits), bits);
  }
  // A device depth the list lacks goes through IndexOfValue like any other value.
  BoxBits->SetItemIndex(BoxBits->IndexOfValue(Device.ADCBits()));
}

void TZq6470PanelBase::InitDepthRadios(TZqxxxDcDevice& Device) {
  const TDeviceInfo info = InfoOf(Device);
  // Each radio is enabled only when its mask bit is set, yet the device's depth is ticked below
  // even if its radio is disabled.
  for (std::size_t i = 0; i < RbBits.size(); ++i) RbBits[i]->SetEnabled(((info.AdcDepthMask >> i) & 1u) != 0);
  for (std::size_t i = 0; i < RbBits.size(); ++i)
    if (Device.ADCBits() == kDepths[i]) RbBits[i]->SetChecked(true);
}

void TZq6470PanelBase::InitSync(TZqxxxDcDevice& Device) {
  const std::int32_t sync = Device.ExternalSyncMode;
  // A mode outside 0..2 ticks no radio.
  if (sync >= 0 && sync < static_cast<std::int32_t>(RbSync.size())) RbSync[static_cast<std::size_t>(sync)]->SetChecked(true);
  if (TrBarOfs == nullptr) return;
  FenceBar(*TrBarOfs, 1023, Device.SyncOffset);
  EditOfs->SetText(std::to_string(Device.SyncOffset));
}

void TZq6470PanelBase::InitPhases(TZqxxxDcDevice& Device) {
  const std::int32_t phases[] = {Device.Phase1, Device.Phase2, Device.Phase3, Device.Phase4};
  for (std::size_t i = 0; i < UpDown.size(); ++i) ShowPhase(i, phases[i]);
}

void TZq6470PanelBase::ShowPhase(std::size_t Index, std::int32_t Value) {
  // The controls follow the device: their handlers leave it alone meanwhile.
  const std::uint8_t initializing = FInitializing;
  FInitializing = 1;
  UpDown[Index]->SetPosition(Value);
  Phase[Index]->SetText(std::to_string(Value));
  // The previous value is restored rather than zero, so a call made during a wider initialization
  // leaves the flag set for the rest of it.
  FInitializing = initializing;
}

void TZq6470PanelBase::InitTest(TZqxxxDcDevice& Device) { ChBoxTest->SetChecked(Device.TestMode == 1); }

void TZq6470PanelBase::InitDetector(TZqxxxDcDevice& Device) {
  // Threshold is read before the strobe controls are reinitialized, and the bar is then set to
  // that value.
  const std::int32_t threshold = Device.Threshold;
  Detector->ReInitWidthStb();
  Detector->ReInitHeightStb();
  Detector->TrBarThreshold->SetPosition(threshold);
  // Called explicitly after setting the position, so the threshold's dependent display follows the
  // new position.
  Detector->TrBarThresholdChange();
  FenceBar(*TrBarAmplLevel, 4095, Device.AmplLevel);
  EditAmplLevel->SetText(std::to_string(Device.AmplLevel));
}

void TZq6470PanelBase::ShowRange(TZqxxxDcDevice& Device) {
  // The shift scales the 8-bit extremes to the current depth: at 12 bits, a maximum of 200 shows
  // as 200 << 4 = 3200.
  const std::int32_t shift = std::clamp(Device.ADCBits() - 8, 0, 16);
  const std::int32_t lo = FAdcMin.load();
  const std::int32_t hi = FAdcMax.load();
  TrBarMinMax->SetSelection(lo & 0xFF, hi & 0xFF);
  // Widened to 64 bits, since a shift of up to 16 is applied.
  StADCmin->SetCaption(std::to_string(static_cast<std::int64_t>(lo) << shift));
  StADCmax->SetCaption(std::to_string(static_cast<std::int64_t>(hi) << shift));
  // Red marks an extreme at the end of the 8-bit range: a maximum of 255 or a minimum of 0.
  StADCmax->SetFontColor(hi == 255 ? clRed : clWindowText);
  StADCmin->SetFontColor(lo == 0 ? clRed : clWindowText);
}

void TZq6470PanelBase::ShowAutoShutter(TZqxxxDcDevice& Device) {
  const double automatic = FAutoShutter.load();
  // Values below the scale's minimum, such as zero or a negative value, are not displayed.
  if (automatic >= FScale.TMin) FExposure->Display(Device, automatic);
}

void TZq6470PanelBase::SetDepth(TZqxxxDcDevice& Device, std::int32_t Bits) {
  Device.SetADCBits(Bits);
  Device.SetImageBits(Bits);
}

void TZq6470PanelBase::FrameFormatClick(bool Nominal) {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  // ChBoxFormat is created only by TZq6470Panel, so only that panel can reach this method.
  d->SetFrameFactor(ChBoxFormat->Checked() ? 1 : 0);
  InitSize(*d);
  // Without Nominal, the exposure is shown again as the device now holds it.
  if (!Nominal) {
    FExposure->Display(*d, d->Shutter());
  } else if (d->FrameFactor > 0 && d->Shutter() > d->TimeFrame()) {
    // With binning on and an exposure longer than the frame time, the nominal button's handler
    // runs as if it had been clicked.
    ButShutterDefault->OnClick(ButShutterDefault);
  }
}

void TZq6470PanelBase::BoxOperationSelect(TControl* /*Sender*/) {
  if (FOperationsInit != 0) return;
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  // No selection (the device holds an operation the list lacks): the device stays.
  const std::int32_t index = BoxOperation->ItemIndex();
  const std::int32_t op = index >= 0 ? BoxOperation->Items()[static_cast<std::size_t>(index)].Value : d->DspOperation;
  if (index >= 0) d->SetDspOperation(static_cast<std::uint8_t>(op));
  // Operation 0 is accumulation. Choosing operation 3, for example, writes 3, disables the
  // accumulation controls and shows the off entry in the list.
  const bool accumulate = op == 0;
  AccumBox->SetEnabled(accumulate);
  AccumValue->SetEnabled(accumulate);
  AccumMethodName->SetEnabled(accumulate);
  // Shown as "Откл." while an operation runs; the device's value stays.
  if (accumulate) {
    AccumValue->SetItemIndex(AccumValue->IndexOfValue(d->AccumValue()));
  } else {
    AccumValue->SetItemIndex(AccumValue->IndexOfText(OffText()));
  }
}

// --- zq6470dc ------------------------------------------------------------------------------------

TZq6470Panel::TZq6470Panel() : TZq6470PanelBase(kZq6470Exposure) {
  // Three pages fill the 265 × 544 form. Created() runs last, once every control and its handler
  // exist.
  SetBounds(0, 0, 265, 544);
  PageControl = Add<TPageControl>("PageControl");
  PageControl->SetBounds(0, 0, 265, 544);
  BuildMainPage(*PageControl->AddPage("TabSheet1", Text1251("Главная")));
  BuildExtraPage(*PageControl->AddPage("TabSheet2", Text1251("Дополнительно")));
  AddDetectorPage(*PageControl->AddPage("TabSheet3", Text1251("Детектор")));
  Created();
}

void TZq6470Panel::BuildMainPage(TTabSheet& Page) {
  TGroupBox* adc = Page.Add<TGroupBox>("GroupBoxAdc", Text1251(" АЦП "));
  adc->SetBounds(4, 4, 249, 270);
  // The exposure group starts at y 16, the gain group at 106, depth at 152 and range at 194,
  // stacked inside the 270-pixel ADC group.
  AddExposure(*adc, " Время экспозиции, секунд  ", "Button1", 16);
  TGroupBox* gain = adc->Add<TGroupBox>("GroupBoxGain", Text1251(" Усиление "));
  gain->SetBounds(4, 106, 241, 44);
  AddContrast(*gain, 16);
  AddDepthRadios(*adc, 152, 241);
  TGroupBox* range = adc->Add<TGroupBox>("GroupBoxRange", Text1251(" Диапазон значений  АЦП "));
  range->SetBounds(4, 194, 241, 70);
  AddRange(*range, 16);
  // The processing group follows the ADC group at y 276; the output group sits at 448.
  AddProcessing(Page, 276, " Рекурсивное накопление ");
  AddOutput(Page, 448, 249);
}

void TZq6470Panel::BuildExtraPage(TTabSheet& Page) {
  TGroupBox* input = Page.Add<TGroupBox>("GroupBoxInput", Text1251(" Управление вводом  "));
  input->SetBounds(4, 4, 249, 492);
  TGroupBox* format = input->Add<TGroupBox>("GroupBoxFormat", Text1251(" Формат кадра "));
  format->SetBounds(4, 16, 241, 96);
  AddFormat(*format, 16);
  // Placed at y 52, between the two mirror boxes (16 and 34) and the size row at 72.
  ChBoxFormat = format->Add<TCheckBox>("ChBoxFormat", Text1251("Бининг кадра"));
  ChBoxFormat->SetBounds(8, 52, 226, 17);
  ChBoxFormat->OnClick = [this](TControl*) { ChBoxFormatClick(); };
  AddSize(*format, 72);
  // This is the one panel here built with the sync shift row.
  AddSync(*input, 114, true);
  AddGains(*input, 214, 241);
  AddOffsets(*input, 278, 241);
  AddPhases(*input, 342);
  AddTest(*input, 420);
}

void TZq6470Panel::InitControls(TZqxxxDcDevice& Device) {
  // InitLists runs first, so the accumulation and operation lists are filled before anything
  // selects from them.
  InitLists(Device, 10);
  // A nonzero AccumMethod keeps the recursion-coefficient caption; zero switches it to the
  // averaging one.
  AccumMethodName->SetCaption(Text1251(Device.AccumMethod != 0 ? "Коэффициент рекурсии" : "Усреднение, кадров"));
  InitExposure(Device);
  InitContrast(Device);
  InitOutput(Device);
  InitGainsOffsets(Device);
  InitDepthRadios(Device);
  InitMirror(Device);
  InitSync(Device);
  // Ticked from code for any positive FrameFactor, matching FrameFormatClick, which writes 1 or 0.
  ChBoxFormat->SetChecked(Device.FrameFactor > 0);
  InitSize(Device);
  InitPhases(Device);
  InitTest(Device);
  InitDetector(Device);
}

void TZq6470Panel::ShowRefresh(TZqxxxDcDevice& Device) {
  ShowRange(Device);
  Detector->ShowCount(Device);
  ShowAutoShutter(Device);
}

// --- zq6470r2dc ----------------------------------------------------------------------------------

TZq6470r2Panel::TZq6470r2Panel() : TZq6470PanelBase(kZq6470r2Exposure) {
  // A single form without pages. The test box is added straight into the input group, with no
  // group of its own as AddTest would give.
  SetBounds(0, 0, 265, 518);
  TGroupBox* input = Add<TGroupBox>("GroupBoxInput", Text1251(" Вход "));
  input->SetBounds(4, 4, 257, 340);
  AddExposure(*input, " Время экспозиции, мс  ", "ButShutterDefault", 16);
  AddDepthList(*input, "Глубина оцифровки, бит/пикс.", 176, 106);
  TGroupBox* range = input->Add<TGroupBox>("GroupBoxRange", Text1251(" Диапазон значений  АЦП "));
  range->SetBounds(4, 132, 249, 96);
  AddRange(*range, 16);
  AddContrast(*range, 66);
  AddFormat(*input, 234);
  AddSize(*input, 274);
  ChBoxTest = input->Add<TCheckBox>("ChBoxTest", Text1251("Внутренний тест"));
  ChBoxTest->SetBounds(8, 298, 200, 17);
  ChBoxTest->OnClick = [this](TControl*) {
    if (TZqxxxDcDevice* d = PanelDevice()) d->SetTestMode(ChBoxTest->Checked() ? 1 : 0);
  };

  TGroupBox* marker = Add<TGroupBox>("GroupBoxMarker", Text1251(" Маркер "));
  marker->SetBounds(4, 348, 257, 100);
  BuildMarker(*marker);
  AddOutput(*this, 452, 257);
  Created();
}

void TZq6470r2Panel::BuildMarker(TControl& Parent) {
  // The X axis starts at x 8 and the Y axis at 132, on the same row.
  AddMarkerAxis(Parent, true, 8);
  AddMarkerAxis(Parent, false, 132);
  Parent.Add<TLabel>("LabelShowMode", Text1251("Режим вывода"))->SetBounds(8, 48, 88, 13);
  BoxShowMode = Parent.Add<TComboBox>("BoxShowMode");
  BoxShowMode->SetBounds(100, 44, 146, 21);
  std::int32_t index = 0;
  // Item values equal their indices 0..3, which are the low two bits of the marker mode.
  for (const char* item : {"Отключено", "Черный", "Белый", "Серый"}) BoxShowMode->AddItem(Text1251(item), index++);
  BoxShowMarker = Parent.Add<TCheckBox>("BoxShowMarker", Text1251("Отображать в главном окне"));
  BoxShowMarker->SetBounds(8, 72, 238, 17);
  BoxShowMode->OnSelect = [this](TControl* Sender) { BoxShowModeSelect(Sender); };
  BoxShowMarker->OnClick = [this](TControl*) {
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr) return;
    std::int32_t x = 0, y = 0, mode = 0;
    d->GetMarkerPos(x, y, mode);
    // Keeps the low two bits and sets or clears the 4 bit: mode 2 ticked becomes 6, and unticked
    // goes back to 2.
    d->SetMarkerPos(x, y, BoxShowMarker->Checked() ? ((mode & 3) | 4) : (mode & 3));
  };
}

void TZq6470r2Panel::AddMarkerAxis(TControl& Parent, bool X, std::int32_t Left) {
  const std::string axis = X ? "X" : "Y";
  // References to member pointers, so one routine fills either axis's fields.
  TEdit*& edit = X ? EditX : EditY;
  TUpDown*& upDown = X ? UpDownX : UpDownY;
  TButton*& reset = X ? ButResetX : ButResetY;
  Parent.Add<TLabel>("Label" + axis, axis + " :")->SetBounds(Left, 20, 20, 13);
  edit = Parent.Add<TEdit>("Edit" + axis);
  edit->SetBounds(Left + 22, 16, 44, 21);
  upDown = Parent.Add<TUpDown>("UpDown" + axis);
  // X moves left and right.
  upDown->Horizontal = X;
  upDown->SetBounds(Left + 66, 16, X ? 26 : 16, 21);
  upDown->Associate = edit;
  reset = Parent.Add<TButton>("ButReset" + axis, "0");
  // The reset button follows the up-down's width: for X at Left 8, the edit is at 30, the up-down
  // at 74 (26 wide) and the reset at 102.
  reset->SetBounds(Left + 68 + upDown->Width(), 16, 24, 21);

  // The up-down takes -32..32 and moves the marker along its axis.
  upDown->OnChangingEx = [this, X](TControl*, bool& Allow, std::int32_t NewValue) {
    if (NewValue < -kMarkerRange || NewValue > kMarkerRange) {
      Allow = false;
      return;
    }
    TZqxxxDcDevice* d = PanelDevice();
    // FMarkerFromEdit is raised while the edit's handler repositions the up-down, so that move
    // does not write the marker again.
    if (d == nullptr || FMarkerFromEdit != 0) return;
    std::int32_t x = 0, y = 0, mode = 0;
    d->GetMarkerPos(x, y, mode);
    // Only the moving axis changes; the other coordinate and the mode are passed back as read.
    d->SetMarkerPos(X ? NewValue : x, X ? y : NewValue, mode);
  };
  // A typed value is not limited to the up-down's range: the up-down stops
  // at its end without moving the marker, and the edit shows the device's.
  edit->OnKeyOrExit([this, edit, upDown, X](char& Key) {
    if (Key != '\r') return;
    // Clearing Key swallows the Enter once it has been handled.
    Key = 0;
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr) return;
    std::int32_t x = 0, y = 0, mode = 0;
    d->GetMarkerPos(x, y, mode);
    std::int32_t v = 0;
    // Writes only when the text parses and ShowsSameInt(*edit) returns false.
    if (ParseInt(edit->Text(), v) && !ShowsSameInt(*edit)) d->SetMarkerPos(X ? v : x, X ? y : v, mode);
    // Reads the position again, so the up-down and edit show what the device holds after the
    // write.
    d->GetMarkerPos(x, y, mode);
    ++FMarkerFromEdit;
    upDown->SetPosition(X ? x : y);
    --FMarkerFromEdit;
    edit->SetText(std::to_string(X ? x : y));
  });
  reset->OnClick = [upDown](TControl*) { upDown->SetPosition(0); };
}

void TZq6470r2Panel::BoxShowModeSelect(TControl* Sender) {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  std::int32_t x = 0, y = 0, mode = 0;
  d->GetMarkerPos(x, y, mode);
  const std::int32_t shown = mode & 4;
  std::int32_t show = mode & 3;
  // A null Sender comes from InitControls: the list follows the device. Otherwise the chosen index
  // replaces the low two bits.
  if (Sender == nullptr) {
    BoxShowMode->SetItemIndex(show);
  } else if (BoxShowMode->ItemIndex() >= 0) {
    show = BoxShowMode->ItemIndex();
  }
  // The 4 bit is carried through unchanged: mode 6 with index 1 chosen writes 5.
  d->SetMarkerPos(x, y, show | shown);
  // Ticking from here acts as a click with the same mode: the device stays.
  BoxShowMarker->SetChecked(shown != 0);
}

void TZq6470r2Panel::InitControls(TZqxxxDcDevice& Device) {
  InitExposure(Device);
  InitContrast(Device);
  InitDepthList(Device, std::size(kDepths));
  InitMirror(Device);
  InitSize(Device);
  ChBoxTest->SetChecked(Device.TestMode == 1);
  InitOutput(Device);
  std::int32_t x = 0, y = 0, mode = 0;
  Device.GetMarkerPos(x, y, mode);
  for (TUpDown* upDown : {UpDownX, UpDownY}) {
    // The range is set before the positions below, so device values within -32..32 are applied as
    // given.
    upDown->SetMin(-kMarkerRange);
    upDown->SetMax(kMarkerRange);
  }
  UpDownX->SetPosition(x);
  UpDownY->SetPosition(y);
  EditX->SetText(std::to_string(x));
  EditY->SetText(std::to_string(y));
  // Runs last, so the show-mode list and the main-window box follow the mode read from the device.
  BoxShowModeSelect(nullptr);
}

void TZq6470r2Panel::ShowRefresh(TZqxxxDcDevice& Device) {
  // No detector call here, as this panel has no detector page.
  ShowRange(Device);
  ShowAutoShutter(Device);
}

// --- Boards with their panels -------------------------------------------------------------------

TZq6470Device* NewZq6470WithPanel(const TZq6470Build& Build) {
  // The board is created on the heap and returned as a raw pointer, with the panel form attached
  // before it is returned.
  auto* device = new TZq6470Device(Build);
  device->AttachPanel(AcquireForm<TZq6470Panel>());
  return device;
}

TZq6470Device* NewZq6470r2WithPanel(const TZq6470Build& Build) {
  auto* device = new TZq6470Device(Build);
  device->AttachPanel(AcquireForm<TZq6470r2Panel>());
  return device;
}

}  // namespace zq::panel
