/*
 * Builds and drives a setup dialog for a multi-camera board: the constructor lays out a main page
 * and a detector page, FormCreated adds the wait thread and the lamp indicators, and InitControls
 * loads every control from the device. Most handlers take a Sender: null means reload the control
 * from the device's first camera in range, non-null means write the control's value to every
 * camera from FFirstCamera to FLastCamera. GetRange derives that range from the device's settings
 * mode, FInfoChannel and FCurrentCamera, and ForRange walks it by reselecting cameras on the
 * device, so the device's selected camera is shared state that each path leaves on FFirstCamera. A
 * console program can be launched and is watched by FWaitThread until it ends.
 */
#include "panel/zq6400panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "camera/zq6400x6.h"
#include "core/dspnames.h"

namespace zq::panel {

// Scale parameters handed to TExposureScale for the shutter bar, bounded by the device's shortest
// and longest shutter.
const TExposureScale::TParams kZq6400x6Exposure = {
    TZq6400x6Device::kShortestShutter, TZq6400x6Device::kLongestShutter, 100, std::pow(33.174097664543524416L, 0.01L),
    1000.0, 7, 3};

namespace {

// DSP operations with an accumulation value instead of a weight, and those
// whose operand can be written again.
constexpr std::int32_t kAccumOperation = 11;
// Operations 3 and 4 are the only ones for which the refresh-operand button is enabled.
bool OperandOperation(std::int32_t Op) { return Op == 3 || Op == 4; }

// Sets a bar's range and position without its handler acting.
void FenceBar(TTrackBar& Bar, std::int32_t Min, std::int32_t Max, std::int32_t Position) {
  // The tag is set to 1 for the duration because CameraBarChange returns at once on a bar tagged
  // 1; the old tag is put back afterwards.
  const std::int32_t tag = Bar.Tag;
  Bar.Tag = 1;
  // The maximum is raised before the minimum, so a new minimum above the old maximum is not
  // rejected first.
  Bar.SetMax(Max);
  Bar.SetMin(Min);
  Bar.SetPosition(Position);
  Bar.Tag = tag;
}

// A caption, then a track bar and its edit on one line, the caption set 4
// pixels lower than the bar. The captions size themselves to their text; the
// bar starts clear of the longest of its column.
struct TBarRowPlace {
  // Left edges and widths in pixels; the caption takes the space from 8 up to BarLeft - 12.
  std::int32_t BarLeft, BarWidth, EditLeft, EditWidth;
};
// For kOutRow the caption is 54 wide, the bar spans 66 to 180 and the edit 184 to 240.
constexpr TBarRowPlace kOutRow{66, 114, 184, 56};       // the output's brightness and contrast
constexpr TBarRowPlace kDetectorRow{58, 112, 174, 60};  // the strobe's place, the amplitude thresholds

void AddBarRow(TControl& Parent, const char* Label, const std::string& Caption, std::int32_t Top,
               const TBarRowPlace& Place, const char* BarName, TTrackBar*& Bar, const char* EditName, TEdit*& Edit) {
  // The caption is 4 pixels below Top and ends 4 pixels before the bar: for kDetectorRow it is 46
  // wide, ending at 54 with the bar starting at 58.
  Parent.Add<TLabel>(Label, Caption)->SetBounds(8, Top + 4, Place.BarLeft - 12, 13);
  Bar = Parent.Add<TTrackBar>(BarName);
  Bar->SetBounds(Place.BarLeft, Top, Place.BarWidth, 20);
  Edit = Parent.Add<TEdit>(EditName);
  Edit->SetBounds(Place.EditLeft, Top, Place.EditWidth, 21);
}

}  // namespace

// --- Construction ---------------------------------------------------------------------------

TZq6400Panel::TZq6400Panel() : TDcSetupDialog("DcSetupDialog") {
  SetBounds(0, 0, 265, 633);
  PageControl = Add<TPageControl>("PageControl");
  PageControl->SetBounds(0, 0, 265, 633);
  BuildMainPage(*PageControl->AddPage("TabSheet1", Text1251("Главная")));
  BuildDetectorPage(*PageControl->AddPage("TabSheet3", Text1251("Детектор")));
  Created();
}

// Stopping the watcher first keeps ProgramEnded from running against a panel being destroyed;
// exchanging the handle leaves ProgramEnded's compare-exchange nothing to close twice.
TZq6400Panel::~TZq6400Panel() {
  // No report of a program's end after this; a program still running goes on unwatched.
  FWaitThread->Stop();
  const platform::Handle process = FProcess.exchange(platform::kInvalidHandle);
  if (process != platform::kInvalidHandle) platform::CloseProgram(process);
}

void TZq6400Panel::BuildMainPage(TTabSheet& Page) {
  // Information channel: cameras 1..6, then the groups 1..3, 4..6 and 1..6.
  TGroupBox* channel = Page.Add<TGroupBox>("GroupBox2", Text1251(" Информационный канал "));
  channel->SetBounds(4, 4, 249, 66);
  static const char* const kGroupNames[3][2] = {
      {"PanelCam123", "1..3"}, {"PanelCam456", "4..6"}, {"PanelCam123456", "1..6"}};
  // Tags 1 to kCameras are single cameras; the following tags index kGroupNames by tag - kCameras
  // - 1, so there can be at most three more channels than cameras.
  for (std::int32_t tag = 1; tag <= kChannels; ++tag) {
    TPanel* p = nullptr;
    if (tag <= kCameras) {
      p = channel->Add<TPanel>("PanelCam" + std::to_string(tag), std::to_string(tag));
      // Single cameras sit 39 pixels apart on the first row: camera 6 starts at 203 and ends at
      // 237.
      p->SetBounds(8 + (tag - 1) * 39, 16, 34, 20);
    } else {
      const auto& g = kGroupNames[tag - kCameras - 1];
      p = channel->Add<TPanel>(g[0], g[1]);
      p->SetBounds(8 + (tag - kCameras - 1) * 78, 40, 73, 20);
    }
    // The tag is the channel number that PanelCamMouseDown reads back on a click.
    p->Tag = tag;
    p->OnMouseDown = [this](TControl* Sender, std::int32_t, std::int32_t) { PanelCamMouseDown(Sender); };
    p->OnMouseUp = [this](TControl* Sender, std::int32_t, std::int32_t) { PanelCamMouseUp(Sender); };
    PanelCam[static_cast<std::size_t>(tag - 1)] = p;
  }

  TGroupBox* exposure = Page.Add<TGroupBox>("GroupBox7", Text1251(" Время экспозиции, мс  "));
  exposure->SetBounds(4, 72, 249, 70);
  TrBarShutter = exposure->Add<TTrackBar>("TrBarShutter");
  TrBarShutter->SetBounds(4, 16, 160, 24);
  EditShutter = exposure->Add<TEdit>("EditShutter");
  EditShutter->SetBounds(168, 16, 74, 21);
  ButShutterDefault = exposure->Add<TButton>("ButShutterDefault", Text1251("Номинал"));
  ButShutterDefault->SetBounds(168, 42, 74, 22);
  // The exposure scale owns the shutter bar, its edit and the nominal button from here on.
  FExposure = std::make_unique<TExposureScale>(*this, *TrBarShutter, *EditShutter, ButShutterDefault,
                                               kZq6400x6Exposure);

  TGroupBox* cameras = Page.Add<TGroupBox>("GroupBox1", Text1251(" Настройка камер "));
  cameras->SetBounds(4, 144, 249, 370);
  Paint = cameras->Add<TPaintBox>("Paint");
  Paint->SetBounds(8, 16, 232, 110);
  Paint->OnPaint = [this](TControl*) { PaintPaint(); };
  Paint->OnMouseDown = [this](TControl* Sender, std::int32_t X, std::int32_t Y) { PaintMouseDown(Sender, X, Y); };
  Paint->OnMouseMove = [this](TControl*, std::int32_t X, std::int32_t Y) { PaintMouseMove(X, Y); };
  Paint->OnKey = [this](TControl*, TKey Key) { PaintKey(Key); };
  cameras->Add<TLabel>("Label1", Text1251("Применять"))->SetBounds(8, 132, 64, 13);
  BoxControlMode = cameras->Add<TComboBox>("BoxControlMode");
  BoxControlMode->SetBounds(76, 128, 164, 21);
  BoxControlMode->AddItem(Text1251("Для текущей камеры"), 0);
  BoxControlMode->AddItem(Text1251("Для выбраных камер"), 1);
  BoxControlMode->AddItem(Text1251("Для всех камер"), 2);
  BoxControlMode->OnSelect = [this](TControl* Sender) { BoxControlModeSelect(Sender); };

  TGroupBox* adc = cameras->Add<TGroupBox>("GroupBox9", Text1251(" АЦП   "));
  adc->SetBounds(4, 154, 240, 76);
  adc->Add<TLabel>("Label2", Text1251("Контраст"))->SetBounds(8, 16, 60, 13);
  TrBarContr = adc->Add<TTrackBar>("TrBarContr");
  TrBarContr->SetBounds(4, 30, 160, 24);
  TrBarContr->SetMax(255);
  EditContr = adc->Add<TEdit>("EditContr");
  EditContr->SetBounds(168, 30, 64, 21);
  ChBoxTest = adc->Add<TCheckBox>("ChBoxTest", Text1251("Внутренний тест"));
  ChBoxTest->SetBounds(8, 56, 200, 17);
  ChBoxTest->OnClick = [this](TControl*) { ChBoxTestClick(); };

  // The weight and the recursion coefficient each on a line of its own: the
  // two captions side by side would not fit the box.
  TGroupBox* dsp = cameras->Add<TGroupBox>("GroupBox11", Text1251(" DSP обработка"));
  dsp->SetBounds(4, 232, 240, 134);
  dsp->Add<TLabel>("Label3", Text1251("Операция "))->SetBounds(8, 16, 60, 13);
  BoxOperation = dsp->Add<TComboBox>("BoxOperation");
  BoxOperation->SetBounds(8, 30, 224, 21);
  WeightValue = dsp->Add<TLabel>("WeightValue", Text1251("Весовой коэффициент"));
  WeightValue->SetBounds(8, 59, 136, 13);
  BoxWeight = dsp->Add<TComboBox>("BoxWeight");
  BoxWeight->SetBounds(156, 55, 76, 21);
  AccumValue = dsp->Add<TLabel>("AccumValue", Text1251("Коэффициент рекурсии"));
  AccumValue->SetBounds(8, 83, 144, 13);
  BoxAccum = dsp->Add<TComboBox>("BoxAccum");
  BoxAccum->SetBounds(156, 79, 76, 21);
  ButRefreshDsp = dsp->Add<TButton>("ButRefreshDsp", Text1251("Обновить DSP операнд"));
  ButRefreshDsp->SetBounds(8, 104, 224, 24);
  BoxOperation->OnSelect = [this](TControl* Sender) { BoxOperationSelect(Sender); };
  BoxWeight->OnSelect = [this](TControl* Sender) { BoxWeightSelect(Sender); };
  BoxAccum->OnSelect = [this](TControl* Sender) { BoxAccumSelect(Sender); };
  ButRefreshDsp->OnClick = [this](TControl*) { ButRefreshDspClick(); };

  TGroupBox* out = Page.Add<TGroupBox>("GroupBox21", Text1251(" Выход "));
  out->SetBounds(4, 516, 249, 60);
  AddBarRow(*out, "Label4", Text1251("Яркость"), 12, kOutRow, "TrBarBrightOut", TrBarBrightOut, "EditBrightOut",
            EditBrightOut);
  AddBarRow(*out, "Label5", Text1251("Контраст"), 34, kOutRow, "TrBarContrOut", TrBarContrOut, "EditContrOut",
            EditContrOut);
  // The output brightness and contrast are written through the generic device type, with no
  // per-camera range; InitControls gives both bars a 1 to 10 range.
  auto setBrightOut = [](TZqxxxDcDevice& d, std::int32_t v) { d.SetBrightnessOut(v); };
  auto getBrightOut = [](TZqxxxDcDevice& d) { return d.BrightnessOut; };
  auto setContrOut = [](TZqxxxDcDevice& d, std::int32_t v) { d.SetContrastOut(v); };
  auto getContrOut = [](TZqxxxDcDevice& d) { return d.ContrastOut; };
  BindBar(*TrBarBrightOut, setBrightOut, getBrightOut, EditBrightOut);
  BindIntEdit(*EditBrightOut, TrBarBrightOut, setBrightOut, getBrightOut);
  BindBar(*TrBarContrOut, setContrOut, getContrOut, EditContrOut);
  BindIntEdit(*EditContrOut, TrBarContrOut, setContrOut, getContrOut);

  Button1 = Page.Add<TButton>("Button1", Text1251("Пульт управления"));
  Button1->SetBounds(4, 580, 249, 24);
  Button1->OnClick = [this](TControl*) { Button1Click(); };

  // Never shown; Init and the mode changes drive it like the contrast.
  GroupBox3 = Page.Add<TGroupBox>("GroupBox3");
  GroupBox3->SetBounds(4, 600, 249, 40);
  GroupBox3->SetVisible(false);
  AddBarRow(*GroupBox3, "Label6", Text1251("Яркость"), 12, kOutRow, "TrBarBright", TrBarBright, "EditBright",
            EditBright);
  TrBarBright->SetMax(255);

  // Contrast and brightness are per camera: their bars go through CameraBarChange and their edits
  // through BindCameraEdit, so both read the first camera in range and write the whole range.
  auto getContrast = [](TZq6400x6Device& b) { return b.Contrast.load(); };
  auto setContrast = [](TZq6400x6Device& b, std::int32_t v) { return b.SetContrast(v); };
  auto getBrightness = [](TZq6400x6Device& b) { return b.Brightness.load(); };
  auto setBrightness = [](TZq6400x6Device& b, std::int32_t v) { return b.SetBrightness(v); };
  TrBarContr->OnChange = [this, getContrast, setContrast](TControl* Sender) {
    CameraBarChange(Sender, *TrBarContr, *EditContr, getContrast, setContrast);
  };
  TrBarBright->OnChange = [this, getBrightness, setBrightness](TControl* Sender) {
    CameraBarChange(Sender, *TrBarBright, *EditBright, getBrightness, setBrightness);
  };
  BindCameraEdit(*EditContr, *TrBarContr, getContrast, setContrast);
  BindCameraEdit(*EditBright, *TrBarBright, getBrightness, setBrightness);
}

void TZq6400Panel::BuildDetectorPage(TTabSheet& Page) {
  TGroupBox* params = Page.Add<TGroupBox>("GroupBox16", Text1251(" Параметры  "));
  params->SetBounds(4, 4, 249, 344);

  // The threshold bar reloads to 255; the label names are the form's own.
  Detector = std::make_unique<TDetectorControls>(
      *this, *params, Page,
      TDetectorControls::TLayout{"В процентах, % ", false, 255, 238, 352, 120, 80, 204, 32, "GroupBox17",
                                 {"Label7", "Label8", "Label9", "Label10", "Label13", "Label14"}});

  TGroupBox* ampl = params->Add<TGroupBox>("GroupBox18", Text1251(" Амплитудный порог "));
  ampl->SetBounds(4, 170, 240, 64);
  // Between the strobe and the threshold, as it lies: Tab follows the page down.
  ampl->SetTabOrder(1);
  AddBarRow(*ampl, "Label11", Text1251("Порог 1"), 14, kDetectorRow, "TrBarAmplLevel1", TrBarAmplLevel1,
            "EditAmplLevel1", EditAmplLevel1);
  AddBarRow(*ampl, "Label12", Text1251("Порог 2"), 38, kDetectorRow, "TrBarAmplLevel2", TrBarAmplLevel2,
            "EditAmplLevel2", EditAmplLevel2);
  // Binds one amplitude threshold: the setter and getter take the generic device and act only if
  // it is a TZq6400x6Device; otherwise the setter does nothing and the getter reads 0.
  auto level = [this](TTrackBar& Bar, TEdit& Edit, bool (TZq6400x6Device::*Set)(std::int32_t),
                      std::int32_t TZq6400x6Device::*Field) {
    auto set = [Set](TZqxxxDcDevice& d, std::int32_t v) {
      if (auto* b = dynamic_cast<TZq6400x6Device*>(&d)) (b->*Set)(v);
    };
    auto get = [Field](TZqxxxDcDevice& d) {
      auto* b = dynamic_cast<TZq6400x6Device*>(&d);
      return b != nullptr ? b->*Field : 0;
    };
    BindBar(Bar, set, get, &Edit);
    // The edit accepts values from 0 to 255 only, matching the 255 maximum that InitControls gives
    // the bar.
    BindIntEdit(Edit, &Bar, set, get, TEditRange{TEditMode::Checked, 0, 255});
  };
  level(*TrBarAmplLevel1, *EditAmplLevel1, &TZq6400x6Device::SetAmplLevel1, &TZq6400x6Device::AmplLevel1);
  level(*TrBarAmplLevel2, *EditAmplLevel2, &TZq6400x6Device::SetAmplLevel2, &TZq6400x6Device::AmplLevel2);
}

void TZq6400Panel::FormCreated() {
  // The wait thread must exist before Button1Click or the destructor uses it.
  FWaitThread = std::make_unique<TWaitThread>();
  // Item 0 is the current-camera mode, the default until InitControls reads the device's own.
  BoxControlMode->SetItemIndex(0);
  CreateIndicators();
}

// Creates the four indicators of each camera row, drawn on the paint box canvas; FitIndicators
// later moves the two right-hand lamps and resizes the bar.
void TZq6400Panel::CreateIndicators() {
  TCanvas& canvas = Paint->Canvas();
  for (std::int32_t n = 1; n <= kCameras; ++n) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    // Rows are 18 pixels apart: camera 1 at a top of 2, camera 6 at 92.
    const std::int32_t d = 18 * n - 16;
    auto camera = std::make_unique<TLed>(canvas);
    camera->SetCaption(std::to_string(n));
    camera->SetLeft(0);
    camera->SetWidth(24);
    camera->SetTop(d);
    auto bar = std::make_unique<TBar>(canvas);
    bar->SetLeft(camera->Left() + camera->Width() + 4);
    bar->SetInnerWidth(128);
    // The bar is centred vertically on the camera lamp: half the height difference is added to the
    // row top.
    bar->SetTop(d + (camera->Height() - bar->Height()) / 2);
    auto ready = std::make_unique<TLed>(canvas);
    ready->SetCaption(Text1251("Гот.") + std::to_string(n));
    ready->SetLeft(bar->Left() + bar->Width() + 4);
    ready->SetWidth(kLampWidth);
    ready->SetTop(d);
    auto tr = std::make_unique<TLed>(canvas);
    tr->SetCaption(Text1251("Тр.") + std::to_string(n));
    tr->SetLeft(ready->Left() + ready->Width() + 4);
    tr->SetWidth(kLampWidth);
    tr->SetTop(d);
    // This lamp is drawn red when on.
    tr->BrushOn = clRed;
    FCameraLeds[i] = std::move(camera);
    FBars[i] = std::move(bar);
    FReadyLeds[i] = std::move(ready);
    FTrLeds[i] = std::move(tr);
  }
}

