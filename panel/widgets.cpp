/*
 * Implements the widget layer as a tree of owned controls whose setters store a value and tell the
 * back end's peer only when it really changes. User* entry points open a TForm::THandlerScope
 * before running a control's handlers, so a form freed meanwhile is deleted only when its
 * outermost scope ends. Range controls clamp a position and ask Changing before storing it.
 * Per-thread handler depths live under FHandlerMutex: Free, WaitForHandlers and TParked read and
 * change them there. Backend() picks the back end, and the headless one records message boxes
 * instead of showing them.
 */
#include "panel/widgets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/platform.h"

namespace zq::panel {

// --- TControl ----------------------------------------------------------------------------

TControl::TControl(TControlKind Kind, TControl* Parent, std::string Name, std::string Caption)
    : FKind(Kind), FParent(Parent), FName(std::move(Name)), FCaption(std::move(Caption)) {}

TControl::~TControl() {
  // Children go first, while their parent still exists for their peers.
  FChildren.clear();
  FPeer.reset();
}

// Climbs parents until a Form-kind control; a control outside any form yields nullptr, since
// static_cast of a null pointer stays null.
TForm* TControl::Form() {
  TControl* c = this;
  while (c != nullptr && c->FKind != TControlKind::Form) c = c->FParent;
  return static_cast<TForm*>(c);
}

// Depth-first and pre-order: this control, then each child's subtree in order, so among duplicate
// names the earliest in that walk wins.
TControl* TControl::Find(const std::string& Name) {
  if (FName == Name) return this;
  for (const auto& child : FChildren) {
    if (TControl* found = child->Find(Name)) return found;
  }
  return nullptr;
}

// Ownership passes through a local unique_ptr so the control lives while it is out of the vector;
// Index is clamped to the size after removal, e.g. three siblings, this first, Index 5: after the
// erase two remain and it goes last, at 2.
void TControl::SetTabOrder(std::size_t Index) {
  if (FParent == nullptr) return;
  auto& siblings = FParent->FChildren;
  const auto me = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
  if (me == siblings.end()) return;
  std::unique_ptr<TControl> self = std::move(*me);
  siblings.erase(me);
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(std::min(Index, siblings.size())), std::move(self));
}

// Without a peer (headless, or before the back end attaches one) a change notifies nothing.
void TControl::Changed() {
  if (FPeer) FPeer->Changed(*this);
}

// Each setter returns early on an equal value, so the peer hears only of real changes.
void TControl::SetCaption(const std::string& Text) {
  if (FCaption == Text) return;
  FCaption = Text;
  Changed();
}

void TControl::SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height) {
  if (Left == FLeft && Top == FTop && Width == FWidth && Height == FHeight) return;
  FLeft = Left;
  FTop = Top;
  FWidth = Width;
  FHeight = Height;
  Changed();
}

void TControl::SetEnabled(bool On) {
  if (FEnabled == On) return;
  FEnabled = On;
  Changed();
}

void TControl::SetVisible(bool On) {
  if (FVisible == On) return;
  FVisible = On;
  Changed();
}

// The walk stops at a tab sheet or form before testing its visibility, so a hidden form or
// inactive page does not make its controls not showing; any other hidden box on the way does.
bool TControl::Showing() const {
  for (const TControl* c = this; c != nullptr; c = c->FParent) {
    if (c->FKind == TControlKind::TabSheet || c->FKind == TControlKind::Form) break;
    if (!c->FVisible) return false;
  }
  return true;
}

void TControl::SetColor(TColor Color) {
  if (FColor == Color) return;
  FColor = Color;
  Changed();
}

void TControl::SetFontColor(TColor Color) {
  if (FFontColor == Color) return;
  FFontColor = Color;
  Changed();
}

void TControl::SetFontBold(bool On) {
  if (FFontBold == On) return;
  FFontBold = On;
  Changed();
}

// --- Ranges ------------------------------------------------------------------------------

