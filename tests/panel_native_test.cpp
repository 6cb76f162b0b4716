// The native control panel under wine: a panel shown through the exports is
// a real window with common controls; window messages act on it as a user
// does, and the device follows. Needs a display (Xvfb in CI).
// First: the export declarations use names that windows.h defines as macros.
#include "tests/support/library.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
// After windows.h: the panel port must not clash with its macros.
#include "camera/panelport.h"
#include "tests/support/panellibraries.h"
#include "tests/support/progresswait.h"

namespace zq::test {
namespace {

int gCallbacks = 0;
int gCallbackValue = -1;
void ZQ_STDCALL OnPanel(std::int32_t Value) {
  ++gCallbacks;
  gCallbackValue = Value;
}

std::wstring ClassOf(HWND Wnd) {
  wchar_t name[64] = {};
  GetClassNameW(Wnd, name, 63);
  return name;
}

std::wstring TextOf(HWND Wnd) {
  wchar_t text[256] = {};
  GetWindowTextW(Wnd, text, 255);
  return text;
}

BOOL CALLBACK MatchPanel(HWND Wnd, LPARAM Data) {
  if (ClassOf(Wnd) != L"ZqPanelForm") return TRUE;
  *reinterpret_cast<HWND*>(Data) = Wnd;
  return FALSE;
}

// The panel's top-level window among this thread's windows.
HWND FindPanel() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchPanel, reinterpret_cast<LPARAM>(&found));
  return found;
}

BOOL CALLBACK AddChild(HWND Child, LPARAM Data) {
  reinterpret_cast<std::vector<HWND>*>(Data)->push_back(Child);
  return TRUE;
}

std::vector<HWND> ChildrenOf(HWND Wnd) {
  std::vector<HWND> all;
  EnumChildWindows(Wnd, AddChild, reinterpret_cast<LPARAM>(&all));
  return all;
}

