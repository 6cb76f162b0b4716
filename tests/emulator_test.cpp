// The emulated driver behind the platform layer: device files, requests,
// events, registers, the manual clock and the module path.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/support/progresswait.h"

namespace zq::emu {
namespace {

// Device path that the boards from PlugBoard answer to: the device prefix followed by the kernel
// name and digit 3.
const std::string kPath = "\\\\.\\ZQ587VP3";

// Fixture for the emulator tests. Boards are found by name across the whole process, so TearDown
// unplugs them all and goes back to the real clock; otherwise state would leak into the next test.
class EmulatorTest : public ::testing::Test {
 protected:
  // Runs even when a test fails part-way. Without UnplugAll, the next PlugBoard would be refused
  // because the name is still taken.
  void TearDown() override {
    UnplugAll();
    platform::testing::UseManualClock(false);
  }

  // Forces the kernel name and digit 3 so each board matches kPath and the event names used below;
  // every other config field passes through as given. If Plug refuses the config, a failure is
  // recorded and null is returned.
  static std::shared_ptr<Board> PlugBoard(BoardConfig config = {}) {
    config.kernelName = "ZQ587VP";
    config.digit = 3;
    auto board = Plug(config);
    EXPECT_NE(board, nullptr);
    return board;
  }
};

// Copies four bytes at offset in host byte order. The caller must keep offset + 4 within the
// vector.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Eight-byte form of Word, under the same rule: offset + 8 must lie within the vector.
std::uint64_t Word64(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

// --- Plugging and device files ---------------------------------------------------

TEST_F(EmulatorTest, PlugRefusesUnusableConfigurations) {
  auto board = PlugBoard();
  BoardConfig same;
  same.kernelName = "zq587vp";
  same.digit = 3;
  // Names are compared without regard to case, so lower-case "zq587vp" with the same digit clashes
  // with the board already plugged.
  EXPECT_EQ(Plug(same), nullptr) << "the name is taken, in any case";
  BoardConfig c;
  // A digit of 10 is refused.
  c.digit = 10;
  EXPECT_EQ(Plug(c), nullptr);
  c = {};
  c.kernelName = "";
  EXPECT_EQ(Plug(c), nullptr);
  c = {};
  // Four buffers are accepted further down; five are refused.
  c.bufferCount = 5;
  EXPECT_EQ(Plug(c), nullptr);
}

TEST_F(EmulatorTest, DeviceFileNeedsTheDevicePrefixAndAPluggedBoard) {
  auto board = PlugBoard();
  // The bare name without the device prefix is refused.
  EXPECT_EQ(platform::OpenDevice("ZQ587VP3"), platform::kInvalidHandle);
  EXPECT_EQ(platform::OpenDevice("\\\\.\\"), platform::kInvalidHandle);
  // The prefix and name are right but the digit is wrong, so no board answers.
  EXPECT_EQ(platform::OpenDevice("\\\\.\\ZQ587VP2"), platform::kInvalidHandle);
  // Device paths match without regard to case, unlike event names.
  const platform::Handle h = platform::OpenDevice("\\\\.\\zq587vp3");
  ASSERT_NE(h, platform::kInvalidHandle);
  // Zero is checked apart from kInvalidHandle.
  ASSERT_NE(h, 0);
  EXPECT_EQ(board->OpenHandles(), 1u);
  // OpenHandles is the live count; DeviceOpens counts successful opens ever made, and it stays at
  // 1 after the failed open below.
  EXPECT_EQ(board->DeviceOpens(), 1u);
  platform::CloseDevice(h);
  EXPECT_EQ(board->OpenHandles(), 0u);
  // A request on the stale handle returns no bytes and does not reach the board.
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlQueryInfo, nullptr, 0, nullptr, 0), 0u) << "closed handle";

