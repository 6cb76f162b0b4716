#include "panel/dcsetup.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/zqxxxdcclass.h"
#include "core/devicelock.h"
#include "core/dspnames.h"
#include "core/irqthread.h"
#include "platform/platform.h"

namespace zq::panel {

// --- Texts and numbers ----------------------------------------------------------------------

std::string Text1251(const char* Utf8) { return Utf8ToCp1251(Utf8); }

const std::string& SetupText() {
  static const std::string text = Text1251("Настройка");
  return text;
}

const std::string& OffText() {
  static const std::string text = Text1251("Откл.");
  return text;
}

// With '.' whatever locale the host has set: the library's texts are its own.
std::string FixedText(double Value, int Width, int Decimals) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, std::clamp(Decimals, 0, 15));
  std::string text = ec == std::errc() ? std::string(buf, end) : std::string();
  const std::size_t width = static_cast<std::size_t>(std::clamp(Width, 0, 40));
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

double PercentOf(double Value, double Area) { return Area == 0.0 ? 0.0 : Value * 100.0 / Area; }

namespace {

std::string Trimmed(const std::string& Text) {
  const auto first = Text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = Text.find_last_not_of(' ');
  return Text.substr(first, last - first + 1);
}

}  // namespace

bool ParseInt(const std::string& Text, std::int32_t& Value) {
  const std::string t = Trimmed(Text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size() || v < INT32_MIN || v > INT32_MAX) return false;
  Value = static_cast<std::int32_t>(v);
  return true;
}

bool ParseDecimal(const std::string& Text, double& Value) {
  const std::string t = Trimmed(Text);
  // Only digits, one '.', a sign in front: no exponents, no locale.
  if (t.empty() || t.find_first_not_of("+-0123456789.") != std::string::npos) return false;
  if (t.find_last_of("+-") != std::string::npos && t.find_last_of("+-") != 0) return false;
  if (std::count(t.begin(), t.end(), '.') > 1 || t.find_first_of("0123456789") == std::string::npos) return false;
  double sign = 1.0;
  std::size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    sign = t[0] == '-' ? -1.0 : 1.0;
    i = 1;
  }
  double v = 0.0;
  double scale = 0.0;
  for (; i < t.size(); ++i) {
    if (t[i] == '.') {
      scale = 1.0;
      continue;
    }
    v = v * 10.0 + (t[i] - '0');
    if (scale != 0.0) scale *= 10.0;
  }
  if (scale != 0.0) v /= scale;
  Value = sign * v;
  return std::isfinite(Value);
}

namespace {

// The edit's text and the text shown in it read as one number by Parse, or
// are the same text but for blanks around it.
template <class T>
bool ShowsSame(const TEdit& Edit, bool (*Parse)(const std::string&, T&)) {
  T typed{}, shown{};
  if (Parse(Edit.Text(), typed) && Parse(Edit.ShownText(), shown)) return typed == shown;
  return Trimmed(Edit.Text()) == Trimmed(Edit.ShownText());
}

}  // namespace

bool ShowsSameInt(const TEdit& Edit) { return ShowsSame(Edit, ParseInt); }

bool ShowsSameDecimal(const TEdit& Edit) { return ShowsSame(Edit, ParseDecimal); }

TDeviceInfo InfoOf(TZqxxxDcDevice& Device) {
  TDeviceInfo info{};
  Device.GetDeviceInfo(&info);
  return info;
}

// --- The dialog --------------------------------------------------------------------------------