// Null when the panel's device is not a TZq6400x6Device; every handler that needs the board
// returns early then.
TZq6400x6Device* TZq6400Panel::Board() const { return dynamic_cast<TZq6400x6Device*>(PanelDevice()); }

// Channel 7 holds cameras 1 to 3, channel 8 cameras 4 to 6, channel 9 every camera, any other
// channel only the camera with its own number; a camera outside 1..kCameras is never in a group.
bool TZq6400Panel::InGroup(std::int32_t Channel, std::int32_t Camera) {
  if (Camera < 1 || Camera > kCameras) return false;
  switch (Channel) {
    case 7: return Camera <= 3;
    case 8: return Camera >= 4;
    case 9: return true;
    default: return Channel == Camera;
  }
}

// --- Init --------------------------------------------------------------------------------------

void TZq6400Panel::InitControls(TZqxxxDcDevice& Device) {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  // Both fields are read before PanelCamMouseDown(nullptr), which repaints the channel panels from
  // FInfoChannel and, through BoxControlModeSelect, recomputes the camera range from them.
  FInfoChannel = b->ChanelsMode;
  FCurrentCamera = b->CurrentCamera;
  PanelCamMouseDown(nullptr);
  // The accumulation box is filled before the operations box, which is given it, and
  // BoxOperationSelect(nullptr) then sets which of the weight and accumulation controls are
  // enabled.
  InitAccumBox(*BoxAccum);
  InitOperationsBox(*BoxOperation, *BoxWeight, BoxAccum, 11);
  BoxOperationSelect(nullptr);
  FExposure->Init(Device);
  // Only the maximum changes here, without firing the handler; TrBarContrChange(nullptr) then
  // loads the first camera's contrast into the bar and the edit.
  FenceBar(*TrBarContr, TrBarContr->Min(), 255, TrBarContr->Position());
  TrBarContrChange(nullptr);
  FenceBar(*TrBarBright, TrBarBright->Min(), 255, TrBarBright->Position());
  TrBarBrightChange(nullptr);
  FenceBar(*TrBarContrOut, 1, 10, b->ContrastOut);
  EditContrOut->SetText(std::to_string(b->ContrastOut));
  FenceBar(*TrBarBrightOut, 1, 10, b->BrightnessOut);
  EditBrightOut->SetText(std::to_string(b->BrightnessOut));
  ChBoxTest->SetChecked(b->TestMode == 1);
  // The threshold is taken before the strobe reinit so the bar is then set to the value the device
  // held on entry.
  const std::int32_t threshold = b->Threshold;
  ReInitWidthStb();
  ReInitHeightStb();
  Detector->TrBarThreshold->SetPosition(threshold);
  TrBarThresholdChange();
  FenceBar(*TrBarAmplLevel1, TrBarAmplLevel1->Min(), 255, b->AmplLevel1);
  EditAmplLevel1->SetText(std::to_string(b->AmplLevel1));
  FenceBar(*TrBarAmplLevel2, TrBarAmplLevel2->Min(), 255, b->AmplLevel2);
  EditAmplLevel2->SetText(std::to_string(b->AmplLevel2));
}