  board->SetFailOpen(true);
  EXPECT_EQ(platform::OpenDevice(kPath), platform::kInvalidHandle);
  EXPECT_EQ(board->DeviceOpens(), 1u);
}

// --- Requests ----------------------------------------------------------------------

TEST_F(EmulatorTest, RequestsAnswerWithTheirExactSizes) {
  // Each pass plugs a fresh board in one form and unplugs it at the end, so the name is free again
  // for the next pass.
  for (bool use64 : {true, false}) {
    SCOPED_TRACE(use64);
    BoardConfig config;
    config.use64 = use64;
    auto board = PlugBoard(config);
    const platform::Handle h = platform::OpenDevice(kPath);
    ASSERT_NE(h, platform::kInvalidHandle);
    std::vector<std::uint8_t> out(512, 0);
    // The 64-bit form takes two 64-bit words (16 bytes) as input; the 32-bit form takes one 8-byte
    // value.
    const std::uint64_t in64[2] = {0xFFFFFFFFu, 0};
    const std::uint64_t in32 = 0xFFFFFFFFu;

    // The info reply is exactly 32 bytes. Bit 0 of the word at offset 28 reports the 64-bit form.
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlQueryInfo, nullptr, 0, out.data(), 32), 32u);
    EXPECT_EQ(Word(out, 28) & 1u, use64 ? 1u : 0u);
    // Any output buffer shorter than the full reply gets nothing.
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlQueryInfo, nullptr, 0, out.data(), 31), 0u) << "buffer too small";
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlReadPciConfig, nullptr, 0, out.data(), 256), 256u);
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlReadPciConfig, nullptr, 0, out.data(), 255), 0u);

    // The mapping answers only in the driver's own form.
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlMap, &in32, 8, out.data(), 128), use64 ? 0u : 128u);
    // Each form answers only its own input and record size: 8 in and 128 out for 32-bit, 16 in and
    // 256 out for 64-bit. The other form returns 0.
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlMap, in64, 16, out.data(), 256), use64 ? 256u : 0u);
    EXPECT_TRUE(board->Mapped());
    EXPECT_EQ(Word(out, 24), 1u) << "Mapped";
    // Unmapping returns 0 bytes yet still takes effect, so a zero count is not a failure for this
    // request.
    EXPECT_EQ(platform::DeviceIoControl(h, kIoctlUnmap, nullptr, 0, nullptr, 0), 0u);
    EXPECT_FALSE(board->Mapped());
    EXPECT_EQ(platform::DeviceIoControl(h, 0x162010, nullptr, 0, out.data(), 256), 0u) << "unknown request";

    // Refused requests are counted too. Worked total: 2 info + 2 map + 1 unmap + 2 PCI reads + the
    // unknown code = 8.
    EXPECT_EQ(board->Requests(kIoctlQueryInfo), 2u);
    EXPECT_EQ(board->Requests(kIoctlMap), 2u);
    EXPECT_EQ(board->Requests(kIoctlUnmap), 1u);
    EXPECT_EQ(board->Requests(kIoctlReadPciConfig), 2u);
    EXPECT_EQ(board->TotalRequests(), 8u);
    platform::CloseDevice(h);
    UnplugAll();
  }
}

TEST_F(EmulatorTest, MappingWithNonZeroTrailingWordsIsRefused) {
  auto board = PlugBoard();
  const platform::Handle h = platform::OpenDevice(kPath);
  std::vector<std::uint8_t> out(256);
  // The second input word is 1 instead of 0, and that alone makes the map request fail.
  const std::uint64_t in[2] = {0xFFFFFFFFu, 1};
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlMap, in, 16, out.data(), 256), 0u);
  EXPECT_FALSE(board->Mapped());
  platform::CloseDevice(h);
}

