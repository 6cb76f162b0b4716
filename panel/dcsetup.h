// The life cycle every camera control panel shares: the one form of the
// library, the four show modes, position and page memory, the host's panel
// callback, the device the panel works on, the common first steps of Init,
// the accumulation and operation lists, the rule by which edits and bars act
// on the device, the refresh handshake and the logarithmic exposure scale.
// A library's panel derives from TDcSetupDialog, builds its controls in its
// constructor, calls Created() last and fills them in InitControls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/panelport.h"
#include "panel/widgets.h"

namespace zq {
class TZqxxxDcDevice;
}

namespace zq::panel {

// Texts of the panels, in code page 1251.
std::string Text1251(const char* Utf8);
// "Настройка" and "Откл.".
const std::string& SetupText();
const std::string& OffText();

// Value as fixed-point text, at least Width characters (blanks in front).
std::string FixedText(double Value, int Width, int Decimals);
// Value × 100 / Area; 0 when there is no area (a strobe window before Open).
double PercentOf(double Value, double Area);
// Whole text as a decimal integer (blanks around it allowed).
bool ParseInt(const std::string& Text, std::int32_t& Value);
// Whole text as a decimal number with '.' as separator.
bool ParseDecimal(const std::string& Text, double& Value);
// Whether the edit's text stands for the value the panel showed in it (the
// same number, or the same text without blanks around it): Enter or leaving
// it then applies nothing, as the shown text may round the device's value.
bool ShowsSameInt(const TEdit& Edit);
bool ShowsSameDecimal(const TEdit& Edit);
// The device's information record (GetDeviceInfo).
TDeviceInfo InfoOf(TZqxxxDcDevice& Device);

// Show modes of ShowControlPanel.
constexpr std::int32_t kShowModeless = 0;
constexpr std::int32_t kShowModelessOnTop = 1;
constexpr std::int32_t kShowModal = 2;
constexpr std::int32_t kShowModalOnTop = 3;

// What an edit does with a typed value outside a range. ToBar: it goes as
// the nearest end of the bar's range (the setters mask what they are given,
// so a value beyond the bar would reach the device as some other value);
// an edit without a bar passes every value. Checked: a value outside
// Low..High is refused.
enum class TEditMode { ToBar, Checked };
struct TEditRange {
  TEditMode Mode = TEditMode::ToBar;
  std::int32_t Low = 0;
  std::int32_t High = 0;
};

class TDcSetupDialog : public TForm, public TPanelPort, public std::enable_shared_from_this<TDcSetupDialog> {
 public:
  explicit TDcSetupDialog(std::string Name = "DcSetupDialog");
  ~TDcSetupDialog() override;

  // --- TPanelPort ------------------------------------------------------------------------
  void PostRefresh() override { PostMessage(WM_REFRESHMINMAX); }
  // The window's thread is the first one that shows the form. Called on
  // another, these run there and wait for it: a modal show until the panel
  // closes. False when the call did not run there: the device went first,
  // or the window's thread took no message for TDeviceLock::kWaitMs.
  bool Show(TZqxxxDcDevice& Device, std::int32_t Mode, TPanelCallback Callback) override;
  bool SetPos(TZqxxxDcDevice& Device, std::int32_t Left, std::int32_t Top) override;
  bool GetPos(TZqxxxDcDevice& Device, std::int32_t& Left, std::int32_t& Top) override;
  bool Hide(TZqxxxDcDevice& Device) override;
  void Sync(TZqxxxDcDevice& Device) override;
  void Release(TZqxxxDcDevice& Device) override;
  using TForm::Hide;
  using TForm::Show;

  // Fills every control from Device, which becomes the panel's device,
  // holding the device's lock.
  void Init(TZqxxxDcDevice& Device);
  // The device the handlers work on; nullptr before Init, after that device
  // went away, and in a handler that did not get the device's lock.
  TZqxxxDcDevice* PanelDevice() const {
    return FUnheld.load() == std::this_thread::get_id() ? nullptr : FPanelDevice.load();
  }
  // Moves a bar from code without its handler acting (Tag 1 meanwhile).
  static void MoveBar(TTrackBar& Bar, std::int32_t Position);

  std::uint8_t FInitializing = 0;
  std::uint8_t FAccumInit = 0;
  std::uint8_t FOperationsInit = 0;
  std::uint8_t FWidthStbReady = 0;
  std::uint8_t FHeightStbReady = 0;
  long double FShutterStep = 1.0L;
  // Show restores and Hide stores the device's panel page.
  bool FRemembersPage = true;

 protected:
  // The panel's own part of Init, after the common steps.
  virtual void InitControls(TZqxxxDcDevice& /*Device*/) {}
  // RefreshMinMax's display of the values the board handed over.
  virtual void ShowRefresh(TZqxxxDcDevice& /*Device*/) {}
  // Reloads the strobe-window controls; panels with a strobe window install
  // it as the device's OnStrobeChange while they are shown.
  virtual bool HasStrobeWindow() const { return false; }
  virtual void ReInitStb() {}
  // The panel's own clean-up when the user closes the window.
  virtual void FormClosing() {}
  // Runs from Created(): sets up what the panel builds at creation.
  virtual void FormCreated() {}

  // The pages, when the panel has them.
  TPageControl* PageControl = nullptr;

  void HandleMessage(std::uint32_t Message) override;
  // A handler works on the panel's device holding the device's lock (and
  // the device, against a Destroy that gave up waiting for it).
  std::unique_ptr<THandlerHold> HoldForHandler() override;
  // Handler of WM_REFRESHMINMAX: shows the values, then allows the next refresh.
  void RefreshMinMax();

