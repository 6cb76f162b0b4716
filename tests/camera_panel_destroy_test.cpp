// A host that destroys a camera device while its control panel is being
// shown, through the exports of every library with a panel: from the frame
// callback (the interrupt thread) or from another host thread, at delays
// that meet the show's set-up and its loop, modal and modeless. The show
// returns, nothing of the panel writes the board or calls the host after
// Destroy returned and (Windows) no window is left up. A device whose last
// export still runs on another thread (LoadCfg) after Destroy never reaches
// the form it let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "tests/support/library.h"
#include "tests/support/panellibraries.h"
#include "tests/support/progresswait.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zq::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t>& FrameBuffer() {
  static std::vector<std::uint8_t> frame(std::size_t{4096} * 4096 * 2);
  return frame;
}

#if defined(_WIN32)
BOOL CALLBACK CountPanel(HWND Wnd, LPARAM Data) {
  wchar_t name[64] = {};
  GetClassNameW(Wnd, name, 63);
  auto* counts = reinterpret_cast<std::pair<int, int>*>(Data);
  if (std::wstring(name) == L"ZqPanelForm") {
    ++counts->first;
    if (IsWindowVisible(Wnd)) ++counts->second;
  }
  return TRUE;
}
// This thread's panel windows: all of them, and those shown.
std::pair<int, int> PanelWindows() {
  std::pair<int, int> counts{0, 0};
  EnumThreadWindows(GetCurrentThreadId(), CountPanel, reinterpret_cast<LPARAM>(&counts));
  return counts;
}
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}
#else
void Pump() {}
#endif

// One round's host: what the callbacks see and what they did.
struct Host {
  static inline Library* lib = nullptr;
  static inline emu::Board* board = nullptr;
  static inline Clock::time_point showEntered;
  static inline std::chrono::milliseconds delay{0};
  static inline std::atomic<bool> fromCallback{false};
  // Copies each frame, while the host's other thread calls on the device.
  static inline std::atomic<bool> copyFrames{false};
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> destroyed{false};
  static inline std::atomic<int> frames{0};
  static inline std::atomic<int> destroyAtFrame{0};
  static inline std::atomic<int> lateCallbacks{0};
  static inline std::atomic<std::size_t> writesAtDestroy{0};

  static void Start(Library& Lib, emu::Board& Board) {
    lib = &Lib;
    board = &Board;
    armed = false;
    copyFrames = false;
    destroyed = false;
    frames = 0;
    destroyAtFrame = 0;
    lateCallbacks = 0;
    writesAtDestroy = 0;
  }
  static void Destroy() {
    ZQ_FN(*lib, ZqxxxDevice_Destroy)();
    writesAtDestroy = board->WriteLog().size();
    destroyed = true;
  }
  static void ZQ_STDCALL OnPanel(std::int32_t) {
    if (destroyed) ++lateCallbacks;
  }
  // Copies frames; destroys the device once the show has run Delay (when
  // armed), or at frame DestroyAtFrame.
  static void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
    if (destroyed) {
      Continue = 0;
      return;
    }
    const int n = frames.fetch_add(1) + 1;
    const bool due = (armed && Clock::now() - showEntered >= delay) || n == destroyAtFrame.load();
    if (fromCallback && due) {
      Destroy();
      return;
    }
    if (copyFrames && Status == 0) ZQ_FN(*lib, ZqxxxDevice_CaptureFrame)(FrameBuffer().data(), 0);
  }
};

// Rounds of a part, and parts. Under wine a panel's window takes seconds
// to make and the shows hold the one display: fewer rounds there, in parts
// that each stay short on a busy machine.
#if defined(_WIN32)
constexpr int kRoundsPerPart = 2;
constexpr int kLoadCfgRounds = 3;
constexpr int kLoadCfgParts = 2;
constexpr int kKeysRounds = 4;
constexpr int kKeysParts = 4;
#else
constexpr int kRoundsPerPart = 5;
constexpr int kLoadCfgRounds = 10;
constexpr int kLoadCfgParts = 10;
#endif

// A library, and which part of a test's rounds runs.
using Param = std::tuple<PanelLibrary, int>;

class PanelDestroy : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    std::vector<std::string> errors;
    const auto boards = emu::PlugBoards(emu::ParseBoardList(Lib().boards, &errors), &errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(boards.size(), 1u);
    board_ = boards.front();
    lib_ = &LoadedOnce(ZQ_LIB_DIR, Lib().library);
    FrameBuffer();
  }
  void TearDown() override {
    if (lib_ != nullptr) EmptyDeviceTable(*lib_);
    Pump();
    board_.reset();
    emu::UnplugAll();
  }
  Library& lib() { return *lib_; }
  static const PanelLibrary& Lib() { return std::get<0>(GetParam()); }
  static int Part() { return std::get<1>(GetParam()); }
  void OpenDevice() {
    ZQ_FN(lib(), ZqxxxDevice_Create)();
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Lib().board, ""), 0);
  }
  Library* lib_ = nullptr;
  std::shared_ptr<emu::Board> board_;
};