// After a 32-byte header, the mapping record holds 64-bit fields; field i sits at byte 32 + 8 * i.
TEST_F(EmulatorTest, MappingRecordDescribesTheAreas) {
  BoardConfig config;
  config.use64 = true;
  config.regBus = 0x1FEB00000ull;
  config.sharedBus = 0xFFFFF000u;
  config.bufferCount = 2;
  config.bufferSize = 0x4000;
  // Only buffer 1 gets an explicit bus address, so its field can be told apart.
  config.bufferBus[1] = 0x300000000ull;
  auto board = PlugBoard(config);
  const platform::Handle h = platform::OpenDevice(kPath);
  std::vector<std::uint8_t> rec(256);
  const std::uint64_t in[2] = {0xFFFFFFFFu, 0};
  ASSERT_EQ(platform::DeviceIoControl(h, kIoctlMap, in, 16, rec.data(), 256), 256u);
  // Turns a host pointer into the 64-bit value the record stores.
  const auto addr = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
  // Field 2 holds the user address of the register window and field 3 holds its bus address.
  EXPECT_EQ(Word64(rec, 32 + 8 * 2), addr(board->RegWindow()));
  EXPECT_EQ(Word64(rec, 32 + 8 * 3), 0x1FEB00000ull);
  EXPECT_EQ(Word64(rec, 32 + 8 * 4), 0xFFFFF000ull);
  // Fields 6 to 12 are the user addresses of the shared block and its areas, each at its fixed
  // offset.
  EXPECT_EQ(Word64(rec, 32 + 8 * 6), addr(board->Shared()));
  EXPECT_EQ(Word64(rec, 32 + 8 * 7), addr(board->Shared() + kShadowOffset));
  EXPECT_EQ(Word64(rec, 32 + 8 * 8), addr(board->Shared() + kVarOffset));
  EXPECT_EQ(Word64(rec, 32 + 8 * 9), addr(board->Shared() + kProgramTableOffset));
  EXPECT_EQ(Word64(rec, 32 + 8 * 10), addr(board->Shared() + kDmaListOffset));
  EXPECT_EQ(Word64(rec, 32 + 8 * 11), addr(board->Shared() + kFlagOffset));
  EXPECT_EQ(Word64(rec, 32 + 8 * 12), addr(board->Shared() + kHistOffset));
  // Field 14 is the buffer count, field 15 the buffer size, and field 17 buffer 1's bus address.
  EXPECT_EQ(Word64(rec, 32 + 8 * 14), 2u);
  EXPECT_EQ(Word64(rec, 32 + 8 * 15), 0x4000u);
  EXPECT_EQ(Word64(rec, 32 + 8 * 17), 0x300000000ull);
  // User addresses of the buffers start at field 20. Field 22 stays zero because only two buffers
  // exist.
  EXPECT_EQ(Word64(rec, 32 + 8 * 20), addr(board->Buffer(0)));
  EXPECT_EQ(Word64(rec, 32 + 8 * 21), addr(board->Buffer(1)));
  EXPECT_EQ(Word64(rec, 32 + 8 * 22), 0u) << "no third buffer";
  // The areas do not overlap and fit the block.
  EXPECT_LE(kShadowOffset + kShadowBytes, kVarOffset);
  EXPECT_LE(kVarOffset + kVarBytes, kFlagOffset);
  EXPECT_LE(kFlagOffset + kFlagBytes, kHistOffset);
  EXPECT_LE(kHistOffset + kHistBytes, kProgramTableOffset);
  EXPECT_LE(kProgramTableOffset + kProgramTableBytes, kDmaListOffset);
  EXPECT_LE(kDmaListOffset + kDmaListBytes, kSharedBytes);
  // These are minimum sizes the two tables must reach.
  EXPECT_GE(kProgramTableBytes, 16u * 1104u);
  EXPECT_GE(kDmaListBytes, 4u * 1024u);
  // Every area is writable to its end.
  board->Buffer(1)[0x3FFF] = 1;
  board->Shared()[kSharedBytes - 1] = 1;
  platform::CloseDevice(h);
}

TEST_F(EmulatorTest, ThirtyTwoBitFormPlacesEveryAreaBelow4GiB) {
  BoardConfig config;
  config.use64 = false;
  config.bufferCount = 4;
  config.bufferSize = 0x400000;
  auto board = PlugBoard(config);
  // This tests the end of each area, p + n <= 2^32, not just its start.
  const auto below = [](const void* p, std::size_t n) { return reinterpret_cast<std::uintptr_t>(p) + n <= 0x100000000ull; };
  EXPECT_TRUE(below(board->RegWindow(), kRegWindowBytes));
  EXPECT_TRUE(below(board->Shared(), kSharedBytes));
  // There are four buffers of 4 MiB each.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(below(board->Buffer(i), 0x400000)) << i;
}