void TZq6400Panel::SetShutter(double Seconds) {
  if (TZqxxxDcDevice* d = PanelDevice()) FExposure->Display(*d, Seconds);
}

// --- Information channel, apply mode and current camera --------------------------------------

void TZq6400Panel::PanelCamMouseDown(TControl* Sender) {
  // With no Sender the panels are redrawn from FInfoChannel; a Sender that is not a panel is
  // ignored, and a panel gives its tag as the new channel.
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  std::int32_t c = FInfoChannel;
  if (Sender != nullptr) {
    auto* p = dynamic_cast<TPanel*>(Sender);
    if (p == nullptr) return;
    // The panel stays lowered until PanelCamMouseUp raises it.
    p->SetBevelLowered(true);
    c = p->Tag;
  }
  for (std::int32_t i = 1; i <= kCameras; ++i) {
    TPanel& p = *PanelCam[static_cast<std::size_t>(i - 1)];
    const bool in = InGroup(c, i);
    p.SetColor(in ? clGreen : clBtnFace);
    p.SetFontColor(in ? clWhite : clBlack);
  }
  FInfoChannel = c;
  b->SetChanelsMode(c);
  // Passing the Sender on means a click also writes the mode box's selection to the device, while
  // the null call from InitControls sets the box from the device.
  BoxControlModeSelect(Sender);
}