TDcSetupDialog::TDcSetupDialog(std::string Name) : TForm(nullptr, std::move(Name)) {
  SetCaption(SetupText());
  OnCreate = [this](TControl*) {
    FShown.store(0);
    FRefreshPending.store(0);
    FormCreated();
  };
  OnShow = [this](TControl*) {
    FShown.store(1);
    FRefreshPending.store(0);
    TZqxxxDcDevice* d = PanelDevice();
    if (d != nullptr && HasStrobeWindow()) {
      const TDeviceHold hold(d->ExportLock);
      if (!hold.Held()) return;
      // The board calls it from whichever thread changed the window, maybe
      // as the device lets go of the form: the call holds the form.
      d->OnStrobeChange = [self = weak_from_this()](std::int32_t, std::int32_t) {
        const std::shared_ptr<TDcSetupDialog> form = self.lock();
        if (!form) return;
        if (form->OnWindowThread()) {
          form->ReInitStb();
        } else {
          TDcSetupDialog* f = form.get();
          f->TForm::Post([f] {
            const THandlerScope scope(f, true);
            f->ReInitStb();
          });
        }
      };
    }
  };
  OnClose = [this](TControl*) {
    if (TZqxxxDcDevice* d = PanelDevice()) {
      d->PanelLeft = Left();
      d->PanelTop = Top();
      d->OnStrobeChange = nullptr;
    }
    FormClosing();
  };
  // The board's PanelHidden: the host's callback with 0.
  OnHide = [this](TControl*) {
    if (TZqxxxDcDevice* d = PanelDevice()) {
      // The host's callback may wait for the user; nothing touches the
      // device after it.
      TParked parked(this);
      d->PanelHidden();
    }
  };
}

TDcSetupDialog::~TDcSetupDialog() = default;

void TDcSetupDialog::Init(TZqxxxDcDevice& Device) {
  // Read as the device's exports read it.
  const TDeviceHold hold(Device.ExportLock);
  if (!hold.Held()) return;
  FPanelDevice.store(&Device);
  const TDeviceInfo info = InfoOf(Device);
  const std::string name(info.DeviceName, strnlen(info.DeviceName, sizeof info.DeviceName));
  SetCaption(name + " - " + SetupText());
  FInitializing = 1;
  InitControls(Device);
  FInitializing = 0;
}

bool TDcSetupDialog::OnWindowThreadRun(TZqxxxDcDevice& Device, const std::function<void()>& Work, bool Claim) {
  if (Claim ? Queue().ClaimOwner() : OnWindowThread()) {
    Work();
    return true;
  }
  // The window's thread runs it as it takes its messages; this one answers
  // what that one may send to its own windows meanwhile.
  const std::uint32_t start = platform::TickCount();
  return Queue().Send(
      Work,
      [&Device, start] {
        platform::ServeSentMessages(0);
        return Device.Retired() || platform::TickCount() - start >= TDeviceLock::kWaitMs;
      },
      5);
}

bool TDcSetupDialog::Show(TZqxxxDcDevice& Device, std::int32_t Mode, TPanelCallback Callback) {
  bool shown = false;
  return OnWindowThreadRun(Device, [&] { shown = ShowHere(Device, Mode, Callback); }, true) && shown;
}

bool TDcSetupDialog::ShowHere(TZqxxxDcDevice& Device, std::int32_t Mode, TPanelCallback Callback) {
  // Held until the window shows: a Release on another thread waits for the
  // set-up (its board writes included) and then finds the window up.
  std::unique_lock<std::recursive_mutex> life(FLifeMutex);
  // Destroyed on another thread (from its frame callback) while this show
  // was on its way: nothing is shown and the host's callback is not kept.
  if (Device.Retired()) return false;
  {
    const TDeviceHold hold(Device.ExportLock);
    if (!hold.Held()) return false;
    Device.PanelCallback.store(Callback);
    SetBounds(Device.PanelLeft, Device.PanelTop, Width(), Height());
    Init(Device);
    if (PageControl != nullptr && FRemembersPage) PageControl->SetActivePageIndex(Device.PanelPage);
  }
  switch (Mode) {
    case kShowModeless:
    case kShowModelessOnTop:
      SetFormStyle(Mode == kShowModeless ? TFormStyle::Normal : TFormStyle::StayOnTop);
      TForm::Show();
      break;
    case kShowModal:
    case kShowModalOnTop:
      SetFormStyle(Mode == kShowModal ? TFormStyle::Normal : TFormStyle::StayOnTop);
      TForm::ShowModal([&life] { life.unlock(); });
      break;
    default:
      break;
  }
  return true;
}

