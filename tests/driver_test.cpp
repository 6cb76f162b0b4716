// The kernel driver access class and its unit routines, against the emulated
// driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "platform/platform.h"

namespace zq {
namespace {

// The name the board from PlugBoard answers to: its kernel name followed by its digit 0. The same
// stem with digit 1 names no plugged board, which is how the missing-device test finds nothing.
constexpr char kName[] = "ZQ6400DC0";

// Every test plugs its boards through PlugBoard. Because of that, each board answers to kName, and
// a test that plugs boards in a loop unplugs each one before plugging the next under the same
// name.
class DriverTest : public ::testing::Test {
 protected:
  // Runs after every test, including one stopped by a failed ASSERT. This keeps a board left
  // plugged from answering the next test's Open or queries.
  void TearDown() override { emu::UnplugAll(); }

  // Any fields the caller set are kept, but the name and digit are always overwritten. A failed
  // plug is reported without stopping the test, and the null result is handed back as it is.
  static std::shared_ptr<emu::Board> PlugBoard(emu::BoardConfig config = {}) {
    config.kernelName = "ZQ6400DC";
    config.digit = 0;
    auto board = emu::Plug(config);
    EXPECT_NE(board, nullptr);
    return board;
  }

  // A default configuration with only use64 cleared. The Open tests use it to get the 32-bit form
  // of the driver's record and mapping request.
  static emu::BoardConfig Form32() {
    emu::BoardConfig c;
    c.use64 = false;
    return c;
  }
};

// Turns a pointer into a number that compares directly with the 64-bit record's address fields. On
// a 32-bit host the uintptr_t is zero-extended. The volatile parameter also accepts the register
// window pointer.
std::uint64_t Addr(const volatile void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// --- Records ---------------------------------------------------------------------

TDriverInfo64 Sample64(std::uint64_t bufferCount) {
  // Starts zeroed, so every field not set below compares as 0. Each address is set above 32 bits
  // so that truncation shows: RegWindowAddress 0x7F0012340000 should come out as 0x12340000.
  TDriverInfo64 e{};
  e.DriverVersion = 0x115;
  e.DriverWords1[2] = 0x33;
  e.BoardPresent = 1;
  e.Mapped = 1;
  e.DriverFlags = 1;
  // The high and low halves differ, so the test can tell which half reaches DriverWords8[0]: it
  // expects 0xBBBBBBBB, the low half.
  e.DriverEntries0[0] = 0xAAAA0000BBBBBBBBull;
  e.DriverEntries0[1] = 0x12;
  e.RegWindowAddress = 0x7F0012340000ull;
  // Both bus addresses exceed 32 bits, and the 32-bit record is expected to hold 0 for them rather
  // than their low halves.
  e.RegWindowBus = 0x1FEB00000ull;
  e.SharedBus = 0x23F000000ull;
  e.DriverEntry5 = 0x55;
  e.SharedAddress = 0x7F0056780000ull;
  e.RegShadowAddress = 0x7F0056781000ull;
  e.VarAreaAddress = 0x7F0056782000ull;
  e.ProgramTableAddress = 0x7F0056784000ull;
  e.DmaListAreaAddress = 0x7F0056788800ull;
  e.FlagAreaAddress = 0x7F0056783000ull;
  e.HistAreaAddress = 0x7F0056783400ull;
  // Set nonzero, yet the 32-bit DriverWord21 is expected to read 0, so this entry is not carried
  // into the 32-bit record.
  e.DriverEntry13 = 0x99;
  e.BufferCount = bufferCount;
  e.BufferSize = 0x100000;
  // All four slots are filled whatever bufferCount is, so that slots at or past the count can be
  // seen to be dropped. For i = 2 the bus address is 0x300002000, whose low half is 0x2000.
  for (int i = 0; i < 4; ++i) {
    e.BufferBus[i] = 0x100000000ull * (i + 1) + 0x1000u * i;
    e.BufferAddress[i] = 0x7F0090000000ull + 0x100000u * i;
  }
  e.DriverEntries24[0] = 0x77;
  return e;
}

TEST(DriverRecordTest, From64KeepsLowHalvesAndDropsWhatDoesNotFit) {
  const TDriverInfo64 e = Sample64(2);
  const TDriverInfo d = DriverInfoFrom64(e);
  // The first 32 bytes have the same layout in both records and are compared raw. Every field
  // after them is checked one by one.
  EXPECT_EQ(0, std::memcmp(&d, &e, 32)) << "the head is copied as it is";
  EXPECT_EQ(d.DriverWords8[0], 0xBBBBBBBBu);
  EXPECT_EQ(d.DriverWords8[1], 0x12u);
  EXPECT_EQ(d.RegWindowAddress, 0x12340000u);
  EXPECT_EQ(d.RegWindowBus, 0u);
  EXPECT_EQ(d.SharedBus, 0u);
  EXPECT_EQ(d.DriverWord13, 0x55u);
  EXPECT_EQ(d.SharedAddress, 0x56780000u);
  EXPECT_EQ(d.RegShadowAddress, 0x56781000u);
  EXPECT_EQ(d.VarAreaAddress, 0x56782000u);
  EXPECT_EQ(d.ProgramTableAddress, 0x56784000u);
  EXPECT_EQ(d.DmaListAreaAddress, 0x56788800u);
  EXPECT_EQ(d.FlagAreaAddress, 0x56783000u);
  EXPECT_EQ(d.HistAreaAddress, 0x56783400u);
  EXPECT_EQ(d.DriverWord21, 0u);
  EXPECT_EQ(d.BufferCount, 2u);
  EXPECT_EQ(d.BufferSize, 0x100000u);
}

// Each case gives the count in the record and how many slots should survive. A count of 7 still
// converts only the four slots there are, while BufferCount itself keeps 7.
TEST(DriverRecordTest, OnlyBuffersBelowTheCountAreConverted) {
  struct Case {
    std::uint32_t count;
    std::uint32_t converted;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{7, 4}}) {
    SCOPED_TRACE(c.count);
    const TDriverInfo64 e = Sample64(c.count);
    const TDriverInfo d = DriverInfoFrom64(e);
    EXPECT_EQ(d.BufferCount, c.count);
    for (std::uint32_t i = 0; i < 4; ++i) {
      // The expected value is the low half of the 64-bit slot. For i = 1, 0x200001000 becomes
      // 0x1000. Slots at or past the count read 0.
      EXPECT_EQ(d.BufferBus[i], i < c.converted ? static_cast<std::uint32_t>(e.BufferBus[i]) : 0u) << i;
      EXPECT_EQ(d.BufferAddress[i], i < c.converted ? static_cast<std::uint32_t>(e.BufferAddress[i]) : 0u) << i;
    }
    // The way back, from 32 to 64 bits, follows the same rule: converted slots are zero-extended,
    // and the slots past them stay 0.
    const TDriverInfo64 back = DriverInfo64From32(d);
    EXPECT_EQ(back.BufferCount, c.count);
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(back.BufferBus[i], i < c.converted ? d.BufferBus[i] : 0u) << i;
      EXPECT_EQ(back.BufferAddress[i], i < c.converted ? d.BufferAddress[i] : 0u) << i;
    }
  }
}

// Each 32-bit value is zero-extended, not sign-extended. 0x80000001 must become
// 0x0000000080000001, and bus addresses with the top bit set keep their high word zero.
TEST(DriverRecordTest, From32ZeroExtendsAndLeavesTheRestZero) {
  TDriverInfo d{};
  d.DriverVersion = 0x114;
  d.BoardPresent = 1;
  d.Mapped = 1;
  d.DriverWords8[0] = 0x80000001u;
  d.RegWindowAddress = 0xF0001000u;
  d.RegWindowBus = 0xFEB00000u;
  d.SharedBus = 0xFFFFF000u;
  d.DriverWord13 = 0x13;
  d.SharedAddress = 0x40000000u;
  d.HistAreaAddress = 0x40003400u;
  d.DriverWord21 = 0x21;  // not carried
  d.BufferCount = 1;
  d.BufferSize = 0x200000;
  d.BufferBus[0] = 0x90000000u;
  d.BufferAddress[0] = 0x50000000u;
  const TDriverInfo64 e = DriverInfo64From32(d);
  EXPECT_EQ(0, std::memcmp(&d, &e, 32));
  EXPECT_EQ(e.DriverEntries0[0], 0x80000001ull);
  EXPECT_EQ(e.RegWindowAddress, 0xF0001000ull);
  EXPECT_EQ(e.RegWindowBus, 0xFEB00000ull);
  EXPECT_EQ(e.SharedBus, 0xFFFFF000ull);
  EXPECT_EQ(e.DriverEntry5, 0x13ull);
  EXPECT_EQ(e.SharedAddress, 0x40000000ull);
  EXPECT_EQ(e.HistAreaAddress, 0x40003400ull);
  // DriverWord21 was set to 0x21 above, yet the entry in this position stays 0. This agrees with
  // the other direction, which drops DriverEntry13.
  EXPECT_EQ(e.DriverEntry13, 0ull);
  EXPECT_EQ(e.BufferCount, 1ull);
  EXPECT_EQ(e.BufferSize, 0x200000ull);
  EXPECT_EQ(e.BufferBus[0], 0x90000000ull);
  EXPECT_EQ(e.BufferAddress[0], 0x50000000ull);
  // The 32-bit record has nothing that maps to these entries, so each stays 0.
  for (auto v : e.DriverEntries24) EXPECT_EQ(v, 0ull);
}

// The event name is the device name minus its last character, then "_EVENT", then that last
// character. Versions 0x115 and up get the "Global\\" prefix, so "X" gives "Global\\_EVENTX". An
// empty name gives an empty event name.
TEST(DriverRecordTest, EventNameRule) {
  struct Case {
    const char* name;
    std::uint32_t version;
    const char* event;
  };
  const Case cases[] = {
      {"ZQ6400DC0", 0x114, "ZQ6400DC_EVENT0"},       {"ZQ6400DC0", 0x115, "Global\\ZQ6400DC_EVENT0"},
      {"ZQ6400DC0", 0x200, "Global\\ZQ6400DC_EVENT0"}, {"ZQ587VP7", 0, "ZQ587VP_EVENT7"},
      {"X", 0x115, "Global\\_EVENTX"},                {"", 0x115, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IrqEventName(c.name, c.version), c.event) << c.name << " " << c.version;
}

TEST(DriverRecordTest, BusOffsetCarriesIntoTheHighWord) {
  // The sum is formed in 64 bits, so 0xFFFFF000 + 0x2000 carries to 0x100001000 instead of
  // wrapping to 0x1000. The second case carries a 64-bit base across bit 33.
  EXPECT_EQ(AddBusOffset(0xFFFFF000u, 0x2000u), 0x100001000ull);
  EXPECT_EQ(AddBusOffset(0x1FFFFFFFFull, 1), 0x200000000ull);
}

// --- Open and Close ---------------------------------------------------------------

TEST_F(DriverTest, ConstructedObjectIsClosedAndEmpty) {
  // A freshly constructed object has an invalid handle, the 32-bit form, a zeroed record and no
  // area pointers. Close and the accessors rely on this state before any Open.
  TZqDriverClass driver;
  EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
  EXPECT_FALSE(driver.Use64);
  const TDriverInfo zero{};
  EXPECT_EQ(0, std::memcmp(&driver.DriverInfo, &zero, sizeof zero));
  EXPECT_EQ(driver.VarAreaPtr(), nullptr);
  EXPECT_EQ(driver.RegWindowPtr(), nullptr);
}

// Unknown names and the empty name fail before any request reaches the board, and the handle stays
// invalid. The later successful Open holds exactly one handle.
TEST_F(DriverTest, MissingDeviceFailsThenAValidNameOpens) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  EXPECT_FALSE(driver.Open("ZQ6400DC1"));
  EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
  EXPECT_FALSE(driver.Open(""));
  EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
  EXPECT_EQ(board->TotalRequests(), 0u);
  EXPECT_TRUE(driver.Open(kName));
  EXPECT_NE(driver.DeviceHandle, platform::kInvalidHandle);
  EXPECT_EQ(board->OpenHandles(), 1u);
}

// A 64-bit driver costs exactly one info query and one mapping request. All the expectations below
// read what Open stored from those two replies.
TEST_F(DriverTest, Opens64BitDriverAndDescribesItsAreas) {
  emu::BoardConfig config;
  config.use64 = true;
  config.regBus = 0x123456000ull;
  config.sharedBus = 0x2FFFF0000ull;
  config.bufferCount = 3;
  config.bufferSize = 0x200000;
  auto board = PlugBoard(config);
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  EXPECT_TRUE(driver.Use64);
  EXPECT_EQ(board->Requests(emu::kIoctlQueryInfo), 1u);
  EXPECT_EQ(board->Requests(emu::kIoctlMap), 1u);
  EXPECT_TRUE(board->Mapped());

  // 16-byte input: the zero-extended process handle, then two zero words.
  const std::vector<std::uint8_t> in = board->LastMapInput();
  ASSERT_EQ(in.size(), 16u);
  std::uint64_t process = 0;
  std::memcpy(&process, in.data(), 8);
  EXPECT_EQ(process, platform::CurrentProcessHandle());
  for (int i = 8; i < 16; ++i) EXPECT_EQ(in[i], 0) << i;

  const TDriverInfo64& e = driver.DriverInfo64;
  EXPECT_EQ(e.RegWindowAddress, Addr(board->RegWindow()));
  EXPECT_EQ(e.SharedAddress, Addr(board->Shared()));
  // The 64-bit record keeps the full bus addresses. In the 32-bit copy below, the same fields read
  // 0.
  EXPECT_EQ(e.RegWindowBus, 0x123456000ull);
  EXPECT_EQ(driver.RegBus, 0x123456000ull);
  // Each area's bus address is the shared block's bus address plus that area's fixed offset, for
  // example 0x2FFFF0000 + kVarOffset.
  EXPECT_EQ(driver.ShadowBus, 0x2FFFF0000ull + emu::kShadowOffset);
  EXPECT_EQ(driver.VarBus, 0x2FFFF0000ull + emu::kVarOffset);
  EXPECT_EQ(driver.DmaListBus, 0x2FFFF0000ull + emu::kDmaListOffset);
  EXPECT_EQ(driver.HistBus, 0x2FFFF0000ull + emu::kHistOffset);

  // The 128-byte record: words 11, 12 and 21 read 0, the rest low halves.
  const TDriverInfo& d = driver.DriverInfo;
  EXPECT_EQ(d.DriverVersion, 0x115u);
  EXPECT_EQ(d.Mapped, 1u);
  EXPECT_EQ(d.DriverFlags & 1u, 1u);
  // The emulated driver fills its words with kDriverWordMark plus an index. These expectations fix
  // which index each 32-bit field must end up with.
  EXPECT_EQ(d.DriverWords1[0], emu::kDriverWordMark + 1);
  EXPECT_EQ(d.DriverWords8[1], emu::kDriverWordMark + 9);
  EXPECT_EQ(d.DriverWord13, emu::kDriverWordMark + 13);
  EXPECT_EQ(d.RegWindowBus, 0u);
  EXPECT_EQ(d.SharedBus, 0u);
  EXPECT_EQ(d.DriverWord21, 0u);
  EXPECT_EQ(d.RegWindowAddress, static_cast<std::uint32_t>(Addr(board->RegWindow())));
  EXPECT_EQ(d.VarAreaAddress, static_cast<std::uint32_t>(Addr(board->VarArea())));
  EXPECT_EQ(d.BufferCount, 3u);
  EXPECT_EQ(d.BufferSize, 0x200000u);

  // The pointers hosts' board code works through.
  EXPECT_EQ(Addr(driver.RegWindowPtr()), Addr(board->RegWindow()));
  EXPECT_EQ(driver.SharedPtr(), board->Shared());
  EXPECT_EQ(driver.RegShadowPtr(), board->ShadowArea());
  EXPECT_EQ(driver.VarAreaPtr(), board->VarArea());
  EXPECT_EQ(driver.ProgramTablePtr(), board->ProgramTable());
  EXPECT_EQ(driver.DmaListAreaPtr(), board->DmaListArea());
  EXPECT_EQ(driver.FlagAreaPtr(), board->FlagArea());
  EXPECT_EQ(driver.HistAreaPtr(), board->HistArea());
  // With three buffers mapped, the fourth slot gives a null pointer even though the record has
  // room for four.
  EXPECT_EQ(driver.BufferCount(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(driver.BufferPtr(i), board->Buffer(i)) << i;
    EXPECT_EQ(driver.DriverInfo64.BufferBus[i], board->BufferBus(i)) << i;
  }
  EXPECT_EQ(driver.BufferPtr(3), nullptr);
}

TEST_F(DriverTest, Opens32BitDriverAndBuildsThe64BitRecord) {
  emu::BoardConfig config = Form32();
  config.bufferCount = 1;
  auto board = PlugBoard(config);
  TZqDriverClass driver;
  driver.Use64 = true;  // left from an earlier driver; Open must reset it
  ASSERT_TRUE(driver.Open(kName));
  EXPECT_FALSE(driver.Use64);

  // The 32-bit driver's mapping input is only the 8-byte process handle, without the two zero
  // words the 64-bit form adds.
  const std::vector<std::uint8_t> in = board->LastMapInput();
  ASSERT_EQ(in.size(), 8u);
  std::uint64_t process = 0;
  std::memcpy(&process, in.data(), 8);
  EXPECT_EQ(process, platform::CurrentProcessHandle());

  const TDriverInfo& d = driver.DriverInfo;
  const TDriverInfo64& e = driver.DriverInfo64;
  // The 32-bit record keeps the bus addresses as the driver gave them, cut to 32 bits. The 64-bit
  // record is built from it by zero-extension.
  EXPECT_EQ(d.RegWindowBus, static_cast<std::uint32_t>(config.regBus));
  EXPECT_EQ(d.SharedBus, static_cast<std::uint32_t>(config.sharedBus));
  EXPECT_EQ(d.DriverWord21, emu::kDriverWordMark + 21) << "the 32-bit record is kept as the driver gave it";
  EXPECT_EQ(e.DriverEntry13, 0u);
  // These equalities hold because the default bus addresses fit in 32 bits. The 64-bit record
  // zero-extends what the 32-bit one holds, so it can be no wider than that.
  EXPECT_EQ(e.RegWindowBus, config.regBus);
  EXPECT_EQ(e.SharedAddress, Addr(board->Shared()));
  EXPECT_EQ(driver.RegBus, config.regBus);
  EXPECT_EQ(driver.VarBus, config.sharedBus + emu::kVarOffset);
  EXPECT_EQ(driver.VarAreaPtr(), board->VarArea());
  EXPECT_EQ(driver.BufferPtr(0), board->Buffer(0));
  EXPECT_EQ(driver.BufferPtr(1), nullptr);

  // The areas are usable through the pointers.
  WriteShared(&driver, 0xCAFE, 304);
  // The write goes through VarAreaPtr into the board's own memory, so the board sees the value at
  // the same offset, 304.
  EXPECT_EQ(board->Var(304), 0xCAFEu);
}

// With a shared block at 0xFFFFF000 and kVarOffset 0x2000, the variable area's bus address is
// 0x100001000. The high word is 1 in both driver forms.
TEST_F(DriverTest, CarryOfTheSharedBlockBusAddressReachesTheHighWord) {
  for (bool use64 : {true, false}) {
    SCOPED_TRACE(use64);
    emu::BoardConfig config;
    config.use64 = use64;
    config.sharedBus = 0xFFFFF000u;
    auto board = PlugBoard(config);
    TZqDriverClass driver;
    ASSERT_TRUE(driver.Open(kName));
    // Guards the worked number below: a different offset would change the expected 0x100001000.
    ASSERT_EQ(emu::kVarOffset, 0x2000u);
    EXPECT_EQ(driver.VarBus, 0x100001000ull);
    EXPECT_EQ(driver.VarBus >> 32, 1u);
    EXPECT_EQ(driver.ShadowBus, 0xFFFFF000ull + emu::kShadowOffset);
    EXPECT_EQ(driver.DmaListBus, 0xFFFFF000ull + emu::kDmaListOffset);
    EXPECT_EQ(driver.HistBus, 0xFFFFF000ull + emu::kHistOffset);
    // Closing and unplugging at the end of each pass lets the next pass plug a fresh board under
    // the same name.
    driver.Close();
    emu::UnplugAll();
  }
}

TEST_F(DriverTest, RefusedOrShortRepliesCloseTheHandle) {
  struct Case {
    const char* what;
    bool use64;
    std::uint32_t code;
    // A reply of 0 refuses the request, a positive reply is the byte count returned, and -1 leaves
    // the reply normal but with Mapped = 0. A 64-bit driver answering with the 32-bit record's 128
    // bytes is treated as short.
    std::int32_t reply;  // -1: normal reply, Mapped = 0
  };
  const Case cases[] = {
      {"device reply refused", true, emu::kIoctlQueryInfo, 0},
      {"device reply short", true, emu::kIoctlQueryInfo, 31},
      {"device reply short, 32-bit driver", false, emu::kIoctlQueryInfo, 16},
      {"mapping refused", true, emu::kIoctlMap, 0},
      {"mapping short", true, emu::kIoctlMap, 255},
      {"mapping 32-bit size from a 64-bit driver", true, emu::kIoctlMap, 128},
      {"mapping refused, 32-bit driver", false, emu::kIoctlMap, 0},
      {"mapping short, 32-bit driver", false, emu::kIoctlMap, 127},
      {"mapped 0", true, emu::kIoctlMap, -1},
      {"mapped 0, 32-bit driver", false, emu::kIoctlMap, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::BoardConfig config;
    config.use64 = c.use64;
    auto board = PlugBoard(config);
    if (c.reply < 0)
      board->SetMappedZero(true);
    else
      board->SetReply(c.code, c.reply);
    TZqDriverClass driver;
    EXPECT_FALSE(driver.Open(kName));
    EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
    EXPECT_EQ(board->OpenHandles(), 0u);
    EXPECT_FALSE(board->Mapped());
    EXPECT_EQ(driver.DriverInfo.Mapped, 0u);
    EXPECT_EQ(driver.VarAreaPtr(), nullptr);
    // A failed info query stops Open before any mapping request. A failed mapping is tried exactly
    // once.
    EXPECT_EQ(board->Requests(emu::kIoctlMap), c.code == emu::kIoctlQueryInfo ? 0u : 1u);

    // The same object opens once the driver behaves.
    board->ClearFaults();
    EXPECT_TRUE(driver.Open(kName));
    EXPECT_EQ(driver.VarAreaPtr(), board->VarArea());
    driver.Close();
    emu::UnplugAll();
  }
}

TEST_F(DriverTest, DeviceFileThatCannotBeOpened) {
  auto board = PlugBoard();
  // When the device file itself cannot be opened, Open fails with no request sent and no handle
  // left.
  board->SetFailOpen(true);
  TZqDriverClass driver;
  EXPECT_FALSE(driver.Open(kName));
  EXPECT_EQ(board->TotalRequests(), 0u);
  EXPECT_EQ(board->OpenHandles(), 0u);
}

// While the object is open, Open returns true and contacts nothing, even for a wrong or empty
// name. The handle, event and record from the first Open all stay.
TEST_F(DriverTest, SecondOpenSendsNothingWhateverTheName) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  const TDriverInfo before = driver.DriverInfo;
  const platform::Handle handle = driver.DeviceHandle;
  const platform::Handle event = driver.IrqEvent;
  board->ResetCounts();
  for (const char* name : {kName, "NOSUCHDEV5", ""}) {
    EXPECT_TRUE(driver.Open(name)) << name;
    EXPECT_EQ(board->TotalRequests(), 0u) << name;
    EXPECT_EQ(board->DeviceOpens(), 0u) << name;
  }
  EXPECT_EQ(driver.DeviceHandle, handle);
  EXPECT_EQ(driver.IrqEvent, event);
  EXPECT_EQ(0, std::memcmp(&before, &driver.DriverInfo, sizeof before));
  EXPECT_EQ(board->OpenHandles(), 1u);
}

// The second Close finds no handle and sends nothing, so only one unmap request reaches the board.
TEST_F(DriverTest, CloseTwiceSendsOneUnmap) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  driver.Close();
  driver.Close();
  EXPECT_EQ(board->Requests(emu::kIoctlUnmap), 1u);
  EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
  EXPECT_EQ(board->OpenHandles(), 0u);
  EXPECT_FALSE(board->Mapped());
  // The description stays for the host, but no area is handed out any more.
  EXPECT_EQ(driver.DriverInfo.Mapped, 1u);
  EXPECT_EQ(driver.DriverInfo.VarAreaAddress, static_cast<std::uint32_t>(Addr(board->VarArea())));
  EXPECT_EQ(driver.VarAreaPtr(), nullptr);
  EXPECT_EQ(driver.BufferPtr(0), nullptr);
}

TEST_F(DriverTest, CloseOnANeverOpenedObjectSendsNothing) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  // Close on an object that never opened sends no request and leaves the handle invalid.
  driver.Close();
  EXPECT_EQ(board->TotalRequests(), 0u);
  EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
}

