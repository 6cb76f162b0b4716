// The native back end of the widget layer: each form a real top-level
// window with common controls, made on the thread that first shows it, its
// messages dispatched by the host's own loop (and by the nested loop of a
// modal show), the paint box drawn with GDI. The user's input on a control
// becomes the control's User* call, so handlers run exactly as headless.
#if defined(_WIN32)

// The layer first: windows.h makes macros of some of its names.
#include "panel/widgets.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#undef MessageBox
#undef PostMessage
#undef TextOut

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zq::panel {

namespace {

constexpr UINT WM_APP_WORK = WM_APP + 1;     // the form's queue holds work
constexpr UINT WM_APP_DESTROY = WM_APP + 2;  // a window freed from another thread
constexpr UINT WM_APP_FREE = WM_APP + 3;     // a form to free (LPARAM), handed over by another thread
constexpr const wchar_t* kFormClass = L"ZqPanelForm";
constexpr const wchar_t* kBoxClass = L"ZqPanelBox";
constexpr const wchar_t* kPaintClass = L"ZqPanelPaint";
constexpr const wchar_t* kQueueClass = L"ZqPanelQueue";
constexpr const wchar_t* kOriginalProc = L"ZqPanelOriginalProc";
constexpr const wchar_t* kLastFocus = L"ZqPanelLastFocus";  // on the form: its control that had the focus last

HINSTANCE Module() {
  static const HINSTANCE module = [] {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Module), &m);
    return m;
  }();
  return module;
}

