// A host that destroys its device from inside one of its callbacks, through
// the exports as a host does: frame, time-out, strobe, output, pulse and auto
// brightness/contrast callbacks of the 587/589 libraries and the frame and
// time-out callbacks of the six-channel camera libraries. Once the callback
// has returned, the handler touches nothing of the freed object (under
// AddressSanitizer any touch ends the test program), the interrupt thread
// ends, the kernel device is closed and no callback follows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "emulator/models/vp587board.h"
#include "tests/support/library.h"
#include "tests/support/progresswait.h"
#include "tests/support/threadwatch.h"
#include "tests/support/vp587libraries.h"
#include "tests/vp587_fixture.h"
#include "tests/support/tempdir.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

// For the end of a thread: a minute, on a busy machine too.
constexpr std::uint32_t kWaitMs = 60000;

struct HostState {
  const Library* lib = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool destroyed = false;
  ThreadWatch thread;
};
HostState* g_host = nullptr;

// Destroys the device it belongs to and asks for more calls: none may come.
void ZQ_STDCALL DestroyingCallback(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  HostState& s = *g_host;
  {
    std::lock_guard lk(s.mu);
    if (++s.calls > 1) return;
  }
  s.thread = WatchCurrentThread();
  ZQ_FN(*s.lib, ZqxxxDevice_Destroy)();
  Continue = 1;
  std::lock_guard lk(s.mu);
  s.destroyed = true;
  s.cv.notify_all();
}

// The callback came once, destroyed the device, and its thread ended.
void ExpectDestroyedFromTheCallback(HostState& s, const emu::Board& board) {
  {
    std::unique_lock lk(s.mu);
    ASSERT_TRUE(WaitUntil(lk, s.cv, [&] { return s.destroyed; }))
        << "no callback came";
  }
  EXPECT_TRUE(WaitThreadEnded(s.thread, kWaitMs)) << "the interrupt thread goes on";
  EXPECT_EQ(board.OpenHandles(), 0u);
  std::lock_guard lk(s.mu);
  EXPECT_EQ(s.calls, 1);
}

// --- 587/589 libraries --------------------------------------------------------------

struct VpCase {
  const char* what;
  // Starts the channel whose callback destroys the device; false when the
  // build has no such channel.
  std::function<bool(const Library&, const vp587::TVp587Traits&, emu::Vp587BoardModel&)> start;
  bool frames;  // the board sends frames
};

const VpCase kVpCases[] = {
    {"frame",
     [](const Library& l, const vp587::TVp587Traits&, emu::Vp587BoardModel&) {
       return ZQ_FN(l, ZqxxxDevice_SetCaptureMode)(1) != 0 &&
              ZQ_FN(l, ZqxxxDevice_StartCaptureFrame)(DestroyingCallback) != 0;
     },
     true},
    {"frame time-out without signal",
     [](const Library& l, const vp587::TVp587Traits&, emu::Vp587BoardModel& m) {
       m.SetNoSignal(true);
       return ZQ_FN(l, ZqxxxDevice_SetCaptureMode)(1) != 0 &&
              ZQ_FN(l, ZqxxxDevice_StartCaptureFrame)(DestroyingCallback) != 0;
     },
     false},
    {"strobe",
     [](const Library& l, const vp587::TVp587Traits&, emu::Vp587BoardModel&) {
       return ZQ_FN(l, ZqxxxDevice_SetCaptureMode)(2) != 0 &&
              ZQ_FN(l, ZqxxxDevice_StartCaptureStrobe)(DestroyingCallback) != 0;
     },
     true},
    {"output",
     [](const Library& l, const vp587::TVp587Traits&, emu::Vp587BoardModel&) {
       return ZQ_FN(l, ZqxxxDevice_SetCaptureMode)(8) != 0 &&
              ZQ_FN(l, ZqxxxDevice_StartOutFrame)(DestroyingCallback) != 0;
     },
     true},
    {"pulse time-out",
     [](const Library& l, const vp587::TVp587Traits& t, emu::Vp587BoardModel&) {
       if (!t.PortLines) return false;
       return ZQ_FN(l, ZqxxxDevice_WaitPulse)(1, 1, 10, 1, DestroyingCallback) != 0;
     },
     false},
    {"auto brightness and contrast",
     [](const Library& l, const vp587::TVp587Traits&, emu::Vp587BoardModel& m) {
       m.SetWithholdFrames(true);  // the search times out and reports
       return ZQ_FN(l, ZqxxxDevice_SetCaptureMode)(1) != 0 &&
              ZQ_FN(l, ZqxxxDevice_AutoBrightnessContrast)(DestroyingCallback) != 0;
     },
     false},
};

