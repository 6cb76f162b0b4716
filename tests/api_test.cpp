// The export layer as a host sees it: libraries loaded with dlopen, reached
// only through their exported names.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "emulator/emulator.h"
#include "tests/support/catalogue.h"
#include "tests/support/library.h"

namespace zq::test {
namespace {

using api::decl::ZqxxxDevice_SelectDevice;

// Loaded once per family; every test leaves the device table empty again.
class ApiTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Loads this family's library, or reuses the copy already loaded. The device index is read only
  // when this call did the load, so only the family's first test sees the index at load; later
  // tests record 0.
  void SetUp() override {
    bool loadedNow = false;
    lib_ = &LoadedOnce(ZQ_TEST_LIB_DIR, GetParam(), &loadedNow);
    indexAtLoad_ = loadedNow ? ZQ_FN(*lib_, ZqxxxDevice_DeviceIndex)() : 0;
  }
  // Empties the device table and unplugs every emulated board, so the next test on the shared
  // library starts with no entries and no boards.
  void TearDown() override {
    EmptyDeviceTable(*lib_);
    emu::UnplugAll();
  }
  // Boards get the kernel name ZQTEST, and the digit picks the name a host opens: digit 3 is
  // opened as "ZQTest3". A failed plug is recorded, but a null board is still returned.
  std::shared_ptr<emu::Board> PlugTestBoard(unsigned digit) {
    emu::BoardConfig config;
    config.kernelName = "ZQTEST";
    config.digit = digit;
    auto board = emu::Plug(config);
    EXPECT_NE(board, nullptr);
    return board;
  }
  Library& lib() { return *lib_; }

  // Points at the library shared by all tests of one family; the fixture does not own it.
  Library* lib_ = nullptr;
  std::int32_t indexAtLoad_ = 0;
};

// The interface version and the library version both read 0x2090000. GetInfo returns 0 whether or
// not it gets a pointer, and it leaves the caller's int unchanged.
TEST_P(ApiTest, LibraryFunctionsAndStateAtLoad) {
  EXPECT_EQ(indexAtLoad_, 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxLibrary_InterfaceVersion)(), 0x2090000);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxLibrary_Version)(), 0x2090000);
  int info = 1234;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxLibrary_GetInfo)(&info), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxLibrary_GetInfo)(nullptr), 0);
  EXPECT_EQ(info, 1234);
}

TEST_P(ApiTest, ExportsExactlyItsFamily) {
  // A family name containing "cam" expects the whole catalogue. Any other family expects only the
  // entries not marked cameraOnly, and extra exports fail the test as well.
  const bool camera = std::string(GetParam()).find("cam") != std::string::npos;
  std::set<std::string> expected;
  for (const ExportEntry& e : Catalogue()) {
    if (camera || !e.cameraOnly) expected.insert(e.name);
  }
  EXPECT_EQ(lib().ExportedSymbols(), expected);
}

TEST_P(ApiTest, CreateStoresAtCurrentIndexWithoutAdvancing) {
  // Create stores at the current index and returns that index. Two Creates at 0 both return 0, and
  // the index stays where it was.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_DeviceIndex)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(4), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 4);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_DeviceIndex)(), 4);
}

TEST_P(ApiTest, SelectDeviceRange) {
  struct Case {
    std::int32_t index;
    std::uint8_t result;
    std::int32_t indexAfter;
  };
  // Each case first selects 2, so a refused index shows up as 2. For example, 10 returns 0 and
  // leaves 2 selected, while 9 returns 1 and selects 9.
  const Case cases[] = {{10, 0, 2}, {-1, 0, 2}, {3, 1, 3}, {9, 1, 9}, {0, 1, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(2), 1);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(c.index), c.result) << c.index;
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_DeviceIndex)(), c.indexAfter) << c.index;
  }
}

TEST_P(ApiTest, EmptyOrDestroyedEntryGivesFailureValues) {
  // Describes an empty entry: Open fails with 1, GetDeviceInfo leaves the 0xAB fill untouched, and
  // Close and Destroy are called anyway without effect.
  auto check = [&] {
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest0", ""), 1);
    std::array<std::uint8_t, 512> info;
    info.fill(0xAB);
    ZQ_FN(lib(), ZqxxxDevice_GetDeviceInfo)(info.data());
    EXPECT_EQ(info[0], 0xAB);
    ZQ_FN(lib(), ZqxxxDevice_Close)();
    ZQ_FN(lib(), ZqxxxDevice_Destroy)();
  };
  PlugTestBoard(0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(3), 1);
  check();  // never created
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 3);
  ZQ_FN(lib(), ZqxxxDevice_Destroy)();
  check();  // destroyed: the entry is cleared
  // The other entries are untouched.
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(0), 1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest0", ""), 0);
}

// The list is one 256-byte buffer holding "BASE_FIRMWARE" followed by zeros, with a count of 1.
TEST_P(ApiTest, FirmwareListIsBaseFirmware) {
  std::array<std::uint8_t, 256> list;
  list.fill(0xFF);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetFirmwaresList)(list.data()), 1);
  std::array<std::uint8_t, 256> expected{};
  std::memcpy(expected.data(), "BASE_FIRMWARE", 13);
  EXPECT_EQ(list, expected);
}

TEST_P(ApiTest, DeviceListWithoutBoardsIsEmpty) {
  std::array<std::uint8_t, 256> list;
  list.fill(0xFF);
  // With no boards the count is 0 and the whole buffer is zeroed, overwriting the 0xFF fill.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list.data()), 0);
  EXPECT_EQ(list, (std::array<std::uint8_t, 256>{}));
}