// After Close, a new Open repeats the full sequence of query, mapping and event lookup, as if the
// object were new.
TEST_F(DriverTest, ReopenAfterCloseMapsAgain) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  driver.Close();
  board->ResetCounts();
  ASSERT_TRUE(driver.Open(kName));
  EXPECT_EQ(board->Requests(emu::kIoctlQueryInfo), 1u);
  EXPECT_EQ(board->Requests(emu::kIoctlMap), 1u);
  EXPECT_TRUE(board->Mapped());
  EXPECT_NE(driver.IrqEvent, 0);
}

// When the reopen fails, the record from the earlier successful Open is zeroed rather than left in
// place.
TEST_F(DriverTest, FailedReopenClearsTheOldDescription) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  driver.Close();
  emu::UnplugAll();
  EXPECT_FALSE(driver.Open(kName));
  const TDriverInfo zero{};
  EXPECT_EQ(0, std::memcmp(&driver.DriverInfo, &zero, sizeof zero));
}

// Close keeps the event handle, so the second Open leaves two event handles open at once. Going
// out of scope unmaps again and closes both events: one unmap came from Close and one from
// destruction.
TEST_F(DriverTest, DestroyClosesTheDeviceAndItsEvents) {
  auto board = PlugBoard();
  const std::uint32_t events = emu::OpenEventHandles();
  {
    TZqDriverClass driver;
    ASSERT_TRUE(driver.Open(kName));
    driver.Close();
    ASSERT_TRUE(driver.Open(kName));  // a second event handle
    EXPECT_EQ(emu::OpenEventHandles(), events + 2);
  }
  EXPECT_EQ(board->Requests(emu::kIoctlUnmap), 2u);
  EXPECT_EQ(board->OpenHandles(), 0u);
  EXPECT_FALSE(board->Mapped());
  EXPECT_EQ(emu::OpenEventHandles(), events);
}