TEST_F(EmulatorTest, SwitchingToThe32BitFormMovesTheAreasUnlessMapped) {
  BoardConfig config;
  config.use64 = true;
  auto board = PlugBoard(config);
  const platform::Handle h = platform::OpenDevice(kPath);
  std::vector<std::uint8_t> rec(256);
  const std::uint64_t in[2] = {0xFFFFFFFFu, 0};
  ASSERT_EQ(platform::DeviceIoControl(h, kIoctlMap, in, 16, rec.data(), 256), 256u);
  // The form cannot change while a mapping exists, so the request is refused and Use64 stays true.
  EXPECT_FALSE(board->SetUse64(false));
  EXPECT_TRUE(board->Use64());
  platform::CloseDevice(h);  // the driver drops the mapping of a closed handle
  // With the mapping gone, the switch succeeds and moves the areas below 4 GiB.
  ASSERT_TRUE(board->SetUse64(false));
  EXPECT_FALSE(board->Use64());
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(board->Shared()) + kSharedBytes, 0x100000000ull);
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(board->RegWindow()) + kRegWindowBytes, 0x100000000ull);
  // The moved window is still the board's.
  platform::WriteReg(board->RegWindow(), 0x10, 5);
  ASSERT_EQ(board->WriteLog().size(), 1u);
  EXPECT_EQ(board->LoadReg(0x10), 5u);
}

TEST_F(EmulatorTest, ShortRepliesWriteOnlyTheirBytesAndDoNothing) {
  BoardConfig config;
  config.use64 = true;
  auto board = PlugBoard(config);
  const platform::Handle h = platform::OpenDevice(kPath);
  // The buffer is pre-filled with 0xEE so any byte the reply does not write stays visible.
  std::vector<std::uint8_t> out(256, 0xEE);
  // SetReply(code, n) makes that request return only n bytes. Here 10 bytes cover the first word
  // but leave byte 10 untouched.
  board->SetReply(kIoctlQueryInfo, 10);
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlQueryInfo, nullptr, 0, out.data(), 32), 10u);
  EXPECT_EQ(Word(out, 0), 0x115u);
  EXPECT_EQ(out[10], 0xEE);

  // A 200-byte map reply is returned as 200 bytes, but it leaves the board unmapped.
  board->SetReply(kIoctlMap, 200);
  const std::uint64_t in[2] = {0xFFFFFFFFu, 0};
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlMap, in, 16, out.data(), 256), 200u);
  EXPECT_FALSE(board->Mapped());

  // kRefused makes the request return 0 and keep the default latency byte of 0x20. After
  // kNormalReply is restored, the same request writes 0x80.
  board->SetReply(kIoctlSetLatency, Board::kRefused);
  std::uint32_t latency = 0x80;
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlSetLatency, &latency, 4, &latency, 4), 0u);
  EXPECT_EQ(board->PciConfig()[kPciLatencyByte], 0x20);
  board->SetReply(kIoctlSetLatency, Board::kNormalReply);
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlSetLatency, &latency, 4, &latency, 4), 4u);
  EXPECT_EQ(board->PciConfig()[kPciLatencyByte], 0x80);

  // SetMappedZero is followed at once by ClearFaults, which undoes it, so the record reports
  // Mapped = 1 again.
  board->SetMappedZero(true);
  board->ClearFaults();
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlMap, in, 16, out.data(), 256), 256u);
  EXPECT_EQ(Word(out, 24), 1u) << "ClearFaults also ends Mapped = 0";
  platform::CloseDevice(h);
}

TEST_F(EmulatorTest, PciIdentityOfAnotherBoard) {
  auto board = PlugBoard();
  board->SetPciIdentity(0x1234, 0x0512, 9);
  const platform::Handle h = platform::OpenDevice(kPath);
  std::vector<std::uint8_t> pci(256);
  ASSERT_EQ(platform::DeviceIoControl(h, kIoctlReadPciConfig, nullptr, 0, pci.data(), 256), 256u);
  // Per the PCI configuration layout, bytes 0–1 hold the vendor ID and bytes 2–3 the device ID
  // (both little-endian), and byte 8 holds the revision.
  EXPECT_EQ(pci[0] | pci[1] << 8, 0x1234);
  EXPECT_EQ(pci[2] | pci[3] << 8, 0x0512);
  EXPECT_EQ(pci[8], 9);
  platform::CloseDevice(h);
}

