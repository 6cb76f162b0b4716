// The six 587/589 libraries as a host loads them: device and firmware lists,
// Open with each of its results, the device information, the flash and the
// board clock through the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "tests/support/library.h"
#include "tests/support/vp587libraries.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

class Vp587Library : public ManualClockTest, public ::testing::WithParamInterface<const vp587::TVp587Traits*> {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    lib_ = &LoadedOnce(ZQ_LIB_DIR, T().LibraryName);
  }
  void TearDown() override {
    // Devices end on the real clock (see ManualClockTest).
    platform::testing::UseManualClock(false);
    EmptyDeviceTable(*lib_);
    ManualClockTest::TearDown();
  }
  const vp587::TVp587Traits& T() const { return *GetParam(); }
  std::string Listed(unsigned digit) const { return std::string(T().TypeName) + char('0' + digit); }
  Library& lib() { return *lib_; }

  Library* lib_ = nullptr;
};

TEST_P(Vp587Library, ListsOpensAndCloses) {
  auto b0 = PlugVp587(T(), 0);
  auto b1 = PlugVp587(T(), 1);
  char list[256];
  std::memset(list, 0x55, sizeof list);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list), 2);
  // A 16-character entry fills its slot; the next slot begins right after.
  const std::string first = Listed(0);
  const std::string second = Listed(1);
  EXPECT_EQ(std::string(list, first.size()), first);
  EXPECT_EQ(std::string(list + 16, second.size()), second);
  if (first.size() < 16) {
    EXPECT_EQ(list[first.size()], 0);
  }
  EXPECT_EQ(list[16 + second.size()], 0);
  EXPECT_EQ(list[255], 0);

  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(list + 16, ""), orOpened);
  EXPECT_EQ(b1.board->OpenHandles(), 1u);
  EXPECT_EQ(b0.board->OpenHandles(), 0u);
  TDeviceInfo info{};
  ZQ_FN(lib(), ZqxxxDevice_GetDeviceInfo)(&info);
  EXPECT_EQ(std::string(info.DeviceName, strnlen(info.DeviceName, 16)), T().TypeName);
  EXPECT_EQ(info.Model, T().Model);
  EXPECT_EQ(info.MaxImageBytes, T().Template->MaxImageBytes);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CheckInSignal)(), 1);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  EXPECT_EQ(b1.board->OpenHandles(), 0u);
}

TEST_P(Vp587Library, OpenResults) {
  auto b = PlugVp587(T(), 0, 1);  // one buffer: not for these boards
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  auto open = ZQ_FN(lib(), ZqxxxDevice_Open);
  EXPECT_EQ(open("", ""), orNoDevice);
  EXPECT_EQ(open(Listed(7).c_str(), ""), orNoDevice);
  EXPECT_EQ(open(Listed(0).c_str(), ""), orBufferMismatch);
  emu::UnplugAll();
  b = PlugVp587(T(), 0);
  const bool bitstream = T().Firmware == vp587::TFirmware::Bitstream;
  EXPECT_EQ(open(Listed(0).c_str(), "no_such_bitstream"), bitstream ? orFirmwareFailed : orOpened);
  EXPECT_EQ(open(Listed(0).c_str(), ""), orOpened);
}

TEST_P(Vp587Library, FirmwareList) {
  char list[256];
  const std::int32_t n = ZQ_FN(lib(), ZqxxxDevice_GetFirmwaresList)(list);
  if (T().Firmware != vp587::TFirmware::Bitstream) {
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(list, "BASE_FIRMWARE");
    return;
  }
  // The stand-in beside the test program is listed by its name.
  bool found = false;
  for (std::int32_t i = 0; i < n; ++i) found = found || std::strcmp(list + 16 * i, "zq587") == 0;
  EXPECT_TRUE(found);
}