// Destroy at delays from 0 to 200 ms after ShowControlPanel was entered.
// Parts: modeless or modal, Destroy from another thread or from the frame callback.
class DestroyDuringAShow : public PanelDestroy {};

TEST_P(DestroyDuringAShow, LeavesNothingOfThePanel) {
  const int delays[] = {0, 1, 3, 6, 10, 15, 25, 40, 60, 90, 140, 200};
  const int count = static_cast<int>(std::size(delays));
#if defined(_WIN32)
  // Windows shows run one at a time on the shared display, and each takes
  // seconds under wine: a library takes every fourth delay, from a start of
  // its own, so that the nine libraries together still meet each delay.
  const int stride = 4;
  int first = 0;
  while (std::string(kPanelLibraries[first].library) != Lib().library) ++first;
  first %= stride;
#else
  const int stride = 1;
  const int first = 0;
#endif
  int round = 0;
  const bool modal = Part() / 2 == 1;
  const bool fromCallback = Part() % 2 == 1;
  {
    {
      for (int at = first; at < count; at += stride) {
        const int delay = delays[at];
        SCOPED_TRACE(std::string(modal ? "modal" : "modeless") + ", Destroy from " +
                     (fromCallback ? "the frame callback" : "another host thread") + " " + std::to_string(delay) +
                     " ms after the show was entered, round " + std::to_string(round++));
        ASSERT_NO_FATAL_FAILURE(OpenDevice());
        Host::Start(lib(), *board_);
        Host::fromCallback = fromCallback;
        Host::delay = std::chrono::milliseconds(delay);
        ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(Host::OnFrame), 0);
        ASSERT_TRUE(WaitUntil([] { return Host::frames.load() >= 1; })) << "no frame callback";
        board_->ClearWriteLog();
        std::thread host;
        std::atomic<bool> returned{false};
        // A modal show that never returns fails the test here: nothing else
        // would close it.
        std::thread watch([&] {
          if (WaitUntil([&] { return returned.load(); })) return;
#if defined(_WIN32)
          if (HWND w = FindWindowW(L"ZqPanelForm", nullptr)) PostMessageW(w, WM_CLOSE, 0, 0);
          if (WaitUntil([&] { return returned.load(); })) return;
#endif
          std::fprintf(stderr, "the modal show of %s went on after Destroy returned\n", Lib().library);
          std::fflush(stderr);
          std::_Exit(1);
        });
        Host::showEntered = Clock::now();
        if (fromCallback) {
          Host::armed = true;
        } else {
          host = std::thread([] {
            std::this_thread::sleep_until(Host::showEntered + Host::delay);
            Host::Destroy();
          });
        }
        ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, modal ? 2 : 0, Host::OnPanel);
        const bool destroyedBeforeReturn = Host::destroyed.load();
        returned = true;
        watch.join();
        // The host's loop runs until Destroy has returned, and a second more.
        EXPECT_TRUE(WaitUntil([] {
          Pump();
          return Host::destroyed.load();
        })) << "the device was never destroyed";
        if (host.joinable()) host.join();
#if defined(_WIN32)
        const Clock::time_point gone = Clock::now() + std::chrono::seconds(1);
        while (PanelWindows().second > 0 && Clock::now() < gone) {
          Pump();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(PanelWindows().second, 0) << "the panel was left up 1 s after Destroy returned";
#endif
        // A show that still held the device as Destroy came closes the board
        // as it returns (the set-up's own writes are the panel tests'); one
        // that had returned leaves nothing to write.
        if (!destroyedBeforeReturn) {
          const std::vector<emu::RegAccess> log = board_->WriteLog();
          if (log.size() > Host::writesAtDestroy.load()) {
            ADD_FAILURE() << "register 0x" << std::hex << log[Host::writesAtDestroy.load()].offset
                          << " written after Destroy returned";
          }
        }
        EXPECT_EQ(Host::lateCallbacks.load(), 0) << "the host's panel callback ran after Destroy";
        Pump();
      }
    }
  }
}

// The panel shown once and hidden; then the frame callback destroys the
// device at its third frame while this thread loads the settings over and
// over: LoadCfg, still holding the device, must not reach the form the
// device let go (its strobe window's handler).
// Parts: kLoadCfgRounds rounds each.
class LoadCfgAfterDestroy : public PanelDestroy {};