void TRangeControl::Move(std::int32_t Value) {
  // Clamped before the comparison: with range 0..10 at position 10, Move(15) becomes 10 and
  // returns without asking Changing. A refusal leaves the position and notifies nothing; the peer
  // hears of a taken position before the handlers run.
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition) return;
  if (!Changing(Value)) return;
  FPosition = Value;
  Changed();
  PositionChanged();
}

void TRangeControl::SetPosition(std::int32_t Value) { Move(Value); }

// Moving the minimum above the maximum drags the maximum along; Move then re-clamps the old
// position, e.g. 0..10 at 3, SetMin(5) moves it to 5 and runs the handler once.
void TRangeControl::SetMin(std::int32_t Value) {
  if (Value == FMin) return;
  FMin = Value;
  if (FMax < FMin) FMax = FMin;
  Changed();
  Move(FPosition);
}

// E.g. min 0, SetMax(-2): both ends become -2 and the position is clamped to -2.
void TRangeControl::SetMax(std::int32_t Value) {
  if (Value == FMax) return;
  FMax = Value;
  if (FMin > FMax) FMin = FMax;
  Changed();
  Move(FPosition);
}

// Start and End are stored as given, unchecked against the range or each other.
void TTrackBar::SetSelection(std::int32_t Start, std::int32_t End) {
  if (Start == FSelStart && End == FSelEnd) return;
  FSelStart = Start;
  FSelEnd = End;
  Changed();
}

// The scope opens before the Enabled test so the form outlives any handler Move runs.
void TTrackBar::UserMove(std::int32_t Position) {
  TForm::THandlerScope scope(*this);
  if (Enabled()) Move(Position);
}

// Allow starts true, so without OnChangingEx every clamped position is accepted.
bool TUpDown::Changing(std::int32_t NewPosition) {
  bool allow = true;
  if (OnChangingEx) OnChangingEx(this, allow, NewPosition);
  return allow;
}

// Goes through the edit's SetText, so the edit's OnChange runs and its Modified flag clears.
void TUpDown::PositionChanged() {
  if (Associate != nullptr) Associate->SetText(std::to_string(Position()));
}

// Move clamps the step, so Up at the maximum changes nothing and runs no handler.
void TUpDown::UserClick(bool Up) {
  TForm::THandlerScope scope(*this);
  if (Enabled()) Move(Position() + (Up ? Increment : -Increment));
}

// --- Edit ----------------------------------------------------------------------------------

void TEdit::SetText(const std::string& Text) {
  // Modified clears and ShownText is set even when the text is unchanged; OnChange runs only after
  // a real change.
  FModified = false;
  FShownText = Text;
  if (Text == Caption()) return;
  SetCaption(Text);
  if (OnChange) OnChange(this);
}

// Reuses SetText for the change and its OnChange, then puts back the text code last set and marks
// the edit modified; an equal text returns before either.
void TEdit::UserSetText(const std::string& Text) {
  if (Text == this->Text()) return;
  std::string shown = FShownText;
  SetText(Text);
  FShownText = std::move(shown);
  FModified = true;
}

// The handler may rewrite Key; 0 means it swallowed the key.
bool TEdit::KeyPress(char& Key) {
  TForm::THandlerScope scope(*this);
  if (OnKeyPress) OnKeyPress(this, Key);
  return Key != 0;
}

// Each character is offered to OnKeyPress, even on a read-only edit, and then appended on its own,
// so OnChange runs once per kept character; a handler still sees Enter though it is never
// appended.
void TEdit::UserType(const std::string& Text) {
  TForm::THandlerScope scope(*this);
  if (!Enabled()) return;
  for (char c : Text) {
    char key = c;
    if (!KeyPress(key)) continue;
    // Enter and other control keys leave the text as it is.
    if (ReadOnly || static_cast<unsigned char>(key) < 0x20) continue;
    UserSetText(this->Text() + key);
  }
}

