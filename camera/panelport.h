// What a camera board sees of its control panel: the refresh handshake with
// the interrupt thread and the panel operations the camera base forwards.
// The panels (panel/) implement it; the boards never see a panel class, so
// the camera layer builds without them.
//
// One panel form serves every device object of a library. Each device holds
// a reference to it (TZqxxxDcDevice::Panel), so the form lives while any
// device can reach it. A library without a panel holds none, and its
// ShowControlPanel answers false.
//
// Refresh handshake, board side (on the interrupt thread):
//
//   if (panel::TPanelPort* p = PanelPort(); p != nullptr && p->BeginRefresh()) {
//     p->FAdcMin.store(MinValue);
//     p->FAdcMax.store(MaxValue);
//     p->PostRefresh();
//   }
//
// BeginRefresh succeeds only while the panel has been shown and no refresh
// is pending, and marks one pending; the panel clears the mark as the last
// step of handling the message, which allows the next refresh. A board that
// posts without marking (it refreshes on every call while the panel is
// shown) tests RefreshWanted and calls PostRefresh.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/zq5xxtypes.h"

namespace zq {

class TZqxxxDcDevice;

namespace panel {

// The first private window message (windows.h has it as a macro).
constexpr std::uint32_t kWmUser = 0x400;
// Posted by the board with both parameters 0; handled by RefreshMinMax.
constexpr std::uint32_t WM_REFRESHMINMAX = kWmUser + 100;

class TPanelPort {
 public:
  TPanelPort() = default;
  virtual ~TPanelPort() = default;
  TPanelPort(const TPanelPort&) = delete;
  TPanelPort& operator=(const TPanelPort&) = delete;

  // --- Refresh fields: written by the board, read by the panel --------------------
  std::atomic<std::uint8_t> FShown{0};            // 1 from the first show on
  std::atomic<std::int32_t> FRefreshPending{0};   // 1 while a refresh is posted
  std::atomic<std::int32_t> FAdcMin{0};           // last frame, 8-bit scale
  std::atomic<std::int32_t> FAdcMax{0};
  std::atomic<double> FAutoShutter{0.0};          // seconds; 0 without automatic exposure
  std::atomic<std::int32_t> FErrorCount{0};       // exchange errors of the board
  std::atomic<float> FProgress{0.0f};             // part of the frame transferred, 0..1
  std::array<std::atomic<std::int32_t>, 8> FDiagnostics{};

  // --- Board side of the handshake (any thread) ----------------------------------------
  bool RefreshWanted() const {
    return FShown.load() == 1 && FRefreshPending.load() == 0;
  }
  // True when a refresh is wanted; it is then pending until the panel has
  // handled it. Two threads never both win.
  bool BeginRefresh() {
    if (FShown.load() != 1) return false;
    std::int32_t idle = 0;
    return FRefreshPending.compare_exchange_strong(idle, 1);
  }
  // Posts WM_REFRESHMINMAX to the form's window; returns at once.
  virtual void PostRefresh() = 0;

  // --- Operations of the camera base (host thread) ------------------------------------
  // The four panel exports; Device is the device they were called on. They
  // run on the panel's window thread; false when the call did not reach it.
  virtual bool Show(TZqxxxDcDevice& Device, std::int32_t Mode, TPanelCallback Callback) = 0;
  virtual bool SetPos(TZqxxxDcDevice& Device, std::int32_t Left, std::int32_t Top) = 0;
  virtual bool GetPos(TZqxxxDcDevice& Device, std::int32_t& Left, std::int32_t& Top) = 0;
  virtual bool Hide(TZqxxxDcDevice& Device) = 0;
  // Fills the controls again from Device (after SetCfg and SetCfgDefault),
  // on the window's thread: at once there, posted from any other.
  virtual void Sync(TZqxxxDcDevice& Device) = 0;
  // Device is going away: the panel stops working on it.
  virtual void Release(TZqxxxDcDevice& Device) = 0;
};

}  // namespace panel
}  // namespace zq