// What a host's message loop does between its calls.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::string Utf8(const std::wstring& Text) {
  if (Text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A window's caption as its own font draws it.
SIZE TextExtent(HWND Wnd, const std::wstring& Text) {
  SIZE s{0, 0};
  HDC dc = GetDC(Wnd);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(Wnd, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(dc, Text.c_str(), static_cast<int>(Text.size()), &s);
  SelectObject(dc, old);
  ReleaseDC(Wnd, dc);
  return s;
}

RECT ScreenRect(HWND Wnd) {
  RECT r{};
  GetWindowRect(Wnd, &r);
  return r;
}

RECT ClientScreenRect(HWND Wnd) {
  RECT r{};
  GetClientRect(Wnd, &r);
  MapWindowPoints(Wnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool Inside(const RECT& Inner, const RECT& Outer) {
  return Inner.left >= Outer.left && Inner.top >= Outer.top && Inner.right <= Outer.right &&
         Inner.bottom <= Outer.bottom;
}

bool Overlap(const RECT& A, const RECT& B) {
  RECT both{};
  return IntersectRect(&both, &A, &B) != 0;
}

bool IsGroupBox(HWND Wnd) {
  return ClassOf(Wnd) == L"Button" && (GetWindowLongW(Wnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// The tab control of a panel, and the page shown after choosing page Index
// as the user does.
HWND TabsOf(HWND Form) {
  for (HWND c : ChildrenOf(Form))
    if (ClassOf(c) == WC_TABCONTROLW) return c;
  return nullptr;
}

void ChoosePage(HWND Tabs, int Index) {
  TabCtrl_SetCurSel(Tabs, Index);
  NMHDR change{Tabs, static_cast<UINT_PTR>(GetDlgCtrlID(Tabs)), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(GetParent(Tabs), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
  Pump();
}

// The group box of the same window around the control's top-left corner
// (the innermost one), or nullptr.
HWND GroupAround(HWND Control, const std::vector<HWND>& Shown) {
  const RECT r = ScreenRect(Control);
  HWND found = nullptr;
  RECT best{};
  for (HWND g : Shown) {
    if (g == Control || !IsGroupBox(g) || GetParent(g) != GetParent(Control)) continue;
    const RECT gr = ScreenRect(g);
    const POINT corner{r.left, r.top};
    if (!PtInRect(&gr, corner)) continue;
    if (found == nullptr || Inside(gr, best)) {
      found = g;
      best = gr;
    }
  }
  return found;
}

// The client area as drawn: 0x00RRGGBB pixels, row by row from the top.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int X, int Y) const { return pixels[static_cast<std::size_t>(Y * width + X)] & 0xFFFFFF; }
};

Shot ShotOf(HWND Form) {
  RedrawWindow(Form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  RECT client{};
  GetClientRect(Form, &client);
  Shot shot;
  shot.width = client.right;
  shot.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(Form);
  HDC mem = CreateCompatibleDC(dc);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, shot.width, shot.height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    shot.pixels.assign(p, p + static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
    SelectObject(mem, old);
    DeleteObject(bitmap);
  }
  DeleteDC(mem);
  ReleaseDC(Form, dc);
  return shot;
}

// With ZQ_PANEL_SHOTS naming a folder, each page as a user sees it goes
// there as a BMP file, to look at.
void KeepShot(const Shot& S, const std::string& Name) {
  const char* dir = std::getenv("ZQ_PANEL_SHOTS");
  if (dir == nullptr || S.pixels.empty()) return;
  BITMAPINFOHEADER head{};
  head.biSize = sizeof head;
  head.biWidth = S.width;
  head.biHeight = -S.height;
  head.biPlanes = 1;
  head.biBitCount = 32;
  head.biCompression = BI_RGB;
  const DWORD bytes = static_cast<DWORD>(S.pixels.size() * 4);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof head;
  file.bfSize = file.bfOffBits + bytes;
  std::ofstream out(std::string(dir) + "/" + Name + ".bmp", std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&head), sizeof head);
  out.write(reinterpret_cast<const char*>(S.pixels.data()), bytes);
}

// Where no control draws, the form's background must show: no pixel of
// the client area is left black (never painted). Group boxes and the tab
// control show the background inside them, less their captions and tabs;
// a page window (one that holds controls) is background too.
void ExpectNoUnpaintedPixel(HWND Form, const std::vector<HWND>& Shown, const std::string& What) {
  const Shot shot = ShotOf(Form);
  KeepShot(shot, What);
  ASSERT_FALSE(shot.pixels.empty()) << What << ": the client area could not be read";
  std::vector<char> covered(shot.pixels.size(), 0);
  auto cover = [&](RECT r) {
    MapWindowPoints(nullptr, Form, reinterpret_cast<POINT*>(&r), 2);
    for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, shot.height); ++y)
      for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, shot.width); ++x)
        covered[static_cast<std::size_t>(y * shot.width + x)] = 1;
  };
  for (HWND c : Shown) {
    RECT r = ScreenRect(c);
    const std::wstring cls = ClassOf(c);
    if (IsGroupBox(c)) {
      const SIZE caption = TextExtent(c, TextOf(c));
      r.bottom = std::min(r.bottom, r.top + caption.cy + 2);
      r.right = std::min(r.right, r.left + caption.cx + 16);
    } else if (cls == WC_TABCONTROLW) {
      RECT area{};
      GetClientRect(c, &area);
      TabCtrl_AdjustRect(c, FALSE, &area);
      r.bottom = r.top + area.top;
    } else if (cls == L"ZqPanelBox" && GetWindow(c, GW_CHILD) != nullptr) {
      continue;
    }
    cover(r);
  }
  int black = 0;
  POINT first{-1, -1};
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (covered[static_cast<std::size_t>(y * shot.width + x)] != 0 || shot.At(x, y) != 0) continue;
      if (black++ == 0) first = POINT{x, y};
    }
  }
  EXPECT_EQ(black, 0) << What << ": pixels left unpainted where no control is, the first at (" << first.x << ", "
                      << first.y << ")";
}

// What a user sees of a shown panel, page by page: its client area has the
// size the form was given, every visible control lies whole inside the
// window it sits in and inside the form, and every caption fits its control:
// labels sized to their text, clear of the controls beside them and inside
// the frame of their group, buttons, check boxes and group boxes wide enough
// for their captions, lists wide enough for their longest item; and the
// background shows wherever no control is.
void ExpectNothingCut(HWND Form, int ClientWidth, int ClientHeight) {
  RECT client{};
  GetClientRect(Form, &client);
  EXPECT_EQ(client.right, ClientWidth) << "client width";
  EXPECT_EQ(client.bottom, ClientHeight) << "client height";
  const RECT formArea = ClientScreenRect(Form);
  HWND tabs = TabsOf(Form);
  const int pages = tabs != nullptr ? static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)) : 1;
  const int checkWidth = GetSystemMetrics(SM_CXMENUCHECK);
  for (int page = 0; page < pages; ++page) {
    if (tabs != nullptr) ChoosePage(tabs, page);
    std::vector<HWND> shown;
    for (HWND c : ChildrenOf(Form))
      if (IsWindowVisible(c)) shown.push_back(c);
    const std::wstring title = TextOf(Form);
    ExpectNoUnpaintedPixel(Form, shown, Utf8(title.substr(0, title.find(L' '))) + "_page" + std::to_string(page));
    for (HWND c : shown) {
      const std::wstring cls = ClassOf(c);
      const std::wstring text = TextOf(c);
      const std::string what = "page " + std::to_string(page) + ", " + Utf8(cls) + " \"" + Utf8(text) + "\"";
      const RECT r = ScreenRect(c);
      EXPECT_TRUE(Inside(r, ClientScreenRect(GetParent(c)))) << what << " reaches out of its window";
      EXPECT_TRUE(Inside(r, formArea)) << what << " reaches out of the form";
      if (cls == L"ComboBox") {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(c, &info)) << what;
        const LONG room = info.rcItem.right - info.rcItem.left;
        const int count = static_cast<int>(SendMessageW(c, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
          std::wstring item(static_cast<std::size_t>(SendMessageW(c, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
          SendMessageW(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
          item.resize(item.size() - 1);
          EXPECT_LE(TextExtent(c, item).cx + 2, room) << what << " cuts its item \"" << Utf8(item) << "\"";
        }
      }
      if (text.empty()) continue;
      RECT own{};
      GetClientRect(c, &own);
      const SIZE need = TextExtent(c, text);
      const LONG style = GetWindowLongW(c, GWL_STYLE);
      if (cls == L"Static") {
        EXPECT_GE(own.right, need.cx) << what << " is cut";
        EXPECT_GE(own.bottom, need.cy) << what << " is cut";
        for (HWND other : shown) {
          if (other == c || GetParent(other) != GetParent(c) || IsGroupBox(other)) continue;
          EXPECT_FALSE(Overlap(r, ScreenRect(other)))
              << what << " lies under " << Utf8(ClassOf(other)) << " \"" << Utf8(TextOf(other)) << "\"";
        }
        // The frame's lines are the group's own outermost pixels.
        if (HWND group = GroupAround(c, shown)) {
          const RECT g = ScreenRect(group);
          EXPECT_TRUE(r.left >= g.left + 2 && r.right <= g.right - 2 && r.bottom <= g.bottom - 2)
              << what << " (" << r.left << ".." << r.right << ") runs over the frame of the group \""
              << Utf8(TextOf(group)) << "\" (" << g.left << ".." << g.right << ")";
        }
      } else if (cls == L"Button") {
        switch (style & BS_TYPEMASK) {
          case BS_GROUPBOX:
            EXPECT_GE(own.right, need.cx + 16) << what << " is cut";
            break;
          case BS_CHECKBOX:
          case BS_RADIOBUTTON:
            EXPECT_GE(own.right, need.cx + checkWidth + 4) << what << " is cut";
            break;
          default:
            EXPECT_GE(own.right, need.cx + 6) << what << " is cut";
            EXPECT_GE(own.bottom, need.cy + 4) << what << " is cut";
            break;
        }
      }
    }
  }
  if (tabs != nullptr) ChoosePage(tabs, 0);
}

const wchar_t* const kRangeGroup = L" \u0414\u0438\u0430\u043f\u0430\u0437\u043e\u043d \u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0439  "
                                   L"\u0410\u0426\u041f ";  // " Диапазон значений  АЦП "

// The controls of the group captioned Caption, of class Class, top to bottom
// and left to right.
std::vector<HWND> InGroup(HWND Form, const std::wstring& Caption, const std::wstring& Class) {
  const std::vector<HWND> all = ChildrenOf(Form);
  std::vector<HWND> found;
  for (HWND c : all) {
    if (ClassOf(c) != Class) continue;
    HWND group = GroupAround(c, all);
    if (group != nullptr && TextOf(group) == Caption) found.push_back(c);
  }
  std::sort(found.begin(), found.end(), [](HWND A, HWND B) {
    const RECT a = ScreenRect(A);
    const RECT b = ScreenRect(B);
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  return found;
}

// Controls that only show a value are no Tab stops: the range bar of the
// frame's values, and the indicators a panel names.
void ExpectNoTabStopOnDisplays(HWND Form, const std::vector<const wchar_t*>& Indicators = {}) {
  // The group's first bar (zq6470r2dc's holds the contrast's below it).
  const std::vector<HWND> bars = InGroup(Form, kRangeGroup, TRACKBAR_CLASSW);
  if (!bars.empty()) {
    EXPECT_EQ(GetWindowLongW(bars[0], GWL_STYLE) & WS_TABSTOP, 0) << "the range bar is a Tab stop";
    EXPECT_FALSE(IsWindowEnabled(bars[0])) << "the range bar takes clicks and the focus";
  }
  for (const wchar_t* caption : Indicators) {
    int found = 0;
    for (HWND c : ChildrenOf(Form)) {
      if (TextOf(c) != caption) continue;
      ++found;
      EXPECT_EQ(GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP, 0) << "\"" << Utf8(caption) << "\" is a Tab stop";
    }
    EXPECT_EQ(found, 1) << Utf8(caption);
  }
}

// A click on the increment arrow of each up-down a user can reach (page by
// page) shows the up-down's new position in the edit beside it.
void ExpectUpDownsTiedToEdits(HWND Form) {
  HWND tabs = TabsOf(Form);
  const int pages = tabs != nullptr ? static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)) : 1;
  for (int page = 0; page < pages; ++page) {
    if (tabs != nullptr) ChoosePage(tabs, page);
    const std::vector<HWND> all = ChildrenOf(Form);
    for (HWND ud : all) {
      if (ClassOf(ud) != UPDOWN_CLASSW || !IsWindowVisible(ud) || !IsWindowEnabled(ud)) continue;
      const RECT r = ScreenRect(ud);
      HWND edit = nullptr;
      for (HWND e : all) {
        const RECT er = ScreenRect(e);
        if (ClassOf(e) == L"Edit" && IsWindowVisible(e) && GetParent(e) == GetParent(ud) &&
            std::abs(er.right - r.left) <= 2 && std::abs(er.top - r.top) <= 2)
          edit = e;
      }
      const std::string what = "page " + std::to_string(page) + ", up-down at (" + std::to_string(r.left) + ", " +
                               std::to_string(r.top) + ")";
      ASSERT_NE(edit, nullptr) << what << " has no edit beside it";
      const bool horizontal = (GetWindowLongW(ud, GWL_STYLE) & UDS_HORZ) != 0;
      RECT own{};
      GetClientRect(ud, &own);
      const LPARAM at = horizontal ? MAKELPARAM(own.right * 3 / 4, own.bottom / 2)
                                   : MAKELPARAM(own.right / 2, own.bottom / 4);
      const std::wstring before = TextOf(edit);
      SendMessageW(ud, WM_LBUTTONDOWN, MK_LBUTTON, at);
      SendMessageW(ud, WM_LBUTTONUP, 0, at);
      Pump();
      const auto position = static_cast<int>(SendMessageW(ud, UDM_GETPOS32, 0, 0));
      EXPECT_EQ(TextOf(edit), std::to_wstring(position)) << what << ": the edit showed " << Utf8(before);
    }
  }
  if (tabs != nullptr) ChoosePage(tabs, 0);
}

// Everything a user sees and reaches of a shown panel.
void ExpectPanelAsShown(HWND Form, int ClientWidth, int ClientHeight,
                        const std::vector<const wchar_t*>& Indicators = {}) {
  ExpectNothingCut(Form, ClientWidth, ClientHeight);
  ExpectNoTabStopOnDisplays(Form, Indicators);
  ExpectUpDownsTiedToEdits(Form);
}

// Pressing Tab Count times from the focus; the controls that had it.
std::vector<HWND> TabThrough(int Count) {
  std::vector<HWND> seen;
  for (int i = 0; i < Count; ++i) {
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    SendMessageW(GetFocus(), WM_KEYUP, VK_TAB, 0);
    Pump();
    seen.push_back(GetFocus());
  }
  return seen;
}

// The visible, enabled controls of the form a user can reach with Tab.
std::vector<HWND> TabStops(HWND Form) {
  std::vector<HWND> stops;
  for (HWND c : ChildrenOf(Form)) {
    if (IsWindowVisible(c) && IsWindowEnabled(c) && (GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) != 0)
      stops.push_back(c);
  }
  return stops;
}

class NativePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for the windows";
    gCallbacks = 0;
    gCallbackValue = -1;
    emu::BoardConfig config;
    config.kernelName = "ZQTEST";
    ASSERT_NE(emu::Plug(config), nullptr);
    lib_ = &LoadedOnce(ZQ_TEST_LIB_DIR, "zqtestpanel");
    ZQ_FN(lib(), ZqxxxDevice_Create)();
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest0", ""), 0);
  }
  void TearDown() override {
    if (lib_ != nullptr) EmptyDeviceTable(*lib_);
    // Before the host's loop runs again: a host may unload the library next.
    EXPECT_EQ(FindPanel(), nullptr) << "the window went with the last device";
    Pump();
    emu::UnplugAll();
  }
  Library& lib() { return *lib_; }
  Library* lib_ = nullptr;
};

TEST_F(NativePanel, ShownPanelIsARealWindowWhoseControlsMoveTheDevice) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 1, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_SetControlPanelPos)(100, 50));
  Pump();
  EXPECT_EQ(TextOf(form), L"ZQTest0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430");
  EXPECT_NE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT r{};
  GetWindowRect(form, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);

  HWND contrast = nullptr;
  HWND tabs = nullptr;
  HWND mirror = nullptr;
  HWND paint = nullptr;
  std::vector<HWND> edits;
  for (HWND c : ChildrenOf(form)) {
    const std::wstring cls = ClassOf(c);
    if (cls == TRACKBAR_CLASSW && SendMessageW(c, TBM_GETRANGEMAX, 0, 0) == 255) contrast = c;
    if (cls == WC_TABCONTROLW) tabs = c;
    if (cls == L"Edit") edits.push_back(c);
    if (cls == L"Button" && (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_CHECKBOX) mirror = c;
    if (cls == L"ZqPanelPaint") paint = c;
  }
  ASSERT_NE(contrast, nullptr);
  ASSERT_NE(tabs, nullptr);
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(paint, nullptr);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
  // The paint box draws with GDI when the window asks.
  RedrawWindow(paint, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);

  // A click on the check box.
  SendMessageW(mirror, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), 1);
  EXPECT_EQ(SendMessageW(mirror, BM_GETCHECK, 0, 0), BST_CHECKED);

  // The user drags the bar: the window tells its parent.
  SendMessageW(contrast, TBM_SETPOS, TRUE, 77);
  SendMessageW(GetParent(contrast), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 77), reinterpret_cast<LPARAM>(contrast));
  Pump();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), 77);
  HWND contrastEdit = nullptr;
  for (HWND e : edits) {
    if (TextOf(e) == L"77") contrastEdit = e;
  }
  ASSERT_NE(contrastEdit, nullptr) << "the edit shows the device's value";

  // The user types a value and presses Enter.
  SetWindowTextW(contrastEdit, L"");
  for (wchar_t ch : std::wstring(L"12\r")) SendMessageW(contrastEdit, WM_CHAR, ch, 0);
  Pump();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), 12);
  EXPECT_EQ(SendMessageW(contrast, TBM_GETPOS, 0, 0), 12);
  for (wchar_t ch : std::wstring(L"abc\r")) SendMessageW(contrastEdit, WM_CHAR, ch, 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), 12);
  EXPECT_EQ(TextOf(contrastEdit), L"12");

  // A refresh posted to the window is handled by the host's loop.
  static_assert(panel::WM_REFRESHMINMAX == WM_USER + 100);
  EXPECT_TRUE(PostMessageW(form, panel::WM_REFRESHMINMAX, 0, 0));
  Pump();

  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)());
  Pump();
  EXPECT_FALSE(IsWindowVisible(form));
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(gCallbackValue, 0);
  std::int32_t x = 0;
  std::int32_t y = 0;
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_GetControlPanelPos)(&x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  // Shown again where it was hidden.
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  GetWindowRect(form, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST_F(NativePanel, ClientAreaHasTheFormsSizeAndNoCaptionIsCut) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  ExpectNothingCut(form, 265, 400);
}

TEST_F(NativePanel, TabVisitsEveryControlOfThePageInTurn) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  const std::vector<HWND> stops = TabStops(form);
  ASSERT_GE(stops.size(), 4u);
  HWND start = nullptr;
  for (HWND c : stops)
    if (ClassOf(c) == L"Edit") start = c;
  ASSERT_NE(start, nullptr);
  SetForegroundWindow(form);
  SetFocus(start);
  Pump();
  ASSERT_EQ(GetFocus(), start);
  const std::vector<HWND> seen = TabThrough(static_cast<int>(stops.size()));
  for (HWND c : seen) {
    EXPECT_NE(std::find(stops.begin(), stops.end(), c), stops.end()) << "Tab went out of the page's controls";
  }
  EXPECT_EQ(std::set<HWND>(seen.begin(), seen.end()).size(), stops.size()) << "each control once";
  EXPECT_EQ(seen.back(), start) << "and round to the first";
  // Shift+Tab goes back.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  SendMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  Pump();
  EXPECT_EQ(GetFocus(), seen[seen.size() - 2]);
}

