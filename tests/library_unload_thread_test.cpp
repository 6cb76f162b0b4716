// A host that unloads a library while a device is still open and capturing
// (it forgot Destroy): the unload tears the device down, so no thread of the
// library runs on in unloaded code, the kernel device and its event are
// closed, and no callback comes afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "tests/support/library.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_frames{0};
void ZQ_STDCALL CountFrame(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  g_frames.fetch_add(1);
  Continue = 1;
}

// True once Done holds; false after ten seconds.
template <class F>
bool Within10s(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("zqunload-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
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

  fs::path dir_;
  fs::path copy_;
  std::shared_ptr<emu::CameraBoardModel> camera_;
  Vp587Board vp_;
};

TEST_P(LibraryUnload, DevicesLeftOpenEndWithTheLibrary) {
#ifdef _WIN32
  // The loader lock forbids joining the stopped threads at unload, and a
  // detached thread still runs a few instructions of the library after its
  // body ends: an unmap in that window faults, as wine shows under load.
  GTEST_SKIP() << "an unload with devices left open is not yet safe on Windows";
#endif
  std::shared_ptr<emu::Board> board;
  if (GetParam().camera) {
    emu::BoardConfig config;
    config.kernelName = "ZQ6400DC";
    config.bufferCount = 2;
    config.bufferSize = 0x200000;
    board = emu::Plug(config);
    ASSERT_TRUE(board);
    camera_ = emu::CameraBoardModel::Attach(board);
  } else {
    vp_ = PlugVp587(vp587::kZq589vp);
    board = vp_.board;
    ASSERT_TRUE(board);
    vp_.model->SetFramePeriod(10);
  }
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
  if (GetParam().camera) {
    camera_->RunFree(true, 10);
  } else {
    vp_.model->Source().RunFree();
  }
  ASSERT_TRUE(Within10s([] { return g_frames.load() >= 2; })) << "no frames before the unload";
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
  ASSERT_TRUE(Within10s([&] { return periods() >= from + 5; }));
  EXPECT_EQ(g_frames.load(), seen);
}

INSTANTIATE_TEST_SUITE_P(Builds, LibraryUnload, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