bool TDcSetupDialog::SetPos(TZqxxxDcDevice& Device, std::int32_t Left, std::int32_t Top) {
  return OnWindowThreadRun(Device, [&] { SetBounds(Left, Top, Width(), Height()); }, false);
}

bool TDcSetupDialog::GetPos(TZqxxxDcDevice& Device, std::int32_t& Left, std::int32_t& Top) {
  return OnWindowThreadRun(
      Device,
      [&] {
        Left = this->Left();
        Top = this->Top();
      },
      false);
}

bool TDcSetupDialog::Hide(TZqxxxDcDevice& Device) {
  return OnWindowThreadRun(
      Device,
      [&] {
        {
          const TDeviceHold hold(Device.ExportLock);
          if (hold.Held()) {
            Device.PanelLeft = Left();
            Device.PanelTop = Top();
            if (PageControl != nullptr && FRemembersPage) Device.PanelPage = PageControl->ActivePageIndex();
          }
        }
        // Its host callback runs without the lock.
        TForm::Hide();
      },
      false);
}

void TDcSetupDialog::InitLive(TZqxxxDcDevice& Device) {
  std::lock_guard<std::recursive_mutex> life(FLifeMutex);
  if (!Device.Retired()) Init(Device);
}

void TDcSetupDialog::Sync(TZqxxxDcDevice& Device) {
  if (OnWindowThread()) {
    InitLive(Device);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FSyncMutex);
    if (std::find(FPendingSyncs.begin(), FPendingSyncs.end(), &Device) != FPendingSyncs.end()) return;
    FPendingSyncs.push_back(&Device);
  }
  TForm::Post([this] { RunPendingSyncs(); });
}

void TDcSetupDialog::RunPendingSyncs() {
  for (;;) {
    TZqxxxDcDevice* d = nullptr;
    {
      std::lock_guard<std::mutex> lock(FSyncMutex);
      if (FPendingSyncs.empty()) return;
      d = FPendingSyncs.front();
      FPendingSyncs.erase(FPendingSyncs.begin());
    }
    InitLive(*d);
  }
}

void TDcSetupDialog::Release(TZqxxxDcDevice& Device) {
  {
    std::lock_guard<std::mutex> lock(FSyncMutex);
    FPendingSyncs.erase(std::remove(FPendingSyncs.begin(), FPendingSyncs.end(), &Device), FPendingSyncs.end());
  }
  bool mine = false;
  {
    // After a show's set-up, before the next: what a show stored for the
    // device goes, and no show stores it again (the device is marked).
    std::lock_guard<std::recursive_mutex> life(FLifeMutex);
    Device.PanelCallback.store(nullptr);
    Device.OnStrobeChange = nullptr;
    TZqxxxDcDevice* p = &Device;
    mine = FPanelDevice.compare_exchange_strong(p, nullptr);
  }
  // A handler that took the device before it was let go ends first; on the
  // window's thread the one letting go may be such a handler. One that runs
  // on past the bound finds no device when it asks again, holds the object
  // it has until it returns, and the form goes after it.
  if (!OnWindowThread()) WaitForHandlers();
  // Nothing left to show: the window goes, a modal show's loop ends (no
  // host callback, the device is gone).
  if (mine) TForm::Hide();
}

// The panel's device and its lock for the length of a handler; let go
// across a parked call.
class TDcSetupDialog::TDeviceWorkHold final : public THandlerHold {
 public:
  TDeviceWorkHold(TDcSetupDialog& Form, std::shared_ptr<TZq5xxDevice> Keep, TDeviceLock& Lock)
      : FForm(Form), FKeep(std::move(Keep)), FLock(Lock), FHeld(Lock.Lock()) {
    if (!FHeld) FForm.FUnheld.store(std::this_thread::get_id());
  }
  // The lock before the device: this may be the device's last hold.
  ~TDeviceWorkHold() override {
    if (FHeld) {
      FLock.Unlock();
    } else {
      FForm.FUnheld.store(std::thread::id());
    }
  }
  void Park() override { FDepth = FHeld ? FLock.ReleaseAll() : 0; }
  void Unpark() override { FLock.Restore(FDepth); }

