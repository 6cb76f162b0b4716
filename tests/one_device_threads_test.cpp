// One device of a camera library used by several host threads at once, as a
// host may: two threads change the contrast and save the settings, two load
// them, one changes the binning and the line order, one destroys, makes and
// opens the device over and over, and the frame callback copies each frame.
// Every call returns one of its results, none crashes or corrupts the heap,
// and none waits on another for good (the sanitizer builds watch the rest).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "tests/support/library.h"
#include "tests/support/panellibraries.h"
#include "tests/support/progresswait.h"

namespace zq::test {
namespace {

// Cycles of Destroy, Create and Open a case runs; the other threads call
// on until they are done.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr int kCycles = 6;
#else
constexpr int kCycles = 12;
#endif
constexpr int kLeastCycles = 3;

std::vector<std::uint8_t>& FrameBuffer() {
  static std::vector<std::uint8_t> frame(std::size_t{4096} * 4096 * 2);
  return frame;
}

struct Host {
  static inline const Library* lib = nullptr;
  static inline std::atomic<long> calls{0};       // every call the host made
  static inline std::atomic<long> frames{0};      // frames the callback copied
  static inline std::atomic<int> oddResults{0};   // results no call has
  static inline std::atomic<bool> done{false};

  static void Count(std::int64_t Result, std::int64_t A, std::int64_t B) {
    if (Result != A && Result != B) ++oddResults;
    ++calls;
  }
  static void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
    if (done) {
      Continue = 0;
      return;
    }
    if (Status == 0) {
      Count(ZQ_FN(*lib, ZqxxxDevice_CaptureFrame)(FrameBuffer().data(), 0), 0, 1);
      ++frames;
    }
  }
};

class OneDeviceThreads : public ::testing::TestWithParam<PanelLibrary> {
 protected:
  void SetUp() override {
    std::vector<std::string> errors;
    const auto boards = emu::PlugBoards(emu::ParseBoardList(GetParam().boards, &errors), &errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(boards.size(), 1u);
    board_ = boards.front();
    // A folder of its own: the settings file beside the library is the test's.
    lib_ = std::make_unique<LibraryInFolder>(ZQ_LIB_DIR, GetParam().library);
    Host::lib = &lib_->Lib();
    Host::calls = 0;
    Host::frames = 0;
    Host::oddResults = 0;
    Host::done = false;
    FrameBuffer();
  }
  void TearDown() override {
    if (lib_) EmptyDeviceTable(lib_->Lib());
    lib_.reset();
    board_.reset();
    emu::UnplugAll();
  }
  const Library& lib() { return lib_->Lib(); }
  bool OpenAndStart() {
    ZQ_FN(lib(), ZqxxxDevice_Create)();
    const std::int32_t opened = ZQ_FN(lib(), ZqxxxDevice_Open)(GetParam().board, "");
    Host::Count(opened, 0, 0);
    return opened == 0 && ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(Host::OnFrame) != 0;
  }

  std::unique_ptr<LibraryInFolder> lib_;
  std::shared_ptr<emu::Board> board_;
};

TEST_P(OneDeviceThreads, CallsOnEveryThreadReturnAndKeepTheirResults) {
  const Library& l = lib();
  ASSERT_TRUE(OpenAndStart());
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SaveCfg)(), 0) << "the first save failed";

  std::vector<std::thread> threads;
  for (int saver = 0; saver < 2; ++saver) {
    threads.emplace_back([&l, saver] {
      for (int i = 0; !Host::done; ++i) {
        Host::Count(ZQ_FN(l, ZqxxxDevice_SetContrast)((i * 7 + saver) % 100), 0, 1);
        Host::Count(ZQ_FN(l, ZqxxxDevice_SaveCfg)(), 0, 1);
      }
    });
  }
  for (int loader = 0; loader < 2; ++loader) {
    threads.emplace_back([&l] {
      while (!Host::done) Host::Count(ZQ_FN(l, ZqxxxDevice_LoadCfg)(), 0, 1);
    });
  }
  threads.emplace_back([&l] {
    for (int i = 0; !Host::done; ++i) {
      Host::Count(ZQ_FN(l, ZqxxxDevice_SetFrameFactor)(i % 2), 0, 1);
      Host::Count(ZQ_FN(l, ZqxxxDevice_SetMirrorMode)(i % 4), 0, -1);
      Host::Count(ZQ_FN(l, ZqxxxDevice_Height)() >= 0, 1, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // A host whose calls stop for good ends here with a message, not at the
  // test's time limit.
  std::atomic<bool> finished{false};
  std::thread watch([&] {
    if (WaitWhileProgressing([&] { return finished.load(); }, [] { return Host::calls.load(); })) return;
    std::fprintf(stderr, "%s: the host's calls on one device stopped (%ld made)\n", GetParam().library,
                 Host::calls.load());
    std::fflush(stderr);
    std::_Exit(1);
  });

  // Boards whose start takes half a second run fewer cycles: a few of
  // them meet the other threads as often.
  const auto cyclingEnds = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int cycle = 0; cycle < kCycles && (cycle < kLeastCycles || std::chrono::steady_clock::now() < cyclingEnds);
       ++cycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + cycle * 7 % 21));
    ZQ_FN(l, ZqxxxDevice_Destroy)();
    EXPECT_TRUE(OpenAndStart()) << "cycle " << cycle << ": the device did not open";
  }
  // The last device runs until its callback has copied a frame.
  const long last = Host::frames.load();
  EXPECT_TRUE(WaitWhileProgressing([&] { return Host::frames.load() > last; }, [] { return Host::calls.load(); }))
      << "no frame copied on the last device";
  Host::done = true;
  for (std::thread& t : threads) t.join();
  finished = true;
  watch.join();

  EXPECT_EQ(Host::oddResults.load(), 0) << "calls returned what none of them returns";
  EXPECT_GT(Host::frames.load(), 0) << "the frame callback copied nothing";

  // The device and its settings file still work as one: a value saved is
  // the value loaded.
  ASSERT_NE(ZQ_FN(l, ZqxxxDevice_SetContrast)(77), 0);
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SaveCfg)(), 0);
  ASSERT_NE(ZQ_FN(l, ZqxxxDevice_SetContrast)(78), 0);
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_LoadCfg)(), 0);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Contrast)(), 77) << "the saved contrast did not load back";
}

INSTANTIATE_TEST_SUITE_P(Libraries, OneDeviceThreads, ::testing::ValuesIn(kPanelLibraries),
                         [](const ::testing::TestParamInfo<PanelLibrary>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
}  // namespace zq::test