// The panels' texts are in code page 1251; the windows take UTF-16.
std::wstring Wide(const std::string& Text) {
  if (Text.empty()) return {};
  const int n = MultiByteToWideChar(1251, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(1251, 0, Text.data(), static_cast<int>(Text.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& Text) {
  if (Text.empty()) return {};
  const int n =
      WideCharToMultiByte(1251, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, Text.data(), static_cast<int>(Text.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring WindowText(HWND Wnd) {
  const int n = GetWindowTextLengthW(Wnd);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(Wnd, w.data(), n + 1);
  w.resize(static_cast<std::size_t>(n));
  return w;
}

COLORREF Resolve(TColor Color) {
  return (Color & 0x80000000u) != 0 ? GetSysColor(static_cast<int>(Color & 0xFF)) : static_cast<COLORREF>(Color);
}

// Brushes of the colours controls paint with, kept for the process.
HBRUSH BrushOf(COLORREF Color) {
  static std::mutex mutex;
  static std::map<COLORREF, HBRUSH> brushes;
  std::lock_guard<std::mutex> lock(mutex);
  HBRUSH& b = brushes[Color];
  if (b == nullptr) b = CreateSolidBrush(Color);
  return b;
}

class TNativePeer;
TNativePeer* PeerOf(HWND Wnd) {
  return Wnd == nullptr ? nullptr : reinterpret_cast<TNativePeer*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
}

// The form a window of the panel belongs to; nullptr when it has no peer.
// A window procedure runs its handlers under a handler scope of this form: a
// form let go meanwhile is freed after the outermost of them returns.
TForm* FormOfWindow(HWND Wnd);

// The window of one control. Dx, Dy: where the control's parent's client
// area starts inside the window the control's window sits in.
class TNativePeer final : public TPeer {
 public:
  TNativePeer(TControl& Control, HWND Wnd, int Dx, int Dy) : FControl(Control), Wnd(Wnd), Dx(Dx), Dy(Dy) {
    SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // The window itself goes with its top-level window.
  ~TNativePeer() override { Detach(); }

  void Detach() {
    if (Wnd != nullptr && PeerOf(Wnd) == this) SetWindowLongPtrW(Wnd, GWLP_USERDATA, 0);
    Wnd = nullptr;
  }

  void Changed(TControl& Control) override {
    if (Wnd != nullptr && FromWindow == 0) Push(Control);
  }
  void Push(TControl& Control);
  TControl& Control() { return FControl; }

 private:
  void PushState(TControl& Control);

 public:

  // Runs F while the control takes a value from its window, so that the
  // value is not written back.
  template <class F>
  void FromUser(F&& Fn) {
    ++FromWindow;
    Fn();
    --FromWindow;
  }

 private:
  TControl& FControl;

 public:
  HWND Wnd;
  int Dx;
  int Dy;
  int FromWindow = 0;
  std::vector<HWND> Pages;  // page control: one window per page
};

TForm* FormOfWindow(HWND Wnd) {
  TNativePeer* p = PeerOf(Wnd);
  return p != nullptr ? p->Control().Form() : nullptr;
}

HWND WindowOf(const TControl* C) {
  auto* p = C != nullptr ? static_cast<TNativePeer*>(C->Peer()) : nullptr;
  return p != nullptr ? p->Wnd : nullptr;
}

// The focus goes to the first Tab stop of the shown page (the form itself
// when it has none), as a dialog's does.
void FocusFirst(TForm& Form) {
  HWND to = WindowOf(Form.FirstTabStop());
  if (to == nullptr) to = WindowOf(&Form);
  if (to != nullptr) SetFocus(to);
}

// No control that is hidden or disabled keeps the focus of a shown form:
// keys would reach a control the user cannot see. Windows drops the focus
// of a disabled window; the form's control gets it back.
void KeepFocusUsable(HWND Root) {
  if (Root == nullptr || !IsWindowVisible(Root)) return;
  HWND focus = GetFocus();
  const bool lost = focus == nullptr && GetActiveWindow() == Root;
  const bool unusable = focus != nullptr && IsChild(Root, focus) && (!IsWindowVisible(focus) || !IsWindowEnabled(focus));
  if (!lost && !unusable) return;
  auto* p = PeerOf(Root);
  if (p != nullptr && p->Control().Kind() == TControlKind::Form) FocusFirst(static_cast<TForm&>(p->Control()));
}

// --- The queue: a message-only window on the thread that made it, and the
// form's window once it exists ------------------------------------------------------------

// The queues' message-only windows, so that unloading the library can take
// them down before their window procedure goes away.
std::mutex gHelpersMutex;
std::vector<HWND> gHelpers;

void AddHelper(HWND Wnd) {
  std::lock_guard<std::mutex> lock(gHelpersMutex);
  gHelpers.push_back(Wnd);
}

void RemoveHelper(HWND Wnd) {
  std::lock_guard<std::mutex> lock(gHelpersMutex);
  gHelpers.erase(std::remove(gHelpers.begin(), gHelpers.end(), Wnd), gHelpers.end());
}

class TNativeQueue final : public TMessageQueue {
 public:
  TNativeQueue() {
    FHelper = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
    if (FHelper == nullptr) return;
    SetWindowLongPtrW(FHelper, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    AddHelper(FHelper);
  }
  ~TNativeQueue() override {
    if (FHelper == nullptr) return;
    RemoveHelper(FHelper);
    SetWindowLongPtrW(FHelper, GWLP_USERDATA, 0);
    if (GetWindowThreadProcessId(FHelper, nullptr) == GetCurrentThreadId()) {
      DestroyWindow(FHelper);
    } else {
      PostMessageW(FHelper, WM_APP_DESTROY, 0, 0);
    }
  }
  void SetTarget(HWND Wnd) {
    FTarget.store(Wnd);
    // What was queued before the window existed is handled there now.
    if (Wnd != nullptr && !Empty()) PostMessageW(Wnd, WM_APP_WORK, 0, 0);
  }
  HWND Target() const { return FTarget.load(); }

 protected:
  void Wake() override {
    HWND to = FTarget.load();
    PostMessageW(to != nullptr ? to : FHelper, WM_APP_WORK, 0, 0);
  }
  bool PostWindowMessage(std::uint32_t Message) override {
    HWND to = FTarget.load();
    return to != nullptr && PostMessageW(to, Message, 0, 0) != 0;
  }

 private:
  HWND FHelper = nullptr;
  std::atomic<HWND> FTarget{nullptr};
};

LRESULT CALLBACK QueueProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_APP_DESTROY) {
    DestroyWindow(Wnd);
    return 0;
  }
  if (Msg == WM_APP_WORK) {
    auto* q = reinterpret_cast<TNativeQueue*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    if (q == nullptr) return 0;
    if (HWND target = q->Target()) {
      PostMessageW(target, WM_APP_WORK, 0, 0);
    } else if (q->OnOwnerThread()) {
      // Another thread's window to come handles it there (SetTarget).
      q->ProcessAll();
    }
    return 0;
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

// --- Drawing ---------------------------------------------------------------------------------

class TGdiSink final : public TCanvasSink {
 public:
  explicit TGdiSink(HDC Dc) : FDc(Dc) { SelectObject(FDc, GetStockObject(DEFAULT_GUI_FONT)); }
  void Draw(const TCanvasOp& Op) override {
    HPEN pen = CreatePen(PS_SOLID, Op.PenWidth, Resolve(Op.Pen));
    HGDIOBJ oldPen = SelectObject(FDc, pen);
    HBRUSH brush = Op.BrushStyle == TBrushStyle::Solid ? CreateSolidBrush(Resolve(Op.Brush))
                                                       : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    HGDIOBJ oldBrush = SelectObject(FDc, brush);
    RECT r{Op.X1, Op.Y1, Op.X2, Op.Y2};
    switch (Op.Kind) {
      case TCanvasOp::FillRect:
        if (Op.BrushStyle == TBrushStyle::Solid) FillRect(FDc, &r, brush);
        break;
      case TCanvasOp::Rectangle:
        Rectangle(FDc, Op.X1, Op.Y1, Op.X2, Op.Y2);
        break;
      case TCanvasOp::RoundRect:
        RoundRect(FDc, Op.X1, Op.Y1, Op.X2, Op.Y2, Op.Radius, Op.Radius);
        break;
      case TCanvasOp::TextOut: {
        const std::wstring w = Wide(Op.Text);
        SetTextColor(FDc, Resolve(Op.Font));
        SetBkMode(FDc, Op.BrushStyle == TBrushStyle::Solid ? OPAQUE : TRANSPARENT);
        SetBkColor(FDc, Resolve(Op.Brush));
        TextOutW(FDc, Op.X1, Op.Y1, w.c_str(), static_cast<int>(w.size()));
        break;
      }
    }
    SelectObject(FDc, oldBrush);
    SelectObject(FDc, oldPen);
    DeleteObject(pen);
    if (Op.BrushStyle == TBrushStyle::Solid) DeleteObject(brush);
  }
  void TextSize(const std::string& Text, std::int32_t& Width, std::int32_t& Height) override {
    const std::wstring w = Wide(Text);
    SIZE s{};
    if (GetTextExtentPoint32W(FDc, w.c_str(), static_cast<int>(w.size()), &s)) {
      Width = s.cx;
      Height = s.cy;
    }
  }

 private:
  HDC FDc;
};

// --- State pushed into the windows -----------------------------------------------------------

// The windows of a box's controls sit beside the box's own window, so a box
// that shows or hides takes them along.
void ShowInside(const TControl& Box) {
  for (const auto& child : Box.Children()) {
    if (auto* p = static_cast<TNativePeer*>(child->Peer()); p != nullptr && p->Wnd != nullptr) {
      ShowWindow(p->Wnd, child->Showing() ? SW_SHOWNA : SW_HIDE);
    }
    ShowInside(*child);
  }
}

// The outer size of a top-level window whose client area is Width x Height.
SIZE OuterSize(HWND Wnd, int Width, int Height) {
  RECT r{0, 0, Width, Height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(Wnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(Wnd, GWL_EXSTYLE)));
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// A label's caption measured with the label's font, as the label sizes itself.
SIZE CaptionSize(HWND Wnd, const std::wstring& Text) {
  SIZE s{0, 0};
  HDC dc = GetDC(Wnd);
  if (dc == nullptr) return s;
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(Wnd, WM_GETFONT, 0, 0)));
  if (Text.empty()) {  // no width, a line's height
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    s.cy = tm.tmHeight;
  } else {
    GetTextExtentPoint32W(dc, Text.c_str(), static_cast<int>(Text.size()), &s);
  }
  SelectObject(dc, old);
  ReleaseDC(Wnd, dc);
  return s;
}

void TNativePeer::Push(TControl& C) {
  PushState(C);
  if (Wnd != nullptr && C.Kind() != TControlKind::Form) KeepFocusUsable(GetAncestor(Wnd, GA_ROOT));
}

void TNativePeer::PushState(TControl& C) {
  HWND w = Wnd;
  if (w == nullptr) return;
  const TControlKind kind = C.Kind();
  EnableWindow(w, C.Enabled() ? TRUE : FALSE);
  if (kind == TControlKind::Label) {
    const SIZE s = CaptionSize(w, Wide(C.Caption()));
    if (s.cx != C.Width() || s.cy != C.Height()) {
      FromUser([&] { C.SetBounds(C.Left(), C.Top(), s.cx, s.cy); });
    }
  }
  if (kind != TControlKind::Form && kind != TControlKind::TabSheet) {
    int height = C.Height();
    if (kind == TControlKind::ComboBox) height += 200;  // room for the list
    SetWindowPos(w, nullptr, Dx + C.Left(), Dy + C.Top(), C.Width(), height, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(w, C.Showing() ? SW_SHOWNA : SW_HIDE);
    if (kind == TControlKind::GroupBox || kind == TControlKind::Panel) ShowInside(C);
  }
  switch (kind) {
    case TControlKind::Form: {
      auto& form = static_cast<TForm&>(C);
      SetWindowTextW(w, Wide(C.Caption()).c_str());
      const SIZE outer = OuterSize(w, C.Width(), C.Height());
      SetWindowPos(w, form.FormStyle() == TFormStyle::StayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, C.Left(), C.Top(),
                   outer.cx, outer.cy, SWP_NOACTIVATE);
      return;
    }
    case TControlKind::Label:
    case TControlKind::StaticText:
    case TControlKind::GroupBox:
    case TControlKind::Button:
    case TControlKind::CheckBox:
    case TControlKind::RadioButton:
    case TControlKind::Panel:
    case TControlKind::Edit: {
      const std::wstring text = Wide(C.Caption());
      if (WindowText(w) != text) SetWindowTextW(w, text.c_str());
      break;
    }
    default:
      break;
  }
  switch (kind) {
    case TControlKind::TrackBar: {
      auto& bar = static_cast<TTrackBar&>(C);
      SendMessageW(w, TBM_SETRANGEMIN, FALSE, bar.Min());
      SendMessageW(w, TBM_SETRANGEMAX, FALSE, bar.Max());
      SendMessageW(w, TBM_SETPOS, TRUE, bar.Position());
      if (bar.ShowSelRange) {
        SendMessageW(w, TBM_SETSELSTART, FALSE, bar.SelStart());
        SendMessageW(w, TBM_SETSELEND, TRUE, bar.SelEnd());
      }
      break;
    }
    case TControlKind::UpDown: {
      auto& ud = static_cast<TUpDown&>(C);
      SendMessageW(w, UDM_SETRANGE32, static_cast<WPARAM>(ud.Min()), static_cast<LPARAM>(ud.Max()));
      SendMessageW(w, UDM_SETPOS32, 0, static_cast<LPARAM>(ud.Position()));
      break;
    }
    case TControlKind::ProgressBar: {
      auto& pb = static_cast<TProgressBar&>(C);
      SendMessageW(w, PBM_SETRANGE32, static_cast<WPARAM>(pb.Min()), static_cast<LPARAM>(pb.Max()));
      SendMessageW(w, PBM_SETPOS, static_cast<WPARAM>(pb.Position()), 0);
      break;
    }
    case TControlKind::ComboBox: {
      auto& box = static_cast<TComboBox&>(C);
      SendMessageW(w, CB_RESETCONTENT, 0, 0);
      for (const auto& item : box.Items()) {
        const std::wstring text = Wide(item.Text);
        SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      }
      SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(box.ItemIndex()), 0);
      break;
    }
    case TControlKind::CheckBox:
      SendMessageW(w, BM_SETCHECK, static_cast<TCheckBox&>(C).Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case TControlKind::RadioButton:
      SendMessageW(w, BM_SETCHECK, static_cast<TRadioButton&>(C).Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
      // Ticking makes a radio button a Tab stop; one that only shows a state stays out.
      if (!C.TabStop) SetWindowLongW(w, GWL_STYLE, GetWindowLongW(w, GWL_STYLE) & ~WS_TABSTOP);
      break;
    case TControlKind::PageControl: {
      auto& pc = static_cast<TPageControl&>(C);
      SendMessageW(w, TCM_SETCURSEL, static_cast<WPARAM>(pc.ActivePageIndex()), 0);
      for (std::size_t i = 0; i < Pages.size(); ++i) {
        ShowWindow(Pages[i], static_cast<int>(i) == pc.ActivePageIndex() && C.Visible() ? SW_SHOWNA : SW_HIDE);
      }
      break;
    }
    case TControlKind::Panel:
    case TControlKind::PaintBox:
    case TControlKind::StaticText:
    case TControlKind::Label:
      InvalidateRect(w, nullptr, TRUE);
      break;
    default:
      break;
  }
}

// The selected range over the bar's channel: a themed bar draws none of its own.
void PaintSelection(const TTrackBar& Bar, HWND Wnd, HDC Dc) {
  const std::int64_t range = std::int64_t{Bar.Max()} - Bar.Min();
  const std::int32_t from = std::clamp(Bar.SelStart(), Bar.Min(), Bar.Max());
  const std::int32_t to = std::clamp(Bar.SelEnd(), Bar.Min(), Bar.Max());
  if (range <= 0 || to <= from) return;
  RECT channel{};
  SendMessageW(Wnd, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  InflateRect(&channel, -2, -1);
  const std::int64_t width = channel.right - channel.left;
  if (width <= 0 || channel.bottom <= channel.top) return;
  RECT selection = channel;
  selection.left = channel.left + static_cast<LONG>(width * (from - Bar.Min()) / range);
  selection.right = channel.left + static_cast<LONG>(width * (to - Bar.Min()) / range);
  FillRect(Dc, &selection, GetSysColorBrush(COLOR_HIGHLIGHT));
}

// --- Input from the windows --------------------------------------------------------------

// Notifications of the controls reach the window they sit in (form or page).
bool Route(UINT Msg, WPARAM W, LPARAM L, LRESULT& Result) {
  switch (Msg) {
    case WM_COMMAND: {
      TNativePeer* p = PeerOf(reinterpret_cast<HWND>(L));
      if (p == nullptr) return false;
      TControl& c = p->Control();
      const UINT code = HIWORD(W);
      switch (c.Kind()) {
        case TControlKind::Button:
          if (code == BN_CLICKED) static_cast<TButton&>(c).UserClick();
          break;
        case TControlKind::CheckBox:
          if (code == BN_CLICKED) static_cast<TCheckBox&>(c).UserClick();
          break;
        case TControlKind::RadioButton:
          if (code == BN_CLICKED) static_cast<TRadioButton&>(c).UserClick();
          break;
        case TControlKind::Edit:
          if (code == EN_CHANGE) {
            const std::string text = Narrow(WindowText(p->Wnd));
            auto& edit = static_cast<TEdit&>(c);
            if (text != edit.Text()) p->FromUser([&] { edit.UserSetText(text); });
          }
          break;
        case TControlKind::ComboBox:
          if (code == CBN_SELCHANGE) {
            auto& box = static_cast<TComboBox&>(c);
            const auto index = static_cast<std::int32_t>(SendMessageW(p->Wnd, CB_GETCURSEL, 0, 0));
            p->FromUser([&] { box.UserSelect(index); });
          }
          break;
        default:
          return false;
      }
      Result = 0;
      return true;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      TNativePeer* p = PeerOf(reinterpret_cast<HWND>(L));
      if (p == nullptr || p->Control().Kind() != TControlKind::TrackBar) return false;
      auto& bar = static_cast<TTrackBar&>(p->Control());
      const auto pos = static_cast<std::int32_t>(SendMessageW(p->Wnd, TBM_GETPOS, 0, 0));
      p->FromUser([&] { bar.UserMove(pos); });
      p->Push(bar);
      Result = 0;
      return true;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(L);
      TNativePeer* p = PeerOf(hdr->hwndFrom);
      if (p == nullptr) return false;
      TControl& c = p->Control();
      if (c.Kind() == TControlKind::PageControl && hdr->code == TCN_SELCHANGE) {
        auto& pc = static_cast<TPageControl&>(c);
        pc.UserSelectPage(static_cast<std::int32_t>(SendMessageW(p->Wnd, TCM_GETCURSEL, 0, 0)));
        p->Push(pc);
        Result = 0;
        return true;
      }
      if (c.Kind() == TControlKind::TrackBar && hdr->code == NM_CUSTOMDRAW &&
          static_cast<TTrackBar&>(c).ShowSelRange) {
        const auto* cd = reinterpret_cast<const NMCUSTOMDRAW*>(L);
        Result = CDRF_DODEFAULT;
        if (cd->dwDrawStage == CDDS_PREPAINT) {
          Result = CDRF_NOTIFYITEMDRAW;
        } else if (cd->dwItemSpec == TBCD_CHANNEL && cd->dwDrawStage == CDDS_ITEMPREPAINT) {
          Result = CDRF_NOTIFYPOSTPAINT;
        } else if (cd->dwItemSpec == TBCD_CHANNEL && cd->dwDrawStage == CDDS_ITEMPOSTPAINT) {
          PaintSelection(static_cast<TTrackBar&>(c), p->Wnd, cd->hdc);
        }
        return true;
      }
      if (c.Kind() == TControlKind::UpDown && hdr->code == UDN_DELTAPOS) {
        const auto* nm = reinterpret_cast<const NMUPDOWN*>(L);
        auto& ud = static_cast<TUpDown&>(c);
        if (nm->iDelta != 0) ud.UserClick(nm->iDelta > 0);
        p->Push(ud);
        Result = 1;  // the layer moved it
        return true;
      }
      return false;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      TNativePeer* p = PeerOf(reinterpret_cast<HWND>(L));
      if (p == nullptr) return false;
      TControl& c = p->Control();
      // A check box keeps the system's colours unless given its own.
      const bool coloredBox = c.Kind() == TControlKind::CheckBox && c.FontColor() != clWindowText;
      if (c.Kind() != TControlKind::StaticText && c.Kind() != TControlKind::Label && !coloredBox) return false;
      HDC dc = reinterpret_cast<HDC>(W);
      SetTextColor(dc, Resolve(c.FontColor()));
      SetBkColor(dc, Resolve(c.Color()));
      Result = reinterpret_cast<LRESULT>(BrushOf(Resolve(c.Color())));
      return true;
    }
    default:
      return false;
  }
}

// Forms handed over to their window's thread and not yet freed.
std::mutex gHandedMutex;
std::vector<TForm*> gHanded;

// True when Form was waiting, which it no longer is.
bool TakeHanded(TForm* Form) {
  std::lock_guard<std::mutex> lock(gHandedMutex);
  const auto at = std::find(gHanded.begin(), gHanded.end(), Form);
  if (at == gHanded.end()) return false;
  gHanded.erase(at);
  return true;
}

LRESULT CALLBACK FormProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_NCDESTROY) RemovePropW(Wnd, kLastFocus);
  if (Msg == WM_APP_DESTROY) {
    DestroyWindow(Wnd);
    return 0;
  }
  if (Msg == WM_APP_FREE) {
    // Freed with its window, or after its handler that runs the loop
    // dispatching this (a message box's) returns.
    auto* form = reinterpret_cast<TForm*>(L);
    if (TakeHanded(form)) form->Free();
    return 0;
  }
  TNativePeer* p = PeerOf(Wnd);
  if (p == nullptr) return DefWindowProcW(Wnd, Msg, W, L);
  TForm::THandlerScope scope(FormOfWindow(Wnd));
  auto& form = static_cast<TForm&>(p->Control());
  switch (Msg) {
    case WM_SETFOCUS: {
      // Activation (a click on the title, a message box closing) gives the
      // focus back to the control that had it, else to the first Tab stop.
      auto last = static_cast<HWND>(GetPropW(Wnd, kLastFocus));
      if (last != nullptr && IsWindow(last) && IsChild(Wnd, last) && IsWindowVisible(last) && IsWindowEnabled(last)) {
        SetFocus(last);
      } else {
        FocusFirst(form);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (W == VK_TAB) {
        HWND first = WindowOf(form.FirstTabStop());
        if (first != nullptr && GetKeyState(VK_SHIFT) < 0) first = GetNextDlgTabItem(Wnd, first, TRUE);
        if (first != nullptr) SetFocus(first);
        return 0;
      }
      break;
    case WM_CLOSE:
      form.UserClose();  // hides; the form stays
      return 0;
    case WM_APP_WORK:
      form.ProcessMessages();
      return 0;
    case WM_MOVE:
    case WM_SIZE: {
      // The window's place, and the size of its client area.
      RECT r{};
      RECT client{};
      GetWindowRect(Wnd, &r);
      GetClientRect(Wnd, &client);
      p->FromUser([&] { form.SetBounds(r.left, r.top, client.right, client.bottom); });
      break;
    }
    default:
      if (Msg >= WM_USER && Msg < WM_APP) {
        form.Queue().Deliver(Msg);
        return 0;
      }
      break;
  }
  LRESULT result = 0;
  if (Route(Msg, W, L, result)) return result;
  return DefWindowProcW(Wnd, Msg, W, L);
}

// Drawn by the layer: the focus shows as a dotted frame, Inset pixels inside
// the client area.
void DrawFocusFrame(HWND Wnd, HDC Dc, int Inset) {
  if (GetFocus() != Wnd) return;
  RECT r{};
  GetClientRect(Wnd, &r);
  InflateRect(&r, -Inset, -Inset);
  DrawFocusRect(Dc, &r);
}

// Pages and panels.
LRESULT CALLBACK BoxProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  TForm::THandlerScope scope(FormOfWindow(Wnd));
  TNativePeer* p = PeerOf(Wnd);
  if (p != nullptr && p->Control().Kind() == TControlKind::Panel) {
    auto& panel = static_cast<TPanel&>(p->Control());
    switch (Msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Wnd, &ps);
        RECT r{};
        GetClientRect(Wnd, &r);
        FillRect(dc, &r, BrushOf(Resolve(panel.Color())));
        DrawEdge(dc, &r, panel.BevelLowered() ? BDR_SUNKENOUTER : BDR_RAISEDOUTER, BF_RECT);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, Resolve(panel.FontColor()));
        const std::wstring text = Wide(panel.Caption());
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        DrawFocusFrame(Wnd, dc, 2);
        EndPaint(Wnd, &ps);
        return 0;
      }
      case WM_LBUTTONDOWN:
        if (TakesFocus(panel)) SetFocus(Wnd);
        panel.UserMouseDown(static_cast<short>(LOWORD(L)), static_cast<short>(HIWORD(L)));
        return 0;
      case WM_LBUTTONUP:
        panel.UserMouseUp(static_cast<short>(LOWORD(L)), static_cast<short>(HIWORD(L)));
        return 0;
      default:
        break;
    }
  }
  LRESULT result = 0;
  if (Route(Msg, W, L, result)) return result;
  return DefWindowProcW(Wnd, Msg, W, L);
}

LRESULT CALLBACK PaintProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  TForm::THandlerScope scope(FormOfWindow(Wnd));
  TNativePeer* p = PeerOf(Wnd);
  if (p != nullptr) {
    auto& box = static_cast<TPaintBox&>(p->Control());
    switch (Msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Wnd, &ps);
        TGdiSink sink(dc);
        // Only the last paint is kept: a window repaints for as long as it lives.
        box.Canvas().ClearRecord();
        box.Canvas().SetSink(&sink);
        box.Paint();
        box.Canvas().SetSink(nullptr);
        DrawFocusFrame(Wnd, dc, 0);
        EndPaint(Wnd, &ps);
        return 0;
      }
      case WM_LBUTTONDOWN:
        if (TakesFocus(box)) SetFocus(Wnd);
        box.UserMouseDown(static_cast<short>(LOWORD(L)), static_cast<short>(HIWORD(L)));
        return 0;
      case WM_MOUSEMOVE:
        box.UserMouseMove(static_cast<short>(LOWORD(L)), static_cast<short>(HIWORD(L)));
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

// The key of the layer a key of the keyboard stands for, if any.
std::optional<TKey> KeyOf(WPARAM Key) {
  switch (Key) {
    case VK_LEFT: return TKey::Left;
    case VK_UP: return TKey::Up;
    case VK_RIGHT: return TKey::Right;
    case VK_DOWN: return TKey::Down;
    case VK_SPACE: return TKey::Space;
    default: return std::nullopt;
  }
}

// Every control that takes input: Tab and Shift+Tab move to the next and the
// previous Tab stop of the form, as in a dialog (the host's message loop
// knows nothing of the form). Radio buttons: the arrow keys move the choice
// within the group and the focus with it. Edits besides: Up and Down step
// the up-down that shows its value in the edit; each typed character
// through OnKeyPress; leaving runs OnExit.
LRESULT CALLBACK ControlProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  TForm::THandlerScope scope(FormOfWindow(Wnd));
  auto original = reinterpret_cast<WNDPROC>(GetPropW(Wnd, kOriginalProc));
  if (Msg == WM_SETFOCUS) {
    // The form gives it back when it is activated again.
    if (HWND root = GetAncestor(Wnd, GA_ROOT)) SetPropW(root, kLastFocus, Wnd);
  }
  if (Msg == WM_KEYDOWN && W == VK_TAB) {
    const bool back = GetKeyState(VK_SHIFT) < 0;
    if (HWND next = GetNextDlgTabItem(GetAncestor(Wnd, GA_ROOT), Wnd, back ? TRUE : FALSE)) SetFocus(next);
    return 0;
  }
  if (Msg == WM_CHAR && W == L'\t') return 0;
  TNativePeer* p = PeerOf(Wnd);
  const std::optional<TKey> userKey = Msg == WM_KEYDOWN ? KeyOf(W) : std::nullopt;
  if (p != nullptr && (p->Control().Kind() == TControlKind::Panel || p->Control().Kind() == TControlKind::PaintBox)) {
    // Drawn by the layer: the focus shows as a dotted frame.
    if (Msg == WM_SETFOCUS || Msg == WM_KILLFOCUS) InvalidateRect(Wnd, nullptr, TRUE);
    if (Msg == WM_GETDLGCODE) return DLGC_WANTARROWS | DLGC_WANTCHARS;
    if (userKey) {
      if (p->Control().Kind() == TControlKind::PaintBox) {
        static_cast<TPaintBox&>(p->Control()).UserKey(*userKey);
      } else {
        TPanel* pressed = static_cast<TPanel&>(p->Control()).UserKey(*userKey);
        if (HWND to = WindowOf(pressed); to != nullptr && to != Wnd) SetFocus(to);
      }
      return 0;
    }
  }
  if (p != nullptr && p->Control().Kind() == TControlKind::RadioButton && userKey && *userKey != TKey::Space) {
    const bool forward = *userKey == TKey::Right || *userKey == TKey::Down;
    TRadioButton* chosen = static_cast<TRadioButton&>(p->Control()).UserStep(forward);
    if (auto* to = static_cast<TNativePeer*>(chosen->Peer()); to != nullptr && to->Wnd != nullptr) SetFocus(to->Wnd);
    return 0;
  }
  if (p != nullptr && p->Control().Kind() == TControlKind::Edit) {
    auto& edit = static_cast<TEdit&>(p->Control());
    if (Msg == WM_KEYDOWN && (W == VK_UP || W == VK_DOWN) && edit.UserStep(W == VK_UP)) return 0;
    if (Msg == WM_CHAR) {
      const wchar_t wc = static_cast<wchar_t>(W);
      std::string one = Narrow(std::wstring(1, wc));
      char key = one.empty() ? '?' : one[0];
      if (!edit.KeyPress(key)) return 0;
      if (key == '\r') return 0;  // a one-line edit has nothing to do with it
      const std::wstring back = Wide(std::string(1, key));
      W = back.empty() ? W : static_cast<WPARAM>(back[0]);
    } else if (Msg == WM_KILLFOCUS) {
      const LRESULT r = CallWindowProcW(original, Wnd, Msg, W, L);
      edit.UserLeave();
      return r;
    } else if (Msg == WM_GETDLGCODE) {
      return CallWindowProcW(original, Wnd, Msg, W, L) | DLGC_WANTALLKEYS;
    }
  }
  if (Msg == WM_NCDESTROY) RemovePropW(Wnd, kOriginalProc);
  return CallWindowProcW(original, Wnd, Msg, W, L);
}

// Unloading the library takes its classes with it, so that a later load
// registers them afresh; windows still alive keep theirs.
struct TClasses {
  ~TClasses() {
    std::vector<HWND> helpers;
    {
      std::lock_guard<std::mutex> lock(gHelpersMutex);
      helpers.swap(gHelpers);
    }
    for (HWND w : helpers) {
      SetWindowLongPtrW(w, GWLP_USERDATA, 0);
      if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) DestroyWindow(w);
    }
    for (const wchar_t* name : {kFormClass, kBoxClass, kPaintClass, kQueueClass}) UnregisterClassW(name, Module());
  }
};

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made here, so it goes after every queue made after it.
    static TClasses classes;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS |
                                             ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    struct Class {
      const wchar_t* name;
      WNDPROC proc;
    };
    for (const Class& c : {Class{kFormClass, FormProc}, Class{kBoxClass, BoxProc}, Class{kPaintClass, PaintProc},
                           Class{kQueueClass, QueueProc}}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = c.proc == PaintProc ? CS_HREDRAW | CS_VREDRAW : 0;
      wc.lpfnWndProc = c.proc;
      wc.hInstance = Module();
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = c.name;
      RegisterClassExW(&wc);
    }
  });
}

// --- Building a form's windows -------------------------------------------------------------

// The bold face of the controls' font, made once for the process.
HFONT BoldGuiFont() {
  static const HFONT font = [] {
    LOGFONTW face{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
    face.lfWeight = FW_BOLD;
    return CreateFontIndirectW(&face);
  }();
  return font;
}

// A control of a kind that takes input (Focusable) is a Tab stop unless it
// only shows a value; it takes Tab and Shift+Tab itself either way, since a
// click can give it the focus.
HWND MakeChild(const wchar_t* Class, DWORD Style, DWORD ExStyle, TControl& C, HWND Parent, int Dx, int Dy,
               bool Focusable = false) {
  if (Focusable && C.TabStop) Style |= WS_TABSTOP;
  HWND w = CreateWindowExW(ExStyle, Class, Wide(C.Caption()).c_str(), WS_CHILD | WS_VISIBLE | Style, Dx + C.Left(),
                           Dy + C.Top(), C.Width(), C.Height(), Parent, nullptr, Module(), nullptr);
  if (w == nullptr) return nullptr;
  HGDIOBJ font = C.FontBold() && BoldGuiFont() != nullptr ? BoldGuiFont() : GetStockObject(DEFAULT_GUI_FONT);
  SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (Focusable) {
    SetPropW(w, kOriginalProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(w, GWLP_WNDPROC)));
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlProc));
  }
  auto peer = std::make_unique<TNativePeer>(C, w, Dx, Dy);
  TNativePeer* raw = peer.get();
  C.SetPeer(std::move(peer));
  if (C.Kind() != TControlKind::PageControl) raw->Push(C);
  return w;
}