 private:
  TDcSetupDialog& FForm;
  std::shared_ptr<TZq5xxDevice> FKeep;
  TDeviceLock& FLock;
  bool FHeld;
  std::uint32_t FDepth = 0;
};

std::unique_ptr<TForm::THandlerHold> TDcSetupDialog::HoldForHandler() {
  TZqxxxDcDevice* d = nullptr;
  std::shared_ptr<TZq5xxDevice> keep;
  {
    // Against Release: a device still the panel's is still held by its Destroy.
    std::lock_guard<std::recursive_mutex> life(FLifeMutex);
    d = FPanelDevice.load();
    if (d == nullptr) return nullptr;
    keep = d->weak_from_this().lock();
  }
  return std::make_unique<TDeviceWorkHold>(*this, std::move(keep), d->ExportLock);
}

void TDcSetupDialog::HandleMessage(std::uint32_t Message) {
  if (Message == WM_REFRESHMINMAX) RefreshMinMax();
}

void TDcSetupDialog::RefreshMinMax() {
  if (TZqxxxDcDevice* d = PanelDevice()) ShowRefresh(*d);
  FRefreshPending.store(0);
}

void TDcSetupDialog::InitAccumBox(TComboBox& Box) {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  FAccumInit = 1;
  const TChannelCaps caps = InfoOf(*d).CaptureCaps;
  Box.Clear();
  Box.AddItem(OffText(), 0);
  switch (d->AccumMethod) {
    case 0:
      for (int i = 0; i < 16; ++i) {
        if ((caps.AccumCountMask >> i) & 1u) Box.AddItem(std::to_string(2 << i), 2 << i);
      }
      break;
    case 1:
      for (int i = 0; i < 16; ++i) {
        if ((caps.RecurseMask >> i) & 1u) Box.AddItem("1/" + std::to_string(2 << i), 2 << i);
      }
      break;
    case 2: {
      const int n = caps.WeightSteps;
      for (int k = n - 1; k >= 1; --k) Box.AddItem(std::to_string(k) + "/" + std::to_string(n), k);
      break;
    }
    default:
      break;
  }
  FAccumInit = 0;
  Box.SetItemIndex(Box.IndexOfValue(d->AccumValue()));
}

void TDcSetupDialog::InitOperationsBox(TComboBox& BoxOperation, TComboBox& BoxWeight, TComboBox* BoxAccum,
                                       std::int32_t LastOperation) {
  TZqxxxDcDevice* d = PanelDevice();
  if (d == nullptr) return;
  FOperationsInit = 1;
  const TDeviceInfo info = InfoOf(*d);
  const TChannelCaps& caps = info.CaptureCaps;
  LastOperation = std::clamp(LastOperation, 0, kDspOperationCount - 1);
  BoxOperation.Clear();
  BoxOperation.AddItem(DspOperationNames[0], 0);
  for (int i = 1; i <= LastOperation; ++i) {
    if ((caps.DspOperationMask >> (i - 1)) & 1u) BoxOperation.AddItem(DspOperationNames[i], i);
  }
  const int op = d->DspOperation;
  BoxOperation.SetItemIndex(op < kDspOperationCount ? BoxOperation.IndexOfText(DspOperationNames[op]) : -1);
  if (BoxAccum != nullptr) BoxAccum->SetEnabled(info.Dword(276) != 0);
  BoxWeight.Clear();
  BoxWeight.AddItem("1", 0);
  const int n = caps.WeightSteps;
  for (int k = n - 1; k >= 1; --k) BoxWeight.AddItem(std::to_string(k) + "/" + std::to_string(n), k);
  BoxWeight.SetItemIndex(BoxWeight.IndexOfValue(d->DspWeight));
  FOperationsInit = 0;
}

void TDcSetupDialog::MoveBar(TTrackBar& Bar, std::int32_t Position) {
  const std::int32_t tag = Bar.Tag;
  Bar.Tag = 1;
  Bar.SetPosition(Position);
  Bar.Tag = tag;
}