// Clearing an already empty edit returns inside UserSetText with nothing changed.
void TEdit::UserClear() {
  TForm::THandlerScope scope(*this);
  if (Enabled() && !ReadOnly) UserSetText("");
}

// Replaces any OnKeyPress and OnExit; the key Apply gets on exit is a local and is discarded
// after.
void TEdit::OnKeyOrExit(std::function<void(char& Key)> Apply) {
  OnKeyPress = [Apply](TControl*, char& Key) { Apply(Key); };
  // Leaving an edit whose text the user did not change leaves the device
  // alone: the text shown may round the device's value.
  OnExit = [this, Apply](TControl*) {
    if (!Modified()) return;
    char key = '\r';
    Apply(key);
  };
}

void TEdit::UserLeave() {
  TForm::THandlerScope scope(*this);
  if (OnExit) OnExit(this);
}

namespace {

// Searches the whole tree depth-first for the first up-down whose Associate is this edit.
TUpDown* UpDownOf(TControl& Tree, const TEdit& Edit) {
  if (Tree.Kind() == TControlKind::UpDown && static_cast<TUpDown&>(Tree).Associate == &Edit) {
    return static_cast<TUpDown*>(&Tree);
  }
  for (const auto& child : Tree.Children()) {
    if (TUpDown* found = UpDownOf(*child, Edit)) return found;
  }
  return nullptr;
}

}  // namespace

// The search starts at the form, so an edit outside any form returns false; UserClick opens its
// own scope nested in this one.
bool TEdit::UserStep(bool Up) {
  TControl* root = Form();
  TUpDown* upDown = root != nullptr ? UpDownOf(*root, *this) : nullptr;
  if (upDown == nullptr || !Enabled()) return false;
  TForm::THandlerScope scope(*this);
  upDown->UserClick(Up);
  return true;
}

// --- Combo box -------------------------------------------------------------------------

void TComboBox::Clear() {
  // Deselects too, and notifies even when the list was already empty.
  FItems.clear();
  FItemIndex = -1;
  Changed();
}

// Duplicate texts or values are kept; the IndexOf lookups return the first match.
void TComboBox::AddItem(const std::string& Text, std::int32_t Value) {
  FItems.push_back(TItem{Text, Value});
  Changed();
}

// An index outside the items deselects rather than being ignored: with three items, 7 becomes -1.
// Runs no OnSelect.
void TComboBox::SetItemIndex(std::int32_t Index) {
  if (Index < -1 || Index >= static_cast<std::int32_t>(FItems.size())) Index = -1;
  if (Index == FItemIndex) return;
  FItemIndex = Index;
  Changed();
}

std::string TComboBox::Text() const { return FItemIndex < 0 ? std::string() : FItems[FItemIndex].Text; }

std::int32_t TComboBox::IndexOfText(const std::string& Text) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].Text == Text) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t TComboBox::IndexOfValue(std::int32_t Value) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].Value == Value) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Unlike SetItemIndex, a user choice outside the items is dropped; OnSelect runs even when the
// item was already selected.
void TComboBox::UserSelect(std::int32_t Index) {
  TForm::THandlerScope scope(*this);
  if (!Enabled() || Index < 0 || Index >= static_cast<std::int32_t>(FItems.size())) return;
  SetItemIndex(Index);
  if (OnSelect) OnSelect(this);
}

// --- Buttons ---------------------------------------------------------------------------

void TButton::UserClick() {
  TForm::THandlerScope scope(*this);
  if (Enabled() && OnClick) OnClick(this);
}

// Reports whether the state changed so callers run OnClick only on a real change.
bool TTickControl::Store(bool On) {
  if (On == FChecked) return false;
  FChecked = On;
  Changed();
  return true;
}

// OnClick runs on each real change either way, from code as from the user.
void TCheckBox::SetChecked(bool On) {
  if (Store(On) && OnClick) OnClick(this);
}