// Closes the panel from inside the modal loop, as the user's click would.
void CALLBACK CloseFromTimer(HWND, UINT, UINT_PTR Id, DWORD) {
  HWND form = FindPanel();
  if (form == nullptr || !IsWindowVisible(form)) return;
  KillTimer(nullptr, Id);
  PostMessageW(form, WM_CLOSE, 0, 0);
}

TEST_F(NativePanel, ModalShowDispatchesMessagesUntilTheWindowIsClosed) {
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, CloseFromTimer);
  ASSERT_NE(timer, 0u);
  EXPECT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 2, OnPanel));
  KillTimer(nullptr, timer);
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(IsWindowVisible(form));
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(gCallbackValue, 0);
}

// --- The six-channel panel of zq6400multi ---------------------------------------------

HWND ChildOf(HWND Form, const std::wstring& Class, const std::wstring& Text) {
  for (HWND c : ChildrenOf(Form))
    if (ClassOf(c) == Class && TextOf(c) == Text) return c;
  return nullptr;
}

int CountOf(HWND Form, const std::wstring& Class) {
  int n = 0;
  for (HWND c : ChildrenOf(Form)) n += ClassOf(c) == Class ? 1 : 0;
  return n;
}

// A camera library's panel on its emulated board; by default the six-channel one.
class NativeCameraPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for the windows";
    board_ = PlugBoard();
    ASSERT_NE(board_, nullptr);
    lib_ = &LoadedOnce(ZQ_LIB_DIR, LibraryName());
    ZQ_FN(lib(), ZqxxxDevice_Create)();
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(BoardName(), ""), 0);
  }
  void TearDown() override {
    if (lib_ != nullptr) EmptyDeviceTable(*lib_);
    // Before the host's loop runs again: a host may unload the library next.
    EXPECT_EQ(FindPanel(), nullptr) << "the window went with the last device";
    Pump();
    board_.reset();
    emu::UnplugAll();
  }
  // A board of BoardConfig; frames come only from a board of a board list.
  virtual std::shared_ptr<emu::Board> PlugBoard() { return emu::Plug(BoardConfig()); }
  virtual const char* LibraryName() const { return "zq6400multi"; }
  virtual const char* BoardName() const { return "ZQ6400Multi0"; }
  virtual emu::BoardConfig BoardConfig() const {
    emu::BoardConfig config;
    config.kernelName = "ZQ6400DC";
    config.bufferCount = 2;
    config.bufferSize = 0x200000;
    return config;
  }
  Library& lib() { return *lib_; }
  Library* lib_ = nullptr;
  std::shared_ptr<emu::Board> board_;
};

class NativeSixChannelPanel : public NativeCameraPanel {};

// The same panel in the other six-channel library, on its own board name.
class NativeSixChannelPanelR2 : public NativeSixChannelPanel {
 protected:
  const char* LibraryName() const override { return "zq6400r2multi"; }
  const char* BoardName() const override { return "ZQ6400r4Multi0"; }
};

// The lamps of the paint box as drawn: row by row, each stretch between two
// outline pixels (black, or red under the mouse) that holds the dark lamps'
// fill is the inside of one lamp. Its caption lies within it: the stretch
// is only fill and caption (a caption drawn over the outline would join it
// to the background beyond), and keeps a pixel of fill at both ends, clear
// of the outline.
void ExpectLampCaptionsInside(HWND Form) {
  HWND paint = nullptr;
  for (HWND c : ChildrenOf(Form))
    if (ClassOf(c) == L"ZqPanelPaint" && IsWindowVisible(c)) paint = c;
  ASSERT_NE(paint, nullptr);
  const Shot shot = ShotOf(Form);
  ASSERT_FALSE(shot.pixels.empty());
  RECT box = ScreenRect(paint);
  MapWindowPoints(nullptr, Form, reinterpret_cast<POINT*>(&box), 2);
  constexpr std::uint32_t kFill = 0xA0A0A0;  // a dark lamp
  auto outline = [](std::uint32_t P) { return P == 0x000000 || P == 0xFF0000; };
  // Fill and the grey caption, its edges blended into the fill.
  auto inside = [](std::uint32_t P) {
    return ((P >> 16) & 0xFF) <= 0xA0 && ((P >> 8) & 0xFF) <= 0xA0 && (P & 0xFF) <= 0xA0;
  };
  int lamps = 0;
  int cut = 0;
  std::string first;
  for (int y = std::max<LONG>(box.top, 0); y < std::min<LONG>(box.bottom, shot.height); ++y) {
    int from = -1;  // the last outline pixel
    for (int x = std::max<LONG>(box.left, 0); x < std::min<LONG>(box.right, shot.width); ++x) {
      if (!outline(shot.At(x, y))) continue;
      if (from >= 0 && x - from > 1) {
        bool lamp = false;
        bool clean = true;
        for (int i = from + 1; i < x; ++i) {
          lamp = lamp || shot.At(i, y) == kFill;
          clean = clean && inside(shot.At(i, y));
        }
        if (lamp) {
          ++lamps;
          if (!(clean && shot.At(from + 1, y) == kFill && shot.At(x - 1, y) == kFill) && cut++ == 0)
            first = "row " + std::to_string(y - box.top) + ", between " + std::to_string(from - box.left) + " and " +
                    std::to_string(x - box.left);
        }
      }
      from = x;
    }
  }
  EXPECT_GT(lamps, 0) << "no dark lamp drawn";
  EXPECT_EQ(cut, 0) << "lamp rows whose caption runs into the outline, the first in the paint box's " << first;
}

void ExpectSixChannelLayout(Library& Lib) {
  ASSERT_TRUE(ZQ_FN(Lib, ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  ExpectPanelAsShown(form, 265, 633);
  ExpectLampCaptionsInside(form);
  // The hidden group box keeps its brightness bar and edit out of sight: the
  // main page shows the exposure, contrast and two output bars.
  int bars = 0;
  for (HWND c : ChildrenOf(form)) bars += ClassOf(c) == TRACKBAR_CLASSW && IsWindowVisible(c) ? 1 : 0;
  EXPECT_EQ(bars, 4);
}

TEST_F(NativeSixChannelPanel, ClientAreaHasTheFormsSizeAndNoCaptionIsCut) { ExpectSixChannelLayout(lib()); }
TEST_F(NativeSixChannelPanelR2, ClientAreaHasTheFormsSizeAndNoCaptionIsCut) { ExpectSixChannelLayout(lib()); }

TEST_F(NativeSixChannelPanel, ShowsBothPagesWithTheirControls) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(TextOf(form), L"ZQ6400Multi0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430");

  HWND tabs = nullptr;
  for (HWND c : ChildrenOf(form))
    if (ClassOf(c) == WC_TABCONTROLW) tabs = c;
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
  const std::wstring pages[] = {L"\u0413\u043b\u0430\u0432\u043d\u0430\u044f",             // Главная
                                L"\u0414\u0435\u0442\u0435\u043a\u0442\u043e\u0440"};    // Детектор
  for (int i = 0; i < 2; ++i) {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 63;
    ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::wstring(text), pages[i]);
  }

  // Main page: the console button, the test check box, the lamps' paint box,
  // four lists; detector page: two up-downs. Ten bars in all (one hidden).
  HWND console = ChildOf(form, L"Button",
                         L"\u041f\u0443\u043b\u044c\u0442 \u0443\u043f\u0440\u0430\u0432\u043b\u0435\u043d\u0438\u044f");
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(IsWindowEnabled(console));
  EXPECT_NE(ChildOf(form, L"Button",
                    L"\u0412\u043d\u0443\u0442\u0440\u0435\u043d\u043d\u0438\u0439 \u0442\u0435\u0441\u0442"),
            nullptr);
  EXPECT_EQ(CountOf(form, L"ZqPanelPaint"), 1);
  EXPECT_EQ(CountOf(form, L"ComboBox"), 4);
  EXPECT_EQ(CountOf(form, UPDOWN_CLASSW), 2);
  EXPECT_EQ(CountOf(form, TRACKBAR_CLASSW), 10);
  for (HWND c : ChildrenOf(form)) {
    if (ClassOf(c) == L"ZqPanelPaint") RedrawWindow(c, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }

  // A click on the "4..6" panel chooses cameras 4..6: the channel register gets 16.
  HWND group = nullptr;
  for (HWND c : ChildrenOf(form))
    if (TextOf(c) == L"4..6") group = c;
  ASSERT_NE(group, nullptr);
  board_->ClearWriteLog();
  SendMessageW(group, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(group, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  Pump();
  std::vector<std::uint32_t> channel;
  for (const emu::RegAccess& a : board_->WriteLog())
    if (a.offset == 0x7C && !a.kernel) channel.push_back(a.value);
  EXPECT_EQ(channel, std::vector<std::uint32_t>{16});

  // The detector page shows.
  TabCtrl_SetCurSel(tabs, 1);
  NMHDR change{tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(GetParent(tabs), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
  Pump();
  HWND centre = ChildOf(form, L"Button", L"\u041f\u043e \u0446\u0435\u043d\u0442\u0440\u0443");  // По центру
  ASSERT_NE(centre, nullptr);
  EXPECT_TRUE(IsWindowVisible(centre));
  EXPECT_FALSE(IsWindowVisible(console)) << "the main page is hidden";

  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)());
  Pump();
  EXPECT_FALSE(IsWindowVisible(form));
}

// --- The panel of zq93000dc ------------------------------------------------------------------

class NativeZq93000Panel : public NativeCameraPanel {
 protected:
  const char* LibraryName() const override { return "zq93000dc"; }
  const char* BoardName() const override { return "ZQ93000DC0"; }
  emu::BoardConfig BoardConfig() const override {
    emu::BoardConfig config;
    config.kernelName = "ZQ93000DC";
    config.bufferCount = 1;
    config.bufferSize = 0x400000;
    return config;
  }
};

TEST_F(NativeZq93000Panel, ClientAreaHasTheFormsSizeAndTheCaptionsShow) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(TextOf(form), L"ZQ93000DC0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430");
  ExpectPanelAsShown(form, 265, 540);
  HWND tabs = TabsOf(form);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 1) << "the second page's tab is not shown";
  // Captions of the main page, shown.
  const wchar_t* const shown[] = {
      L" \u0410\u0426\u041f ",                                                  // " АЦП "
      L" \u042d\u043a\u0441\u043f\u043e\u0437\u0438\u0446\u0438\u044f  ",  // " Экспозиция  "
      L" \u0417\u0430\u043f\u0443\u0441\u043a  ",                              // " Запуск  "
      L" \u041f\u0440\u043e\u0433\u0440\u0435\u0441\u0441 ",                 // " Прогресс "
      L"\u0424\u0438\u043b\u044c\u0442\u0440\u0430\u0446\u0438\u044f \u0438\u0437\u043e\u0431\u0440"
      L"\u0430\u0436\u0435\u043d\u0438\u044f",  // "Фильтрация изображения"
      L"\u0421\u0432\u0435\u0442\u043e\u0434\u0438\u043e\u0434, \u043c\u0441",  // "Светодиод, мс"
  };
  for (const wchar_t* text : shown) {
    HWND c = nullptr;
    for (HWND w : ChildrenOf(form))
      if (TextOf(w) == text) c = w;
    ASSERT_NE(c, nullptr) << Utf8(text);
    EXPECT_TRUE(IsWindowVisible(c)) << Utf8(text);
  }
  // The filter check box moves the device.
  HWND filter = ChildOf(form, L"Button", shown[4]);
  ASSERT_NE(filter, nullptr);
  SendMessageW(filter, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_FilterMode)(), 1);
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)());
  Pump();
  EXPECT_FALSE(IsWindowVisible(form));
}