void TDcSetupDialog::BindIntEdit(TEdit& Edit, TTrackBar* Bar, std::function<void(TZqxxxDcDevice&, std::int32_t)> Set,
                                 std::function<std::int32_t(TZqxxxDcDevice&)> Get, TEditRange Range) {
  auto apply = [this, &Edit, Bar, Set, Get, Range](char& Key) {
    if (Key != '\r') return;
    Key = 0;
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr) return;
    std::int32_t v = 0;
    bool take = ParseInt(Edit.Text(), v) && !ShowsSameInt(Edit);
    if (take && Range.Mode == TEditMode::Checked) take = v >= Range.Low && v <= Range.High;
    if (take && Range.Mode == TEditMode::ToBar && Bar != nullptr) v = std::clamp(v, Bar->Min(), Bar->Max());
    if (take) Set(*d, v);
    const std::int32_t now = Get(*d);
    Edit.SetText(std::to_string(now));
    if (Bar != nullptr) MoveBar(*Bar, now);
  };
  Edit.OnKeyOrExit(apply);
}

void TDcSetupDialog::BindBar(TTrackBar& Bar, std::function<void(TZqxxxDcDevice&, std::int32_t)> Set,
                             std::function<std::int32_t(TZqxxxDcDevice&)> Get, TEdit* Edit) {
  Bar.OnChange = [this, &Bar, Set, Get, Edit](TControl*) {
    if (Bar.Tag == 1) return;
    TZqxxxDcDevice* d = PanelDevice();
    if (d == nullptr) return;
    Set(*d, Bar.Position());
    if (Edit != nullptr) Edit->SetText(std::to_string(Get(*d)));
  };
}

// --- Exposure scale -------------------------------------------------------------------------

TExposureScale::TExposureScale(TDcSetupDialog& Form, TTrackBar& Bar, TEdit& Edit, TButton* Nominal,
                               const TParams& Params)
    : FForm(Form), FBar(Bar), FEdit(Edit), FParams(Params) {
  FBar.OnChange = [this](TControl*) {
    if (FBar.Tag == 1) return;
    TZqxxxDcDevice* d = FForm.PanelDevice();
    if (d == nullptr) return;
    d->SetShutter(static_cast<float>(PositionSeconds(FBar.Position())));
    Display(*d, d->Shutter());
  };
  // Enter is not swallowed here.
  auto apply = [this](char Key) {
    if (Key != '\r') return;
    TZqxxxDcDevice* d = FForm.PanelDevice();
    if (d == nullptr) return;
    double v = 0.0;
    if (ParseDecimal(FEdit.Text(), v) && !ShowsSameDecimal(FEdit)) d->SetShutter(static_cast<float>(v / FParams.Unit));
    Display(*d, d->Shutter());
  };
  FEdit.OnKeyOrExit(apply);
  if (Nominal != nullptr) {
    Nominal->OnClick = [this](TControl*) {
      TZqxxxDcDevice* d = FForm.PanelDevice();
      if (d == nullptr) return;
      d->SetShutter(d->TimeFrame());
      Display(*d, d->Shutter());
    };
  }
}

void TExposureScale::Init(TZqxxxDcDevice& Device) {
  if (FParams.MaxIsFrameTime) {
    Rescale(Device);
  } else {
    FForm.FShutterStep = FParams.Step;
    SetRange();
  }
  Display(Device, Device.Shutter());
}

void TExposureScale::SetRange() {
  // A range that moves the bar must not pass the new position to the device.
  const std::int32_t tag = FBar.Tag;
  FBar.Tag = 1;
  FBar.SetMax(FParams.Max);
  FBar.SetMin(FParams.Min);
  FBar.Tag = tag;
}