TEST_F(DriverTest, CloseOfAnUnpluggedBoardIsHarmless) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  // The board is gone before Close, yet Close still invalidates the handle and releases the
  // board's open handle.
  ASSERT_TRUE(emu::Unplug(kName));
  driver.Close();
  EXPECT_EQ(driver.DeviceHandle, platform::kInvalidHandle);
  EXPECT_EQ(board->OpenHandles(), 0u);
}

// --- Event -----------------------------------------------------------------------

TEST_F(DriverTest, EventNameFollowsTheDriverVersion) {
  // Each case gives the driver version, how the board names its event, and whether Open should
  // find the event. Below 0x115 the plain name is looked up, and from 0x115 up the prefixed one. A
  // board that names its event by version is always found.
  struct Case {
    std::uint32_t version;
    emu::EventNaming published;
    bool found;
  };
  const Case cases[] = {
      {0x114, emu::EventNaming::Local, true},   {0x114, emu::EventNaming::Global, false},
      {0x115, emu::EventNaming::Global, true},  {0x115, emu::EventNaming::Local, false},
      {0x116, emu::EventNaming::Global, true},  {0x100, emu::EventNaming::ByVersion, true},
      {0x115, emu::EventNaming::ByVersion, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << static_cast<int>(c.published));
    emu::BoardConfig config;
    config.driverVersion = c.version;
    config.eventNaming = c.published;
    auto board = PlugBoard(config);
    TZqDriverClass driver;
    ASSERT_TRUE(driver.Open(kName)) << "a missing event does not fail Open";
    // A missing event leaves IrqEvent at 0, and Open still succeeds.
    EXPECT_EQ(driver.IrqEvent != 0, c.found);
    if (c.found) {
      // It is the board's own event.
      EXPECT_EQ(platform::WaitEvent(driver.IrqEvent, 0), platform::kWaitTimeout);
      ASSERT_TRUE(board->RaiseEvent());
      EXPECT_EQ(platform::WaitEvent(driver.IrqEvent, 0), platform::kWaitObject0);
    }
    driver.Close();
    emu::UnplugAll();
  }
}