TEST_P(ApiTest, DeviceListNamesPresentBoards) {
  PlugTestBoard(0);
  PlugTestBoard(3);
  PlugTestBoard(7)->SetBoardPresent(0);                        // driver answers, no board
  PlugTestBoard(8)->SetReply(emu::kIoctlQueryInfo, 16);         // short reply
  PlugTestBoard(9)->SetReply(emu::kIoctlQueryInfo, emu::Board::kRefused);
  std::array<char, 256> list;
  list.fill('x');
  // Of the five boards, only 0 and 3 give a full answer. Each name fills a 16-byte slot, so two
  // names end at byte 32.
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list.data()), 2);
  EXPECT_STREQ(list.data(), "ZQTest0");
  EXPECT_STREQ(list.data() + 16, "ZQTest3");
  for (int i = 32; i < 256; ++i) ASSERT_EQ(list[i], 0) << i;
  EXPECT_EQ(emu::OpenDeviceHandles(), 0u);  // every probe closed its handle
}

// Two entries each open their own board. Closing entry 1 unmaps only board 1, and destroying entry
// 2 unmaps board 0.
TEST_P(ApiTest, DevicesAreIndependent) {
  auto board0 = PlugTestBoard(0);
  auto board1 = PlugTestBoard(1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(1), 1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest1", ""), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(2), 1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 2);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest0", ""), 0);
  EXPECT_TRUE(board0->Mapped());
  EXPECT_TRUE(board1->Mapped());
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(1), 1);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  EXPECT_FALSE(board1->Mapped());
  EXPECT_TRUE(board0->Mapped());
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(2), 1);
  ZQ_FN(lib(), ZqxxxDevice_Destroy)();  // closes the open board
  EXPECT_FALSE(board0->Mapped());
  EXPECT_EQ(emu::OpenDeviceHandles(), 0u);
}

// Open returns 1 for no name, no such board or no digit. It returns 2 when the board reports zero
// buffers, and the probe's handle is still closed. After the fault clears, a lower-case name
// opens, so names are matched without regard to case.
TEST_P(ApiTest, OpenResults) {
  auto board = PlugTestBoard(2);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("", ""), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(nullptr, nullptr), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest5", ""), 1);  // no such board
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTestX", ""), 1);  // no digit
  board->SetReportedBufferCount(0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest2", ""), 2);
  EXPECT_EQ(emu::OpenDeviceHandles(), 0u);
  board->ClearFaults();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("zqtest2", ""), 0);
  EXPECT_TRUE(board->Mapped());
}

// A host that keeps a block before the first Open gets it taken back; the
// base body comes back unchanged (a fresh camera device's clock divider of 0
// becomes the neutral 1 on the way).
TEST_P(ApiTest, BlockOfAFreshDeviceIsTakenBack) {
  const bool camera = std::string(GetParam()).find("cam") != std::string::npos;
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  const std::int32_t size = ZQ_FN(lib(), ZqxxxDevice_GetCfgBlockSize)();
  ASSERT_GT(size, 40);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
  ZQ_FN(lib(), ZqxxxDevice_GetCfg)(block.data());
  // SetCfg returns 1 for the block taken back. The byte comparison runs only for the non-camera
  // family.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(block.data()), 1);
  if (camera) return;
  std::vector<std::uint8_t> again(block.size());
  ZQ_FN(lib(), ZqxxxDevice_GetCfg)(again.data());
  EXPECT_EQ(again, block);
}

// One board class per family; the names, model and revision come from the
// traits record of each library's build.
TEST_P(ApiTest, DeviceInfoCarriesTheBuildsConstants) {
  // Device info layout: the name is at bytes 0–15, the kernel name at 16–31, the model at 32, the
  // revision at 36 and the largest image size at 168. The camera name is the board's own
  // "ZQTest4", even though it was opened as "zqTEST4".
  const bool camera = std::string(GetParam()).find("cam") != std::string::npos;
  PlugTestBoard(4);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("zqTEST4", ""), 0);
  std::array<char, 512> info;
  info.fill('x');
  ZQ_FN(lib(), ZqxxxDevice_GetDeviceInfo)(info.data());
  std::array<char, 16> name{}, kernel{};
  const std::string expected = camera ? "ZQTest4" : "ZQTESTVP";
  std::memcpy(name.data(), expected.data(), expected.size());
  std::memcpy(kernel.data(), "ZQTEST", 6);
  EXPECT_EQ(std::memcmp(info.data(), name.data(), 16), 0);
  EXPECT_EQ(std::memcmp(info.data() + 16, kernel.data(), 16), 0);
  std::int32_t model = 0, revision = 0;
  std::uint32_t maxImageBytes = 0;
  std::memcpy(&model, info.data() + 32, 4);
  std::memcpy(&revision, info.data() + 36, 4);
  std::memcpy(&maxImageBytes, info.data() + 168, 4);
  EXPECT_EQ(model, camera ? 9400 : 0);
  EXPECT_EQ(revision, camera ? 3 : 0);
  EXPECT_EQ(maxImageBytes, 0x100000u);
}

// Each test runs once per family, and the "cam" substring selects the camera expectations.
INSTANTIATE_TEST_SUITE_P(Families, ApiTest, ::testing::Values("zqtestcam", "zqtestvp"));

// Result widths are part of the interface: checked at compile time.
static_assert(std::is_same_v<decltype(ZqxxxDevice_SelectDevice(0)), std::uint8_t>);
// Open must return a 32-bit signed result and Destroy must return nothing; a different width
// breaks the build.
static_assert(std::is_same_v<decltype(api::decl::ZqxxxDevice_Open(nullptr, nullptr)), std::int32_t>);
static_assert(std::is_same_v<decltype(api::decl::ZqxxxDevice_Destroy()), void>);

}  // namespace
}  // namespace zq::test
