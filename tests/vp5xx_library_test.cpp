// The nine 5xx libraries as a host loads them, on the emulator's boards of
// each kind as ZQ_EMULATOR_BOARDS describes them: the device list, Open on
// the default board, the refusal of other identities, revisions and buffers
// with each build's own result, and zq563vp's choice of board class by the
// board's revision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/library.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

std::string Text16(const char* field) { return std::string(field, strnlen(field, 16)); }

struct LibraryCase {
  const char* library;
  const vp5xx::TVp5xxTraits* build;
  const char* board;    // the kind's default board at digit 0
  const char* refused;  // options that give the board something the build refuses
  TOpenResult result;   // ... and the build's result for it
};

const LibraryCase kLibraries[] = {
    {"zq563vp", &vp5xx::kZq563vp, "ZQ563VP0", "pci=5A51:0563:03", orWrongBoard},
    {"zq519vp", &vp5xx::kZq519vp, "ZQ519VP0", "pci=5A51:0519:02", orNoDevice},
    {"zq563vp32", &vp5xx::kZq563vp32, "ZQ563VP0", "pci=5A51:0563:01", orWrongBoard},
    {"zq563vp_astro", &vp5xx::kZq563vpAstro, "ZQ563VP0", "pci=5A51:0512:02", orWrongBoard},
    {"zq512r2vp", &vp5xx::kZq512r2vp, "ZQ512VP0", "pci=5A51:0512:01", orNoDevice},
    {"zq512vp", &vp5xx::kZq512vp, "ZQ512VP0", "pci=5A51:0512:03", orNoDevice},
    {"zq517vp", &vp5xx::kZq517vp, "ZQ517VP0", "size=4m", orBufferMismatch},
    {"zq514vp", &vp5xx::kZq514vp, "ZQ514VP0", "buffers=0", orBufferMismatch},
    {"zq563vp_line", &vp5xx::kZq563vpLine, "ZQ563VP0", "pci=5A51:0563:00", orWrongBoard},
};

class Vp5xxLibrary : public Vp5xxTest, public ::testing::WithParamInterface<LibraryCase> {
 protected:
  void SetUp() override {
    Vp5xxTest::SetUp();
    lib_ = &LoadedOnce(ZQ_LIB_DIR, C().library);
  }
  void TearDown() override {
    // Devices end on the real clock (see Vp5xxTest).
    platform::testing::UseManualClock(false);
    EmptyDeviceTable(*lib_);
    Vp5xxTest::TearDown();
  }
  const LibraryCase& C() const { return GetParam(); }
  Library& lib() { return *lib_; }
  std::string Listed() const { return std::string(C().build->ListedName) + "0"; }

  Library* lib_ = nullptr;
};

TEST_P(Vp5xxLibrary, OpensItsDefaultBoard) {
  auto boards = PlugSetting(C().board);
  ASSERT_EQ(boards.size(), 1u);
  char list[256];
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list), 1);
  EXPECT_EQ(std::string(list), Listed());
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(list, ""), orOpened);
  TDeviceInfo info{};
  ZQ_FN(lib(), ZqxxxDevice_GetDeviceInfo)(&info);
  EXPECT_EQ(Text16(info.DeviceName), C().build->TypeName);
  EXPECT_EQ(Text16(info.KernelName), C().build->KernelName);
  EXPECT_EQ(info.Model, C().build->Model);
  EXPECT_EQ(info.Revision, C().build->Revision);
  EXPECT_EQ(info.MaxImageBytes, C().build->Template->MaxImageBytes);
  EXPECT_EQ(boards[0]->OpenHandles(), 1u);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  EXPECT_EQ(boards[0]->OpenHandles(), 0u);
}

TEST_P(Vp5xxLibrary, RefusesWithItsOwnResult) {
  auto boards = PlugSetting(std::string(C().board) + ":" + C().refused);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  auto open = ZQ_FN(lib(), ZqxxxDevice_Open);
  EXPECT_EQ(open(Listed().c_str(), ""), C().result);
  EXPECT_EQ(boards[0]->OpenHandles(), 0u);
  // A name whose last character is no digit, and an empty one.
  EXPECT_EQ(open((Listed() + "x").c_str(), ""), orNoDevice);
  EXPECT_EQ(open("", ""), orNoDevice);
  EXPECT_EQ(open(nullptr, nullptr), orNoDevice);
}

TEST_P(Vp5xxLibrary, OpensAnyIdentityOnlyWithoutACheck) {
  auto boards = PlugSetting(std::string(C().board) + ":pci=1234:0999:07");
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  const TOpenResult expected = C().build->Pci.Vendor == 0 ? orOpened : C().build->Pci.Failure;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(Listed().c_str(), ""), expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Vp5xxLibrary, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.library); });

// --- zq563vp: the board class by the board's revision ------------------------------------------