void TZq6400Panel::PanelCamMouseUp(TControl* Sender) {
  if (auto* p = dynamic_cast<TPanel*>(Sender)) p->SetBevelLowered(false);
}

// Only the camera lamps are touched; any channel number accepted by InGroup works, unknown ones
// light just the camera with that number.
void TZq6400Panel::LightGroup(std::int32_t Channel) {
  for (std::int32_t i = 1; i <= kCameras; ++i)
    FCameraLeds[static_cast<std::size_t>(i - 1)]->SetState(InGroup(Channel, i) ? 1 : 0);
  Paint->Invalidate();
}

void TZq6400Panel::GetRange() {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  // Mode 0 covers only the current camera, mode 1 the information channel (channel 8 gives 4 to 6,
  // channel 7 gives 1 to 3, channel 9 all), mode 2 all cameras; any other mode or channel leaves
  // the range as it was.
  switch (b->SettingsMode) {
    case 0:
      FFirstCamera = FLastCamera = FCurrentCamera;
      break;
    case 1:
      if (FInfoChannel >= 1 && FInfoChannel <= kCameras) {
        FFirstCamera = FLastCamera = FInfoChannel;
      } else if (FInfoChannel >= 7 && FInfoChannel <= kChannels) {
        FFirstCamera = FInfoChannel == 8 ? 4 : 1;
        FLastCamera = FInfoChannel == 7 ? 3 : 6;
      }
      break;
    case 2:
      FFirstCamera = 1;
      FLastCamera = kCameras;
      break;
    default:
      break;
  }
}

