// The two six-channel libraries as a host sees them: loaded from a
// directory of their own (their INI file sits beside them), reached only
// through exported names, on the emulated board with its camera model.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "platform/platform.h"
#include "tests/support/library.h"
#include "tests/support/progresswait.h"
#include "tests/support/tempdir.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

// Each parameter pairs the library's file stem with the prefix its device list gives; a device
// name is that prefix plus the board digit, so Name(3) of the first build is "ZQ6400Multi3".
struct Build {
  const char* library;
  const char* listed;
};
// Every test runs once per build, named by the library stem.
constexpr Build kBuilds[] = {{"zq6400multi", "ZQ6400Multi"}, {"zq6400r2multi", "ZQ6400r4Multi"}};

// The frame callback's view of the host.
struct HostState {
  // The callback reaches the library only through this pointer, and dest holds one 1280×1024 frame
  // of a byte per pixel.
  const Library* lib = nullptr;
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(1280 * 1024, 0);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int32_t> statuses;
};
// The callback gets no context argument, so OnFrame finds the host through this global, which
// SetUp sets and TearDown clears.
HostState* g_state = nullptr;

// On status 0 the frame is copied into dest before the status is recorded under the lock, so a
// waiter that sees the status also sees the copied pixels.
void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t&) {
  HostState& s = *g_state;
  if (Status == 0) ZQ_FN(*s.lib, ZqxxxDevice_CaptureFrame)(s.dest.data(), 0);
  std::lock_guard lk(s.mu);
  s.statuses.push_back(Status);
  s.cv.notify_all();
}

class Zq6400Library : public ::testing::TestWithParam<Build> {
 protected:
  // The library is copied into a fresh temporary directory so that the INI file it writes lands
  // beside that copy, where SettingsBesideTheLibrary reads it; boards left from an earlier test
  // are unplugged first.
  void SetUp() override {
    emu::UnplugAll();
    dir_ = MakeTempDir("zq6400lib-");
    const fs::path copy = dir_ / (std::string(GetParam().library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, GetParam().library), copy);
    lib_ = std::make_unique<Library>(copy.string());
    state_.lib = lib_.get();
    g_state = &state_;
  }
  // Order matters: the model stops running free and the device table is emptied while the library
  // is still loaded; only then are the library, the model and the boards released, and the
  // directory is removed with errors ignored.
  void TearDown() override {
    if (model_) model_->RunFree(false);
    if (lib_) EmptyDeviceTable(*lib_);
    lib_.reset();
    model_.reset();
    emu::UnplugAll();
    g_state = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Defaults are two buffers of 0x200000 bytes; model_ keeps only the model of the last board
  // plugged.
  std::shared_ptr<emu::Board> Plug(unsigned digit, std::uint32_t buffers = 2, std::uint32_t size = 0x200000) {
    emu::BoardConfig config;
    config.kernelName = "ZQ6400DC";
    config.digit = digit;
    config.bufferCount = buffers;
    config.bufferSize = size;
    auto board = emu::Plug(config);
    if (board) model_ = emu::CameraBoardModel::Attach(board);
    return board;
  }
  std::string Name(unsigned digit) const { return std::string(GetParam().listed) + std::to_string(digit); }
  const Library& lib() const { return *lib_; }

  fs::path dir_;
  std::unique_ptr<Library> lib_;
  std::shared_ptr<emu::CameraBoardModel> model_;
  HostState state_;
};

// Boards sit at digits 0 and 3, and the one at 5 is plugged but reports itself absent, so two
// names come back in 16-byte slots; the 'x' fill shows that a zero is really written at the start
// of the slot after the last name.
TEST_P(Zq6400Library, DevicesList) {
  ASSERT_TRUE(Plug(0));
  ASSERT_TRUE(Plug(3));
  auto absent = Plug(5);
  ASSERT_TRUE(absent);
  absent->SetBoardPresent(0);
  std::array<char, 256> list{};
  list.fill('x');
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list.data()), 2);
  EXPECT_STREQ(list.data(), Name(0).c_str());
  EXPECT_STREQ(list.data() + 16, Name(3).c_str());
  EXPECT_EQ(list[32], 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetFirmwaresList)(list.data()), 1);
  EXPECT_STREQ(list.data(), "BASE_FIRMWARE");
}

// Open's codes as the test expects them: 1 with no board, 2 with no buffers or with buffers of
// 0x100000 bytes, 0 when opened; a second Open also gives 0 yet leaves a single handle open, and
// Close drops it to none.
TEST_P(Zq6400Library, OpenResults) {
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 1) << "no board";
  ASSERT_TRUE(Plug(0, 0));
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 2) << "no buffer";
  emu::UnplugAll();
  ASSERT_TRUE(Plug(0, 2, 0x100000));
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 2) << "small buffers";
  emu::UnplugAll();
  auto board = Plug(0);
  ASSERT_TRUE(board);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 0) << "a second Open";
  EXPECT_EQ(board->OpenHandles(), 1u);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetCfgBlockSize)(), 488);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_ShowControlPanel)(0, 0, nullptr), 1) << "the six-channel panel";
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_HideControlPanel)(), 1);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  EXPECT_EQ(board->OpenHandles(), 0u);
}

// Four frames, each awaited before the next is delivered; the pixel check samples every seventh
// column against pattern 3, the fourth frame, which dest holds last.
TEST_P(Zq6400Library, FramesThroughTheExports) {
  ASSERT_TRUE(Plug(0));
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(OnFrame), 0);
  for (std::size_t f = 0; f < 4; ++f) {
    ASSERT_TRUE(model_->DeliverFrame());
    std::unique_lock lk(state_.mu);
    // The wait holds the state lock; more than f statuses means the callback of frame f has run.
    ASSERT_TRUE(WaitUntil(lk, state_.cv, [&] { return state_.statuses.size() > f; }));
    EXPECT_EQ(state_.statuses[f], 0);
  }
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < 1024; ++y)
    for (std::uint32_t x = 0; x < 1280; x += 7) wrong += state_.dest[y * 1280 + x] != model_->PatternAt(x, y, 3);
  EXPECT_EQ(wrong, 0u);
  std::int32_t lo = -1, hi = -1;
  ZQ_FN(lib(), ZqxxxDevice_GetMinMax)(&lo, &hi);
  EXPECT_EQ(lo, model_->PatternAt(0, 0, 0));
  EXPECT_EQ(hi, model_->PatternAt(255, 0, 0));
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CountFrames)(), 4);
}

// SaveCfg writes an INI named after the library stem in the library's directory, with one section
// per channel and a common one under the device name; setting 0.03 after the save and loading
// again must bring back 0.02 within 4e-5.
TEST_P(Zq6400Library, SettingsBesideTheLibrary) {
  ASSERT_TRUE(Plug(0));
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name(0).c_str(), ""), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(0.02f), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 0);
  std::ifstream in(dir_ / (std::string(GetParam().library) + ".ini"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[" + Name(0) + "\\CHANEL6]"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[" + Name(0) + "\\COMMON_SETTINGS]"), std::string::npos);
  EXPECT_NE(text.str().find("[PCI_Configuration]"), std::string::npos);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(0.03f), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 0);
  EXPECT_NEAR(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), 0.02f, 4e-5f);
}

INSTANTIATE_TEST_SUITE_P(Builds, Zq6400Library, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
