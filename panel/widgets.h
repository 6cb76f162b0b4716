// The widget layer the control panels are written in: a form and its
// controls, with the events a panel handles. The layer holds every control's
// state; a back end shows it. Headless (every test, and Linux) nothing is
// drawn to a screen and tests act on the controls through the User* calls as
// a user would; native (the Windows DLLs) the form is a real top-level window
// whose controls turn the user's input into the same User* calls.
//
// Events:
// - Setting a track bar's or up-down's position, an edit's text, a check
//   box's state or ticking a radio button from code runs the control's
//   change handler when the value really changes. Setting a combo box's
//   selection from code runs none.
// - A position is kept within the range: one set outside it is taken to the
//   nearest end, and the handler runs when that end differs from the old
//   position. A range change that moves the position runs the handler once.
//   A new maximum below the minimum brings the minimum down to it; a new
//   minimum above the maximum takes the maximum up to it.
// - An up-down's OnChangingEx sees every new position first (from the user
//   or from code) and may refuse it.
// - User input on an edit goes through OnKeyPress one character at a time; a
//   handler that sets the key to 0 swallows it. Leaving the edit runs OnExit.
//
// Texts are held in code page 1251, as the panels' texts are written.
// Colours are Windows colour values, 0x00BBGGRR.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel/msgqueue.h"

namespace zq::panel {

using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clGray = 0x808080;
// The system's colours, resolved by the back end.
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clWindowText = 0x80000008;

class TControl;
class TForm;
class TCanvas;

// The keys a control takes besides typing: the arrows and Space.
enum class TKey { Left, Up, Right, Down, Space };

// What a back end attaches to a control to show it.
class TPeer {
 public:
  virtual ~TPeer() = default;
  // The control's state changed from code; show it.
  virtual void Changed(TControl& Control) = 0;
};

enum class TControlKind {
  Form, PageControl, TabSheet, GroupBox, Label, TrackBar, Edit, UpDown, ComboBox, CheckBox,
  RadioButton, Panel, PaintBox, StaticText, ProgressBar, Button,
};

class TControl {
 public:
  TControl(TControlKind Kind, TControl* Parent, std::string Name, std::string Caption = {});
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // A child control, owned by this one.
  template <class T, class... A>
  T* Add(std::string Name, A&&... Args) {
    auto child = std::make_unique<T>(this, std::move(Name), std::forward<A>(Args)...);
    T* raw = child.get();
    FChildren.push_back(std::move(child));
    return raw;
  }

  TControlKind Kind() const { return FKind; }
  const std::string& Name() const { return FName; }
  TControl* Parent() const { return FParent; }
  TForm* Form();
  const std::vector<std::unique_ptr<TControl>>& Children() const { return FChildren; }
  // The first control of that name in this control's tree.
  TControl* Find(const std::string& Name);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Text);
  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  void SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height);
  void SetLeft(std::int32_t Left) { SetBounds(Left, FTop, FWidth, FHeight); }
  void SetTop(std::int32_t Top) { SetBounds(FLeft, Top, FWidth, FHeight); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool On);
  // A hidden control hides what it holds: a control shows only while it and
  // every box around it are visible (Showing; the page control shows one
  // page at a time on its own).
  bool Visible() const { return FVisible; }
  void SetVisible(bool On);
  bool Showing() const;
  TColor Color() const { return FColor; }
  void SetColor(TColor Color);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor Color);
  // The caption in the bold face of the control's font; set before the
  // form is first shown.
  bool FontBold() const { return FFontBold; }
  void SetFontBold(bool On);

  // Free for the panel's use (a track bar's 1 marks a move made by the panel).
  std::int32_t Tag = 0;
  // Tab reaches the control (one that takes input); a control that only
  // shows a value is left out. Set before the form is first shown.
  bool TabStop = true;
  // Tab meets the controls of a parent in the order they were added; this
  // moves the control to place Index among its siblings (before the form
  // is first shown), so that Tab can follow the page where the controls
  // were not added in that order.
  void SetTabOrder(std::size_t Index);

  // The back end's view of this control; nullptr while it shows nothing.
  TPeer* Peer() const { return FPeer.get(); }
  void SetPeer(std::unique_ptr<TPeer> Peer) { FPeer = std::move(Peer); }

 protected:
  void Changed();

 private:
  TControlKind FKind;
  TControl* FParent;
  std::string FName;
  std::vector<std::unique_ptr<TControl>> FChildren;
  std::unique_ptr<TPeer> FPeer;
  std::string FCaption;
  std::int32_t FLeft = 0;
  std::int32_t FTop = 0;
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  bool FEnabled = true;
  bool FVisible = true;
  TColor FColor = clBtnFace;
  TColor FFontColor = clWindowText;
  bool FFontBold = false;
};