TEST_F(EmulatorTest, UnpluggedBoardVanishesButOpenHandlesStaySafe) {
  auto board = PlugBoard();
  const platform::Handle h = platform::OpenDevice(kPath);
  const platform::Handle ev = platform::OpenEvent("Global\\ZQ587VP_EVENT3");
  ASSERT_NE(ev, 0);
  ASSERT_TRUE(Unplug("ZQ587VP3"));
  // A second unplug of the same name returns false.
  EXPECT_FALSE(Unplug("ZQ587VP3"));
  EXPECT_EQ(Find("ZQ587VP3"), nullptr);
  EXPECT_EQ(platform::OpenDevice(kPath), platform::kInvalidHandle);
  EXPECT_EQ(platform::OpenEvent("Global\\ZQ587VP_EVENT3"), 0);
  std::vector<std::uint8_t> out(256);
  // The device handle survives the unplug but answers nothing.
  EXPECT_EQ(platform::DeviceIoControl(h, kIoctlQueryInfo, nullptr, 0, out.data(), 32), 0u);
  // An event handle opened before the unplug still waits (and times out) until it is closed; only
  // after closing does WaitEvent fail.
  EXPECT_EQ(platform::WaitEvent(ev, 0), platform::kWaitTimeout);
  platform::CloseDevice(h);
  platform::CloseEvent(ev);
  EXPECT_EQ(platform::WaitEvent(ev, 0), platform::kWaitFailed);
  // A new board may take the name.
  EXPECT_NE(PlugBoard(), nullptr);
}

// --- Events --------------------------------------------------------------------------

TEST_F(EmulatorTest, EventsAreNamedAndAutoReset) {
  BoardConfig config;
  config.driverVersion = 0x114;
  auto board = PlugBoard(config);
  EXPECT_EQ(platform::OpenEvent("Global\\ZQ587VP_EVENT3"), 0);
  // Event names are matched case-sensitively, unlike device paths.
  EXPECT_EQ(platform::OpenEvent("zq587vp_EVENT3"), 0) << "event names keep their case";
  const platform::Handle a = platform::OpenEvent("ZQ587VP_EVENT3");
  const platform::Handle b = platform::OpenEvent("ZQ587VP_EVENT3");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // Each open gives a separate handle to the same event.
  EXPECT_NE(a, b);

  EXPECT_EQ(platform::WaitEvent(a, 0), platform::kWaitTimeout);
  // RaiseEvent reports whether an event object exists to signal.
  ASSERT_TRUE(board->RaiseEvent());
  EXPECT_TRUE(board->EventPending());
  EXPECT_EQ(platform::WaitEvent(b, 0), platform::kWaitObject0) << "both handles name one event";
  EXPECT_EQ(platform::WaitEvent(a, 0), platform::kWaitTimeout) << "one wait consumed it";
  // A SetEvent from the user side counts as a signal as well: one raise plus this call makes 2.
  platform::SetEvent(a);
  EXPECT_EQ(board->EventSignals(), 2u);
  // The event is already signalled, so the infinite wait returns at once.
  EXPECT_EQ(platform::WaitEvent(a, platform::kInfinite), platform::kWaitObject0);

  // Changing the version renames the event. The old name stops opening, and handles already open
  // keep the same object.
  board->SetDriverVersion(0x115);
  EXPECT_EQ(platform::OpenEvent("ZQ587VP_EVENT3"), 0);
  const platform::Handle g = platform::OpenEvent("Global\\ZQ587VP_EVENT3");
  ASSERT_NE(g, 0);
  board->RaiseEvent();
  EXPECT_EQ(platform::WaitEvent(a, 0), platform::kWaitObject0) << "renaming keeps the object";

  // With no naming, no event exists, so RaiseEvent fails and no name opens.
  board->SetEventNaming(EventNaming::None);
  EXPECT_FALSE(board->RaiseEvent());
  EXPECT_EQ(platform::OpenEvent("Global\\ZQ587VP_EVENT3"), 0);
  for (platform::Handle h : {a, b, g}) platform::CloseEvent(h);
  EXPECT_EQ(platform::WaitEvent(a, 0), platform::kWaitFailed);
}

TEST_F(EmulatorTest, BlockedWaitWakesOnTheInterrupt) {
  auto board = PlugBoard();
  const platform::Handle ev = platform::OpenEvent("Global\\ZQ587VP_EVENT3");
  // The waiter blocks on another thread. If RaiseEvent runs first, the signal stays set until a
  // wait consumes it, so both orders end in kWaitObject0.
  auto waiter = std::async(std::launch::async, [ev] { return platform::WaitEvent(ev, platform::kInfinite); });
  board->RaiseEvent();
  EXPECT_EQ(waiter.get(), platform::kWaitObject0);
  platform::CloseEvent(ev);
}