TEST_P(Vp587Library, FlashAndClockThroughTheExports) {
  auto b = PlugVp587(T());
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Listed(0).c_str(), ""), orOpened);
  const bool flash = T().Firmware == vp587::TFirmware::Flash;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetRomSize)(), flash ? 2097152 : 0);
  const std::uint8_t image[5] = {9, 8, 7, 6, 5};
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_UpdateFirmware)(image, 5, nullptr, 0), flash ? 0 : 1);
  std::uint8_t back[5] = {};
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_ReadRom)(back, 0, 5, nullptr, 0), flash ? 0 : 1);
  if (flash) {
    EXPECT_EQ(std::memcmp(back, image, 5), 0);
  }

  TBoardTime t{};
  t.Hour = 2;
  t.Minute = 3;
  t.Second = 4;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetTime)(t), T().Clock ? 1 : 0);
  TBoardTime got{};
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetTime)(&got), T().Clock ? 1 : 0);
  if (T().Clock) {
    EXPECT_EQ(got.Hour, 2);
    EXPECT_EQ(got.Minute, 3);
    EXPECT_EQ(got.Second, 4);
  }
}

// A host that destroys the device from the flash progress callback: the
// export it is inside finishes on the still living object, which goes once
// the export returns; the device's later calls get failure values.
Library* g_destroying = nullptr;
int g_progressCalls = 0;
void ZQ_STDCALL DestroyOnProgress(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  if (++g_progressCalls == 1) ZQ_FN(*g_destroying, ZqxxxDevice_Destroy)();
  Continue = 1;
}

TEST_P(Vp587Library, DestroyFromTheFlashProgress) {
  if (T().Firmware != vp587::TFirmware::Flash) GTEST_SKIP() << "no flash on this build";
  auto b = PlugVp587(T());
  const std::uint8_t image[5] = {1, 2, 3, 4, 5};
  std::uint8_t back[5] = {};
  using Step = std::function<std::int32_t()>;
  const Step steps[] = {
      [&] { return ZQ_FN(lib(), ZqxxxDevice_UpdateFirmware)(image, 5, DestroyOnProgress, 0); },
      [&] { return ZQ_FN(lib(), ZqxxxDevice_ReadRom)(back, 0, 5, DestroyOnProgress, 0); },
  };
  for (const Step& step : steps) {
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Listed(0).c_str(), ""), orOpened);
    g_destroying = &lib();
    g_progressCalls = 0;
    EXPECT_EQ(step(), 0);
    EXPECT_GE(g_progressCalls, 1);
    EXPECT_EQ(b.board->OpenHandles(), 0u) << "the device went with the export's end";
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetRomSize)(), 0);
  }
  EXPECT_EQ(std::memcmp(back, image, 5), 0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp587Library, ::testing::ValuesIn(vp587::kAllBuilds),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

// The records name exactly the libraries the test programs depend on.
TEST(Vp587Libraries, AreThoseOfTheRecords) {
  std::set<std::string> records;
  for (const vp587::TVp587Traits* t : vp587::kAllBuilds) records.insert(t->LibraryName);
  EXPECT_EQ(records, std::set<std::string>(std::begin(kVp587Libraries), std::end(kVp587Libraries)));
}

// Firmware names beside the host program: at most 16, none of 16 characters
// or more.
TEST(Vp587FirmwareList, SkipsLongNamesAndStopsAtSixteen) {
  Library& lib = LoadedOnce(ZQ_LIB_DIR, "zq587vp_Clock");
  std::vector<std::unique_ptr<HostFile>> files;
  files.push_back(std::make_unique<HostFile>("zq587_long_name_x.rbf", Pattern(4)));  // 17 characters
  files.push_back(std::make_unique<HostFile>("ZQ587UPPER.RBF", Pattern(4)));
  for (int i = 0; i < 20; ++i) {
    const std::string name = "zq587_" + std::to_string(10 + i) + ".rbf";
    files.push_back(std::make_unique<HostFile>(name, Pattern(4)));
  }
  char list[256];
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_GetFirmwaresList)(list), 16);
  bool upper = false;
  for (int i = 0; i < 16; ++i) {
    const char* entry = list + 16 * i;
    EXPECT_LT(strnlen(entry, 16), 16u) << i;
    EXPECT_STRNE(entry, "zq587_long_name_x") << i;
    upper = upper || std::strcmp(entry, "ZQ587UPPER") == 0;
  }
  EXPECT_TRUE(upper);  // names are matched without regard to case
}

}  // namespace
}  // namespace zq::test
