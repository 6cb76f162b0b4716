// A host that unloads a library while a device is still open and capturing
// (it forgot Destroy): the unload tears the device down, so no thread of the
// library runs on in unloaded code, the kernel device and its event are
// closed, and no callback comes afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "tests/support/library.h"
#include "tests/support/progresswait.h"
#include "tests/support/threadwatch.h"
#include "tests/vp587_fixture.h"
#include "tests/support/tempdir.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_frames{0};
void ZQ_STDCALL CountFrame(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  g_frames.fetch_add(1);
  Continue = 1;
}

struct Build {
  const char* library;
  const char* name;  // for Open
  bool camera;
};
constexpr Build kBuilds[] = {{"zq6400multi", "ZQ6400Multi0", true}, {"zq589vp", "ZQ589VP0", false}};

class LibraryUnload : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    emu::UnplugAll();
    dir_ = MakeTempDir("zqunload-");
    copy_ = dir_ / (std::string(GetParam().library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, GetParam().library), copy_);
  }
  void TearDown() override {
    if (camera_) camera_->RunFree(false);
    if (vp_.model) vp_.model->Source().RunOnRequest();
    camera_.reset();
    vp_ = Vp587Board{};
    emu::UnplugAll();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::shared_ptr<emu::Board> PlugBoard() {
    if (GetParam().camera) {
      emu::BoardConfig config;
      config.kernelName = "ZQ6400DC";
      config.bufferCount = 2;
      config.bufferSize = 0x200000;
      const std::shared_ptr<emu::Board> board = emu::Plug(config);
      if (board) camera_ = emu::CameraBoardModel::Attach(board);
      return board;
    }
    vp_ = PlugVp587(vp587::kZq589vp);
    if (vp_.model) vp_.model->SetFramePeriod(10);
    return vp_.board;
  }
  void RunFree() {
    if (GetParam().camera) {
      camera_->RunFree(true, 10);
    } else {
      vp_.model->Source().RunFree();
    }
  }

  fs::path dir_;
  fs::path copy_;
  std::shared_ptr<emu::CameraBoardModel> camera_;
  Vp587Board vp_;
};

TEST_P(LibraryUnload, DevicesLeftOpenEndWithTheLibrary) {
  const std::shared_ptr<emu::Board> board = PlugBoard();
  ASSERT_TRUE(board);
  const std::uint32_t events = emu::OpenEventHandles();
  auto lib = std::make_unique<Library>(copy_.string());
  // Two devices, one of them not current.
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Open)(GetParam().name, ""), orOpened);
  if (!GetParam().camera) {
    ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_SetCaptureMode)(1), 0);
  }
  g_frames = 0;
  ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_StartCaptureFrame)(CountFrame), 0);
  ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_SelectDevice)(4), 0);
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Create)(), 4);
  RunFree();
  ASSERT_TRUE(WaitWhileProgressing([] { return g_frames.load() >= 2; }, [] { return g_frames.load(); }))
      << "no frames before the unload";
  EXPECT_EQ(board->OpenHandles(), 1u);

  lib.reset();
  EXPECT_EQ(board->OpenHandles(), 0u) << "the kernel device is closed";
  EXPECT_EQ(emu::OpenEventHandles(), events) << "its event is closed";
  // The board's frame periods go on: nothing of the library answers.
  const int seen = g_frames.load();
  const auto periods = [&]() -> std::uint64_t {
    return GetParam().camera ? camera_->Ticks() : vp_.model->Source().Frames();
  };
  const std::uint64_t from = periods();
  ASSERT_TRUE(WaitWhileProgressing([&] { return periods() >= from + 5; }, periods));
  EXPECT_EQ(g_frames.load(), seen);
}

// The host destroys the device from its frame callback and unloads the
// library while that callback has not yet returned into the library: the
// unload waits for the thread, or the library stays mapped until the thread
// has left it, and then tears down the device left open.
struct ReleaseGate {
  std::mutex mu;
  std::condition_variable cv;
  const Library* lib = nullptr;
  bool destroyed = false;
  bool released = false;
};
ReleaseGate* g_gate = nullptr;