TEST_F(EmulatorTest, WaitTimesOutOnTheManualClock) {
  auto board = PlugBoard();
  const platform::Handle ev = platform::OpenEvent("Global\\ZQ587VP_EVENT3");
  // The manual clock starts at 1000 ms.
  platform::testing::UseManualClock(true, 1000);
  // Ten minutes of manual time pass in moments of real time.
  constexpr std::uint32_t kTimeout = 600000;
  auto waiter = std::async(std::launch::async, [ev] { return platform::WaitEvent(ev, kTimeout); });
  // The waiter may start after any step; keep the clock moving until it ends.
  while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    platform::testing::AdvanceClock(kTimeout / 50);
  EXPECT_EQ(waiter.get(), platform::kWaitTimeout);
  // The wait can only end once at least 1000 + 600000 = 601000 ms have passed.
  EXPECT_GE(platform::TickCount(), 1000u + kTimeout);
  platform::CloseEvent(ev);
}

// --- Clock -----------------------------------------------------------------------------

TEST_F(EmulatorTest, ManualClockMovesOnlyWhenTold) {
  // The clock starts 16 ms before the 32-bit tick count wraps.
  platform::testing::UseManualClock(true, 0xFFFFFFF0u);
  EXPECT_TRUE(platform::testing::ManualClock());
  EXPECT_EQ(platform::TickCount(), 0xFFFFFFF0u);
  EXPECT_EQ(platform::TickCount(), 0xFFFFFFF0u);
  // On the manual clock, SleepMs moves the clock forward instead of blocking.
  platform::SleepMs(5000);
  // In 32-bit arithmetic, 0xFFFFFFF0 + 5000 wraps to 4984, and TickCount gives the same value.
  EXPECT_EQ(platform::TickCount(), 0xFFFFFFF0u + 5000u) << "the tick count wraps";
  platform::testing::AdvanceClock(20);
  // The TSC comes from the full 64-bit millisecond count times kManualTscPerMs, so it does not
  // wrap: (0xFFFFFFF0 + 5020) * rate.
  EXPECT_EQ(platform::ReadTsc(), (0xFFFFFFF0ull + 5020u) * platform::testing::kManualTscPerMs);
  platform::testing::UseManualClock(false);
  EXPECT_FALSE(platform::testing::ManualClock());
}

TEST_F(EmulatorTest, RealClockAdvances) {
  const std::uint32_t t0 = platform::TickCount();
  const std::uint64_t c0 = platform::ReadTsc();
  // A system tick may be coarser than a sleep.
  test::WaitUntil([t0] { return platform::TickCount() != t0; });
  // Unsigned subtraction stays correct even if the count wraps in between.
  EXPECT_GE(platform::TickCount() - t0, 1u);
  EXPECT_GT(platform::ReadTsc(), c0);
}

// --- Registers ---------------------------------------------------------------------------

class StatusModel : public BoardModel {
 public:
  // A write to 0x2C sets 0x14 to 0x80 and raises the event before the base model handles the
  // write, so the very next read sees the new value.
  void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) override {
    if (offset == 0x2C) {
      board.StoreReg(0x14, 0x80);  // ready
      board.RaiseEvent();
    }
    BoardModel::OnRegWrite(board, offset, value);
  }
  // Counts every read, then leaves the value to the base model.
  std::uint32_t OnRegRead(Board& board, std::uint32_t offset) override {
    ++reads;
    return BoardModel::OnRegRead(board, offset);
  }
  // Byte writes are only recorded here and are not passed to the base model.
  void OnRegWriteByte(Board&, std::uint32_t, std::uint8_t value) override { bytes.push_back(value); }
  int reads = 0;
  std::vector<std::uint8_t> bytes;
};

