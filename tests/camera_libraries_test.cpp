// The nine camera libraries as a host loads them, on their emulated boards:
// what the input-signal query and the panel position answer in each state of
// a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/cam93000board.h"
#include "emulator/models/cameraboard.h"
#include "emulator/models/capture.h"
#include "tests/support/cameralibrary.h"
#include "tests/support/hostsession.h"
#include "tests/support/library.h"

namespace zq::test {
namespace {

constexpr CameraLibrary kCameraLibraries[] = {
    {"zq6400multi", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::kSensor},
    {"zq6400r2multi", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::kSensor},
    {"zq6470dc", emu::CameraBoardModel::k6470KernelName, ""},
    {"zq6470r2dc", emu::CameraBoardModel::k6470KernelName, ""},
    {"zq93000dc", emu::Cam93000BoardModel::kKernelName, ""},
    {"zq6400r3c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
    {"zq6400r2c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
    {"zq6400r5c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
    {"zq6400dc", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
};

class CameraLibraryTest : public ::testing::TestWithParam<CameraLibrary> {
 public:
  // The library's board kind at digit 0 with its model, its input signal on
  // or off; nothing runs until the library starts it.
  void PlugBoard(bool signal) {
    PluggedKind plugged = PlugKindOf(GetParam());
    board_ = plugged.board;
    ASSERT_TRUE(board_);
    ASSERT_TRUE(plugged.model);
    std::shared_ptr<emu::BoardModel> model = plugged.model;
    auto* framed = dynamic_cast<emu::FrameDriven*>(model.get());
    ASSERT_NE(framed, nullptr);
    framed->SetNoSignal(!signal);
    board_->SetModel(model);
  }
  // Opens the first board the library lists.
  std::int32_t OpenListed() {
    char list[64][16]{};  // names in 16-byte slots
    if (ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list) < 1) return -1;
    return ZQ_FN(lib(), ZqxxxDevice_Open)(list[0], "");
  }
  bool InSignal() { return ZQ_FN(lib(), ZqxxxDevice_CheckInSignal)() != 0; }
  const Library& lib() const { return session_.Lib(); }

  HostSession session_{GetParam().library};
  std::shared_ptr<emu::Board> board_;
};

// Without a mapped board the status register cannot say "signal": every
// state without one answers false, and an opened board answers what its
// status says.
TEST_P(CameraLibraryTest, InputSignalInEachStateOfTheDevice) {
  PlugBoard(true);
  struct Step {
    const char* state;
    std::int32_t (*action)(CameraLibraryTest&);
    bool signal;
  };
  const Step steps[] = {
      {"no device", [](CameraLibraryTest&) { return 0; }, false},
      {"created", [](CameraLibraryTest& t) { return ZQ_FN(t.lib(), ZqxxxDevice_Create)(), 0; }, false},
      {"after a failed Open",
       [](CameraLibraryTest& t) { return ZQ_FN(t.lib(), ZqxxxDevice_Open)("NoSuchBoard7", "") != 0 ? 0 : 1; },
       false},
      {"opened", [](CameraLibraryTest& t) { return t.OpenListed(); }, true},
      {"closed", [](CameraLibraryTest& t) { return ZQ_FN(t.lib(), ZqxxxDevice_Close)(), 0; }, false},
      {"opened again", [](CameraLibraryTest& t) { return t.OpenListed(); }, true},
      {"destroyed", [](CameraLibraryTest& t) { return ZQ_FN(t.lib(), ZqxxxDevice_Destroy)(), 0; }, false},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.action(*this), 0) << s.state;
    EXPECT_EQ(InSignal(), s.signal) << s.state;
  }
}

TEST_P(CameraLibraryTest, InputSignalOfAnOpenedBoardWithoutOne) {
  PlugBoard(false);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(OpenListed(), 0);
  EXPECT_FALSE(InSignal());
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

// Both outputs or none: a nil for either fails and writes nothing.
TEST_P(CameraLibraryTest, ControlPanelPositionWantsBothOutputs) {
  PlugBoard(true);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetControlPanelPos)(120, 75), 0);
  std::int32_t left = -5;
  std::int32_t top = -6;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetControlPanelPos)(nullptr, &top), 0);
  EXPECT_EQ(top, -6);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetControlPanelPos)(&left, nullptr), 0);
  EXPECT_EQ(left, -5);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetControlPanelPos)(nullptr, nullptr), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_GetControlPanelPos)(&left, &top), 0);
  EXPECT_EQ(left, 120);
  EXPECT_EQ(top, 75);
}

INSTANTIATE_TEST_SUITE_P(Libraries, CameraLibraryTest, ::testing::ValuesIn(kCameraLibraries),
                         [](const ::testing::TestParamInfo<CameraLibrary>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
}  // namespace zq::test