// On the real clock: an Open that replaces the object frees the old one,
// whose interrupt thread could not end while caught in a wait on the
// stopped manual clock.
class Zq563vpClass : public Vp5xxTest {
 protected:
  void SetUp() override {
    Vp5xxTest::SetUp();
    platform::testing::UseManualClock(false);
    lib_ = &LoadedOnce(ZQ_LIB_DIR, "zq563vp");
  }
  void TearDown() override {
    EmptyDeviceTable(*lib_);
    Vp5xxTest::TearDown();
  }
  TDeviceInfo Info() {
    TDeviceInfo info{};
    ZQ_FN(*lib_, ZqxxxDevice_GetDeviceInfo)(&info);
    return info;
  }
  std::int32_t Open(const char* name) { return ZQ_FN(*lib_, ZqxxxDevice_Open)(name, ""); }

  Library* lib_ = nullptr;
};

TEST_F(Zq563vpClass, RevisionOneBoardGetsTheRevisionOneClass) {
  auto boards = PlugSetting("ZQ563VP0:pci=5A51:0563:01");
  ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(Open("ZQ563VP0"), orOpened);
  // The revision-1 class reports its template as it is stored.
  const TDeviceInfo info = Info();
  EXPECT_EQ(Text16(info.DeviceName), "");
  EXPECT_EQ(info.Model, 0);
  EXPECT_EQ(info.Revision, 0);
  EXPECT_EQ(info.Dword(192), 255u);
  EXPECT_EQ(ZQ_FN(*lib_, ZqxxxDevice_DeviceIndex)(), 0);
  EXPECT_EQ(boards[0]->OpenHandles(), 1u);
  // Opening again replaces it again; the old object's device is closed.
  ASSERT_EQ(Open("ZQ563VP0"), orOpened);
  EXPECT_EQ(boards[0]->OpenHandles(), 1u);
  ZQ_FN(*lib_, ZqxxxDevice_Close)();
  EXPECT_EQ(boards[0]->OpenHandles(), 0u);
}

TEST_F(Zq563vpClass, RevisionTwoBoardKeepsTheCreatedClass) {
  auto boards = PlugSetting("ZQ563VP0");
  ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(Open("ZQ563VP0"), orOpened);
  const TDeviceInfo info = Info();
  EXPECT_EQ(Text16(info.DeviceName), "ZQ563VP");
  EXPECT_EQ(info.Model, 563);
  EXPECT_EQ(info.Revision, 2);
  EXPECT_EQ(info.Dword(192), 4095u);
}

TEST_F(Zq563vpClass, NoBoardKeepsTheCreatedClass) {
  auto boards = PlugSetting("ZQ563VP0");
  ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
  EXPECT_EQ(Open("ZQ563VP7"), orNoDevice);
  // Still the revision-2 class: a new one reports zeros, not a template.
  EXPECT_EQ(Info().MaxImageBytes, 0u);
  EXPECT_EQ(Open("ZQ563VP0"), orOpened);
  EXPECT_EQ(Info().Revision, 2);
}

TEST_F(Zq563vpClass, RevisionOneClassRefusesARevisionTwoBoardLater) {
  auto boards = PlugSetting("ZQ563VP0:pci=5A51:0563:01 ZQ563VP1");
  ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(Open("ZQ563VP0"), orOpened);
  EXPECT_EQ(Open("ZQ563VP1"), orWrongBoard);
  EXPECT_EQ(boards[0]->OpenHandles(), 0u);
  EXPECT_EQ(boards[1]->OpenHandles(), 0u);
}

TEST_F(Zq563vpClass, TheReplacementTakesTheEntryOfTheOpen) {
  auto boards = PlugSetting("ZQ563VP0:pci=5A51:0563:01 ZQ563VP1");
  auto select = ZQ_FN(*lib_, ZqxxxDevice_SelectDevice);
  ASSERT_TRUE(select(3));
  ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 3);
  ASSERT_TRUE(select(4));
  ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 4);
  ASSERT_EQ(Open("ZQ563VP1"), orOpened);
  ASSERT_TRUE(select(3));
  ASSERT_EQ(Open("ZQ563VP0"), orOpened);
  EXPECT_EQ(Info().Model, 0);
  ASSERT_TRUE(select(4));
  EXPECT_EQ(Info().Model, 563);
  ASSERT_TRUE(select(3));
  EXPECT_EQ(Info().Model, 0);
  EXPECT_EQ(boards[0]->OpenHandles(), 1u);
  EXPECT_EQ(boards[1]->OpenHandles(), 1u);
  // Destroy frees the replacement and empties its entry.
  ZQ_FN(*lib_, ZqxxxDevice_Destroy)();
  EXPECT_EQ(boards[0]->OpenHandles(), 0u);
  EXPECT_EQ(Open("ZQ563VP0"), orNoDevice);
}

}  // namespace
}  // namespace zq::test