// Applies a setting camera by camera, skipping any camera the board refuses to select.
template <class F>
void TZq6400Panel::ForRange(TZq6400x6Device& Board, F Apply) {
  for (std::int32_t i = FFirstCamera; i <= FLastCamera; ++i) {
    if (!Board.SelectCamera(i)) continue;
    Apply(Board);
  }
  // Ends on the first camera, which the reload paths read from.
  Board.SelectCamera(FFirstCamera);
}

void TZq6400Panel::ShowCameraSettings() {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  // Each handler gets a null Sender, so it reloads its control from the first camera in range
  // instead of writing.
  BoxOperationSelect(nullptr);
  BoxAccumSelect(nullptr);
  BoxWeightSelect(nullptr);
  TrBarContrChange(nullptr);
  TrBarBrightChange(nullptr);
  ChBoxTest->SetChecked(b->TestMode != 0);
}

void TZq6400Panel::BoxControlModeSelect(TControl* Sender) {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  // From the box, the user's choice is written to the device; with no Sender, the box is set from
  // the device.
  if (Sender != nullptr) {
    b->SetSettingsMode(BoxControlMode->ItemIndex());
  } else {
    BoxControlMode->SetItemIndex(b->SettingsMode);
  }
  if (b->SettingsMode == 0) {
    // In current-camera mode the current camera is reselected and reloaded through ChooseCamera,
    // which is not called as a user click here.
    PaintMouseDown(nullptr, 0, 0);
    return;
  }
  // Mode 2 lights the lamps for channel kChannels, the others the information channel's.
  LightGroup(b->SettingsMode == 2 ? kChannels : FInfoChannel);
  GetRange();
  b->SelectCamera(FFirstCamera);
  // The first camera's settings are read before ShowCameraSettings, then copied to the rest of the
  // range so the group starts alike.
  const std::int32_t brightness = b->Brightness.load();
  const std::int32_t contrast = b->Contrast.load();
  const std::uint8_t operation = b->DspOperation;
  const std::int32_t weight = b->DspWeight;
  const std::int32_t accum = b->AccumValue();
  const std::int32_t test = b->TestMode;
  ShowCameraSettings();
  // The first camera's settings go to the rest of the group.
  for (std::int32_t i = FFirstCamera + 1; i <= FLastCamera; ++i) {
    if (!b->SelectCamera(i)) continue;
    b->SetBrightness(brightness);
    b->SetContrast(contrast);
    b->SetDspOperation(operation);
    b->SetDspWeight(weight);
    b->SetAccumValue(accum);
    b->SetTestMode(test);
  }
  b->SelectCamera(FFirstCamera);
}