void TExposureScale::Rescale(TZqxxxDcDevice& Device) {
  const double frame = Device.TimeFrame();
  // A frame time that leaves no scale keeps the last one.
  if (frame > FParams.TMin && std::isfinite(frame) && FParams.Max > 0) {
    FParams.TMax = frame;
    FParams.Step = std::pow(static_cast<long double>(frame) / FParams.TMin, 1.0L / FParams.Max);
  }
  FForm.FShutterStep = FParams.Step;
  SetRange();
}

double TExposureScale::PositionSeconds(std::int32_t Position) const {
  return static_cast<double>(FParams.TMin * std::pow(FParams.Step, static_cast<long double>(Position)));
}

std::int32_t TExposureScale::SecondsPosition(double Seconds) const {
  if (!(Seconds > 0.0) || !(FParams.TMin > 0.0) || !(FParams.Step > 1.0L)) return 0;
  const long double p = std::log(static_cast<long double>(Seconds) / FParams.TMin) / std::log(FParams.Step);
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(p, -1.0e6L, 1.0e6L)));
}

void TExposureScale::Display(TZqxxxDcDevice& Device, double Seconds) {
  if (FParams.MaxIsFrameTime) {
    const double frame = Device.TimeFrame();
    if (frame > FParams.TMin && std::isfinite(frame)) FParams.TMax = frame;
  }
  if (FParams.LimitShown) {
    // NaN (a device that never set its exposure could hold anything) shows the minimum.
    if (!(Seconds >= FParams.TMin)) Seconds = FParams.TMin;
    Seconds = std::min(Seconds, FParams.TMax);
  } else if (!std::isfinite(Seconds)) {
    Seconds = 0.0;
  }
  if (Device.ShutterMode == 0) TDcSetupDialog::MoveBar(FBar, SecondsPosition(Seconds));
  FEdit.SetText(FixedText(Seconds * FParams.Unit, FParams.Width, FParams.Decimals));
}

// --- The library's form and the main thread --------------------------------------------

namespace {

std::mutex gFormMutex;
std::weak_ptr<TDcSetupDialog> gForm;

}  // namespace

namespace {

// Made by the first form; freed only by FreeMainQueue.
std::atomic<TMessageQueue*> gMainQueue{nullptr};

}  // namespace

TMessageQueue& MainQueue() {
  static std::once_flag made;
  std::call_once(made, [] {
    std::unique_ptr<TMessageQueue> q = Backend().MakeQueue();
    q->SetOwnerThread(std::this_thread::get_id());
    gMainQueue.store(q.release());
  });
  return *gMainQueue.load();
}

void UnloadPanels() {
  FreeHandedOverForms();
  FreeMainQueue();
}

void FreeMainQueue() {
  TMessageQueue* q = gMainQueue.load();
  if (q == nullptr) return;
#if defined(_WIN32)
  // Its window belongs to the thread that made it; no other may end it.
  if (!q->OnOwnerThread()) return;
#endif
  gMainQueue.store(nullptr);
  delete q;
}

std::shared_ptr<TDcSetupDialog> AcquireForm(const std::function<std::unique_ptr<TDcSetupDialog>()>& Make) {
  static std::once_flag dispatcher;
  std::call_once(dispatcher, [] {
    MainQueue();
    // The back end is the one of the first form, as for the main queue.
    TBackend* backend = &Backend();
    SetMainThreadDispatcher(
        [backend](const std::function<void()>& Method) {
          if (!backend->MainThreadDispatches()) {
            Method();
            return;
          }
          MainQueue().Send(Method, [] { return TIrqThread::StopRequested(); });
        },
        [] { MainQueue().Nudge(); });
  });
  std::lock_guard<std::mutex> lock(gFormMutex);
  std::shared_ptr<TDcSetupDialog> form = gForm.lock();
  if (!form) {
    // The last device may let go on its interrupt thread.
    form = std::shared_ptr<TDcSetupDialog>(Make().release(), [](TDcSetupDialog* Form) { FreeForm(Form); });
    gForm = form;
  }
  return form;
}

std::shared_ptr<TDcSetupDialog> DcSetupDialog() {
  std::lock_guard<std::mutex> lock(gFormMutex);
  return gForm.lock();
}

}  // namespace zq::panel