// --- The 6470 panels of zq6470dc and zq6470r2dc ---------------------------------------

class Native6470Panel : public NativeCameraPanel {
 protected:
  emu::BoardConfig BoardConfig() const override {
    emu::BoardConfig config = NativeCameraPanel::BoardConfig();
    config.kernelName = "ZQ6470DC";
    return config;
  }
  const char* LibraryName() const override { return "zq6470dc"; }
  const char* BoardName() const override { return "ZQ6470DC0"; }
};

class Native6470r2Panel : public Native6470Panel {
 protected:
  const char* LibraryName() const override { return "zq6470r2dc"; }
  const char* BoardName() const override { return "ZQ6470r2DC0"; }
};

TEST_F(Native6470Panel, ClientAreaHasTheFormsSizeAndNoCaptionIsCut) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(TextOf(form), L"ZQ6470DC0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430");
  ExpectPanelAsShown(form, 265, 544);
  HWND tabs = TabsOf(form);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  // Automatic exposure on: the exposure bar is disabled, and the device follows.
  HWND automatic = ChildOf(form, L"Button",
                           L"\u0410\u0432\u0442\u043e\u043c\u0430\u0442\u0438\u0447\u0435\u0441\u043a\u0430\u044f "
                           L"\u0443\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430");  // Автоматическая установка
  ASSERT_NE(automatic, nullptr);
  SendMessageW(automatic, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_ShutterMode)(), 1);
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)());
  Pump();
  EXPECT_FALSE(IsWindowVisible(form));
}

TEST_F(Native6470r2Panel, ClientAreaHasTheFormsSizeAndNoCaptionIsCut) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(TextOf(form), L"ZQ6470r2DC0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430");
  ExpectPanelAsShown(form, 265, 518);
  EXPECT_EQ(TabsOf(form), nullptr) << "no pages";
  const wchar_t* const marker = L" \u041c\u0430\u0440\u043a\u0435\u0440 ";  // " Маркер "
  EXPECT_NE(ChildOf(form, L"Button", marker), nullptr);
  // X moves left and right; Y up and down.
  const std::vector<HWND> upDowns = InGroup(form, marker, UPDOWN_CLASSW);
  ASSERT_EQ(upDowns.size(), 2u);
  EXPECT_NE(GetWindowLongW(upDowns[0], GWL_STYLE) & UDS_HORZ, 0) << "X";
  EXPECT_EQ(GetWindowLongW(upDowns[1], GWL_STYLE) & UDS_HORZ, 0) << "Y";
}

// --- The single-camera 6400 panels ----------------------------------------------------------

struct SingleCam6400 {
  const char* library;
  const char* board;
  const wchar_t* caption;  // of the form
  int height;              // of the form's client area
  int pages;
  // A check box of the panel, and what a click on it makes the device report.
  const wchar_t* box;
  int (*read)(Library&);
  int ticked;
  // Controls that only show a value.
  std::vector<const wchar_t*> indicators;
};

int MirrorModeOf(Library& Lib) { return ZQ_FN(Lib, ZqxxxDevice_MirrorMode)(); }
int FrameFactorOf(Library& Lib) { return ZQ_FN(Lib, ZqxxxDevice_FrameFactor)(); }
int ClockDividerOf(Library& Lib) { return ZQ_FN(Lib, ZqxxxDevice_ClockDivider)(); }
int InverseOrderLinesOf(Library& Lib) { return ZQ_FN(Lib, ZqxxxDevice_InverseOrderLines)(); }

const SingleCam6400 kSingleCam6400[] = {
    {"zq6400r3c", "ZQ6400R3DC0", L"ZQ6400R3DC0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430", 560, 3,
     L"\u041e\u0442\u0440\u0430\u0436\u0435\u043d\u0438\u0435 \u0441\u043b\u0435\u0432\u0430 "
     L"\u043d\u0430\u043f\u0440\u0430\u0432\u043e",  // Отражение слева направо
     MirrorModeOf, 1, {}},
    {"zq6400r2c", "ZQ6400R2DC0", L"ZQ6400R2DC0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430", 600, 3,
     L"\u0411\u0438\u043d\u0438\u043d\u0433 \u043a\u0430\u0434\u0440\u0430",  // Бининг кадра
     FrameFactorOf, 1, {}},
    {"zq6400r5c", "ZQ6400r5DC0", L"ZQ6400r5DC0 - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430", 560, 3,
     L"\u0427\u0430\u0441\u0442\u043e\u0442\u0430 \u0432\u0432\u043e\u0434\u0430 / 2",  // Частота ввода / 2
     ClockDividerOf, 2, {}},
    {"zq6400dc", "ZQ6400DC0", L"ZQ6400DC - \u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0430", 620, 2,
     L"\u041e\u0442\u0440\u0430\u0436\u0435\u043d\u0438\u0435 \u0441\u0432\u0435\u0440\u0445\u0443 "
     L"\u0432\u043d\u0438\u0437",  // Отражение сверху вниз
     InverseOrderLinesOf, 1, {}},
};

// Test listings name the library, not the record's bytes.
void PrintTo(const SingleCam6400& Case, std::ostream* Out) { *Out << Case.library; }

class NativeSingleCam6400Panel : public NativeCameraPanel, public ::testing::WithParamInterface<SingleCam6400> {
 protected:
  const char* LibraryName() const override { return GetParam().library; }
  const char* BoardName() const override { return GetParam().board; }
};

TEST_P(NativeSingleCam6400Panel, ClientAreaHasTheFormsSizeAndNoCaptionIsCut) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(TextOf(form), GetParam().caption);
  ExpectPanelAsShown(form, 265, GetParam().height, GetParam().indicators);
  HWND tabs = TabsOf(form);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), GetParam().pages);
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)());
  Pump();
  EXPECT_FALSE(IsWindowVisible(form));
}

TEST_P(NativeSingleCam6400Panel, ClickedCheckBoxMovesTheDevice) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  HWND box = ChildOf(form, L"Button", GetParam().box);
  ASSERT_NE(box, nullptr);
  const int before = GetParam().read(lib());
  SendMessageW(box, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(GetParam().read(lib()), GetParam().ticked);
  SendMessageW(box, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(GetParam().read(lib()), before);
}

INSTANTIATE_TEST_SUITE_P(Libraries, NativeSingleCam6400Panel, ::testing::ValuesIn(kSingleCam6400),
                         [](const ::testing::TestParamInfo<SingleCam6400>& Info) {
                           return std::string(Info.param.library);
                         });

// --- The range bar shows the last frame's range ------------------------------------------

struct RangePanel {
  const char* library;
  const char* boards;  // a board list plugging the board, delivering frames
  const char* board;   // as the library names it
  bool depthShift;     // the texts show the values at the current depth
};

const RangePanel kRangePanels[] = {
    {"zq6470dc", "ZQ6470DC0", "ZQ6470DC0", true},
    {"zq6470r2dc", "ZQ6470DC0", "ZQ6470r2DC0", true},
    {"zq6400r3c", "ZQ6400DC0:sensor=1k", "ZQ6400R3DC0", true},
    {"zq6400r2c", "ZQ6400DC0:sensor=1k", "ZQ6400R2DC0", true},
    {"zq6400r5c", "ZQ6400DC0:sensor=1k", "ZQ6400r5DC0", true},
    {"zq6400dc", "ZQ6400DC0:sensor=1k", "ZQ6400DC0", true},
    {"zq93000dc", "ZQ93000DC0", "ZQ93000DC0", false},
};

void PrintTo(const RangePanel& Case, std::ostream* Out) { *Out << Case.library; }

// A host's frame callback: it copies each frame, which lets the board fill
// the next, and ends the capture after a few.
std::atomic<int> gFrames{0};
Library* gRangeLib = nullptr;
std::vector<std::uint8_t>& FrameBuffer() {
  static std::vector<std::uint8_t> frame(std::size_t{4096} * 4096 * 2);
  return frame;
}
void ZQ_STDCALL OnRangeFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  if (Status != 0) return;
  ZQ_FN(*gRangeLib, ZqxxxDevice_CaptureFrame)(FrameBuffer().data(), 0);
  if (gFrames.fetch_add(1) + 1 >= 5) Continue = 0;
}

bool Number(const std::wstring& Text, long& Value) {
  if (Text.empty()) return false;
  wchar_t* end = nullptr;
  Value = std::wcstol(Text.c_str(), &end, 10);
  return end != nullptr && *end == L'\0';
}