void TZq6400Panel::FitIndicators() {
  // A lamp whose caption does not fit inside its frame grows to leave a
  // pixel of fill either side of it; the room comes from the bar, and the
  // lamps stay flush with the box's right edge.
  TCanvas& canvas = Paint->Canvas();
  // The width is the widest caption plus 2 if that fits kLampWidth, else 2 more: a widest caption
  // of 30 pixels needs 32 and, when kLampWidth is below 32, the lamps become 34 wide.
  auto fit = [&canvas](const std::array<std::unique_ptr<TLed>, kCameras>& Leds) {
    std::int32_t need = 0;
    for (const auto& led : Leds) need = std::max(need, canvas.TextWidth(led->Caption()) + 2);
    return need <= kLampWidth ? kLampWidth : need + 2;
  };
  const std::int32_t trWidth = fit(FTrLeds);
  const std::int32_t readyWidth = fit(FReadyLeds);
  bool moved = false;
  for (std::size_t i = 0; i < kCameras; ++i) {
    TLed& tr = *FTrLeds[i];
    TLed& ready = *FReadyLeds[i];
    TBar& bar = *FBars[i];
    // The tr lamp ends at the paint box's right edge, the ready lamp sits 4 pixels to its left,
    // and the bar fills the rest up to 4 pixels before the ready lamp.
    const std::int32_t trLeft = Paint->Width() - trWidth;
    const std::int32_t readyLeft = trLeft - 4 - readyWidth;
    const std::int32_t barWidth = readyLeft - 4 - bar.Left();
    // Rows already in place are skipped, so a repaint that changes nothing does not invalidate
    // again and start another repaint.
    if (tr.Width() == trWidth && tr.Left() == trLeft && ready.Width() == readyWidth && ready.Left() == readyLeft &&
        bar.Width() == barWidth)
      continue;
    moved = true;
    bar.SetWidth(barWidth);
    ready.SetWidth(readyWidth);
    ready.SetLeft(readyLeft);
    tr.SetWidth(trWidth);
    tr.SetLeft(trLeft);
  }
  // The old places were wiped in white: paint the box once more, afresh.
  if (moved) Paint->Invalidate();
}

void TZq6400Panel::PaintPaint() {
  // Fitting comes first so every indicator is painted at its final place.
  FitIndicators();
  for (std::size_t i = 0; i < kCameras; ++i) {
    FCameraLeds[i]->Paint();
    FBars[i]->Paint();
    FReadyLeds[i]->Paint();
    FTrLeds[i]->Paint();
  }
}