TEST_F(DriverTest, NoEventLeavesZero) {
  emu::BoardConfig config;
  config.eventNaming = emu::EventNaming::None;
  auto board = PlugBoard(config);
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  // A board that publishes no event leaves IrqEvent at 0, as when the name does not match.
  EXPECT_EQ(driver.IrqEvent, 0);
}

// Close leaves IrqEvent open and usable, which is why the destruction test counts two event
// handles after two Opens.
TEST_F(DriverTest, CloseKeepsTheEvent) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  ASSERT_TRUE(driver.Open(kName));
  const platform::Handle event = driver.IrqEvent;
  driver.Close();
  EXPECT_EQ(driver.IrqEvent, event);
  ASSERT_TRUE(board->RaiseEvent());
  EXPECT_EQ(platform::WaitEvent(event, 0), platform::kWaitObject0) << "still a valid handle";
}

// --- Buffers ---------------------------------------------------------------------

TEST_F(DriverTest, BufferCountsBeyondFourAndZero) {
  // The board maps some buffers and reports a count of its own, which may differ.
  // DriverInfo.BufferCount keeps the reported value, while the accessors give only buffers that
  // are both reported and mapped: 9 reported with 4 mapped gives 4, and 0 reported with 2 mapped
  // gives 0.
  struct Case {
    std::uint32_t mapped;
    std::uint32_t reported;
    std::uint32_t usable;
  };
  for (const Case c : {Case{4, 9, 4}, Case{2, 0, 0}, Case{4, 4, 4}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.reported);
    emu::BoardConfig config;
    config.use64 = true;  // the conversion from the 64-bit form drops the unused buffers
    config.bufferCount = c.mapped;
    auto board = PlugBoard(config);
    board->SetReportedBufferCount(c.reported);
    TZqDriverClass driver;
    ASSERT_TRUE(driver.Open(kName));
    EXPECT_EQ(driver.DriverInfo.BufferCount, c.reported);
    EXPECT_EQ(driver.BufferCount(), c.usable);
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(driver.BufferPtr(i), i < c.usable ? board->Buffer(i) : nullptr) << i;
      EXPECT_EQ(driver.DriverInfo.BufferAddress[i],
                i < c.usable ? static_cast<std::uint32_t>(Addr(board->Buffer(i))) : 0u)
          << i;
    }
    EXPECT_EQ(driver.BufferPtr(4), nullptr);
    driver.Close();
    emu::UnplugAll();
  }
}

