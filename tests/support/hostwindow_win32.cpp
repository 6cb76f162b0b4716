/*
 * Implements HostWindow with a message-only window (HWND_MESSAGE) whose procedure finds its Impl
 * through the window's user data and runs the probe each time the private kPing message is
 * dispatched. Post queues kPing with PostMessageA. The destructor first removes every kPing still
 * queued for the window, then destroys it. A window that failed to be created makes Valid and Post
 * return false.
 */
#include "tests/support/hostwindow.h"

#define NOMINMAX
#include <windows.h>

namespace zq::test {

struct HostWindow::Impl {
  static constexpr UINT kPing = WM_USER + 7;
  std::function<void()> probe;
  HWND hwnd = nullptr;

  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kPing) {
      // The user data is set only after CreateWindowExA returns, so a kPing dispatched before then
      // finds null and runs nothing.
      auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrA(h, GWLP_USERDATA));
      if (self != nullptr && self->probe) self->probe();
      return 0;
    }
    return DefWindowProcA(h, msg, w, l);
  }
};

HostWindow::HostWindow(std::function<void()> probe) : impl_(std::make_unique<Impl>()) {
  impl_->probe = std::move(probe);
  WNDCLASSA wc{};
  wc.lpfnWndProc = Impl::Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ZqTestHostWindow";
  RegisterClassA(&wc);  // fails harmlessly when a window before registered it
  impl_->hwnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (impl_->hwnd != nullptr) SetWindowLongPtrA(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

HostWindow::~HostWindow() {
  if (impl_->hwnd == nullptr) return;
  MSG m;
  while (PeekMessageA(&m, impl_->hwnd, Impl::kPing, Impl::kPing, PM_REMOVE)) {
  }
  DestroyWindow(impl_->hwnd);
}

bool HostWindow::Valid() const { return impl_->hwnd != nullptr; }

bool HostWindow::Post() { return impl_->hwnd != nullptr && PostMessageA(impl_->hwnd, Impl::kPing, 0, 0) != 0; }

}  // namespace zq::test