TEST_F(EmulatorTest, RegisterAccessesReachTheModelInOrder) {
  auto board = PlugBoard();
  auto model = std::make_shared<StatusModel>();
  board->SetModel(model);
  volatile void* window = board->RegWindow();
  EXPECT_EQ(platform::ReadReg(window, 0x14), 0u);
  platform::WriteReg(window, 0x2C, 0);
  EXPECT_EQ(platform::ReadReg(window, 0x14), 0x80u);
  EXPECT_TRUE(board->EventPending());
  platform::WriteRegByte(window, 0x30, 0xAB);
  platform::WriteRegByte(window, 0x30, 0xCD);
  platform::WriteReg(window, 0x30, 0);
  // A window pointer into the middle of the window still names the board.
  platform::WriteReg(board->RegWindow() + 0x100, 4, 6);
  // Each entry holds the offset, the value, the access size in bytes, and a flag. The flag is
  // false for accesses through the window; kernel flushes set it true.
  const std::vector<RegAccess> expected = {
      {0x2C, 0, 4, false}, {0x30, 0xAB, 1, false}, {0x30, 0xCD, 1, false}, {0x30, 0, 4, false}, {0x104, 6, 4, false}};
  EXPECT_EQ(board->WriteLog(), expected);
  // Both byte writes appear in the write log and in the model, even though the model does not
  // forward them.
  EXPECT_EQ(model->bytes, (std::vector<std::uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(model->reads, 2);
  EXPECT_EQ(board->LoadReg(0x104), 6u);
  board->ClearWriteLog();
  EXPECT_TRUE(board->WriteLog().empty());
}

TEST_F(EmulatorTest, StrayRegisterAccessesAreCountedNotPerformed) {
  auto board = PlugBoard();
  volatile void* window = board->RegWindow();
  board->SetSharedWord(0, 0x5555);
  // Offset 0x800 is outside the window, so the read returns all ones.
  EXPECT_EQ(platform::ReadReg(window, 0x800), 0xFFFFFFFFu);
  platform::WriteReg(window, 0x802, 1);
  // 0x802 is outside the window and 0x13 is not word-aligned. Together with the byte write at
  // 0x800, that makes four stray accesses.
  platform::WriteReg(window, 0x13, 1);
  platform::WriteRegByte(window, 0x800, 1);
  EXPECT_EQ(board->BadRegAccesses(), 4u);
  EXPECT_TRUE(board->WriteLog().empty());
  // No stray write reached a register.
  EXPECT_EQ(board->LoadReg(0x10), 0u);
  EXPECT_EQ(board->LoadReg(0x14), 0u);
}

TEST_F(EmulatorTest, MemoryOutsideAnyBoardIsPlainStorage) {
  alignas(4) std::uint32_t words[4] = {1, 2, 3, 4};
  // Addresses outside every board window are read and written directly as ordinary memory.
  platform::WriteReg(words, 8, 30);
  EXPECT_EQ(words[2], 30u);
  EXPECT_EQ(platform::ReadReg(words, 12), 4u);
  platform::WriteRegByte(words, 0, 0x7F);
  EXPECT_EQ(words[0] & 0xFF, 0x7Fu);
}

TEST_F(EmulatorTest, KernelFlushAppliesPendingEntriesInOrder) {
  auto board = PlugBoard();
  // Each shadow entry is a pending word followed by a value word at kShadowOffset + 2 * reg. For
  // example, register 0x58 has its entry at byte 0xB0.
  auto shadow = [&](std::uint32_t reg, std::uint32_t pending, std::uint32_t value) {
    board->SetSharedWord(kShadowOffset + 2 * reg, pending);
    board->SetSharedWord(kShadowOffset + 2 * reg + 4, value);
  };
  shadow(0x58, 1, 100);
  shadow(0x54, 1, 7);
  shadow(0x60, 0, 9);  // not pending
  // 0x7FC is the last word below 0x800, the first offset refused as stray.
  shadow(0x7FC, 1, 5);
  board->SetVar(kVarKernelFlushCount, 3);
  // The flush returns how many entries it applied: three were pending.
  EXPECT_EQ(board->KernelFlush(), 3u);
  // Entries are applied in ascending register order, whatever order they were set up in, and each
  // carries the kernel flag.
  const std::vector<RegAccess> expected = {{0x54, 7, 4, true}, {0x58, 100, 4, true}, {0x7FC, 5, 4, true}};
  EXPECT_EQ(board->WriteLog(), expected);
  EXPECT_EQ(board->LoadReg(0x58), 100u);
  EXPECT_EQ(board->LoadReg(0x60), 0u);
  // The flush clears pending and keeps the value.
  EXPECT_EQ(board->Shadow(0x58).pending, 0u);
  EXPECT_EQ(board->Shadow(0x58).value, 100u);
  // The flush counter goes up on every flush, even when nothing is applied.
  EXPECT_EQ(board->Var(kVarKernelFlushCount), 4u);
  EXPECT_EQ(board->KernelFlush(), 0u);
  EXPECT_EQ(board->Var(kVarKernelFlushCount), 5u);
}

TEST_F(EmulatorTest, SharedWordHelpers) {
  auto board = PlugBoard();
  // A 64-bit variable is stored low word first: the low half at 272 and the high half at 276.
  board->SetVar64(272, 0x1122334455667788ull);
  EXPECT_EQ(board->Var(272), 0x55667788u);
  EXPECT_EQ(board->Var(276), 0x11223344u);
  EXPECT_EQ(board->Var64(272), 0x1122334455667788ull);
  // SetSoftTrigger sets the variable word at byte 16.
  board->SetSoftTrigger();
  EXPECT_EQ(board->SharedWord(kVarOffset + 16), 1u);
  board->RaiseCompletion(1);
  board->RaiseCompletion(5);
  // After the two calls, flags 5 and 21 read 1. Flag 5 is the word at byte 20 of the flag area.
  EXPECT_EQ(board->Flag(5), 1u);
  EXPECT_EQ(board->Flag(21), 1u);
  EXPECT_EQ(board->SharedWord(kFlagOffset + 20), 1u);
  // Out-of-range helpers do nothing rather than scribble.
  board->SetVar(kVarBytes, 1);
  board->SetFlag(kFlagBytes / 4, 1);
  board->SetSharedWord(kSharedBytes, 1);
  EXPECT_EQ(board->Var(kVarBytes), 0u);
  EXPECT_EQ(board->SharedWord(kHistOffset), 0u);
}

TEST_F(EmulatorTest, ConcurrentRegisterTrafficKeepsEveryWrite) {
  auto board = PlugBoard();
  volatile void* window = board->RegWindow();
  constexpr int kWrites = 2000;
  // Two threads each write their own register 2000 times with reads mixed in, while this thread
  // raises events and sets a variable. The log must keep all 4000 writes and, for each register,
  // the values 0..1999 in order.
  auto writer = [window](std::uint32_t offset) {
    for (int i = 0; i < kWrites; ++i) {
      platform::WriteReg(window, offset, static_cast<std::uint32_t>(i));
      platform::ReadReg(window, 0x14);
    }
  };
  std::thread a(writer, 0x10), b(writer, 0x20);
  for (int i = 0; i < 200; ++i) {
    board->RaiseEvent();
    board->SetVar(16, 1);
  }
  a.join();
  b.join();
  const auto log = board->WriteLog();
  EXPECT_EQ(log.size(), 2u * kWrites);
  std::uint32_t next10 = 0, next20 = 0;
  for (const RegAccess& w : log) {
    std::uint32_t& next = w.offset == 0x10 ? next10 : next20;
    EXPECT_EQ(w.value, next++);
  }
}

// --- Module path ----------------------------------------------------------------------------

TEST(PlatformTest, ModulePathIsThisProgram) {
  // The path of the running program must be absolute. On Linux it must name the same file as
  // /proc/self/exe.
  const std::string path = platform::ModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
#if defined(_WIN32)
  EXPECT_EQ(std::filesystem::path(path).filename().string(), "emulator_test.exe");
#else
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
#endif
}

TEST(PlatformTest, InvalidHandlesAreHarmless) {
  std::uint8_t out[32];
  // Unknown or invalid handles return no bytes or kWaitFailed. Closing or setting them has no
  // effect the test can see, and an empty event name does not open.
  EXPECT_EQ(platform::DeviceIoControl(platform::kInvalidHandle, kIoctlQueryInfo, nullptr, 0, out, 32), 0u);
  EXPECT_EQ(platform::DeviceIoControl(12345, kIoctlQueryInfo, nullptr, 0, out, 32), 0u);
  platform::CloseDevice(platform::kInvalidHandle);
  platform::CloseDevice(12345);
  EXPECT_EQ(platform::WaitEvent(0, 0), platform::kWaitFailed);
  EXPECT_EQ(platform::WaitEvent(12345, 10), platform::kWaitFailed);
  platform::SetEvent(12345);
  platform::CloseEvent(0);
  EXPECT_EQ(platform::OpenEvent(""), 0);
}

}  // namespace
}  // namespace zq::emu