// --- PCI configuration -------------------------------------------------------------

TEST_F(DriverTest, ReadPciConfig) {
  // The identity values land in the standard configuration header: vendor ID in little-endian
  // bytes 0 and 1, device ID in bytes 2 and 3, revision in byte 8.
  emu::BoardConfig config;
  config.vendorId = 0x5A51;
  config.deviceId = 0x0563;
  config.revision = 2;
  auto board = PlugBoard(config);
  TZqDriverClass driver;
  std::uint8_t pci[kPciConfigSize];
  // The buffer is filled with 0xEE so that any write by a failing call would show.
  std::memset(pci, 0xEE, sizeof pci);
  EXPECT_FALSE(driver.ReadPciConfig(pci));
  EXPECT_EQ(pci[0], 0xEE) << "a closed object leaves the buffer alone";
  EXPECT_EQ(board->TotalRequests(), 0u);

  ASSERT_TRUE(driver.Open(kName));
  ASSERT_TRUE(driver.ReadPciConfig(pci));
  EXPECT_EQ(std::vector<std::uint8_t>(pci, pci + 256), board->PciConfig());
  EXPECT_EQ(pci[0] | pci[1] << 8, 0x5A51);
  EXPECT_EQ(pci[2] | pci[3] << 8, 0x0563);
  EXPECT_EQ(pci[8], 2);
  // A null buffer fails without the call touching anything.
  EXPECT_FALSE(driver.ReadPciConfig(nullptr));

  // A short reply (255 bytes) and a refused request both fail the read while the object is open.
  board->SetReply(emu::kIoctlReadPciConfig, 255);
  EXPECT_FALSE(driver.ReadPciConfig(pci));
  board->SetReply(emu::kIoctlReadPciConfig, emu::Board::kRefused);
  EXPECT_FALSE(driver.ReadPciConfig(pci));
  driver.Close();
  board->ClearFaults();
  board->ResetCounts();
  // After Close no request is sent, even with the faults cleared.
  EXPECT_FALSE(driver.ReadPciConfig(pci));
  EXPECT_EQ(board->TotalRequests(), 0u);
}

