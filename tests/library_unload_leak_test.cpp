// A host that loads and unloads a camera library many times: each round
// (load, Create, Open, Close, Destroy, unload) leaves nothing on the heap.
// Under LeakSanitizer the leak check after the rounds must find nothing;
// elsewhere this program counts the objects alive (its operator new and
// delete serve the libraries too), and many rounds must leave as many alive
// as the first ones did.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZQ_LEAK_CHECKER 1
#endif
#endif
#if defined(ZQ_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/cam93000board.h"
#include "emulator/models/cameraboard.h"
#include "platform/platform.h"
#include "tests/support/cameralibrary.h"
#include "tests/support/library.h"
#include "tests/support/tempdir.h"

#if !defined(ZQ_LEAK_CHECKER)
namespace {
std::atomic<std::int64_t> gAlive{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  gAlive.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gAlive.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace zq::test {
namespace {

namespace fs = std::filesystem;

constexpr CameraLibrary kLibraries[] = {
    {"zq6400multi", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::kSensor},
    {"zq6470dc", emu::CameraBoardModel::k6470KernelName, ""},
    {"zq93000dc", emu::Cam93000BoardModel::kKernelName, ""},
    {"zq6400r3c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
    {"zq6400dc", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
};

class LibraryUnloadLeak : public ::testing::TestWithParam<CameraLibrary> {
 protected:
  void SetUp() override {
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
    PluggedKind plugged = PlugKindOf(GetParam());
    board_ = plugged.board;
    ASSERT_TRUE(board_);
    ASSERT_TRUE(plugged.model);
    board_->SetModel(plugged.model);
    // The board's log of register writes grows with every Open.
    board_->SetWriteLogLimit(0);
    dir_ = MakeTempDir("zqleak-");
    copy_ = dir_ / (std::string(GetParam().library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, GetParam().library), copy_);
  }
  void TearDown() override {
    board_.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // One round as a host runs it; false when a step fails.
  bool Round() {
    Library lib(copy_.string());
    if (ZQ_FN(lib, ZqxxxDevice_Create)() != 0) return false;
    char list[64][16]{};  // names in 16-byte slots
    if (ZQ_FN(lib, ZqxxxDevice_GetDevicesList)(list) < 1) return false;
    if (ZQ_FN(lib, ZqxxxDevice_Open)(list[0], "") != 0) return false;
    ZQ_FN(lib, ZqxxxDevice_Close)();
    ZQ_FN(lib, ZqxxxDevice_Destroy)();
    return true;
  }

  std::shared_ptr<emu::Board> board_;
  fs::path dir_;
  fs::path copy_;
};

TEST_P(LibraryUnloadLeak, RoundsLeaveNothingOnTheHeap) {
#if defined(ZQ_LEAK_CHECKER)
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(Round()) << "round " << round;
  ASSERT_FALSE(LibraryMapped(copy_.string()));
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#else
  // The first rounds make what the process keeps once for all loads.
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(Round()) << "round " << round;
  ASSERT_FALSE(LibraryMapped(copy_.string()));
  constexpr int kRounds = 10;
  const std::int64_t before = gAlive.load();
  for (int round = 0; round < kRounds; ++round) ASSERT_TRUE(Round()) << "round " << round;
  const std::int64_t after = gAlive.load();
  // One object left a round shows as kRounds of them.
  EXPECT_LT(after - before, kRounds) << (after - before) << " more objects alive after " << kRounds << " rounds";
#endif
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryUnloadLeak, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<CameraLibrary>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
}  // namespace zq::test