// A panel of the library of a Param record (library, board list, board
// name) on the board that list plugs.
template <class Param>
class NativeListedPanel : public NativeCameraPanel, public ::testing::WithParamInterface<Param> {
 protected:
  std::shared_ptr<emu::Board> PlugBoard() override {
    std::vector<std::string> errors;
    const auto boards = emu::PlugBoards(emu::ParseBoardList(this->GetParam().boards, &errors), &errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    return boards.size() == 1 ? boards.front() : nullptr;
  }
  const char* LibraryName() const override { return this->GetParam().library; }
  const char* BoardName() const override { return this->GetParam().board; }
};

class NativeRangeBar : public NativeListedPanel<RangePanel> {};

TEST_P(NativeRangeBar, ShowsTheLastFramesRangeAsItsSelection) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  const std::vector<HWND> bars = InGroup(form, kRangeGroup, TRACKBAR_CLASSW);
  ASSERT_FALSE(bars.empty());
  EXPECT_NE(GetWindowLongW(bars[0], GWL_STYLE) & TBS_ENABLESELRANGE, 0) << "the bar shows no selection";
  // The minimum's text, then the maximum's.
  std::vector<HWND> texts;
  for (HWND c : InGroup(form, kRangeGroup, L"Static"))
    if ((GetWindowLongW(c, GWL_STYLE) & SS_NOTIFY) != 0) texts.push_back(c);
  ASSERT_EQ(texts.size(), 2u);
  const int shift = GetParam().depthShift ? ZQ_FN(lib(), ZqxxxDevice_ADCBits)() - 8 : 0;
  gFrames = 0;
  gRangeLib = &lib();
  FrameBuffer();
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(OnRangeFrame), 0);
  // A refresh sets the texts and the selection together, on this thread.
  long lo = 0;
  long hi = 0;
  auto selection = [&](UINT Message) { return static_cast<long>(SendMessageW(bars[0], Message, 0, 0)) << shift; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    Pump();
    if (Number(TextOf(texts[0]), lo) && Number(TextOf(texts[1]), hi) && hi > lo &&
        selection(TBM_GETSELSTART) == lo && selection(TBM_GETSELEND) == hi)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(Number(TextOf(texts[0]), lo) && Number(TextOf(texts[1]), hi) && hi > lo)
      << "no frame's range was shown after " << gFrames.load() << " frames: " << Utf8(TextOf(texts[0])) << ", "
      << Utf8(TextOf(texts[1]));
  EXPECT_EQ(selection(TBM_GETSELSTART), lo);
  EXPECT_EQ(selection(TBM_GETSELEND), hi);
  // And the user sees it: the selection's colour over the bar's channel.
  const Shot shot = ShotOf(form);
  KeepShot(shot, std::string(GetParam().library) + "_range");
  RECT channel{};
  SendMessageW(bars[0], TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  MapWindowPoints(bars[0], form, reinterpret_cast<POINT*>(&channel), 2);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const std::uint32_t shown =
      (GetRValue(highlight) << 16) | (GetGValue(highlight) << 8) | static_cast<std::uint32_t>(GetBValue(highlight));
  int lit = 0;
  for (int y = std::max<LONG>(channel.top, 0); y < std::min<LONG>(channel.bottom, shot.height); ++y)
    for (int x = std::max<LONG>(channel.left, 0); x < std::min<LONG>(channel.right, shot.width); ++x)
      lit += shot.At(x, y) == shown ? 1 : 0;
  EXPECT_GT(lit, 0) << "the bar's channel shows no selection";
}

INSTANTIATE_TEST_SUITE_P(Libraries, NativeRangeBar, ::testing::ValuesIn(kRangePanels),
                         [](const ::testing::TestParamInfo<RangePanel>& Info) {
                           return std::string(Info.param.library);
                         });


// --- A keyboard user ------------------------------------------------------------------------

// The shown panel's window and its tab control.
void ShowWithPages(Library& Lib, HWND& Form, HWND& Tabs) {
  ASSERT_TRUE(ZQ_FN(Lib, ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  Form = FindPanel();
  ASSERT_NE(Form, nullptr);
  Tabs = TabsOf(Form);
  ASSERT_NE(Tabs, nullptr);
}

// A key pressed and let go on the control that has the focus.
void Press(WPARAM Key) {
  SendMessageW(GetFocus(), WM_KEYDOWN, Key, 0);
  SendMessageW(GetFocus(), WM_KEYUP, Key, 0);
  Pump();
}

// Text typed into Edit after clearing it, then Enter.
void TypeInto(HWND Edit, const std::wstring& Text) {
  SetWindowTextW(Edit, L"");
  for (wchar_t ch : Text + L"\r") SendMessageW(Edit, WM_CHAR, ch, 0);
  Pump();
}

void Focus(HWND Form, HWND Control) {
  SetForegroundWindow(Form);
  SetFocus(Control);
  Pump();
}

std::string Described(HWND Control) {
  return Utf8(ClassOf(Control)) + " \"" + Utf8(TextOf(Control)) + "\" at y " + std::to_string(ScreenRect(Control).top);
}

// The radio buttons of the group captioned Caption, top to bottom, left to right.
std::vector<HWND> RadiosIn(HWND Form, const std::wstring& Caption) {
  std::vector<HWND> radios;
  for (HWND c : InGroup(Form, Caption, L"Button"))
    if ((GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_RADIOBUTTON) radios.push_back(c);
  return radios;
}

const wchar_t* const kSyncGroup = L" \u0412\u043d\u0435\u0448\u043d\u044f\u044f "
                                  L"\u0441\u0438\u043d\u0445\u0440\u043e\u043d\u0438\u0437\u0430\u0446\u0438\u044f ";  // " Внешняя синхронизация "
const wchar_t* const kDepthGroup =
    L" \u0413\u043b\u0443\u0431\u0438\u043d\u0430 \u043e\u0446\u0438\u0444\u0440\u043e\u0432\u043a\u0438, "
    L"\u0431\u0438\u0442/\u043f\u0438\u043a\u0441\u0435\u043b  ";  // " Глубина оцифровки, бит/пиксел  "
const wchar_t* const kPhaseGroup = L" \u0424\u0430\u0437\u0438\u0440\u043e\u0432\u043a\u0430 "
                                   L"\u0441\u0438\u0433\u043d\u0430\u043b\u0430 ";  // " Фазировка сигнала "

TEST_F(Native6470Panel, ArrowKeysMoveTheChoiceWithinARadioGroup) {
  HWND form = nullptr;
  HWND tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowWithPages(lib(), form, tabs));
  ChoosePage(tabs, 1);  // "Дополнительно"
  const std::vector<HWND> sync = RadiosIn(form, kSyncGroup);
  ASSERT_EQ(sync.size(), 3u);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_ExternalSyncMode)(), 0);
  Focus(form, sync[0]);
  ASSERT_EQ(GetFocus(), sync[0]);
  // Down and Right go on, Up and Left back, round the ends; the choice is
  // made as the focus moves, as in a dialog.
  const struct {
    WPARAM key;
    const char* name;
    int mode;
  } steps[] = {{VK_DOWN, "Down", 1}, {VK_RIGHT, "Right", 2}, {VK_DOWN, "Down", 0},
               {VK_UP, "Up", 2},     {VK_LEFT, "Left", 1},   {VK_UP, "Up", 0}};
  for (const auto& step : steps) {
    Press(step.key);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_ExternalSyncMode)(), step.mode) << step.name;
    ASSERT_EQ(GetFocus(), sync[static_cast<std::size_t>(step.mode)]) << step.name << ": the focus stayed behind";
    for (std::size_t i = 0; i < sync.size(); ++i) {
      const bool chosen = static_cast<int>(i) == step.mode;
      EXPECT_EQ(SendMessageW(sync[i], BM_GETCHECK, 0, 0), chosen ? BST_CHECKED : BST_UNCHECKED)
          << step.name << ", " << Described(sync[i]);
      // Tab meets the group at its checked button only.
      EXPECT_EQ((GetWindowLongW(sync[i], GWL_STYLE) & WS_TABSTOP) != 0, chosen)
          << step.name << ", " << Described(sync[i]);
    }
  }
  // The depth's buttons skip those the board does not offer.
  ChoosePage(tabs, 0);
  const std::vector<HWND> depth = RadiosIn(form, kDepthGroup);
  ASSERT_EQ(depth.size(), 4u);
  std::size_t at = depth.size();
  for (std::size_t i = 0; i < depth.size(); ++i)
    if (SendMessageW(depth[i], BM_GETCHECK, 0, 0) == BST_CHECKED) at = i;
  ASSERT_LT(at, depth.size());
  std::size_t next = (at + 1) % depth.size();
  while (!IsWindowEnabled(depth[next])) next = (next + 1) % depth.size();
  ASSERT_NE(next, at) << "the board offers one depth only";
  Focus(form, depth[at]);
  Press(VK_RIGHT);
  EXPECT_EQ(GetFocus(), depth[next]);
  EXPECT_EQ(std::to_wstring(ZQ_FN(lib(), ZqxxxDevice_ADCBits)()), TextOf(depth[next]));
}

// --- The phases on page "Дополнительно" ---------------------------------------------------

struct PhasePanel {
  const char* library;
  const char* kernel;
  const char* board;
};

const PhasePanel kPhasePanels[] = {
    {"zq6470dc", "ZQ6470DC", "ZQ6470DC0"},      {"zq6400r3c", "ZQ6400DC", "ZQ6400R3DC0"},
    {"zq6400r2c", "ZQ6400DC", "ZQ6400R2DC0"},   {"zq6400r5c", "ZQ6400DC", "ZQ6400r5DC0"},
    {"zq6400dc", "ZQ6400DC", "ZQ6400DC0"},
};

void PrintTo(const PhasePanel& Case, std::ostream* Out) { *Out << Case.library; }

// A camera library's panel named by the test's case: its library, the
// board's kernel name and the board's name as the library knows it.
template <class Case>
class NativePanelOf : public NativeCameraPanel, public ::testing::WithParamInterface<Case> {
 protected:
  const char* LibraryName() const override { return this->GetParam().library; }
  const char* BoardName() const override { return this->GetParam().board; }
  emu::BoardConfig BoardConfig() const override {
    emu::BoardConfig config = NativeCameraPanel::BoardConfig();
    config.kernelName = this->GetParam().kernel;
    return config;
  }
};

template <class Case>
std::string LibraryOf(const ::testing::TestParamInfo<Case>& Info) {
  return Info.param.library;
}

class NativePhases : public NativePanelOf<PhasePanel> {};