TEST_F(DriverTest, SetLatencyTimer) {
  // Each case gives an injected fault, the value to set, the expected result and the latency byte
  // left on the board. The result depends only on whether the read-back byte equals the value. A
  // short set reply for 0x20, which the board already holds, still counts as success.
  struct Case {
    const char* what;
    std::uint32_t code;
    std::int32_t reply;
    std::uint8_t value;
    bool result;
    std::uint8_t latencyAfter;
  };
  const Case cases[] = {
      {"written and read back", 0, -1, 0x40, true, 0x40},
      {"zero", 0, -1, 0x00, true, 0x00},
      {"driver ignores the write", emu::kIoctlSetLatency, 0, 0x40, false, 0x20},
      {"set reply short is still only judged by the read-back", emu::kIoctlSetLatency, 2, 0x20, true, 0x20},
      {"read-back refused", emu::kIoctlReadPciConfig, 0, 0x40, false, 0x40},
      {"read-back short", emu::kIoctlReadPciConfig, 100, 0x40, false, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::BoardConfig config;
    config.latency = 0x20;
    auto board = PlugBoard(config);
    TZqDriverClass driver;
    ASSERT_TRUE(driver.Open(kName));
    // A reply of -1 injects no fault, so the driver behaves normally.
    if (c.reply >= 0) board->SetReply(c.code, c.reply);
    // The counts are reset after Open, so they cover only the SetLatencyTimer call.
    board->ResetCounts();
    EXPECT_EQ(driver.SetLatencyTimer(c.value), c.result);
    // Exactly one set request and one read-back are sent in every case, including when the set
    // request is refused.
    EXPECT_EQ(board->Requests(emu::kIoctlSetLatency), 1u);
    EXPECT_EQ(board->Requests(emu::kIoctlReadPciConfig), 1u);
    EXPECT_EQ(board->PciConfig()[kPciLatencyByte], c.latencyAfter);
    driver.Close();
    emu::UnplugAll();
  }
}

// Both before Open and after Close, SetLatencyTimer fails without a request, and the board keeps
// its default latency of 0x20.
TEST_F(DriverTest, SetLatencyTimerOnAClosedObjectSendsNothing) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  EXPECT_FALSE(driver.SetLatencyTimer(0x40));
  ASSERT_TRUE(driver.Open(kName));
  driver.Close();
  board->ResetCounts();
  EXPECT_FALSE(driver.SetLatencyTimer(0x40));
  EXPECT_EQ(board->TotalRequests(), 0u);
  EXPECT_EQ(board->PciConfig()[kPciLatencyByte], 0x20);
}

