// Opens that cannot serve a host, through the exports of every library built:
// a driver whose interrupt event is missing is refused (no capture could ever
// call back, not even with a time-out), and a device that is not open refuses
// to capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "tests/support/library.h"
#include "tests/vp587_fixture.h"
#include "tests/support/tempdir.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

struct Build {
  const char* library;
  const char* listed;  // the name Open takes, without the digit
  const char* kernel;
  std::uint32_t bufferSize;
  bool camera;
};

constexpr Build kBuilds[] = {
    {"zq6400multi", "ZQ6400Multi", "ZQ6400DC", 0x200000, true},
    {"zq6400r2multi", "ZQ6400r4Multi", "ZQ6400DC", 0x200000, true},
    {"zq587vp_Clock", "ZQ587VP", "ZQ587VP", 0, false},
    {"zq587k30", "ZQ587VP", "ZQ587VP", 0, false},
    {"zq587vp_Clock16", "ZQ587VP", "ZQ587VP", 0, false},
    {"zq589vp", "ZQ589VP", "ZQ589VP", 0, false},
    {"zq589vp_Clock16", "ZQ589VP", "ZQ589VP", 0, false},
    {"zq589vp_Clock", "ZQ589VP", "ZQ589VP", 0, false},
};

void ZQ_STDCALL NeverCalled(std::int32_t, std::int32_t, std::uint8_t&) { ADD_FAILURE() << "a callback came"; }

class HostOpenFaults : public ::testing::TestWithParam<Build> {
 protected:
  // A copy of its own, so that an INI file the Open writes lies in a folder
  // of its own.
  void SetUp() override {
    emu::UnplugAll();
    dir_ = MakeTempDir("zqopenfaults-");
    const fs::path copy = dir_ / (std::string(GetParam().library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, GetParam().library), copy);
    lib_ = std::make_unique<Library>(copy.string());
  }
  void TearDown() override {
    if (lib_) EmptyDeviceTable(*lib_);
    lib_.reset();
    camera_.reset();
    vp_ = Vp587Board{};
    emu::UnplugAll();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::shared_ptr<emu::Board> Plug() {
    const Build& b = GetParam();
    if (!b.camera) {
      for (const vp587::TVp587Traits* t : vp587::kAllBuilds)
        if (std::string(t->LibraryName) == b.library) vp_ = PlugVp587(*t);
      return vp_.board;
    }
    emu::BoardConfig config;
    config.kernelName = b.kernel;
    config.bufferCount = 2;
    config.bufferSize = b.bufferSize;
    auto board = emu::Plug(config);
    if (board) camera_ = emu::CameraBoardModel::Attach(board);
    return board;
  }
  std::string Name() const { return std::string(GetParam().listed) + "0"; }
  const Library& lib() const { return *lib_; }

  fs::path dir_;
  std::unique_ptr<Library> lib_;
  std::shared_ptr<emu::CameraBoardModel> camera_;
  Vp587Board vp_;
};

TEST_P(HostOpenFaults, DriverWithoutItsEventIsRefused) {
  auto board = Plug();
  ASSERT_TRUE(board);
  board->SetEventNaming(emu::EventNaming::None);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name().c_str(), ""), orNoDevice);
  EXPECT_EQ(board->OpenHandles(), 0u) << "the device is left closed";
  EXPECT_EQ(emu::OpenEventHandles(), 0u);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(NeverCalled), 0);
  // The same board with its event opens.
  board->SetEventNaming(emu::EventNaming::ByVersion);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name().c_str(), ""), orOpened);
  EXPECT_EQ(board->OpenHandles(), 1u);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

TEST_P(HostOpenFaults, DeviceThatIsNotOpenRefusesCapture) {
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  struct Step {
    const char* what;
    bool open;
  };
  // Never opened; then opened and closed; then a failed Open after a good one.
  auto board = Plug();
  ASSERT_TRUE(board);
  for (const Step& s : {Step{"never opened", false}, Step{"closed", true}, Step{"failed Open", true}}) {
    SCOPED_TRACE(s.what);
    if (s.open) {
      ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Name().c_str(), ""), orOpened);
      EXPECT_NE(ZQ_FN(lib(), ZqxxxDevice_SetCaptureMode)(1), 0) << "open, the board captures";
      if (std::string(s.what) == "closed") {
        ZQ_FN(lib(), ZqxxxDevice_Close)();
      } else {
        EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)((std::string(GetParam().listed) + "7").c_str(), ""), orNoDevice);
      }
    }
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCaptureMode)(1), 0);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(NeverCalled), 0);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CaptureMode)(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, HostOpenFaults, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