// A control that holds a position within a range.
class TRangeControl : public TControl {
 public:
  using TControl::TControl;
  std::int32_t Min() const { return FMin; }
  std::int32_t Max() const { return FMax; }
  std::int32_t Position() const { return FPosition; }
  void SetMin(std::int32_t Value);
  void SetMax(std::int32_t Value);
  void SetPosition(std::int32_t Value);

 protected:
  // Asked before a new position is taken; false keeps the old one.
  virtual bool Changing(std::int32_t /*NewPosition*/) { return true; }
  virtual void PositionChanged() {}
  void Move(std::int32_t Value);

 private:
  std::int32_t FMin = 0;
  std::int32_t FMax = 10;
  std::int32_t FPosition = 0;
};

class TTrackBar : public TRangeControl {
 public:
  TTrackBar(TControl* Parent, std::string Name) : TRangeControl(TControlKind::TrackBar, Parent, std::move(Name)) {}
  std::function<void(TControl* Sender)> OnChange;
  // The selected range, shown in the bar's channel when ShowSelRange is set
  // (before the form is first shown), with or without the slider.
  std::int32_t SelStart() const { return FSelStart; }
  std::int32_t SelEnd() const { return FSelEnd; }
  void SetSelection(std::int32_t Start, std::int32_t End);
  bool ShowSelRange = false;
  bool SliderVisible = true;

  // The user moved the slider.
  void UserMove(std::int32_t Position);

 protected:
  void PositionChanged() override {
    if (OnChange) OnChange(this);
  }

 private:
  std::int32_t FSelStart = 0;
  std::int32_t FSelEnd = 0;
};

class TProgressBar : public TRangeControl {
 public:
  TProgressBar(TControl* Parent, std::string Name)
      : TRangeControl(TControlKind::ProgressBar, Parent, std::move(Name)) {
    SetMax(100);
  }
};

class TEdit : public TControl {
 public:
  TEdit(TControl* Parent, std::string Name) : TControl(TControlKind::Edit, Parent, std::move(Name)) {}
  const std::string& Text() const { return Caption(); }
  void SetText(const std::string& Text);
  bool ReadOnly = false;
  std::function<void(TControl* Sender)> OnChange;
  std::function<void(TControl* Sender, char& Key)> OnKeyPress;
  std::function<void(TControl* Sender)> OnExit;
  // Installs Apply as OnKeyPress, and as OnExit with Enter ('\r') for the key:
  // leaving the edit takes its text as Enter would.
  void OnKeyOrExit(std::function<void(char& Key)> Apply);

  // The user typed Text (each character through OnKeyPress; Enter is "\r").
  void UserType(const std::string& Text);
  // The user removed the text (select all, delete).
  void UserClear();
  // The user left the edit.
  void UserLeave();
  // Up (true) or Down pressed in the edit: the up-down whose Associate it is
  // steps, as a click on its arrow; false when no up-down has the edit.
  bool UserStep(bool Up);
  // One key as a back end reports it; true when the key survived OnKeyPress.
  bool KeyPress(char& Key);
  // The user changed the text (the back end's edit window reports it).
  void UserSetText(const std::string& Text);
  // The user changed the text since code last set it.
  bool Modified() const { return FModified; }
  // The text code last set: what the panel showed before the user typed.
  const std::string& ShownText() const { return FShownText; }

 private:
  bool FModified = false;
  std::string FShownText;
};