// --- Routines without an object -----------------------------------------------------

TEST_F(DriverTest, QueryDeviceInfo) {
  // Without an object, QueryDeviceInfo opens a handle of its own, sends one info query, fills the
  // head and closes the handle again.
  emu::BoardConfig config;
  config.use64 = true;
  config.driverVersion = 0x114;
  config.boardPresent = 1;
  auto board = PlugBoard(config);
  TDriverInfoHead head{};
  ASSERT_TRUE(QueryDeviceInfo(kName, head));
  EXPECT_EQ(head.DriverVersion, 0x114u);
  EXPECT_EQ(head.BoardPresent, 1u);
  EXPECT_EQ(head.DriverFlags & 1u, 1u);
  EXPECT_EQ(board->Requests(emu::kIoctlQueryInfo), 1u);
  EXPECT_EQ(board->TotalRequests(), 1u);
  EXPECT_EQ(board->OpenHandles(), 0u);

  board->SetBoardPresent(0);
  ASSERT_TRUE(QueryDeviceInfo(kName, head));
  EXPECT_EQ(head.BoardPresent, 0u);
  // The lower-case spelling reaches the same board.
  EXPECT_EQ(QueryDeviceInfo("zq6400dc0", head), true) << "device names ignore case";
}

// A missing device, a refused reply and a short reply each fail, and no device handle is left open
// anywhere. A reply of -1 injects no fault.
TEST_F(DriverTest, QueryDeviceInfoFailuresLeaveNoHandle) {
  struct Case {
    const char* what;
    const char* name;
    std::int32_t reply;
  };
  const Case cases[] = {
      {"no device", "ZQ6400DC3", -1},
      {"refused", kName, 0},
      {"short", kName, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto board = PlugBoard();
    if (c.reply >= 0) board->SetReply(emu::kIoctlQueryInfo, c.reply);
    TDriverInfoHead head{};
    EXPECT_FALSE(QueryDeviceInfo(c.name, head));
    EXPECT_EQ(board->OpenHandles(), 0u);
    EXPECT_EQ(emu::OpenDeviceHandles(), 0u);
    emu::UnplugAll();
  }
}

// Both requests go through a single temporary handle. A null configuration buffer fails.
TEST_F(DriverTest, QueryDeviceIdentity) {
  emu::BoardConfig config;
  config.deviceId = 0x0519;
  config.revision = 1;
  auto board = PlugBoard(config);
  TDriverInfoHead head{};
  std::uint8_t pci[kPciConfigSize] = {};
  ASSERT_TRUE(QueryDeviceIdentity(kName, head, pci));
  EXPECT_EQ(head.BoardPresent, 1u);
  EXPECT_EQ(pci[2] | pci[3] << 8, 0x0519);
  EXPECT_EQ(board->OpenHandles(), 0u);
  EXPECT_EQ(board->DeviceOpens(), 1u) << "one temporary handle for both requests";
  EXPECT_FALSE(QueryDeviceIdentity(kName, head, nullptr));
}

// Whichever request fails, both are still sent once, the call fails, and the temporary handle is
// closed.
TEST_F(DriverTest, QueryDeviceIdentityFailures) {
  struct Case {
    const char* what;
    std::uint32_t code;
    std::int32_t reply;
  };
  const Case cases[] = {
      {"device reply refused", emu::kIoctlQueryInfo, 0},
      {"device reply short", emu::kIoctlQueryInfo, 20},
      {"configuration refused", emu::kIoctlReadPciConfig, 0},
      {"configuration short", emu::kIoctlReadPciConfig, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto board = PlugBoard();
    board->SetReply(c.code, c.reply);
    TDriverInfoHead head{};
    std::uint8_t pci[kPciConfigSize] = {};
    EXPECT_FALSE(QueryDeviceIdentity(kName, head, pci));
    EXPECT_EQ(board->Requests(emu::kIoctlQueryInfo), 1u);
    EXPECT_EQ(board->Requests(emu::kIoctlReadPciConfig), 1u) << "sent even after a failed device reply";
    EXPECT_EQ(board->OpenHandles(), 0u);
    emu::UnplugAll();
  }
  TDriverInfoHead head{};
  std::uint8_t pci[kPciConfigSize] = {};
  // With no board plugged the call fails without leaving a device handle behind.
  EXPECT_FALSE(QueryDeviceIdentity("ZQ6400DC0", head, pci)) << "no device";
  EXPECT_EQ(emu::OpenDeviceHandles(), 0u);
}

// Returns the revision byte. 255 stands for failure (no device, or either request refused), so the
// revisions tried stop at 254.
TEST_F(DriverTest, ReadBoardRevision) {
  for (std::uint8_t revision : {0, 1, 2, 200, 254}) {
    emu::BoardConfig config;
    config.revision = revision;
    auto board = PlugBoard(config);
    EXPECT_EQ(ReadBoardRevision(kName), revision);
    EXPECT_EQ(board->OpenHandles(), 0u);
    emu::UnplugAll();
  }
  EXPECT_EQ(ReadBoardRevision(kName), 255) << "no device";
  auto board = PlugBoard();
  board->SetReply(emu::kIoctlReadPciConfig, 0);
  EXPECT_EQ(ReadBoardRevision(kName), 255);
  board->ClearFaults();
  board->SetReply(emu::kIoctlQueryInfo, 0);
  EXPECT_EQ(ReadBoardRevision(kName), 255);
}

// --- Shared words and registers -------------------------------------------------------

TEST_F(DriverTest, SharedWords) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  // Before Open, writes go nowhere and reads give 0.
  WriteShared(&driver, 1, 16);  // closed: nowhere to write
  EXPECT_EQ(ReadShared(&driver, 16), 0u);
  ASSERT_TRUE(driver.Open(kName));
  EXPECT_EQ(board->Var(16), 0u);

  WriteShared(&driver, 0x2F176EA0u, 24);
  EXPECT_EQ(board->Var(24), 0x2F176EA0u);
  board->SetVar(304, 77);
  EXPECT_EQ(ReadShared(&driver, 304), 77u);
  // The last whole word of the area, at kVarAreaSize - 4, can still be read.
  board->SetVar(kVarAreaSize - 4, 5);
  EXPECT_EQ(ReadShared(&driver, kVarAreaSize - 4), 5u);

  // Offsets the area does not hold, or that split a word, touch nothing.
  const std::uint32_t neighbours[] = {0, 4, 300, 304, 308, kVarAreaSize};
  for (std::uint32_t at : neighbours) board->SetVar(at, 9);
  for (std::uint32_t bad : {kVarAreaSize, 0x100000u, 0xFFFFFFFCu, 2u, 305u}) {
    WriteShared(&driver, 0x12345678, bad);
    EXPECT_EQ(ReadShared(&driver, bad), 0u) << bad;
  }
  for (std::uint32_t at : neighbours) EXPECT_EQ(board->Var(at), 9u) << at;
  // A null object is accepted: the write is dropped and the read gives 0.
  WriteShared(nullptr, 1, 16);
  EXPECT_EQ(ReadShared(nullptr, 16), 0u);

  // Once closed, the read gives 0 even though the board holds 3 at that offset.
  driver.Close();
  board->SetVar(16, 3);
  EXPECT_EQ(ReadShared(&driver, 16), 0u) << "closed";
}

// Answers each register read with 0xA0000000 | offset, so a read's result shows which offset
// reached the board.
class AnswerModel : public emu::BoardModel {
 public:
  std::uint32_t OnRegRead(emu::Board&, std::uint32_t offset) override { return 0xA0000000u | offset; }
};

TEST_F(DriverTest, RegistersGoThroughTheBoard) {
  auto board = PlugBoard();
  TZqDriverClass driver;
  WriteRegister(&driver, 1, 0x30);
  EXPECT_EQ(ReadRegister(&driver, 0x14), 0u);
  ASSERT_TRUE(driver.Open(kName));
  board->SetModel(std::make_shared<AnswerModel>());

  // The accessors allow the offsets 0 up to 0x7FC. Each write reaches the board as one 4-byte
  // access, in call order, as the write log shows.
  WriteRegister(&driver, 7, 0x54);
  WriteRegister(&driver, 8, 0x00);
  WriteRegister(&driver, 9, 0x7FC);
  EXPECT_EQ(ReadRegister(&driver, 0x14), 0xA0000014u);
  EXPECT_EQ(board->LoadReg(0x54), 7u);
  const std::vector<emu::RegAccess> expected = {
      {0x54, 7, 4, false}, {0x00, 8, 4, false}, {0x7FC, 9, 4, false}};
  EXPECT_EQ(board->WriteLog(), expected);

  // No access outside the window or between registers.
  board->ClearWriteLog();
  // 0x800 is just past the last allowed register, 0x802 is past it and not word-aligned, 0x55
  // falls between registers, and 0xFFFFFFFC wraps when 4 is added. None of them may reach the
  // board.
  for (std::uint32_t bad : {0x800u, 0x802u, 0x55u, 0xFFFFFFFCu}) {
    WriteRegister(&driver, 1, bad);
    EXPECT_EQ(ReadRegister(&driver, bad), 0u) << bad;
  }
  EXPECT_TRUE(board->WriteLog().empty());
  EXPECT_EQ(board->BadRegAccesses(), 0u);

  driver.Close();
  // After Close, register writes are dropped just as before Open.
  WriteRegister(&driver, 1, 0x54);
  EXPECT_TRUE(board->WriteLog().empty()) << "closed";
}

// On an object that never opened, both calls return 1 and the three in-out arguments keep their
// values.
TEST_F(DriverTest, MemoryBufferOperationsChangeNothing) {
  TZqDriverClass driver;
  std::intptr_t a = 11, b = 12, c = 13;
  EXPECT_EQ(driver.CreateMemoryBuffer(a, b, c), 1);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(c, 13);
  EXPECT_EQ(driver.FreeMemoryBuffer(), 1);
}

}  // namespace
}  // namespace zq