  // The accumulation list (value of each item: the accumulation value).
  void InitAccumBox(TComboBox& Box);
  // The operation list (operations 1..LastOperation offered by the mask),
  // the weight list, and whether the accumulation list is enabled.
  void InitOperationsBox(TComboBox& BoxOperation, TComboBox& BoxWeight, TComboBox* BoxAccum,
                         std::int32_t LastOperation);

  // The edit rule: Enter (or leaving the edit after a change) parses the
  // text; a number other than the one shown, taken into the bar's range or
  // refused outside a checked one (Range), goes to Set; the key is
  // swallowed; the edit, and the bar when given, show Get. Text that does
  // not parse leaves the device alone.
  void BindIntEdit(TEdit& Edit, TTrackBar* Bar, std::function<void(TZqxxxDcDevice&, std::int32_t)> Set,
                   std::function<std::int32_t(TZqxxxDcDevice&)> Get, TEditRange Range = TEditRange());
  // The bar rule: a change (not while the bar's Tag is 1) goes to Set and
  // the edit shows Get.
  void BindBar(TTrackBar& Bar, std::function<void(TZqxxxDcDevice&, std::int32_t)> Set,
               std::function<std::int32_t(TZqxxxDcDevice&)> Get, TEdit* Edit);
 private:
  class TDeviceWorkHold;
  // Runs Work on the window's thread, at once when this is it (Claim: or
  // when no thread showed the form yet, which makes this one it).
  bool OnWindowThreadRun(TZqxxxDcDevice& Device, const std::function<void()>& Work, bool Claim);
  bool ShowHere(TZqxxxDcDevice& Device, std::int32_t Mode, TPanelCallback Callback);
  void RunPendingSyncs();
  // Init for a device that has not gone (under FLifeMutex).
  void InitLive(TZqxxxDcDevice& Device);

  // A show's set-up, Init from a sync and Release: a device let go before
  // the set-up takes it is not shown; one let go after finds the window up
  // and its thread known. Recursive: a handler the set-up runs may sync.
  std::recursive_mutex FLifeMutex;
  std::atomic<TZqxxxDcDevice*> FPanelDevice{nullptr};
  // The thread whose handler runs without the device's lock, which it did
  // not get: it sees no device.
  std::atomic<std::thread::id> FUnheld{};
  std::mutex FSyncMutex;
  std::vector<TZqxxxDcDevice*> FPendingSyncs;
};

// The logarithmic exposure scale: bar position p stands for tmin × k^p with
// k = (tmax / tmin)^(1 / Max); the edit shows the exposure × Unit. Placing
// the bar from an exposure is the exact inverse (the nearest position).
class TExposureScale {
 public:
  struct TParams {
    double TMin;          // seconds
    double TMax;          // seconds
    std::int32_t Max;     // last bar position
    long double Step;     // k
    double Unit;          // 1000: the edit is in milliseconds; 1: seconds
    int Width;            // of the edit's text
    int Decimals;
    std::int32_t Min = 0;         // first bar position
    bool LimitShown = true;       // the display keeps the exposure within tmin..tmax
    bool MaxIsFrameTime = false;  // tmax is the device's frame time, read at each display
  };
  TExposureScale(TDcSetupDialog& Form, TTrackBar& Bar, TEdit& Edit, TButton* Nominal, const TParams& Params);

  // Init's part: the bar's range, the step into FShutterStep, the display.
  void Init(TZqxxxDcDevice& Device);
  // A scale that ends at the frame time: the step again from the device's
  // frame time, and the bar's range.
  void Rescale(TZqxxxDcDevice& Device);
  // Display only: T within [tmin, tmax]; the bar follows while the device's
  // ShutterMode is 0.
  void Display(TZqxxxDcDevice& Device, double Seconds);
  double PositionSeconds(std::int32_t Position) const;
  std::int32_t SecondsPosition(double Seconds) const;
  const TParams& Params() const { return FParams; }

 private:
  void SetRange();

  TDcSetupDialog& FForm;
  TTrackBar& FBar;
  TEdit& FEdit;
  TParams FParams;
};

// The library's one panel form: made by Make for the first device that asks,
// shared by every device after it, freed when the last lets go.
std::shared_ptr<TDcSetupDialog> AcquireForm(const std::function<std::unique_ptr<TDcSetupDialog>()>& Make);
template <class T>
std::shared_ptr<TDcSetupDialog> AcquireForm() {
  return AcquireForm([] { return std::unique_ptr<TDcSetupDialog>(new T()); });
}
// The form variable: the library's form while any device holds it.
std::shared_ptr<TDcSetupDialog> DcSetupDialog();

// The host's main thread: the thread that made the first form. The
// interrupt threads' SyncCall runs its method there through this queue and
// returns when it has run (or, when its thread is being stopped, without
// running it); where nothing dispatches the queue (headless, unless a test
// pumps it) the method runs on the calling thread.
TMessageQueue& MainQueue();
// The library's teardown, once the unload has ended every device and its
// threads (only they post into the queue): frees the main-thread queue
// before the window classes its back end registered go. Where the queue's
// window belongs to another thread, the queue stays. Nothing asks for the
// queue after this.
void FreeMainQueue();
// The library's teardown of its panels, at the same point: the forms still
// waiting for their window's thread (where this is that thread), then the
// main-thread queue.
void UnloadPanels();

}  // namespace zq::panel