class TUpDown : public TRangeControl {
 public:
  TUpDown(TControl* Parent, std::string Name) : TRangeControl(TControlKind::UpDown, Parent, std::move(Name)) {}
  std::int32_t Increment = 1;
  // Arrows left and right instead of up and down (set before the first show).
  bool Horizontal = false;
  // The edit that shows the position; its text follows every change.
  TEdit* Associate = nullptr;
  // A new position is about to be taken; setting Allow to false refuses it.
  std::function<void(TControl* Sender, bool& Allow, std::int32_t NewValue)> OnChangingEx;

  // The user pressed the up (true) or down arrow.
  void UserClick(bool Up);

 protected:
  bool Changing(std::int32_t NewPosition) override;
  void PositionChanged() override;
};

class TComboBox : public TControl {
 public:
  TComboBox(TControl* Parent, std::string Name) : TControl(TControlKind::ComboBox, Parent, std::move(Name)) {}
  struct TItem {
    std::string Text;
    std::int32_t Value;
  };
  void Clear();
  void AddItem(const std::string& Text, std::int32_t Value);
  const std::vector<TItem>& Items() const { return FItems; }
  // -1: none.
  std::int32_t ItemIndex() const { return FItemIndex; }
  void SetItemIndex(std::int32_t Index);
  // The selected item's text ("" when none).
  std::string Text() const;
  std::int32_t IndexOfText(const std::string& Text) const;
  std::int32_t IndexOfValue(std::int32_t Value) const;
  std::function<void(TControl* Sender)> OnSelect;

  // The user chose item Index.
  void UserSelect(std::int32_t Index);

 private:
  std::vector<TItem> FItems;
  std::int32_t FItemIndex = -1;
};

// A control of kind K with a caption and nothing else of its own.
template <TControlKind K>
class TCaptioned : public TControl {
 public:
  TCaptioned(TControl* Parent, std::string Name, const std::string& Caption = "")
      : TControl(K, Parent, std::move(Name), Caption) {}
};
// A label sizes itself to its caption, as the class library's labels do:
// the native back end measures the text with the label's font and takes the
// size into the label's bounds; headless the bounds stay as given.
using TLabel = TCaptioned<TControlKind::Label>;
using TStaticText = TCaptioned<TControlKind::StaticText>;
using TGroupBox = TCaptioned<TControlKind::GroupBox>;
using TTabSheet = TCaptioned<TControlKind::TabSheet>;

class TButtonControl : public TControl {
 public:
  using TControl::TControl;
  std::function<void(TControl* Sender)> OnClick;
};

class TButton : public TButtonControl {
 public:
  TButton(TControl* Parent, std::string Name, const std::string& Caption = "")
      : TButtonControl(TControlKind::Button, Parent, std::move(Name), Caption) {}
  void UserClick();
};

// A button with a tick: check box or radio button.
class TTickControl : public TButtonControl {
 public:
  using TButtonControl::TButtonControl;
  bool Checked() const { return FChecked; }

 protected:
  // Stores the state; false when it was already so.
  bool Store(bool On);

 private:
  bool FChecked = false;
};

class TCheckBox : public TTickControl {
 public:
  TCheckBox(TControl* Parent, std::string Name, const std::string& Caption = "")
      : TTickControl(TControlKind::CheckBox, Parent, std::move(Name), Caption) {}
  void SetChecked(bool On);
  void UserClick();
};

// Ticking one radio button unticks the others of the same parent.
class TRadioButton : public TTickControl {
 public:
  TRadioButton(TControl* Parent, std::string Name, const std::string& Caption = "")
      : TTickControl(TControlKind::RadioButton, Parent, std::move(Name), Caption) {}
  void SetChecked(bool On);
  void UserClick();
  // An arrow key: the next (Forward) or previous enabled, shown radio button
  // of the group, round from the end, takes the choice as a click would.
  // Returns it, or this one when there is no other.
  TRadioButton* UserStep(bool Forward);
};

using TMouseEvent = std::function<void(TControl* Sender, std::int32_t X, std::int32_t Y)>;