void BuildChildren(TControl& Parent, HWND Container, int Dx, int Dy) {
  for (const auto& child : Parent.Children()) {
    TControl& c = *child;
    switch (c.Kind()) {
      case TControlKind::PageControl: {
        auto& pc = static_cast<TPageControl&>(c);
        HWND tab = MakeChild(WC_TABCONTROLW, WS_CLIPSIBLINGS, 0, c, Container, Dx, Dy, true);
        if (tab == nullptr) break;
        auto* peer = static_cast<TNativePeer*>(c.Peer());
        for (int i = 0; i < pc.PageCount(); ++i) {
          std::wstring text = Wide(pc.Children()[static_cast<std::size_t>(i)]->Caption());
          TCITEMW item{};
          item.mask = TCIF_TEXT;
          item.pszText = text.data();
          SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        }
        RECT area{0, 0, c.Width(), c.Height()};
        SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
        for (int i = 0; i < pc.PageCount(); ++i) {
          TControl& page = *pc.Children()[static_cast<std::size_t>(i)];
          HWND w = CreateWindowExW(WS_EX_CONTROLPARENT, kBoxClass, L"", WS_CHILD | WS_CLIPSIBLINGS,
                                   Dx + c.Left() + area.left, Dy + c.Top() + area.top, area.right - area.left,
                                   area.bottom - area.top, Container, nullptr, Module(), nullptr);
          if (w == nullptr) continue;
          // Above the tab control, which was made first.
          SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
          page.SetPeer(std::make_unique<TNativePeer>(page, w, 0, 0));
          peer->Pages.push_back(w);
          BuildChildren(page, w, 0, 0);
        }
        peer->Push(c);
        break;
      }
      case TControlKind::GroupBox:
        MakeChild(L"BUTTON", BS_GROUPBOX, 0, c, Container, Dx, Dy);
        BuildChildren(c, Container, Dx + c.Left(), Dy + c.Top());
        break;
      case TControlKind::Panel:
        MakeChild(kBoxClass, 0, 0, c, Container, Dx, Dy, static_cast<TPanel&>(c).Pressable());
        BuildChildren(c, Container, Dx + c.Left(), Dy + c.Top());
        break;
      case TControlKind::Label:
        MakeChild(L"STATIC", SS_LEFT, 0, c, Container, Dx, Dy);
        break;
      case TControlKind::StaticText:
        MakeChild(L"STATIC", SS_LEFT | SS_NOTIFY, 0, c, Container, Dx, Dy);
        break;
      case TControlKind::TrackBar: {
        const auto& bar = static_cast<TTrackBar&>(c);
        MakeChild(TRACKBAR_CLASSW,
                  TBS_HORZ | (bar.ShowSelRange ? TBS_ENABLESELRANGE : 0) | (bar.SliderVisible ? 0 : TBS_NOTHUMB), 0, c,
                  Container, Dx, Dy, true);
        break;
      }
      case TControlKind::Edit: {
        const auto& edit = static_cast<TEdit&>(c);
        MakeChild(L"EDIT", ES_AUTOHSCROLL | (edit.ReadOnly ? ES_READONLY : 0), WS_EX_CLIENTEDGE, c, Container, Dx, Dy,
                  true);
        break;
      }
      case TControlKind::UpDown:
        MakeChild(UPDOWN_CLASSW, UDS_ARROWKEYS | (static_cast<TUpDown&>(c).Horizontal ? UDS_HORZ : 0), 0, c,
                  Container, Dx, Dy);
        break;
      case TControlKind::ComboBox:
        MakeChild(WC_COMBOBOXW, WS_VSCROLL | CBS_DROPDOWNLIST, 0, c, Container, Dx, Dy, true);
        break;
      case TControlKind::CheckBox:
        MakeChild(L"BUTTON", BS_CHECKBOX, 0, c, Container, Dx, Dy, true);
        break;
      case TControlKind::RadioButton:
        MakeChild(L"BUTTON", BS_RADIOBUTTON, 0, c, Container, Dx, Dy, true);
        break;
      case TControlKind::Button:
        MakeChild(L"BUTTON", BS_PUSHBUTTON, 0, c, Container, Dx, Dy, true);
        break;
      case TControlKind::PaintBox:
        MakeChild(kPaintClass, 0, 0, c, Container, Dx, Dy, static_cast<bool>(static_cast<TPaintBox&>(c).OnKey));
        break;
      case TControlKind::ProgressBar:
        MakeChild(PROGRESS_CLASSW, 0, 0, c, Container, Dx, Dy);
        break;
      default:
        break;
    }
  }
}

