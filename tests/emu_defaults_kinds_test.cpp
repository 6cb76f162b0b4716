// Which board a process gets by default where two kinds share a kernel name:
// the single-camera 6400 libraries name the emulator's single-camera board
// ("ZQ6400DC" sensor "1k") before they reach the kernel device, the six-channel
// ones name none and get the first kind ("x6"). This program leaves the
// emulator's defaults on and plugs them afresh for each library.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <memory>
#include <string>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "platform/platform.h"
#include "tests/support/library.h"

namespace zq::test {
namespace {

void SetBoardList(const char* value) {
#if defined(_WIN32)
  // The C run time's _putenv_s sets the process's environment too (an
  // empty value removes the variable).
  _putenv_s("ZQ_EMULATOR_BOARDS", value == nullptr ? "" : value);
#else
  if (value == nullptr)
    unsetenv("ZQ_EMULATOR_BOARDS");
  else
    setenv("ZQ_EMULATOR_BOARDS", value, 1);
#endif
}

class DefaultKinds : public ::testing::Test {
 protected:
  void SetUp() override { Reset(nullptr); }
  void TearDown() override { Reset(nullptr); }
  static void Reset(const char* list) {
    emu::UnplugAll();
    emu::ResetDefaultBoards();
    SetBoardList(list);
  }
  // The line width of the camera model the emulator plugged as ZQ6400DC0.
  static std::uint32_t PluggedWidth() {
    const auto board = emu::Find("ZQ6400DC0");
    if (!board) return 0;
    const auto model = std::dynamic_pointer_cast<emu::CameraBoardModel>(board->Model());
    return model ? model->SensorGeometry().width : 0;
  }
};

constexpr std::uint32_t kSingleWidth = emu::CameraBoardModel::k6400Geometry.width;
constexpr std::uint32_t kSixWidth = emu::CameraBoardModel::Geometry{}.width;

struct LibraryCase {
  const char* library;
  const char* listed;  // with digit 0
  std::uint32_t width;
  bool open;  // Open it too (the six-channel ones would write their INI file beside the build's)
};

TEST_F(DefaultKinds, EachLibraryGetsItsBoard) {
  static_assert(kSingleWidth != kSixWidth);
  const LibraryCase cases[] = {
      {"zq6400r3c", "ZQ6400R3DC0", kSingleWidth, true},  {"zq6400r2c", "ZQ6400R2DC0", kSingleWidth, true},
      {"zq6400r5c", "ZQ6400r5DC0", kSingleWidth, true},  {"zq6400dc", "ZQ6400DC0", kSingleWidth, true},
      {"zq6400multi", "ZQ6400Multi0", kSixWidth, false}, {"zq6400r2multi", "ZQ6400r4Multi0", kSixWidth, false},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.library);
    Reset(nullptr);
    {
      Library lib(LibraryFile(ZQ_LIB_DIR, c.library));
      std::array<char, 256> list{};
      ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_GetDevicesList)(list.data()), 1);
      EXPECT_STREQ(list.data(), c.listed);
      EXPECT_EQ(PluggedWidth(), c.width);
      if (c.open) {
        ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Create)(), 0);
        EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_Open)(c.listed, ""), 0);
        ZQ_FN(lib, ZqxxxDevice_Close)();
      }
      EmptyDeviceTable(lib);
    }
  }
}

// Open names the kind too, for a host that opens without listing first.
TEST_F(DefaultKinds, OpenWithoutAListNamesTheKind) {
  Library lib(LibraryFile(ZQ_LIB_DIR, "zq6400dc"));
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_Open)("ZQ6400DC0", ""), 0);
  EXPECT_EQ(PluggedWidth(), kSingleWidth);
  EmptyDeviceTable(lib);
}

// A board list entry without sensor= takes the named kind; with one it keeps
// its own.
TEST_F(DefaultKinds, BoardListEntries) {
  const struct {
    const char* list;
    std::uint32_t width;
  } cases[] = {{"ZQ6400DC0:period=100", kSingleWidth}, {"ZQ6400DC0:sensor=x6", kSixWidth}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Reset(c.list);
    Library lib(LibraryFile(ZQ_LIB_DIR, "zq6400r2c"));
    std::array<char, 256> list{};
    ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_GetDevicesList)(list.data()), 1);
    EXPECT_EQ(PluggedWidth(), c.width);
  }
}

// The first kind named decides; an unknown kind, and any name once the
// boards are plugged, change nothing.
TEST_F(DefaultKinds, FirstNameDecides) {
  EXPECT_FALSE(emu::PreferBoardKind("ZQ6400DC", "nosuch"));
  EXPECT_TRUE(emu::PreferBoardKind("zq6400dc", "1k"));
  EXPECT_TRUE(emu::PreferBoardKind("ZQ6400DC", "1K"));
  EXPECT_FALSE(emu::PreferBoardKind("ZQ6400DC", "x6"));
  const platform::Handle h = platform::OpenDevice("\\\\.\\ZQ6400DC0");
  ASSERT_NE(h, platform::kInvalidHandle);
  platform::CloseDevice(h);
  EXPECT_EQ(PluggedWidth(), kSingleWidth);
  EXPECT_FALSE(emu::PreferBoardKind("ZQ6470DC", ""));
  // Test programs that plug their own boards switch the defaults off: a
  // library's name is ignored there.
  emu::ResetDefaultBoards();
  emu::UseDefaultBoards(false);
  EXPECT_FALSE(emu::PreferBoardKind("ZQ6400DC", "1k"));
  emu::UseDefaultBoards(true);
}

}  // namespace
}  // namespace zq::test