void TZq6400Panel::PaintMouseDown(TControl* Sender, std::int32_t X, std::int32_t Y) {
  TZq6400x6Device* b = Board();
  // Clicks choose a camera only in current-camera mode.
  if (b == nullptr || b->SettingsMode != 0) return;
  std::int32_t camera = FCurrentCamera;
  if (Sender != nullptr) {
    camera = 0;
    for (std::int32_t i = 1; i <= kCameras; ++i)
      if (FCameraLeds[static_cast<std::size_t>(i - 1)]->HitTest(X, Y, 1)) camera = i;
    if (camera == 0) return;
  }
  ChooseCamera(*b, camera, Sender != nullptr);
}

void TZq6400Panel::PaintKey(TKey Key) {
  TZq6400x6Device* b = Board();
  if (b == nullptr || b->SettingsMode != 0 || Key == TKey::Space) return;
  // The arrows step through the lamps as a click on the next one would.
  const std::int32_t step = Key == TKey::Right || Key == TKey::Down ? 1 : kCameras - 1;
  // A current camera outside 1..kCameras is clamped first, so the result is always a valid camera.
  const std::int32_t from = std::clamp(FCurrentCamera, 1, kCameras);
  ChooseCamera(*b, (from - 1 + step) % kCameras + 1, true);
}

void TZq6400Panel::ChooseCamera(TZq6400x6Device& Board, std::int32_t Camera, bool ByUser) {
  for (std::int32_t i = 1; i <= kCameras; ++i) FCameraLeds[static_cast<std::size_t>(i - 1)]->SetState(i == Camera ? 1 : 0);
  Paint->Invalidate();
  // A user choosing the camera already current only gets the lamps redrawn; any other call always
  // reselects and reloads.
  if (ByUser && Camera == FCurrentCamera) return;
  FCurrentCamera = Camera;
  Board.SelectCamera(Camera);
  GetRange();
  ShowCameraSettings();
}

void TZq6400Panel::PaintMouseMove(std::int32_t X, std::int32_t Y) {
  bool changed = false;
  // HitTest updates each lamp's hover state; the box is repainted only when one of them changed.
  for (auto& led : FCameraLeds) {
    const std::uint8_t before = led->Hover();
    led->HitTest(X, Y, 1);
    changed |= led->Hover() != before;
  }
  if (changed) Paint->Invalidate();
}

// --- Per-camera settings ---------------------------------------------------------------------

void TZq6400Panel::ChBoxTestClick() {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  const std::int32_t mode = ChBoxTest->Checked() ? 1 : 0;
  ForRange(*b, [mode](TZq6400x6Device& d) { d.SetTestMode(mode); });
}

void TZq6400Panel::BoxOperationSelect(TControl* Sender) {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  std::int32_t op = 0;
  if (Sender != nullptr) {
    // With no selection nothing is written and the enabled states stay as they were.
    if (BoxOperation->ItemIndex() < 0) return;
    op = BoxOperation->Items()[static_cast<std::size_t>(BoxOperation->ItemIndex())].Value;
  } else {
    b->SelectCamera(FFirstCamera);
    op = b->DspOperation;
    // An operation beyond the name table leaves no item selected, and the enabling below still
    // follows the device's value.
    BoxOperation->SetItemIndex(op < kDspOperationCount ? BoxOperation->IndexOfText(DspOperationNames[op]) : -1);
  }
  // Operation 11 uses the recursion coefficient; every other operation uses the weight.
  BoxAccum->SetEnabled(op == kAccumOperation);
  AccumValue->SetEnabled(op == kAccumOperation);
  BoxWeight->SetEnabled(op != kAccumOperation);
  WeightValue->SetEnabled(op != kAccumOperation);
  ButRefreshDsp->SetEnabled(OperandOperation(op));
  if (Sender != nullptr) {
    ForRange(*b, [op](TZq6400x6Device& d) { d.SetDspOperation(static_cast<std::uint8_t>(op)); });
  }
}

void TZq6400Panel::BoxWeightSelect(TControl* Sender) {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  if (Sender == nullptr) {
    b->SelectCamera(FFirstCamera);
    // The item whose value matches the first camera's weight is selected.
    BoxWeight->SetItemIndex(BoxWeight->IndexOfValue(b->DspWeight));
    return;
  }
  if (BoxWeight->ItemIndex() < 0) return;
  const std::int32_t weight = BoxWeight->Items()[static_cast<std::size_t>(BoxWeight->ItemIndex())].Value;
  ForRange(*b, [weight](TZq6400x6Device& d) { d.SetDspWeight(weight); });
}

void TZq6400Panel::BoxAccumSelect(TControl* Sender) {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  if (Sender == nullptr) {
    b->SelectCamera(FFirstCamera);
    // The item whose value matches the first camera's accumulation value is selected.
    BoxAccum->SetItemIndex(BoxAccum->IndexOfValue(b->AccumValue()));
    return;
  }
  if (BoxAccum->ItemIndex() < 0) return;
  const std::int32_t accum = BoxAccum->Items()[static_cast<std::size_t>(BoxAccum->ItemIndex())].Value;
  ForRange(*b, [accum](TZq6400x6Device& d) { d.SetAccumValue(accum); });
}

void TZq6400Panel::ButRefreshDspClick() {
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  // The operand is written again on every camera in range that can be selected.
  ForRange(*b, [](TZq6400x6Device& d) { d.WriteDspOperand(nullptr, 0, 0, 0); });
}