void TCheckBox::UserClick() {
  TForm::THandlerScope scope(*this);
  if (Enabled()) SetChecked(!Checked());
}

// Siblings are unticked through Store alone, so their OnClick does not run; unticking this one
// leaves the group with none ticked and reports nothing. Only same-parent siblings form the group.
void TRadioButton::SetChecked(bool On) {
  if (!Store(On)) return;
  if (On && Parent() != nullptr) {
    for (const auto& sibling : Parent()->Children()) {
      if (sibling.get() != this && sibling->Kind() == TControlKind::RadioButton) {
        static_cast<TRadioButton*>(sibling.get())->Store(false);
      }
    }
  }
  // Only the button that becomes ticked reports it.
  if (On && OnClick) OnClick(this);
}

void TRadioButton::UserClick() {
  TForm::THandlerScope scope(*this);
  if (Enabled()) SetChecked(true);
}

namespace {

// The next sibling of Self's kind that Usable accepts, stepping round the
// group; null when no other one is.
template <typename T, typename Pred>
T* StepInGroup(T& Self, TControlKind Kind, bool Forward, Pred Usable) {
  // Collects siblings of Kind in child order and tries each other one round from Self; adding n
  // before subtracting keeps the unsigned index from wrapping, e.g. n 4, at 1, backward visits 0,
  // 3, 2. Since step stays below n, Self is never returned.
  if (Self.Parent() == nullptr) return nullptr;
  std::vector<T*> group;
  for (const auto& sibling : Self.Parent()->Children()) {
    if (sibling->Kind() == Kind) group.push_back(static_cast<T*>(sibling.get()));
  }
  const auto n = group.size();
  const auto at = static_cast<std::size_t>(std::find(group.begin(), group.end(), &Self) - group.begin());
  for (std::size_t step = 1; step < n; ++step) {
    T* next = group[(Forward ? at + step : at + n - step) % n];
    if (Usable(*next)) return next;
  }
  return nullptr;
}

}  // namespace

// The click on the next button opens a further scope nested in this one on the same form.
TRadioButton* TRadioButton::UserStep(bool Forward) {
  TForm::THandlerScope scope(*this);
  TRadioButton* next = StepInGroup(*this, TControlKind::RadioButton, Forward,
                                   [](const TRadioButton& b) { return b.Enabled() && b.Showing(); });
  if (next == nullptr) return this;
  next->UserClick();
  return next;
}

// --- Panel and paint box -------------------------------------------------------------

void TPanel::SetBevelLowered(bool On) {
  if (On == FLowered) return;
  FLowered = On;
  Changed();
}

void TPanel::UserMouseDown(std::int32_t X, std::int32_t Y) {
  TForm::THandlerScope scope(*this);
  if (Enabled() && OnMouseDown) OnMouseDown(this, X, Y);
}

void TPanel::UserMouseUp(std::int32_t X, std::int32_t Y) {
  TForm::THandlerScope scope(*this);
  if (Enabled() && OnMouseUp) OnMouseUp(this, X, Y);
}

// Left and Up step backward, Right and Down forward; with no usable neighbour, or on Space, this
// panel is pressed. A disabled panel presses nothing.
TPanel* TPanel::UserKey(TKey Key) {
  TForm::THandlerScope scope(*this);
  if (!Enabled()) return this;
  TPanel* target = this;
  if (Key != TKey::Space) {
    const bool forward = Key == TKey::Right || Key == TKey::Down;
    TPanel* next = StepInGroup(*this, TControlKind::Panel, forward,
                               [](const TPanel& p) { return p.Pressable() && p.Enabled() && p.Showing(); });
    if (next != nullptr) target = next;
  }
  // As a click: pressed and let go.
  target->UserMouseDown(0, 0);
  target->UserMouseUp(0, 0);
  return target;
}

void TPaintBox::UserKey(TKey Key) {
  TForm::THandlerScope scope(*this);
  if (Enabled() && OnKey) OnKey(this, Key);
}