HWND FormWindow(TForm& Form) {
  auto* p = static_cast<TNativePeer*>(Form.Peer());
  return p != nullptr ? p->Wnd : nullptr;
}

void DetachAll(TControl& C) {
  for (const auto& child : C.Children()) DetachAll(*child);
  if (auto* p = static_cast<TNativePeer*>(C.Peer())) p->Detach();
}

BOOL CALLBACK DisableOther(HWND Other, LPARAM Data) {
  auto* list = reinterpret_cast<std::pair<HWND, std::vector<HWND>*>*>(Data);
  if (Other != list->first && IsWindowVisible(Other) && IsWindowEnabled(Other)) {
    EnableWindow(Other, FALSE);
    list->second->push_back(Other);
  }
  return TRUE;
}

class TNative final : public TBackend {
 public:
  void Showing(TForm& Form) override {
    RegisterClasses();
    // The window is the first showing thread's for good; the panel's shows
    // from other threads run there.
    if (!Form.Queue().ClaimOwner()) return;
    if (FormWindow(Form) == nullptr) {
      // Sized to the form's client area with its frame when the form is pushed below.
      // Not clipping its children: a group box draws only its frame and
      // caption, and the form's background shows inside it.
      HWND w = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kFormClass, Wide(Form.Caption()).c_str(),
                               WS_POPUP | WS_CAPTION | WS_SYSMENU, Form.Left(), Form.Top(),
                               Form.Width(), Form.Height(), nullptr, nullptr, Module(), nullptr);
      if (w == nullptr) return;  // nothing to show: the form stays a model
      Form.SetPeer(std::make_unique<TNativePeer>(Form, w, 0, 0));
      BuildChildren(Form, w, 0, 0);
      static_cast<TNativeQueue&>(Form.Queue()).SetTarget(w);
    }
    HWND w = FormWindow(Form);
    static_cast<TNativePeer*>(Form.Peer())->Push(Form);
    const bool wasShown = IsWindowVisible(w) != FALSE;
    ShowWindow(w, SW_SHOW);
    // As a dialog: the keyboard starts on the shown page's first control.
    if (!wasShown) {
      RemovePropW(w, kLastFocus);
      FocusFirst(Form);
    }
    UpdateWindow(w);
  }

  void RunModal(TForm& Form) override {
    HWND w = FormWindow(Form);
    if (w == nullptr) {
      Form.Hide();
      return;
    }
    // The host's other windows wait while the form is up.
    std::vector<HWND> disabled;
    std::pair<HWND, std::vector<HWND>*> data(w, &disabled);
    EnumThreadWindows(GetCurrentThreadId(), DisableOther, reinterpret_cast<LPARAM>(&data));
    MSG m;
    while (Form.Visible()) {
      const BOOL r = GetMessageW(&m, nullptr, 0, 0);
      if (r == 0) {
        PostQuitMessage(static_cast<int>(m.wParam));  // the host's loop ends as it asked
        Form.Hide();
        break;
      }
      if (r == -1) break;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    for (HWND other : disabled) EnableWindow(other, TRUE);
  }

  void Hidden(TForm& Form) override {
    if (HWND w = FormWindow(Form)) ShowWindow(w, SW_HIDE);
  }

  void Destroying(TForm& Form) override {
    HWND w = FormWindow(Form);
    if (w == nullptr) return;
    static_cast<TNativeQueue&>(Form.Queue()).SetTarget(nullptr);
    DetachAll(Form);
    if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) {
      DestroyWindow(w);
    } else {
      PostMessageW(w, WM_APP_DESTROY, 0, 0);
    }
  }

  std::int32_t MessageBox(TForm* Owner, const std::string& Text, const std::string& Caption,
                          std::uint32_t Flags) override {
    return MessageBoxW(Owner != nullptr ? FormWindow(*Owner) : nullptr, Wide(Text).c_str(), Wide(Caption).c_str(),
                       Flags);
  }

  std::unique_ptr<TMessageQueue> MakeQueue() override {
    RegisterClasses();
    return std::make_unique<TNativeQueue>();
  }

  // The window's thread may be in the form's handlers right now: the form
  // goes there, after what is already queued for it.
  bool HandOver(TForm& Form) override {
    HWND w = FormWindow(Form);
    if (w == nullptr || GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) return false;
    {
      std::lock_guard<std::mutex> lock(gHandedMutex);
      gHanded.push_back(&Form);
    }
    if (PostMessageW(w, WM_APP_FREE, 0, reinterpret_cast<LPARAM>(&Form)) != 0) return true;
    return !TakeHanded(&Form);
  }

  void FreeHandedOver() override {
    std::vector<TForm*> mine;
    {
      std::lock_guard<std::mutex> lock(gHandedMutex);
      for (auto it = gHanded.begin(); it != gHanded.end();) {
        HWND w = FormWindow(**it);
        if (w != nullptr && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) {
          mine.push_back(*it);
          it = gHanded.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (TForm* form : mine) form->Free();
  }
  // The host's message loop.
  bool MainThreadDispatches() const override { return true; }
};

TNative gNative;

}  // namespace

TBackend* NativeBackend() { return &gNative; }

}  // namespace zq::panel

#endif  // _WIN32