void TZq6400Panel::CameraBarChange(TControl* Sender, TTrackBar& Bar, TEdit& Edit, std::int32_t (*Get)(TZq6400x6Device&),
                                   bool (*Set)(TZq6400x6Device&, std::int32_t)) {
  // A bar tagged 1 is being set by FenceBar or by the reload below, and must not act.
  if (Bar.Tag == 1) return;
  TZq6400x6Device* b = Board();
  if (b == nullptr) return;
  // Reached from a null Sender (reload only) or from the edit, after BindCameraEdit has already
  // set the first camera.
  if (Sender != &Bar) {
    // The bar shows the first camera's value; from the edit it then goes to the range.
    Bar.Tag = 1;
    b->SelectCamera(FFirstCamera);
    Bar.SetPosition(Get(*b));
    // The bar position may differ from what was typed, since it is the value the device reports
    // back.
    Bar.Tag = 0;
    Edit.SetText(std::to_string(Bar.Position()));
    if (Sender == nullptr) return;
  }
  const std::int32_t position = Bar.Position();
  ForRange(*b, [Set, position](TZq6400x6Device& d) { Set(d, position); });
  Edit.SetText(std::to_string(position));
}

// Calls the bar's own handler, so the lambdas bound in BuildMainPage do the work.
void TZq6400Panel::TrBarContrChange(TControl* Sender) { TrBarContr->OnChange(Sender); }
void TZq6400Panel::TrBarBrightChange(TControl* Sender) { TrBarBright->OnChange(Sender); }

void TZq6400Panel::BindCameraEdit(TEdit& Edit, TTrackBar& Bar, std::int32_t (*Get)(TZq6400x6Device&),
                                  bool (*Set)(TZq6400x6Device&, std::int32_t)) {
  // Acts on Enter or on leaving the edit, delivered as a carriage return; the key is cleared so
  // the edit does not handle it further.
  auto apply = [this, &Edit, &Bar, Get, Set](char& Key) {
    if (Key != '\r') return;
    Key = 0;
    TZq6400x6Device* b = Board();
    if (b == nullptr) return;
    b->SelectCamera(FFirstCamera);
    std::int32_t v = 0;
    // Text that does not parse, or for which ShowsSameInt holds, is replaced with the first
    // camera's value and nothing is written.
    if (ParseInt(Edit.Text(), v) && !ShowsSameInt(Edit)) {
      // The bar's range: the setter would keep only some bits of more.
      Set(*b, std::clamp(v, Bar.Min(), Bar.Max()));
      // Passing the edit as Sender makes the bar reload from the first camera and then apply that
      // value to the whole range.
      Bar.OnChange(&Edit);
    } else {
      Edit.SetText(std::to_string(Get(*b)));
    }
  };
  Edit.OnKeyOrExit(apply);
}

// --- Detector ----------------------------------------------------------------------------------

void TZq6400Panel::ReInitWidthStb() { Detector->ReInitWidthStb(); }
void TZq6400Panel::ReInitHeightStb() { Detector->ReInitHeightStb(); }
void TZq6400Panel::ReInitStb() { Detector->ReInitStb(); }
void TZq6400Panel::ButWinStbToCentreClick() { Detector->ButWinStbToCentreClick(); }
void TZq6400Panel::TrBarThresholdChange() { Detector->TrBarThresholdChange(); }

// --- Console program -----------------------------------------------------------------------

void TZq6400Panel::Button1Click() {
  TZq6400x6Device* b = Board();
  // One program at a time: its end is what enables the button again.
  if (b == nullptr || ProgramRunning()) return;
  Button1->SetEnabled(false);
  const std::string name = b->ApplicationRemoteControl;
  const platform::Handle process = platform::StartProgram(name);
  // A failed start shows the program's name in an error box and enables the button again.
  if (process == platform::kInvalidHandle) {
    MessageBox(this, Text1251("Ошибка открытия файла:") + "\r" + name, Text1251("Ошибка"), MB_OK);
    Button1->SetEnabled(true);
    return;
  }
  FProcess.store(process);
  // If the watcher cannot take the process, it is treated as ended at once, which closes the
  // handle and enables the button.
  if (!FWaitThread->Watch(process, [this, process](std::int32_t) { ProgramEnded(process); })) ProgramEnded(process);
}

void TZq6400Panel::ProgramEnded(platform::Handle Process) {
  platform::Handle mine = Process;
  // The handle is closed only if it is still the stored one, so the destructor and this call never
  // both close it.
  if (FProcess.compare_exchange_strong(mine, platform::kInvalidHandle)) platform::CloseProgram(Process);
  // On the watcher's thread: the button is the window's.
  if (OnWindowThread() && !FWaitThread->OnThread()) {
    Button1->SetEnabled(true);
  } else {
    TForm::Post([this] { Button1->SetEnabled(true); });
  }
}

// Creates the device and attaches the TZq6400Panel form returned by AcquireForm to it before
// returning it.
TZq6400x6Device* NewZq6400WithPanel(const TZq6400x6Build& Build) {
  auto* device = new TZq6400x6Device(Build);
  device->AttachPanel(AcquireForm<TZq6400Panel>());
  return device;
}

}  // namespace zq::panel