// No scope and no Enabled test: this is the back end's repaint, not user input.
void TPaintBox::Paint() {
  if (OnPaint) OnPaint(this);
}

void TPaintBox::UserMouseDown(std::int32_t X, std::int32_t Y) {
  TForm::THandlerScope scope(*this);
  if (Enabled() && OnMouseDown) OnMouseDown(this, X, Y);
}

void TPaintBox::UserMouseMove(std::int32_t X, std::int32_t Y) {
  TForm::THandlerScope scope(*this);
  if (Enabled() && OnMouseMove) OnMouseMove(this, X, Y);
}

void TCanvas::Emit(TCanvasOp::TKind Kind, std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                   std::int32_t Radius, const std::string& Text) {
  // The pen, brush and font are copied at the call, so later changes do not alter recorded ops;
  // the op is recorded whether or not a sink draws it.
  TCanvasOp op{Kind, X1, Y1, X2, Y2, Radius, Text, PenColor, PenWidth, BrushColor, BrushStyle, FontColor};
  if (FSink != nullptr) FSink->Draw(op);
  FRecord.push_back(std::move(op));
}

void TCanvas::FillRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
  Emit(TCanvasOp::FillRect, Left, Top, Right, Bottom, 0, {});
}

void TCanvas::Rectangle(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
  Emit(TCanvasOp::Rectangle, Left, Top, Right, Bottom, 0, {});
}

void TCanvas::RoundRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom,
                        std::int32_t Radius) {
  Emit(TCanvasOp::RoundRect, Left, Top, Right, Bottom, Radius, {});
}

void TCanvas::TextOut(std::int32_t X, std::int32_t Y, const std::string& Text) {
  Emit(TCanvasOp::TextOut, X, Y, 0, 0, 0, Text);
}

// Headless width is six per character, e.g. "abc" gives 18; a sink may overwrite both values.
std::int32_t TCanvas::TextWidth(const std::string& Text) {
  std::int32_t w = static_cast<std::int32_t>(Text.size()) * kCharWidth;
  std::int32_t h = kCharHeight;
  if (FSink != nullptr) FSink->TextSize(Text, w, h);
  return w;
}

// The default height is one cell, 13, whatever the text's length.
std::int32_t TCanvas::TextHeight(const std::string& Text) {
  std::int32_t w = static_cast<std::int32_t>(Text.size()) * kCharWidth;
  std::int32_t h = kCharHeight;
  if (FSink != nullptr) FSink->TextSize(Text, w, h);
  return h;
}

// --- Page control ----------------------------------------------------------------------

TTabSheet* TPageControl::AddPage(std::string Name, const std::string& Caption) {
  // Pages are the page control's children, so PageCount counts every child it has.
  return Add<TTabSheet>(std::move(Name), Caption);
}

// Runs no OnChange; only UserSelectPage does.
void TPageControl::SetActivePageIndex(std::int32_t Index) {
  if (Index < 0 || Index >= PageCount() || Index == FActive) return;
  FActive = Index;
  Changed();
}

void TPageControl::UserSelectPage(std::int32_t Index) {
  TForm::THandlerScope scope(*this);
  if (!Enabled() || Index < 0 || Index >= PageCount() || Index == FActive) return;
  SetActivePageIndex(Index);
  if (OnChange) OnChange(this);
}

// --- Form ----------------------------------------------------------------------------------

TForm::TForm(TControl* Parent, std::string Name)
    : TControl(TControlKind::Form, Parent, std::move(Name)), FQueue(Backend().MakeQueue()) {
  // Forms start hidden; Show is what makes one visible.
  TControl::SetVisible(false);
  // Each posted message runs inside a holding scope, so HandleMessage has the device's hold and
  // the form cannot be deleted under it.
  FQueue->SetHandler([this](std::uint32_t Message) {
    THandlerScope scope(this, true);
    HandleMessage(Message);
  });
}