TEST_P(NativePhases, EditsTakeUpAndDownAndShowTheDevicesPhase) {
  HWND form = nullptr;
  HWND tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowWithPages(lib(), form, tabs));
  ChoosePage(tabs, 1);  // "Дополнительно"
  // Phases 1 and 2 on the first row, 3 and 4 on the second.
  const std::vector<HWND> edits = InGroup(form, kPhaseGroup, L"Edit");
  const std::vector<HWND> upDowns = InGroup(form, kPhaseGroup, UPDOWN_CLASSW);
  ASSERT_EQ(edits.size(), 4u);
  ASSERT_EQ(upDowns.size(), 4u);
  using Read = decltype(&zq::api::decl::ZqxxxDevice_Phase1);
  const Read phase1 = ZQ_FN(lib(), ZqxxxDevice_Phase1);
  const Read phase3 = ZQ_FN(lib(), ZqxxxDevice_Phase3);
  ASSERT_EQ(phase1(), 0);
  ASSERT_EQ(phase3(), 0);
  EXPECT_NE(GetWindowLongW(edits[0], GWL_STYLE) & WS_TABSTOP, 0) << "the phase's edit is no Tab stop";

  // Up and Down in the edit move its up-down, and the device with it.
  Focus(form, edits[0]);
  ASSERT_EQ(GetFocus(), edits[0]);
  const struct {
    WPARAM key;
    const char* name;
    int phase;
  } steps[] = {{VK_UP, "Up", 1}, {VK_UP, "Up", 2}, {VK_DOWN, "Down", 1}};
  for (const auto& step : steps) {
    Press(step.key);
    EXPECT_EQ(phase1(), step.phase) << step.name;
    EXPECT_EQ(TextOf(edits[0]), std::to_wstring(step.phase)) << step.name;
    EXPECT_EQ(SendMessageW(upDowns[0], UDM_GETPOS32, 0, 0), step.phase) << step.name;
    EXPECT_EQ(GetFocus(), edits[0]) << step.name;
  }

  // The board takes no third phase: after Up in its edit, and after two
  // clicks on its up-down's arrow, both show what the device holds.
  Focus(form, edits[2]);
  Press(VK_UP);
  RECT own{};
  GetClientRect(upDowns[2], &own);
  const LPARAM up = MAKELPARAM(own.right / 2, own.bottom / 4);
  for (int i = 0; i < 2; ++i) {
    SendMessageW(upDowns[2], WM_LBUTTONDOWN, MK_LBUTTON, up);
    SendMessageW(upDowns[2], WM_LBUTTONUP, 0, up);
    Pump();
  }
  EXPECT_FALSE(ZQ_FN(lib(), ZqxxxDevice_SetPhase3)(2)) << "the board took a third phase";
  EXPECT_EQ(phase3(), 0);
  EXPECT_EQ(TextOf(edits[2]), std::to_wstring(phase3())) << "\"\u0424\u0430\u0437\u0430 3\" shows a phase the board refused";
  EXPECT_EQ(SendMessageW(upDowns[2], UDM_GETPOS32, 0, 0), phase3());
}

INSTANTIATE_TEST_SUITE_P(Libraries, NativePhases, ::testing::ValuesIn(kPhasePanels), LibraryOf<PhasePanel>);

// --- Tab order of the detector pages --------------------------------------------------------

struct DetectorPanel {
  const char* library;
  const char* kernel;
  const char* board;
  int page;  // "Детектор"
};

const DetectorPanel kDetectorPanels[] = {
    {"zq6400multi", "ZQ6400DC", "ZQ6400Multi0", 1},   {"zq6400r2multi", "ZQ6400DC", "ZQ6400r4Multi0", 1},
    {"zq6470dc", "ZQ6470DC", "ZQ6470DC0", 2},         {"zq6400r3c", "ZQ6400DC", "ZQ6400R3DC0", 2},
    {"zq6400r2c", "ZQ6400DC", "ZQ6400R2DC0", 2},      {"zq6400r5c", "ZQ6400DC", "ZQ6400r5DC0", 2},
};

void PrintTo(const DetectorPanel& Case, std::ostream* Out) { *Out << Case.library; }

class NativeDetectorPage : public NativePanelOf<DetectorPanel> {};

TEST_P(NativeDetectorPage, TabFollowsThePageFromTopToBottom) {
  HWND form = nullptr;
  HWND tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowWithPages(lib(), form, tabs));
  ChoosePage(tabs, GetParam().page);
  const wchar_t* const detector = L"\u0414\u0435\u0442\u0435\u043a\u0442\u043e\u0440";  // Детектор
  std::vector<wchar_t> title(64, L'\0');
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = title.data();
  item.cchTextMax = 63;
  ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(GetParam().page), reinterpret_cast<LPARAM>(&item)));
  ASSERT_EQ(std::wstring(title.data()), detector);
  // The page's controls a user reaches, the topmost first.
  std::vector<HWND> stops;
  for (HWND c : TabStops(form))
    if (c != tabs) stops.push_back(c);
  ASSERT_GE(stops.size(), 8u);
  std::sort(stops.begin(), stops.end(), [](HWND A, HWND B) {
    const RECT a = ScreenRect(A);
    const RECT b = ScreenRect(B);
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  Focus(form, stops.front());
  ASSERT_EQ(GetFocus(), stops.front());
  const std::vector<HWND> seen = TabThrough(static_cast<int>(stops.size()) - 1);
  HWND last = stops.front();
  for (HWND c : seen) {
    ASSERT_NE(std::find(stops.begin(), stops.end(), c), stops.end()) << "Tab left the page's controls after "
                                                                      << Described(last);
    EXPECT_GE(ScreenRect(c).top, ScreenRect(last).top)
        << "Tab went back up from " << Described(last) << " to " << Described(c);
    last = c;
  }
  EXPECT_EQ(std::set<HWND>(seen.begin(), seen.end()).size(), stops.size() - 1) << "each control once";
}

INSTANTIATE_TEST_SUITE_P(Libraries, NativeDetectorPage, ::testing::ValuesIn(kDetectorPanels),
                         LibraryOf<DetectorPanel>);

// --- zq93000dc's ADC edits --------------------------------------------------------------------

TEST_F(NativeZq93000Panel, AdcEditsTakeATypedValueIntoTheirBarsRange) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  // "Усиление" above "Смещение".
  const std::vector<HWND> edits = InGroup(form, L" \u0410\u0426\u041f ", L"Edit");
  const std::vector<HWND> bars = InGroup(form, L" \u0410\u0426\u041f ", TRACKBAR_CLASSW);
  ASSERT_EQ(edits.size(), 2u);
  ASSERT_EQ(bars.size(), 2u);
  using Read = decltype(&zq::api::decl::ZqxxxDevice_Phase1);
  const Read contrast = ZQ_FN(lib(), ZqxxxDevice_Contrast);
  const Read brightness = ZQ_FN(lib(), ZqxxxDevice_Brightness);
  // The setters keep the low 8 bits (300 would set 44): the panel limits first.
  const struct {
    std::size_t row;
    const wchar_t* text;
    Read read;
    int set;
  } typed[] = {{1, L"300", brightness, 255}, {1, L"-5", brightness, 0}, {1, L"77", brightness, 77},
               {0, L"1000", contrast, 255},  {0, L"-1", contrast, 0}};
  for (const auto& t : typed) {
    TypeInto(edits[t.row], t.text);
    EXPECT_EQ(t.read(), t.set) << Utf8(t.text);
    EXPECT_EQ(TextOf(edits[t.row]), std::to_wstring(t.set)) << Utf8(t.text);
    EXPECT_EQ(SendMessageW(bars[t.row], TBM_GETPOS, 0, 0), t.set) << Utf8(t.text);
  }
}

// --- The frame rate of the rate choice ------------------------------------------------------

TEST_P(NativeSingleCam6400Panel, FrameRateShowsFromTheStart) {
  const wchar_t* const rateGroup = L" \u0427\u0430\u0441\u0442\u043e\u0442\u0430 \u043e\u0446\u0438\u0444\u0440\u043e"
                                   L"\u0432\u043a\u0438, \u041c\u0413\u0446  ";  // " Частота оцифровки, МГц  "
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  std::vector<HWND> rate;
  for (HWND c : InGroup(form, rateGroup, L"Static"))
    if ((GetWindowLongW(c, GWL_STYLE) & SS_NOTIFY) != 0) rate.push_back(c);
  if (rate.empty()) GTEST_SKIP() << GetParam().library << " offers no rates";
  ASSERT_EQ(rate.size(), 1u);
  const float shown = ZQ_FN(lib(), ZqxxxDevice_FreqFrame)();
  ASSERT_GT(shown, 0.0f);
  const std::wstring text = TextOf(rate[0]);
  EXPECT_NEAR(std::wcstod(text.c_str(), nullptr), shown, 0.005) << "\"" << Utf8(text) << "\"";
}

// --- The window goes with the last device ----------------------------------------------------

// A frame callback that copies the frame over and over until the device is
// gone: Destroy meets an export under way on the interrupt thread.
std::atomic<bool> gWorking{false};
Library* gBusyLib = nullptr;
void ZQ_STDCALL OnBusyFrame(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  Continue = 0;
  gWorking = true;
  while (ZQ_FN(*gBusyLib, ZqxxxDevice_CaptureFrame)(FrameBuffer().data(), 0)) {
  }
}

// A frame callback that destroys the device it reports on.
std::atomic<bool> gDestroyed{false};
void ZQ_STDCALL OnDestroyingFrame(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  Continue = 0;
  if (gDestroyed) return;
  ZQ_FN(*gBusyLib, ZqxxxDevice_Destroy)();
  gDestroyed = true;
}

class NativeCaptureDestroy : public NativeCameraPanel {
 protected:
  std::shared_ptr<emu::Board> PlugBoard() override {
    std::vector<std::string> errors;
    const auto boards = emu::PlugBoards(emu::ParseBoardList("ZQ6470DC0", &errors), &errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    return boards.size() == 1 ? boards.front() : nullptr;
  }
  const char* LibraryName() const override { return "zq6470dc"; }
  const char* BoardName() const override { return "ZQ6470DC0"; }

  // Round Round: a device (a new one after the first), its panel shown and
  // a capture with Callback; returns once the callback has raised Reached.
  void ShowAndCapture(int Round, decltype(&OnBusyFrame) Callback, std::atomic<bool>& Reached) {
    gBusyLib = &lib();
    if (Round > 0) {
      ZQ_FN(lib(), ZqxxxDevice_Create)();
      ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(BoardName(), ""), 0);
    }
    ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
    Pump();
    ASSERT_NE(FindPanel(), nullptr);
    Reached = false;
    ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(Callback), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Reached && std::chrono::steady_clock::now() < deadline) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Reached) << "round " << Round << ": no frame callback";
  }
};

TEST_F(NativeCaptureDestroy, WindowIsGoneWhenDestroyReturnsWhileTheCallbackWorks) {
  FrameBuffer();
  for (int round = 0; round < 5; ++round) {
    ASSERT_NO_FATAL_FAILURE(ShowAndCapture(round, OnBusyFrame, gWorking));
    ZQ_FN(lib(), ZqxxxDevice_Destroy)();
    EXPECT_EQ(FindPanel(), nullptr) << "round " << round
                                    << ": the window outlived Destroy while the frame callback worked on the device";
    Pump();
  }
}

TEST_F(NativeCaptureDestroy, WindowGoesAtTheHostsNextLoopWhenTheCallbackDestroys) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(ShowAndCapture(round, OnDestroyingFrame, gDestroyed));
    // The device went on its interrupt thread: the window's thread ends the window.
    Pump();
    EXPECT_EQ(FindPanel(), nullptr) << "round " << round;
  }
}


// --- A modal panel closes with Destroy -------------------------------------------------------