TEST_P(LoadCfgAfterDestroy, NeverReachesTheFormLetGo) {
  for (int round = Part() * kLoadCfgRounds; round < (Part() + 1) * kLoadCfgRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    Host::Start(lib(), *board_);
    Host::fromCallback = true;
    Host::copyFrames = true;
    Host::destroyAtFrame = 3;
    ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, Host::OnPanel));
    Pump();
    ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)());
    Pump();
    ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(Host::OnFrame), 0);
    std::int64_t loads = 0;
    EXPECT_TRUE(WaitUntil([&] {
      ZQ_FN(lib(), ZqxxxDevice_LoadCfg)();
      ++loads;
      Pump();
      return Host::destroyed.load();
    })) << "the device was never destroyed";
    EXPECT_GT(loads, 0);
    Pump();
  }
}

// Rounds of Create, Open, a modeless show (under Windows with keys in its
// edits) and Destroy: what a round makes goes with it (the sanitizers' leak
// check at the program's end, and the window objects under Windows).
// Parts: kRoundsPerPart rounds each.
class ShowAndDestroyRounds : public PanelDestroy {};

TEST_P(ShowAndDestroyRounds, LeaveNothing) {
#if defined(_WIN32)
  const DWORD objectsBefore = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
#endif
  for (int round = 0; round < kRoundsPerPart; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    Host::Start(lib(), *board_);
    ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, Host::OnPanel));
    Pump();
#if defined(_WIN32)
    HWND form = FindWindowW(L"ZqPanelForm", nullptr);
    ASSERT_NE(form, nullptr);
    for (HWND c = GetWindow(form, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t name[16] = {};
      GetClassNameW(c, name, 15);
      if (std::wstring(name) == L"Edit" && IsWindowEnabled(c)) {
        SendMessageW(c, WM_CHAR, L'1', 0);
        SendMessageW(c, WM_CHAR, L'\r', 0);
      }
    }
    Pump();
#endif
    Host::Destroy();
    Pump();
  }
#if defined(_WIN32)
  EXPECT_EQ(PanelWindows().first, 0) << "a form was left behind";
  const DWORD objectsAfter = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  if (objectsBefore != 0) EXPECT_LE(objectsAfter, objectsBefore) << "window objects grew over the rounds";
#endif
}

#if defined(_WIN32)
// A modeless panel destroyed from the frame callback while the user types
// into it: once the host's loop has run, no form is left (its window goes
// with it), round after round.
// Parts: kKeysRounds rounds each.
class ModelessPanelDestroyedWhileKeysCome : public PanelDestroy {};

TEST_P(ModelessPanelDestroyedWhileKeysCome, LeavesNoForm) {
  const DWORD objectsBefore = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  for (int round = Part() * kKeysRounds; round < (Part() + 1) * kKeysRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    Host::Start(lib(), *board_);
    Host::fromCallback = true;
    Host::copyFrames = true;
    Host::destroyAtFrame = 3 + round % 5;
    ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, Host::OnPanel));
    Pump();
    HWND form = FindWindowW(L"ZqPanelForm", nullptr);
    ASSERT_NE(form, nullptr);
    std::vector<HWND> edits;
    for (HWND c = GetWindow(form, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t name[16] = {};
      GetClassNameW(c, name, 15);
      if (std::wstring(name) == L"Edit" && IsWindowEnabled(c)) edits.push_back(c);
    }
    ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(Host::OnFrame), 0);
    std::size_t key = 0;
    EXPECT_TRUE(WaitUntil([&] {
      // Keys as a user's: Enter in an edit runs its handler on this thread.
      if (!edits.empty() && IsWindow(edits[key % edits.size()])) {
        SendMessageW(edits[key % edits.size()], WM_CHAR, L'\r', 0);
      }
      ++key;
      Pump();
      return Host::destroyed.load();
    })) << "the device was never destroyed";
    Pump();
    EXPECT_EQ(PanelWindows().first, 0) << "a form was left behind";
  }
  Pump();
  const DWORD objectsAfter = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  if (objectsBefore != 0) EXPECT_LE(objectsAfter, objectsBefore) << "window objects grew over the rounds";
}

// The panel up on this thread, which takes its messages; a second host
// thread shows it again and again. This thread's own calls go on
// meanwhile: as many SetCfgDefault (each refills the panel here), or
// Destroy, which ends the other thread's shows. A call of this thread that
// never returns fails the run with what it was (a show from another thread
// used to hang this thread at its first calls). Each show's set-up takes a
// large part of a second under wine: 5 rounds, or ZQ_PANEL_SHOW_ROUNDS.
// Parts: SetCfgDefault, Destroy.
class ShowsFromAnotherThread : public PanelDestroy {};