// The handler is cleared first so no message reaches a form being destroyed.
TForm::~TForm() {
  FQueue->SetHandler({});
  Backend().Destroying(*this);
}

// A linear search; the pointer it returns lies in FThreads, which push_back and erase move, so
// callers look it up again after each unlock.
TForm::THandlerThread* TForm::HandlerThread() {
  const std::thread::id me = std::this_thread::get_id();
  for (THandlerThread& t : FThreads) {
    if (t.Id == me) return &t;
  }
  return nullptr;
}

// A null form (a control outside any form) makes the scope do nothing. Only the outermost holding
// scope of a thread takes a hold: a nested User* call finds Hold set and takes none.
TForm::THandlerScope::THandlerScope(TForm* Form, bool Holds) : FForm(Form) {
  if (FForm == nullptr) return;
  bool take = false;
  {
    // Raised under the lock Free decides under: a free either waits for
    // this handler or came before it.
    std::lock_guard<std::mutex> lock(FForm->FHandlerMutex);
    THandlerThread* t = FForm->HandlerThread();
    if (t == nullptr) {
      FForm->FThreads.push_back(THandlerThread{std::this_thread::get_id()});
      t = &FForm->FThreads.back();
    }
    ++t->Depth;
    ++FForm->FHandlers;
    take = Holds && t->Hold == nullptr;
  }
  if (!take) return;
  // Taken outside the lock: it may wait for another thread.
  FHold = FForm->HoldForHandler();
  if (!FHold) return;
  std::lock_guard<std::mutex> lock(FForm->FHandlerMutex);
  // Looked up again: FThreads may have moved while the lock was free.
  FForm->HandlerThread()->Hold = FHold.get();
}

// The thread's entry goes when its depth reaches zero; waiters are woken on every end so
// WaitForHandlers rechecks.
TForm::THandlerScope::~THandlerScope() {
  if (FForm == nullptr) return;
  if (FHold) {
    {
      std::lock_guard<std::mutex> lock(FForm->FHandlerMutex);
      FForm->HandlerThread()->Hold = nullptr;
    }
    // Let go before the count falls: a Destroy waiting for it finds the
    // device free.
    FHold.reset();
  }
  bool free = false;
  {
    std::lock_guard<std::mutex> lock(FForm->FHandlerMutex);
    THandlerThread* t = FForm->HandlerThread();
    if (--t->Depth == 0) FForm->FThreads.erase(FForm->FThreads.begin() + (t - FForm->FThreads.data()));
    free = --FForm->FHandlers == 0 && FForm->FFreePending;
    if (free) FForm->FFreePending = false;
    FForm->FHandlerDone.notify_all();
  }
  // Deleted after the lock is let go, as deletion destroys the mutex.
  if (free) delete FForm;
}

// With handlers running the delete passes to the last scope to end; the lock is let go before
// deleting.
void TForm::Free() {
  {
    std::lock_guard<std::mutex> lock(FHandlerMutex);
    if (FHandlers > 0) {
      FFreePending = true;
      return;
    }
  }
  delete this;
}

// Parked takes the current depth, so WaitForHandlers counts only scopes opened above it; FOuter
// keeps the previous mark for nested parks, and the hold moves out so the parked thread does not
// keep it.
TForm::TParked::TParked(TForm* Form) : FForm(Form) {
  if (FForm == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(FForm->FHandlerMutex);
    THandlerThread* t = FForm->HandlerThread();
    // No handler of the form under it on this thread: nothing to park.
    if (t == nullptr) {
      FForm = nullptr;
      return;
    }
    FOuter = t->Parked;
    t->Parked = t->Depth;
    FHold = t->Hold;
    t->Hold = nullptr;
    FForm->FHandlerDone.notify_all();
  }
  if (FHold != nullptr) FHold->Park();
}