class TPanel : public TControl {
 public:
  TPanel(TControl* Parent, std::string Name, const std::string& Caption = "")
      : TControl(TControlKind::Panel, Parent, std::move(Name), Caption) {}
  bool BevelLowered() const { return FLowered; }
  void SetBevelLowered(bool On);
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  void UserMouseDown(std::int32_t X, std::int32_t Y);
  void UserMouseUp(std::int32_t X, std::int32_t Y);
  // A panel the mouse can press takes the keyboard too: Space presses it,
  // an arrow presses the next (Right, Down) or previous pressable panel of
  // its box, round from the end. Returns the panel pressed (this one when
  // none was), which takes the focus.
  bool Pressable() const { return static_cast<bool>(OnMouseDown); }
  TPanel* UserKey(TKey Key);

 private:
  bool FLowered = false;
};

// --- Drawing -------------------------------------------------------------------------

enum class TBrushStyle { Solid, Clear };

// One drawing operation, as the canvas records it.
struct TCanvasOp {
  enum TKind { FillRect, Rectangle, RoundRect, TextOut } Kind;
  std::int32_t X1, Y1, X2, Y2;  // TextOut: X1, Y1
  std::int32_t Radius;          // RoundRect: both corner radii
  std::string Text;
  TColor Pen;
  std::int32_t PenWidth;
  TColor Brush;
  TBrushStyle BrushStyle;
  TColor Font;
};

// Where a canvas's drawing goes besides the record (the native back end).
class TCanvasSink {
 public:
  virtual ~TCanvasSink() = default;
  virtual void Draw(const TCanvasOp& Op) = 0;
  virtual void TextSize(const std::string& Text, std::int32_t& Width, std::int32_t& Height) = 0;
};

class TCanvas {
 public:
  TColor PenColor = clBlack;
  std::int32_t PenWidth = 1;
  TColor BrushColor = clWhite;
  TBrushStyle BrushStyle = TBrushStyle::Solid;
  TColor FontColor = clBlack;

  void FillRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom);
  void Rectangle(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom);
  void RoundRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom, std::int32_t Radius);
  void TextOut(std::int32_t X, std::int32_t Y, const std::string& Text);
  std::int32_t TextWidth(const std::string& Text);
  std::int32_t TextHeight(const std::string& Text);

  // Everything drawn since the last ClearRecord.
  const std::vector<TCanvasOp>& Record() const { return FRecord; }
  void ClearRecord() { FRecord.clear(); }
  void SetSink(TCanvasSink* Sink) { FSink = Sink; }

  // Headless text metrics: a fixed cell per character.
  static constexpr std::int32_t kCharWidth = 6;
  static constexpr std::int32_t kCharHeight = 13;

 private:
  void Emit(TCanvasOp::TKind Kind, std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
            std::int32_t Radius, const std::string& Text);
  std::vector<TCanvasOp> FRecord;
  TCanvasSink* FSink = nullptr;
};

class TPaintBox : public TControl {
 public:
  TPaintBox(TControl* Parent, std::string Name) : TControl(TControlKind::PaintBox, Parent, std::move(Name)) {}
  TCanvas& Canvas() { return FCanvas; }
  std::function<void(TControl* Sender)> OnPaint;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseMove;
  // A key while the box has the focus; a box with it is a Tab stop.
  std::function<void(TControl* Sender, TKey Key)> OnKey;
  void UserKey(TKey Key);
  // Asks for a repaint: the back end calls Paint when the box is shown.
  void Invalidate() { Changed(); }
  void Paint();
  void UserMouseDown(std::int32_t X, std::int32_t Y);
  void UserMouseMove(std::int32_t X, std::int32_t Y);

 private:
  TCanvas FCanvas;
};

class TPageControl : public TControl {
 public:
  TPageControl(TControl* Parent, std::string Name) : TControl(TControlKind::PageControl, Parent, std::move(Name)) {}
  TTabSheet* AddPage(std::string Name, const std::string& Caption);
  std::int32_t PageCount() const { return static_cast<std::int32_t>(Children().size()); }
  std::int32_t ActivePageIndex() const { return FActive; }
  // An index outside the pages is ignored.
  void SetActivePageIndex(std::int32_t Index);
  std::function<void(TControl* Sender)> OnChange;
  void UserSelectPage(std::int32_t Index);

 private:
  std::int32_t FActive = 0;
};

// --- Form --------------------------------------------------------------------------------

enum class TFormStyle { Normal, StayOnTop };

class TBackend;