// The panel shown modal; once its loop runs, the device is destroyed from the
// frame callback (on the interrupt thread) or by the host on the window's
// thread (a timer of the loop). A timer then acts as the user would, if the
// panel is still there: types into its edits and closes it.
struct ModalDestroy {
  static inline Library* lib = nullptr;
  static inline emu::Board* board = nullptr;
  static inline bool fromCallback = false;
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> destroyed{false};
  static inline int step = 0;
  static inline std::chrono::steady_clock::time_point since;
  static inline bool timedOut = false;
  static inline std::size_t writesWhileAlive = 0;
  // After Destroy returned:
  static inline bool judged = false;
  static inline bool shown = false;
  static inline bool closedByTest = false;
  static inline std::vector<emu::RegAccess> keyWrites;
  static inline int panelCallbacks = 0;

  static void Start(Library& Lib, emu::Board& Board, bool FromCallback) {
    lib = &Lib;
    board = &Board;
    fromCallback = FromCallback;
    armed = false;
    destroyed = false;
    step = 0;
    timedOut = false;
    writesWhileAlive = 0;
    judged = false;
    shown = false;
    closedByTest = false;
    keyWrites.clear();
    panelCallbacks = 0;
  }
  // The host's panel callback.
  static void ZQ_STDCALL OnPanel(std::int32_t) {
    if (destroyed) ++panelCallbacks;
  }
  // The host's frame callback: copies frames until armed, then destroys.
  static void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
    if (destroyed) {
      Continue = 0;
      return;
    }
    if (!armed) {
      if (Status == 0) ZQ_FN(*lib, ZqxxxDevice_CaptureFrame)(FrameBuffer().data(), 0);
      return;
    }
    ZQ_FN(*lib, ZqxxxDevice_Destroy)();
    destroyed = true;
  }
  // The user types another number into each edit of the panel that shows
  // one, with Enter; the board's register writes meanwhile.
  static std::vector<emu::RegAccess> TypeIntoEdits(HWND Form) {
    const std::size_t before = board->WriteLog().size();
    for (HWND e : ChildrenOf(Form)) {
      long v = 0;
      if (ClassOf(e) != L"Edit" || !IsWindowEnabled(e) || !Number(TextOf(e), v)) continue;
      SetWindowTextW(e, v == 1 ? L"2" : L"1");
      SendMessageW(e, WM_CHAR, L'\r', 0);
    }
    const std::vector<emu::RegAccess> log = board->WriteLog();
    return std::vector<emu::RegAccess>(log.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.size())),
                                       log.end());
  }
  // After Destroy: whether the panel is still there, and what typing into it reaches.
  static void Judge() {
    judged = true;
    HWND form = FindPanel();
    shown = form != nullptr && IsWindowVisible(form);
    if (form != nullptr) keyWrites = TypeIntoEdits(form);
    if (shown) {
      closedByTest = true;
      PostMessageW(form, WM_CLOSE, 0, 0);
    }
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    HWND form = FindPanel();
    if (step == 0) {
      if (form == nullptr || !IsWindowVisible(form)) return;
      writesWhileAlive = TypeIntoEdits(form).size();
      step = 1;
      since = std::chrono::steady_clock::now();
      if (fromCallback) {
        armed = true;
      } else {
        ZQ_FN(*lib, ZqxxxDevice_Destroy)();
        destroyed = true;
      }
    } else if (step == 1) {
      // Posted messages come before a timer's: the next tick sees what
      // Destroy posted handled.
      if (destroyed) {
        step = 2;
      } else if (std::chrono::steady_clock::now() - since > kNoProgressLimit && form != nullptr) {
        timedOut = true;
        PostMessageW(form, WM_CLOSE, 0, 0);
      }
    } else if (step == 2 && !judged) {
      Judge();
    }
  }
};

class NativeModalDestroy : public NativeListedPanel<PanelLibrary> {
 protected:
  void ShowModalAndDestroy(bool FromCallback) {
    FrameBuffer();
    ModalDestroy::Start(lib(), *board_, FromCallback);
    if (FromCallback) {
      ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(ModalDestroy::OnFrame), 0);
    }
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, ModalDestroy::Tick);
    ASSERT_NE(timer, 0u);
    ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 2, ModalDestroy::OnPanel);
    const bool ended = !ModalDestroy::closedByTest && !ModalDestroy::timedOut;
    // The window is looked at before the host's loop runs again.
    HWND left = FindPanel();
    if (!ModalDestroy::judged && ModalDestroy::destroyed) ModalDestroy::Judge();
    KillTimer(nullptr, timer);
    ASSERT_FALSE(ModalDestroy::timedOut) << "the device was never destroyed: no frame callback";
    ASSERT_TRUE(ModalDestroy::destroyed);
    EXPECT_GT(ModalDestroy::writesWhileAlive, 0u) << "typing into the panel's edits reached no register";
    EXPECT_TRUE(ended) << "the modal panel stayed on screen after Destroy returned, until the user closed it";
    if (!ModalDestroy::keyWrites.empty()) {
      ADD_FAILURE() << "keys typed into the panel after Destroy wrote " << ModalDestroy::keyWrites.size()
                    << " registers of the board, the first 0x" << std::hex << ModalDestroy::keyWrites[0].offset;
    }
    EXPECT_EQ(ModalDestroy::panelCallbacks, 0) << "the host's panel callback ran after Destroy";
    EXPECT_EQ(left, nullptr) << "the form outlived the show that held it";
    Pump();
  }
};

TEST_P(NativeModalDestroy, ClosesWhenTheFrameCallbackDestroysTheDevice) { ShowModalAndDestroy(true); }

TEST_P(NativeModalDestroy, ClosesWhenTheHostDestroysTheDeviceOnTheWindowsThread) { ShowModalAndDestroy(false); }

INSTANTIATE_TEST_SUITE_P(Libraries, NativeModalDestroy, ::testing::ValuesIn(kPanelLibraries), LibraryOf<PanelLibrary>);

// --- A form let go while its handler runs a modal loop ---------------------------------------

BOOL CALLBACK MatchMessageBox(HWND Wnd, LPARAM Data) {
  if (ClassOf(Wnd) != L"#32770" || !IsWindowVisible(Wnd)) return TRUE;
  *reinterpret_cast<HWND*>(Data) = Wnd;
  return FALSE;
}

// The message box up on this thread, if any.
HWND ShownMessageBox() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchMessageBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

// While a message box is up inside a handler of the panel, another thread
// destroys the device (as a host's frame callback does); the box's loop
// dispatches the free request; then the box is closed.
struct DestroyUnderBox {
  static inline Library* lib = nullptr;
  static inline HWND form = nullptr;
  static inline std::thread worker;
  static inline std::atomic<bool> destroyed{false};
  static inline int step = 0;
  static inline bool formAfterFree = false;

  static void Start(Library& Lib, HWND Form) {
    lib = &Lib;
    form = Form;
    destroyed = false;
    step = 0;
    formAfterFree = false;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR Id, DWORD) {
    HWND box = ShownMessageBox();
    if (box == nullptr) return;
    if (step == 0) {
      step = 1;
      worker = std::thread([] {
        ZQ_FN(*lib, ZqxxxDevice_Destroy)();
        destroyed = true;
      });
    } else if (step == 1 && destroyed) {
      // The free request was posted before Destroy returned, and posted
      // messages come before this timer's: the box's loop has handled it.
      worker.join();
      formAfterFree = IsWindow(form) != FALSE;
      step = 2;
      KillTimer(nullptr, Id);
      PostMessageW(box, WM_CLOSE, 0, 0);
    }
  }
  // After the handler returned: the form stayed while its handler ran, and
  // went as soon as the handler returned.
  static void ExpectFreedAfterTheHandler() {
    if (worker.joinable()) worker.join();
    EXPECT_EQ(step, 2) << "the box's loop never saw the device destroyed";
    EXPECT_TRUE(formAfterFree) << "the form was freed under its handler, which then used it";
    EXPECT_FALSE(IsWindow(form)) << "the form outlived the handler";
    EXPECT_EQ(FindPanel(), nullptr);
  }
};

void ClickConsoleButtonWhileTheDeviceGoes(Library& Lib) {
  ASSERT_TRUE(ZQ_FN(Lib, ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  // "Пульт управления": no console program beside the tests, so an error box.
  HWND button = ChildOf(form, L"Button",
                        L"\u041f\u0443\u043b\u044c\u0442 \u0443\u043f\u0440\u0430\u0432\u043b\u0435\u043d\u0438\u044f");
  ASSERT_NE(button, nullptr);
  DestroyUnderBox::Start(Lib, form);
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, DestroyUnderBox::Tick);
  ASSERT_NE(timer, 0u);
  SendMessageW(button, BM_CLICK, 0, 0);
  KillTimer(nullptr, timer);
  Pump();
  DestroyUnderBox::ExpectFreedAfterTheHandler();
}

TEST_F(NativeSixChannelPanel, DeviceDestroyedUnderTheConsoleButtonsErrorBoxGoesAfterTheClick) {
  ClickConsoleButtonWhileTheDeviceGoes(lib());
}

TEST_F(NativeSixChannelPanelR2, DeviceDestroyedUnderTheConsoleButtonsErrorBoxGoesAfterTheClick) {
  ClickConsoleButtonWhileTheDeviceGoes(lib());
}

// The host's panel callback, run when the user closes the panel, shows a box of its own.
void ZQ_STDCALL OnPanelAsksTheUser(std::int32_t) {
  MessageBoxW(nullptr, L"closed", L"host", MB_OK);
}

TEST_F(NativePanel, DeviceDestroyedUnderAModalLoopOfAHandlerGoesAfterTheHandler) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanelAsksTheUser));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  DestroyUnderBox::Start(lib(), form);
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, DestroyUnderBox::Tick);
  ASSERT_NE(timer, 0u);
  SendMessageW(form, WM_CLOSE, 0, 0);  // the user closes the panel
  KillTimer(nullptr, timer);
  Pump();
  DestroyUnderBox::ExpectFreedAfterTheHandler();
}

// --- The keyboard reaches the panel -----------------------------------------------------------

// The focus is on a control of the form that the user sees and can use.
void ExpectFocusOnAUsableControl(HWND Form, const std::string& When) {
  // The window system may hand the focus over after the queue ran empty
  // (wine takes it through the X server): the host's loop waits for it.
  const DWORD start = GetTickCount();
  while (GetFocus() == nullptr && GetTickCount() - start < 10000) {
    Pump();
    Sleep(5);
  }
  HWND focus = GetFocus();
  ASSERT_NE(focus, nullptr) << When << ": nothing has the focus";
  EXPECT_NE(focus, Form) << When << ": the focus is on the form itself";
  EXPECT_TRUE(IsChild(Form, focus)) << When << ": the focus is outside the form";
  EXPECT_TRUE(IsWindowVisible(focus)) << When << ": a hidden control has the focus: " << Described(focus);
  EXPECT_TRUE(IsWindowEnabled(focus)) << When << ": a disabled control has the focus: " << Described(focus);
}