// Unpark runs before the lock, as getting the hold back may wait; then the outer mark and the hold
// are restored.
TForm::TParked::~TParked() {
  if (FForm == nullptr) return;
  if (FHold != nullptr) FHold->Unpark();
  std::lock_guard<std::mutex> lock(FForm->FHandlerMutex);
  THandlerThread* t = FForm->HandlerThread();
  t->Parked = FOuter;
  t->Hold = FHold;
}

// A thread counts as running while Depth exceeds Parked: depth 3 with 2 parked still has one
// handler above its parked call. The unsigned tick difference survives the clock wrapping.
bool TForm::WaitForHandlers(std::uint32_t BoundMs) {
  const std::thread::id me = std::this_thread::get_id();
  const std::uint32_t start = platform::TickCount();
  std::unique_lock<std::mutex> lock(FHandlerMutex);
  for (;;) {
    // This thread's own handlers cannot end while it waits here.
    const bool running = std::any_of(FThreads.begin(), FThreads.end(),
                                     [&](const THandlerThread& t) { return t.Id != me && t.Depth > t.Parked; });
    if (!running) return true;
    if (platform::TickCount() - start >= BoundMs) return false;
    // The clock may be a test's: looked at again in short slices.
    FHandlerDone.wait_for(lock, std::chrono::milliseconds(5));
  }
}

void TForm::UserClose() {
  THandlerScope scope(this, true);
  Close();
}

// Visibility is not tested here; a paint box takes focus only while OnKey is set.
bool TakesFocus(const TControl& C) {
  if (!C.TabStop || !C.Enabled()) return false;
  switch (C.Kind()) {
    case TControlKind::TrackBar:
    case TControlKind::Edit:
    case TControlKind::ComboBox:
    case TControlKind::CheckBox:
    case TControlKind::RadioButton:
    case TControlKind::Button:
      return true;
    case TControlKind::Panel:
      return static_cast<const TPanel&>(C).Pressable();
    case TControlKind::PaintBox:
      return static_cast<bool>(static_cast<const TPaintBox&>(C).OnKey);
    default:
      return false;
  }
}

namespace {

// A hidden or disabled box hides its whole subtree; a page control is searched only through its
// active page, and a control that takes focus is returned before its own children.
TControl* FirstTabStopIn(TControl& C) {
  if (!C.Visible() || !C.Enabled()) return nullptr;
  if (C.Kind() == TControlKind::PageControl) {
    auto& pc = static_cast<TPageControl&>(C);
    if (pc.PageCount() == 0) return nullptr;
    return FirstTabStopIn(*pc.Children()[static_cast<std::size_t>(pc.ActivePageIndex())]);
  }
  if (TakesFocus(C)) return &C;
  for (const auto& child : C.Children()) {
    if (TControl* found = FirstTabStopIn(*child)) return found;
  }
  return nullptr;
}

}  // namespace

// Starts at the children, as the form itself is hidden until shown.
TControl* TForm::FirstTabStop() {
  for (const auto& child : Children()) {
    if (TControl* found = FirstTabStopIn(*child)) return found;
  }
  return nullptr;
}

void TForm::Created() {
  if (OnCreate) OnCreate(this);
}

void TForm::SetFormStyle(TFormStyle Style) {
  if (Style == FStyle) return;
  FStyle = Style;
  Changed();
}

void TForm::SetShown(bool On) { TControl::SetVisible(On); }

// A visible form is left alone; the back end hears of the show before the flag is set, and OnShow
// runs last.
void TForm::Show() {
  if (!Visible()) {
    BecomingVisible();
    Backend().Showing(*this);
    SetShown(true);
    if (OnShow) OnShow(this);
  }
}