void ZQ_STDCALL DestroyThenWait(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  ReleaseGate& g = *g_gate;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.destroyed) return;
  }
  ZQ_FN(*g.lib, ZqxxxDevice_Destroy)();
  Continue = 1;
  std::unique_lock<std::mutex> lock(g.mu);
  g.destroyed = true;
  g.cv.notify_all();
  WaitUntil(lock, g.cv, [&] { return g.released; });
}

TEST_P(LibraryUnload, UnloadWhileADestroyingCallbackReturns) {
  const std::shared_ptr<emu::Board> board = PlugBoard();
  ASSERT_TRUE(board);
  const std::uint32_t events = emu::OpenEventHandles();
  auto lib = std::make_unique<Library>(copy_.string());
  ReleaseGate gate;
  gate.lib = lib.get();
  g_gate = &gate;
  // A second device, left for the unload to end.
  ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_SelectDevice)(4), 0);
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Create)(), 4);
  ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_SelectDevice)(0), 0);
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Open)(GetParam().name, ""), orOpened);
  if (!GetParam().camera) {
    ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_SetCaptureMode)(1), 0);
  }
  ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_StartCaptureFrame)(DestroyThenWait), 0);
  RunFree();
  {
    std::unique_lock<std::mutex> lock(gate.mu);
    ASSERT_TRUE(WaitUntil(lock, gate.cv, [&] { return gate.destroyed; }));
  }
  std::atomic<bool> unloaded{false};
  std::thread unloader([&] {
    lib.reset();
    unloaded = true;
  });
  // Where the unload waits for the callback's thread, it has not returned
  // yet; elsewhere it returns at once. The callback goes back into the
  // library either way.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!unloaded.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.released = true;
    gate.cv.notify_all();
  }
  unloader.join();
  // On Windows the callback's thread ends the unload when it leaves: until
  // then the library runs, and the test must not tear the emulator down
  // under it.
  EXPECT_TRUE(WaitUntil([&] { return !LibraryMapped(copy_.string()); })) << "the library is unloaded";
  EXPECT_TRUE(WaitUntil([&] { return board->OpenHandles() == 0u; })) << "the kernel device is closed";
  EXPECT_TRUE(WaitUntil([&] { return emu::OpenEventHandles() == events; })) << "its event is closed";
  g_gate = nullptr;
}

#if defined(_WIN32)
// A host makes a device and unloads the library at once: the device's
// thread has been made but has not yet run, since it waits for the loader's
// lock that the unload holds. The unload must end it there; let be, it would
// start in the unmapped library.
TEST_P(LibraryUnload, UnloadBeforeADevicesThreadHasStarted) {
  auto lib = std::make_unique<Library>(copy_.string());
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Create)(), 0);
  ASSERT_NE(ZQ_FN(*lib, ZqxxxDevice_SelectDevice)(4), 0);

  const std::vector<std::uint64_t> before = ProcessThreadIds();
  LoaderLockHold loader;
  ASSERT_TRUE(loader.Held());
  ASSERT_EQ(ZQ_FN(*lib, ZqxxxDevice_Create)(), 4);
  const std::vector<ThreadWatch> made = ThreadsNotAmong(before);
  ASSERT_FALSE(made.empty()) << "the device made no thread";
  lib.reset();
  // Still under the lock: whatever the device made has been ended by now.
  for (const ThreadWatch& t : made) EXPECT_TRUE(WaitThreadEnded(t, 0)) << "a thread outlives the unload";
  loader.Release();
  for (const ThreadWatch& t : made) EXPECT_TRUE(WaitThreadEnded(t, 60000));
  EXPECT_FALSE(LibraryMapped(copy_.string()));
}
#endif

INSTANTIATE_TEST_SUITE_P(Builds, LibraryUnload, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