TEST_F(NativeSixChannelPanel, ShowingFocusesAControlAndTabFromTheFormMovesIn) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  ExpectFocusOnAUsableControl(form, "after Show");
  // Activation gives the focus back to a control.
  SetFocus(form);
  Pump();
  ExpectFocusOnAUsableControl(form, "after activation");
  // Tab on the form itself.
  SendMessageW(form, WM_KEYDOWN, VK_TAB, 0);
  Pump();
  ExpectFocusOnAUsableControl(form, "after Tab on the form");
}

TEST_F(NativeSixChannelPanel, KeyboardChoosesTheInformationChannel) {
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  HWND form = FindPanel();
  ASSERT_NE(form, nullptr);
  HWND three = ChildOf(form, L"ZqPanelBox", L"3");
  ASSERT_NE(three, nullptr);
  EXPECT_NE(GetWindowLongW(three, GWL_STYLE) & WS_TABSTOP, 0) << "the channel \"3\" is no Tab stop";
  Focus(form, three);
  ASSERT_EQ(GetFocus(), three);
  // The channel register (0x07C) takes camera n as n - 1.
  auto lastChannel = [this] {
    std::uint32_t last = 0xFFFFFFFFu;
    for (const emu::RegAccess& a : board_->WriteLog())
      if (a.offset == 0x7C && !a.kernel) last = a.value;
    return last;
  };
  board_->ClearWriteLog();
  Press(VK_SPACE);
  EXPECT_EQ(lastChannel(), 2u) << "Space on \"3\"";
  Press(VK_RIGHT);
  EXPECT_EQ(lastChannel(), 3u) << "Right from \"3\"";
  EXPECT_EQ(GetFocus(), ChildOf(form, L"ZqPanelBox", L"4")) << "the focus goes with the choice";
}

TEST_F(Native6470Panel, NoHiddenControlKeepsTheFocusWhenShowGoesBackToTheRememberedPage) {
  HWND form = nullptr;
  HWND tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowWithPages(lib(), form, tabs));
  ExpectFocusOnAUsableControl(form, "after Show");
  ChoosePage(tabs, 1);  // "Дополнительно"
  HWND mirror = nullptr;
  for (HWND c : ChildrenOf(form))
    if (IsWindowVisible(c) && ClassOf(c) == L"Button" && (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_CHECKBOX)
      mirror = mirror == nullptr ? c : mirror;
  ASSERT_NE(mirror, nullptr);
  Focus(form, mirror);
  ASSERT_EQ(GetFocus(), mirror);
  const int mode = ZQ_FN(lib(), ZqxxxDevice_MirrorMode)();
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, OnPanel));
  Pump();
  ExpectFocusOnAUsableControl(form, "after the second Show");
  EXPECT_NE(GetFocus(), mirror);
  if (GetFocus() == mirror) Press(VK_SPACE);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), mode) << "Space reached a hidden check box";
}

// --- Values the host set, and edits the user leaves as they are ---------------------------

struct HostValuesPanel {
  const char* library;
  const char* kernel;
  const char* board;
  int contrast;   // set by the host before the panel shows
  float shutter;  // seconds, between two texts of the exposure edit
  const wchar_t* contrastText;
  bool gain;  // "Усиление слабого сигнала" ticked
};

const HostValuesPanel kHostValuesPanels[] = {
    {"zq6470dc", "ZQ6470DC", "ZQ6470DC0", 1000, 0.040031f, L"1000", false},
    {"zq6400r3c", "ZQ6400DC", "ZQ6400R3DC0", 1279, 0.040031f, L"255", true},
    {"zq6400r5c", "ZQ6400DC", "ZQ6400r5DC0", 0, 0.039828f, L"0", false},
    {"zq6400dc", "ZQ6400DC", "ZQ6400DC0", 77, 0.040031f, L"77", false},
};

void PrintTo(const HostValuesPanel& Case, std::ostream* Out) { *Out << Case.library; }

class NativeHostValues : public NativePanelOf<HostValuesPanel> {
 protected:
  std::vector<std::uint8_t> Settings() {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(ZQ_FN(lib(), ZqxxxDevice_GetCfgBlockSize)()));
    ZQ_FN(lib(), ZqxxxDevice_GetCfg)(block.data());
    return block;
  }
};

// The shown panel holds what the host set; a keyboard user who goes through
// every edit of every page changing nothing (Enter in it, then Tab; a blank
// typed in front of the text, then Tab) leaves the device as it was, to the
// last bit of its exposure, and the board's registers untouched.
TEST_P(NativeHostValues, EditsTheUserLeavesAsTheyAreApplyNothing) {
  const HostValuesPanel& c = GetParam();
  ZQ_FN(lib(), ZqxxxDevice_SetContrast)(c.contrast);
  ZQ_FN(lib(), ZqxxxDevice_SetShutter)(c.shutter);
  const int contrast = ZQ_FN(lib(), ZqxxxDevice_Contrast)();
  const float shutter = ZQ_FN(lib(), ZqxxxDevice_Shutter)();
  const std::vector<std::uint8_t> settings = Settings();
  HWND form = nullptr;
  HWND tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowWithPages(lib(), form, tabs));

  const wchar_t* const gainBox = L"\u0423\u0441\u0438\u043b\u0435\u043d\u0438\u0435 \u0441\u043b\u0430\u0431\u043e\u0433\u043e "
                                 L"\u0441\u0438\u0433\u043d\u0430\u043b\u0430";  // Усиление слабого сигнала
  if (HWND gain = ChildOf(form, L"Button", gainBox)) {
    EXPECT_EQ(SendMessageW(gain, BM_GETCHECK, 0, 0), c.gain ? BST_CHECKED : BST_UNCHECKED)
        << "the weak-signal gain the device holds";
  } else {
    EXPECT_FALSE(c.gain) << "no weak-signal gain box";
  }
  bool contrastShown = false;
  for (HWND e : ChildrenOf(form))
    if (ClassOf(e) == L"Edit" && IsWindowVisible(e) && TextOf(e) == c.contrastText) contrastShown = true;
  EXPECT_TRUE(contrastShown) << "no edit shows the contrast as \"" << Utf8(c.contrastText) << "\"";

  const int pages = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  int tried = 0;
  for (int page = 0; page < pages; ++page) {
    ChoosePage(tabs, page);
    for (HWND e : ChildrenOf(form)) {
      if (ClassOf(e) != L"Edit" || !IsWindowVisible(e) || !IsWindowEnabled(e)) continue;
      if ((GetWindowLongW(e, GWL_STYLE) & ES_READONLY) != 0) continue;
      const std::wstring shown = TextOf(e);
      const struct {
        const char* what;
        bool blank;
      } users[] = {{"Enter, then Tab", false}, {"a blank in front, then Tab", true}};
      for (const auto& u : users) {
        Focus(form, e);
        ASSERT_EQ(GetFocus(), e);
        board_->ClearWriteLog();
        if (u.blank) {
          SendMessageW(e, EM_SETSEL, 0, 0);
          SendMessageW(e, WM_CHAR, L' ', 0);
        } else {
          SendMessageW(e, WM_CHAR, L'\r', 0);
        }
        Pump();
        Press(VK_TAB);
        ++tried;
        const std::vector<emu::RegAccess> writes = board_->WriteLog();
        EXPECT_TRUE(writes.empty()) << "page " << page << ", edit \"" << Utf8(shown) << "\", " << u.what
                                    << ": register 0x" << std::hex << writes.front().offset << " written";
        EXPECT_TRUE(Settings() == settings) << "page " << page << ", edit \"" << Utf8(shown) << "\", " << u.what
                                            << ": the device's settings changed";
      }
    }
  }
  EXPECT_GE(tried, 8);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), contrast);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), shutter);
}

INSTANTIATE_TEST_SUITE_P(Libraries, NativeHostValues, ::testing::ValuesIn(kHostValuesPanels),
                         LibraryOf<HostValuesPanel>);

// --- zq6400dc's accumulation method -----------------------------------------------------------

class NativeZq6400dcPanel : public NativeCameraPanel {
 protected:
  const char* LibraryName() const override { return "zq6400dc"; }
  const char* BoardName() const override { return "ZQ6400DC0"; }
};

// The method's radio buttons only show the method the device holds: Tab
// passes them by, as the panel's other displays, and a click or an arrow
// key on any of them leaves the device's method ticked and the board alone.
TEST_F(NativeZq6400dcPanel, AccumulationRadiosKeepShowingTheDevicesMethod) {
  const wchar_t* const accumGroup = L" \u041d\u0430\u043a\u043e\u043f\u043b\u0435\u043d\u0438\u0435 ";  // " Накопление "
  HWND form = nullptr;
  HWND tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowWithPages(lib(), form, tabs));
  ChoosePage(tabs, 0);
  const std::vector<HWND> radios = RadiosIn(form, accumGroup);
  ASSERT_EQ(radios.size(), 2u);
  const int method = ZQ_FN(lib(), ZqxxxDevice_AccumMethod)();
  // "Усреднение" stands for method 0, "Рекурсия" for the others.
  HWND held = radios[method == 0 ? 0 : 1];
  ASSERT_EQ(SendMessageW(held, BM_GETCHECK, 0, 0), BST_CHECKED) << Described(held) << ": method " << method;
  for (HWND r : radios) EXPECT_EQ(GetWindowLongW(r, GWL_STYLE) & WS_TABSTOP, 0) << Described(r) << " is a Tab stop";
  // Tab from the first stop of the page round to it again passes them by.
  std::vector<HWND> page;
  for (HWND c : TabStops(form))
    if (c != tabs) page.push_back(c);
  ASSERT_FALSE(page.empty());
  Focus(form, page.front());
  for (HWND c : TabThrough(static_cast<int>(page.size())))
    EXPECT_EQ(std::find(radios.begin(), radios.end(), c), radios.end()) << "Tab reaches " << Described(c);
  int tried = 0;
  for (HWND r : radios) {
    if (!IsWindowEnabled(r)) continue;
    for (WPARAM key : {WPARAM{0}, WPARAM{VK_RIGHT}, WPARAM{VK_LEFT}, WPARAM{VK_DOWN}, WPARAM{VK_UP}}) {
      const std::string what = (key == 0 ? std::string("a click on ") : "key " + std::to_string(key) + " on ") + Described(r);
      board_->ClearWriteLog();
      if (key == 0) {
        SendMessageW(r, BM_CLICK, 0, 0);
        Pump();
      } else {
        Focus(form, r);
        Press(key);
      }
      ++tried;
      for (HWND c : radios)
        EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), c == held ? BST_CHECKED : BST_UNCHECKED)
            << what << ": " << Described(c) << " while the device holds method " << method;
      EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_AccumMethod)(), method) << what;
      EXPECT_TRUE(board_->WriteLog().empty()) << what << ": register 0x" << std::hex
                                              << board_->WriteLog().front().offset << " written";
    }
  }
  EXPECT_GT(tried, 0) << "the board offers no method";
}

}  // namespace
}  // namespace zq::test