// A second call while modal returns at once. The scope is declared first so it ends last, after
// the parked mark is undone.
void TForm::ShowModal(const std::function<void()>& Shown) {
  if (FModal) return;
  // The loop is a handler of the form: a free it dispatches waits for the show's end.
  THandlerScope scope(this);
  // The loop and the handlers under it are not handlers a Destroy waits for
  // (parked after the scope, which may free the form as it ends).
  TParked loop(this);
  FModal = true;
  Show();
  if (Shown) Shown();
  Backend().RunModal(*this);
  FModal = false;
}

// From another thread Hide posts itself to the window's thread and returns before the form is
// hidden.
void TForm::Hide() {
  if (!OnWindowThread()) {
    Post([this] { Hide(); });
    return;
  }
  if (!Visible()) return;
  SetShown(false);
  Backend().Hidden(*this);
  if (OnHide) OnHide(this);
}

// A hidden form runs no OnClose.
void TForm::Close() {
  if (!Visible()) return;
  if (OnClose) OnClose(this);
  Hide();
}

// --- Headless back end ---------------------------------------------------------------------

namespace {

std::mutex gMessagesMutex;
std::vector<TShownMessage> gMessages;
std::atomic<bool> gMainPumped{false};

class THeadless final : public TBackend {
 public:
  // The first showing thread is the form's window thread for good.
  void Showing(TForm& Form) override { Form.Queue().ClaimOwner(); }
  // Each wait handles all that is queued, then the loop ends once a handled message has hidden the
  // form.
  void RunModal(TForm& Form) override {
    while (Form.Visible()) {
      Form.Queue().WaitMessage();
      Form.ProcessMessages();
    }
  }
  void Hidden(TForm&) override {}
  void Destroying(TForm&) override {}
  // Nothing is shown: the box is recorded for TakeShownMessages and answered with IDOK.
  std::int32_t MessageBox(TForm*, const std::string& Text, const std::string& Caption,
                          std::uint32_t Flags) override {
    std::lock_guard<std::mutex> lock(gMessagesMutex);
    gMessages.push_back(TShownMessage{Text, Caption, Flags});
    return IDOK;
  }
  std::unique_ptr<TMessageQueue> MakeQueue() override { return std::make_unique<TMessageQueue>(); }
  bool MainThreadDispatches() const override { return gMainPumped.load(); }
};

THeadless gHeadless;

}  // namespace

TBackend& HeadlessBackend() { return gHeadless; }

void SetHeadlessMainThreadPumped(bool On) { gMainPumped.store(On); }

// The native back end, where the build has one (panel/native_win32.cpp).
TBackend* NativeBackend();
#if !defined(_WIN32)
// Non-Windows builds have no native back end, so Backend() falls to the headless one.
TBackend* NativeBackend() { return nullptr; }
#endif

namespace {
std::atomic<TBackend*> gBackend{nullptr};
}

// Not cached: a back end set later by UseBackend takes effect on the next call.
TBackend& Backend() {
  TBackend* b = gBackend.load();
  if (b == nullptr) {
    b = NativeBackend();
    if (b == nullptr) b = &gHeadless;
  }
  return *b;
}

void UseBackend(TBackend& B) { gBackend.store(&B); }

// The base HandOver returns false, so headless the form is freed here, possibly deferred by Free.
void FreeForm(TForm* Form) {
  if (Form != nullptr && !Backend().HandOver(*Form)) Form->Free();
}

void FreeHandedOverForms() { Backend().FreeHandedOver(); }

std::int32_t MessageBox(TForm* Owner, const std::string& Text, const std::string& Caption, std::uint32_t Flags) {
  // Handlers of the owner on this thread are parked for the box, so a Destroy elsewhere need not
  // wait for them and their hold is let go.
  TForm::TParked parked(Owner);
  return Backend().MessageBox(Owner, Text, Caption, Flags);
}

std::vector<TShownMessage> TakeShownMessages() {
  std::lock_guard<std::mutex> lock(gMessagesMutex);
  std::vector<TShownMessage> out;
  // Swapping empties the record and returns it under one lock.
  out.swap(gMessages);
  return out;
}

}  // namespace zq::panel