TEST_P(ShowsFromAnotherThread, EndWhileTheWindowsThreadGoesOn) {
  const char* rounds = std::getenv("ZQ_PANEL_SHOW_ROUNDS");
  const int kShows = rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 5;
  const bool destroy = Part() == 1;
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Host::Start(lib(), *board_);
  ASSERT_TRUE(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, Host::OnPanel));
  Pump();
  std::atomic<int> shown{0};
  std::atomic<int> refused{0};
  std::atomic<bool> ended{false};
  std::atomic<int> calls{0};
  std::atomic<const char*> inCall{nullptr};
  std::atomic<bool> finished{false};
  // This thread stuck in one call: nothing else would end the run.
  std::thread watch([&] {
    const bool done = WaitWhileProgressing([&] { return finished.load(); },
                                                 [&] { return calls.load() + (inCall.load() == nullptr ? 0 : 1); });
    if (done || inCall.load() == nullptr) return;
    std::fprintf(stderr, "%s of %s on the window's thread never returned while another thread showed the panel\n",
                 inCall.load(), Lib().library);
    std::fflush(stderr);
    std::_Exit(1);
  });
  auto call = [&](const char* what, auto&& fn) {
    inCall = what;
    fn();
    inCall = nullptr;
    ++calls;
  };
  std::atomic<int> lateShows{0};
  std::thread host([&] {
    for (int i = 0; i < kShows; ++i) {
      const bool afterDestroy = Host::destroyed.load();
      const bool ok = ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, Host::OnPanel);
      ++(ok ? shown : refused);
      if (ok && afterDestroy) ++lateShows;
    }
    ended = true;
  });
  int defaults = 0;
  bool destroyed = false;
  const bool done = WaitWhileProgressing(
      [&] { return ended.load() && (destroy ? destroyed : defaults == kShows); },
      [&] { return shown.load() + refused.load() + calls.load(); },
      [&] {
        Pump();
        if (destroy && !destroyed && shown.load() >= std::max(1, kShows / 10)) {
          call("Destroy", [&] { Host::Destroy(); });
          destroyed = true;
        } else if (!destroy && defaults < kShows) {
          call("SetCfgDefault", [&] { EXPECT_TRUE(ZQ_FN(lib(), ZqxxxDevice_SetCfgDefault)()); });
          ++defaults;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  finished = true;
  watch.join();
  if (!done) {
    // The other thread's shows wait for this one: Destroy lets them go.
    if (!destroyed) Host::Destroy();
    while (!ended.load()) Pump();
    host.join();
    FAIL() << "the other thread's shows stopped while this thread took its messages: " << shown.load() << " shown, "
           << refused.load() << " refused";
  }
  host.join();
  if (destroy) {
    EXPECT_EQ(lateShows.load(), 0) << "shows begun after Destroy had returned answered true";
  } else {
    EXPECT_EQ(shown.load(), kShows) << "shows from another thread answered false";
    EXPECT_EQ(PanelWindows().second, 1) << "the panel is not up after the shows";
  }
  Pump();
}

#endif

std::string PartName(const ::testing::TestParamInfo<Param>& Info) {
  return std::string(std::get<0>(Info.param).library) + "_" + std::to_string(std::get<1>(Info.param));
}

INSTANTIATE_TEST_SUITE_P(Libraries, DestroyDuringAShow,
                         ::testing::Combine(::testing::ValuesIn(kPanelLibraries), ::testing::Range(0, 4)), PartName);
INSTANTIATE_TEST_SUITE_P(Libraries, ShowAndDestroyRounds, ::testing::Combine(::testing::ValuesIn(kPanelLibraries), ::testing::Values(0)),
                         PartName);
INSTANTIATE_TEST_SUITE_P(Libraries, LoadCfgAfterDestroy,
                         ::testing::Combine(::testing::ValuesIn(kPanelLibraries), ::testing::Range(0, kLoadCfgParts)),
                         PartName);
#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Libraries, ModelessPanelDestroyedWhileKeysCome,
                         ::testing::Combine(::testing::ValuesIn(kPanelLibraries), ::testing::Range(0, kKeysParts)),
                         PartName);
INSTANTIATE_TEST_SUITE_P(Libraries, ShowsFromAnotherThread,
                         ::testing::Combine(::testing::ValuesIn(kPanelLibraries), ::testing::Range(0, 2)), PartName);
#endif

}  // namespace
}  // namespace zq::test