// A top-level window. Closing it (by the user, or Close) runs OnClose and
// hides it; nothing frees it but its owner. Left and Top place the window;
// Width and Height are its client area's, the room its controls have (the
// class library's ClientWidth and ClientHeight). Tab moves between its
// controls in the order they were added.
class TForm : public TControl {
 public:
  TForm(TControl* Parent = nullptr, std::string Name = "Form");
  ~TForm() override;

  TFormStyle FormStyle() const { return FStyle; }
  void SetFormStyle(TFormStyle Style);
  void Show();
  // Shows the form and returns when it is hidden again, dispatching the
  // window's messages meanwhile. Shown runs once the form is visible, before
  // the loop; it may hide the form again.
  void ShowModal(const std::function<void()>& Shown = {});
  bool Modal() const { return FModal; }
  void Hide();
  void Close();

  // Events. OnCreate runs from Created, which a derived form calls at the end
  // of its constructor.
  std::function<void(TControl* Sender)> OnCreate;
  std::function<void(TControl* Sender)> OnShow;
  std::function<void(TControl* Sender)> OnHide;
  std::function<void(TControl* Sender)> OnClose;

  // The form's message queue: any thread posts, the window's thread handles.
  TMessageQueue& Queue() { return *FQueue; }
  // Posts Message (handled by HandleMessage) or a piece of work.
  void PostMessage(std::uint32_t Message) { FQueue->Post(Message); }
  void Post(std::function<void()> Work) { FQueue->Post(std::move(Work)); }
  // Handles what is queued, on the calling thread (the window's).
  void ProcessMessages() {
    THandlerScope scope(this);
    FQueue->ProcessAll();
  }
  // True on the thread that shows the form (any thread before the first show).
  bool OnWindowThread() const { return FQueue->OnOwnerThread(); }

  // The user closed the window.
  void UserClose();

  // What a handler holds while it runs, besides the form (a panel: its
  // device's lock); taken by the outermost handler of a thread that takes
  // one, let go when it ends and for the length of a parked call.
  class THandlerHold {
   public:
    virtual ~THandlerHold() = default;
    virtual void Park() {}
    virtual void Unpark() {}
  };

  // Marks a handler of the form running on the calling thread for as long
  // as it lives. A form let go meanwhile (a message box's or a modal show's
  // loop inside a handler dispatches the request) is freed when the
  // outermost handler returns, not under the handlers still on the stack.
  // The count falls with the scope, whichever way the handler ends. Holds:
  // a handler that works on what the form shows (a user's input, a posted
  // message) rather than a window message or the queue's own loop.
  class THandlerScope {
   public:
    explicit THandlerScope(TForm* Form, bool Holds = false);
    explicit THandlerScope(TControl& Control) : THandlerScope(Control.Form(), true) {}
    ~THandlerScope();
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;

   private:
    TForm* FForm;
    std::unique_ptr<THandlerHold> FHold;
  };
  // Frees the form now, or when the outermost of its running handlers
  // returns (on whichever thread). Called on the window's thread (FreeForm
  // sees to it); a handler that starts after this is a use of a freed form.
  void Free();
  // How long Destroy waits for the form's handlers on other threads.
  static constexpr std::uint32_t kHandlerWaitMs = 10000;
  // Returns once no handler of the form runs on another thread, the
  // handlers parked on theirs aside (a modal show's own loop aside, its
  // handlers count); false when some still ran after BoundMs on the
  // platform clock. The form stays until the last of them has returned.
  bool WaitForHandlers(std::uint32_t BoundMs = kHandlerWaitMs);
  // Parks the handlers of the calling thread under it for as long as it
  // lives: they wait in a loop that is not the form's (a message box, the
  // host's callback) and do not touch the device after it, so a Destroy
  // need not wait for them. What their hold holds is let go meanwhile.
  class TParked {
   public:
    explicit TParked(TForm* Form);
    ~TParked();
    TParked(const TParked&) = delete;
    TParked& operator=(const TParked&) = delete;

   private:
    TForm* FForm;
    std::int32_t FOuter = 0;
    THandlerHold* FHold = nullptr;
  };

  // The first control Tab reaches on the shown page (enabled, showing, a
  // Tab stop); nullptr when there is none.
  TControl* FirstTabStop();