class VpDestroyFromCallback : public ::testing::TestWithParam<const vp587::TVp587Traits*> {
 protected:
  void SetUp() override {
    emu::UnplugAll();
    lib_ = &LoadedOnce(ZQ_LIB_DIR, GetParam()->LibraryName);
  }
  void TearDown() override {
    EmptyDeviceTable(*lib_);
    emu::UnplugAll();
    g_host = nullptr;
  }
  Library* lib_ = nullptr;
};

TEST_P(VpDestroyFromCallback, HandlerLeavesTheFreedDeviceAlone) {
  const vp587::TVp587Traits& t = *GetParam();
  for (const VpCase& c : kVpCases) {
    SCOPED_TRACE(c.what);
    HostState host;
    host.lib = lib_;
    g_host = &host;
    Vp587Board b = PlugVp587(t);
    ASSERT_TRUE(b.board);
    b.model->SetFramePeriod(20);
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Open)((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
    if (!c.start(*lib_, t, *b.model)) {
      EXPECT_FALSE(t.PortLines) << "the channel did not start";
      ZQ_FN(*lib_, ZqxxxDevice_Destroy)();
      emu::UnplugAll();
      continue;
    }
    if (c.frames) b.model->Source().RunFree();
    ExpectDestroyedFromTheCallback(host, *b.board);
    b.model->Source().RunOnRequest();
    emu::UnplugAll();
    g_host = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, VpDestroyFromCallback, ::testing::ValuesIn(vp587::kAllBuilds),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

// --- Destroy from the host's thread -------------------------------------------------

// A frame callback inside an export that lasts: it reads the flash, and the
// read's progress callback waits until the device has left the table, then
// lingers. The export holds the device meanwhile, so that an interrupt thread
// left running by Destroy is still there when Destroy returns.
struct LingeringHost {
  const Library* lib = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool working = false;
  bool released = false;  // the test has looked; the callback may return
  ThreadWatch thread;
};
LingeringHost* g_lingering = nullptr;

// Longer than the test looks for the thread after Destroy, well within
// the library's own wait for the thread to end (5 s).
constexpr auto kLinger = std::chrono::milliseconds(1500);
constexpr std::uint32_t kGoneAfterDestroyMs = 500;

void ZQ_STDCALL LingeringProgress(std::int32_t, std::int32_t, std::uint8_t&) {
  LingeringHost& h = *g_lingering;
  {
    std::lock_guard lk(h.mu);
    if (h.working) return;
    h.thread = WatchCurrentThread();
    h.working = true;
  }
  h.cv.notify_all();
  while (ZQ_FN(*h.lib, ZqxxxDevice_Width)() > 0) std::this_thread::yield();
  std::unique_lock lk(h.mu);
  h.cv.wait_for(lk, kLinger, [&] { return h.released; });
}

void ZQ_STDCALL ReadingCallback(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  Continue = 0;
  std::uint8_t bytes[16];
  ZQ_FN(*g_lingering->lib, ZqxxxDevice_ReadRom)(bytes, 0, sizeof bytes, LingeringProgress, 0);
}

TEST(DestroyFromTheHost, TheInterruptThreadHasEndedWhenDestroyReturns) {
  const vp587::TVp587Traits& t = vp587::kZq589vp;
  emu::UnplugAll();
  const Library& lib = LoadedOnce(ZQ_LIB_DIR, t.LibraryName);
  LingeringHost host;
  host.lib = &lib;
  g_lingering = &host;
  Vp587Board b = PlugVp587(t);
  ASSERT_TRUE(b.board);
  b.model->SetFramePeriod(20);
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Open)((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
  ASSERT_NE(ZQ_FN(lib, ZqxxxDevice_SetCaptureMode)(1), 0);
  ASSERT_NE(ZQ_FN(lib, ZqxxxDevice_StartCaptureFrame)(ReadingCallback), 0);
  b.model->Source().RunFree();
  {
    std::unique_lock lk(host.mu);
    ASSERT_TRUE(WaitUntil(lk, host.cv, [&] { return host.working; })) << "no flash read from the frame callback";
  }
  ZQ_FN(lib, ZqxxxDevice_Destroy)();
  // Ended already: only the system's last steps of a joined thread may
  // still be under way.
  EXPECT_TRUE(WaitThreadEnded(host.thread, kGoneAfterDestroyMs))
      << "the interrupt thread still runs after Destroy returned";
  {
    std::lock_guard lk(host.mu);
    host.released = true;
  }
  host.cv.notify_all();
  EXPECT_TRUE(WaitThreadEnded(host.thread, kWaitMs)) << "the interrupt thread goes on";
  EXPECT_EQ(b.board->OpenHandles(), 0u);
  b.model->Source().RunOnRequest();
  EmptyDeviceTable(lib);
  emu::UnplugAll();
  g_lingering = nullptr;
}

// --- Six-channel camera libraries ----------------------------------------------------

struct CameraBuild {
  const char* library;
  const char* listed;
};
constexpr CameraBuild kCameraBuilds[] = {{"zq6400multi", "ZQ6400Multi"}, {"zq6400r2multi", "ZQ6400r4Multi"}};

class CameraDestroyFromCallback : public ::testing::TestWithParam<CameraBuild> {
 protected:
  // A copy of its own, so that its INI file lies in a folder of its own.
  void SetUp() override {
    emu::UnplugAll();
    dir_ = MakeTempDir("zqdestroy-");
    const fs::path copy = dir_ / (std::string(GetParam().library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, GetParam().library), copy);
    lib_ = std::make_unique<Library>(copy.string());
  }
  void TearDown() override {
    if (model_) model_->RunFree(false);
    if (lib_) EmptyDeviceTable(*lib_);
    lib_.reset();
    model_.reset();
    emu::UnplugAll();
    g_host = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::unique_ptr<Library> lib_;
  std::shared_ptr<emu::CameraBoardModel> model_;
};

TEST_P(CameraDestroyFromCallback, HandlerLeavesTheFreedDeviceAlone) {
  struct Case {
    const char* what;
    bool frames;
  };
  for (const Case& c : {Case{"frame", true}, Case{"time-out", false}}) {
    SCOPED_TRACE(c.what);
    HostState host;
    host.lib = lib_.get();
    g_host = &host;
    emu::BoardConfig config;
    config.kernelName = "ZQ6400DC";
    config.bufferCount = 2;
    config.bufferSize = 0x200000;
    auto board = emu::Plug(config);
    ASSERT_TRUE(board);
    model_ = emu::CameraBoardModel::Attach(board);
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Open)((std::string(GetParam().listed) + "0").c_str(), ""), orOpened);
    ASSERT_NE(ZQ_FN(*lib_, ZqxxxDevice_StartCaptureFrame)(DestroyingCallback), 0);
    if (c.frames) model_->RunFree(true, 20);
    ExpectDestroyedFromTheCallback(host, *board);
    model_->RunFree(false);
    model_.reset();
    emu::UnplugAll();
    g_host = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, CameraDestroyFromCallback, ::testing::ValuesIn(kCameraBuilds),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