 protected:
  void Created();
  // A posted message reaches the form here.
  virtual void HandleMessage(std::uint32_t /*Message*/) {}
  // Runs as the form is about to become visible, before its window shows.
  virtual void BecomingVisible() {}
  // What a holding handler holds while it runs; nothing by default.
  virtual std::unique_ptr<THandlerHold> HoldForHandler() { return nullptr; }

 private:
  friend class TBackend;
  void SetShown(bool On);
  TFormStyle FStyle = TFormStyle::Normal;
  bool FModal = false;
  std::unique_ptr<TMessageQueue> FQueue;
  // A thread running handlers of the form: how many, how many of them sit
  // under its innermost modal loop or parked call (Destroy waits only for
  // those above), and the hold its outermost holding handler took.
  struct THandlerThread {
    std::thread::id Id;
    std::int32_t Depth = 0;
    std::int32_t Parked = 0;
    THandlerHold* Hold = nullptr;
  };
  THandlerThread* HandlerThread();  // the calling thread's, under FHandlerMutex
  // FThreads, FHandlers and FFreePending change together under FHandlerMutex.
  std::mutex FHandlerMutex;
  std::condition_variable FHandlerDone;
  std::vector<THandlerThread> FThreads;
  std::int32_t FHandlers = 0;
  bool FFreePending = false;
};

// Whether Tab stops at the control: a kind that takes input (or a panel or
// paint box that takes keys), enabled, its TabStop set.
bool TakesFocus(const TControl& Control);

// --- Back ends -------------------------------------------------------------------------

// Shows forms. The headless back end shows nothing; the native one is the
// default in the Windows DLLs.
class TBackend {
 public:
  virtual ~TBackend() = default;
  // The form is about to become visible (its window is made on first use).
  virtual void Showing(TForm& Form) = 0;
  // A modal show: dispatches messages until the form is hidden.
  virtual void RunModal(TForm& Form) = 0;
  virtual void Hidden(TForm& Form) = 0;
  // The form is being freed.
  virtual void Destroying(TForm& Form) = 0;
  virtual std::int32_t MessageBox(TForm* Owner, const std::string& Text, const std::string& Caption,
                                  std::uint32_t Flags) = 0;
  // The queue a new form gets.
  virtual std::unique_ptr<TMessageQueue> MakeQueue() = 0;
  // Takes Form to be freed on the thread of its window, when that is not
  // this thread; false leaves it to the caller.
  virtual bool HandOver(TForm& /*Form*/) { return false; }
  // Frees the forms handed over whose window is this thread's.
  virtual void FreeHandedOver() {}
  // Whether something dispatches the main thread's queue (a message loop).
  virtual bool MainThreadDispatches() const = 0;

 protected:
  static void SetShown(TForm& Form, bool On) { Form.SetShown(On); }
};

TBackend& Backend();
// Frees Form on the thread that shows it, as its window must end there: at
// once when called there (or while it has no window); from another thread
// the form goes to its window's thread, which frees it the next time it
// dispatches its messages, or when the library unloads
// (FreeHandedOverForms). Nothing else may use the form meanwhile.
void FreeForm(TForm* Form);
// The library unloads: frees the forms still waiting for this thread.
void FreeHandedOverForms();
// The headless back end (tests switch to it where the native one is default).
TBackend& HeadlessBackend();
void UseBackend(TBackend& Backend);
// Headless nothing pumps the main thread's queue unless a test says it does;
// until then a method handed to the main thread runs on the caller's.
void SetHeadlessMainThreadPumped(bool On);

// Message-box flags and results, as Windows numbers them.
constexpr std::uint32_t MB_OK = 0;
constexpr std::uint32_t MB_ICONERROR = 0x10;
constexpr std::int32_t IDOK = 1;
std::int32_t MessageBox(TForm* Owner, const std::string& Text, const std::string& Caption,
                        std::uint32_t Flags = MB_OK);

// What the headless back end records of message boxes, for tests.
struct TShownMessage {
  std::string Text;
  std::string Caption;
  std::uint32_t Flags;
};
std::vector<TShownMessage> TakeShownMessages();

}  // namespace zq::panel
