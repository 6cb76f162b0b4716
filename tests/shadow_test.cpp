// Register access through the register shadow, shared variables and the
// information copies of the base device, against the emulated driver; and the
// shadow protocol with the kernel applying entries from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/kernelprog.h"
#include "core/zq5xxclass.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "tests/support/progresswait.h"

namespace zq {
namespace {

// Attach opens the board under this name with the digit 0 from SetUp appended, which gives
// "ZQTEST0".
constexpr char kKernelName[] = "ZQTEST";
// This is the variable offset where the kernel counts its completed flushes. Tests reset it or
// read it to know how many flushes have run.
constexpr std::uint32_t kFlushCount = emu::kVarKernelFlushCount;

// Each test gets a freshly plugged emulated board and a driver object. Nothing is opened until the
// test calls Attach, so the tests that never attach see a device without areas.
class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::BoardConfig config;
    config.kernelName = kKernelName;
    config.digit = 0;
    // Plug returns null when the board cannot be made. The assertion then ends SetUp before any
    // test body runs.
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    dev.Driver = std::make_unique<TZqDriverClass>();
  }

  void TearDown() override {
    // TearDown runs Detach even for tests that never attached, so Close is called on a driver that
    // may not be open. The driver is dropped before the boards are unplugged.
    Detach();
    dev.Driver.reset();
    emu::UnplugAll();
  }

  // What a board Open and Close do with the areas.
  void Attach() {
    ASSERT_TRUE(dev.Driver->Open(std::string(kKernelName) + "0"));
    // RegWindowPtr gives a const pointer, but the device field holds a plain one.
    dev.RegWindow = const_cast<void*>(dev.Driver->RegWindowPtr());
    dev.RegShadow = dev.Driver->RegShadowPtr();
    dev.VarArea = dev.Driver->VarAreaPtr();
    dev.FlagArea = dev.Driver->FlagAreaPtr();
    dev.Opened = true;
    // Clearing the log here means every write expectation counts only the writes made by the test
    // body, not whatever Open may have written.
    board->ClearWriteLog();
  }

  // Detach clears all four area pointers and the open flag. Later calls on dev then find no areas,
  // which NothingHappensOnADeviceThatIsNotOpen relies on.
  void Detach() {
    dev.Driver->Close();
    dev.RegWindow = nullptr;
    dev.RegShadow = nullptr;
    dev.VarArea = nullptr;
    dev.FlagArea = nullptr;
    dev.Opened = false;
  }

  // SharedBlock copies the whole shared block, kSharedBytes from its start. Tests compare a copy
  // from before and after a refused call to show that nothing in the block changed.
  std::vector<std::uint8_t> SharedBlock() const {
    return {board->Shared(), board->Shared() + emu::kSharedBytes};
  }

  std::vector<emu::RegAccess> Writes() const { return board->WriteLog(); }

  std::shared_ptr<emu::Board> board;
  TZq5xxDevice dev;
};

// Host and Kernel build expected write-log entries of four bytes. The last field is false for a
// host write and true for a kernel write.
emu::RegAccess Host(std::uint32_t offset, std::uint32_t value) { return {offset, value, 4, false}; }
emu::RegAccess Kernel(std::uint32_t offset, std::uint32_t value) { return {offset, value, 4, true}; }

// --- The four kinds of write ---------------------------------------------------------------------

TEST_F(ShadowTest, ImmediateWriteReachesTheBoardAndIsRecordedAsApplied) {
  Attach();
  // OutReg takes the value first and the offset second, like QueueReg and OutVar.
  dev.OutReg(5, 0x58);
  EXPECT_EQ(board->LoadReg(0x58), 5u);
  EXPECT_EQ(Writes(), std::vector{Host(0x58, 5)});
  // The entry is left applied, with pending 0 and value 5, so a later flush has nothing to write
  // for 0x54.
  EXPECT_EQ(board->Shadow(0x58).pending, 0u);
  EXPECT_EQ(board->Shadow(0x58).value, 5u);
  EXPECT_EQ(dev.ShadowReg(0x58), 5u);
}

TEST_F(ShadowTest, ImmediateWriteSupersedesAQueuedOne) {
  Attach();
  dev.QueueReg(7, 0x54);
  dev.OutReg(9, 0x54);
  // The immediate write clears the pending flag of the queued 7. Neither FlushRegs nor KernelFlush
  // then writes the 7.
  EXPECT_EQ(board->Shadow(0x54).pending, 0u);
  dev.FlushRegs();
  board->KernelFlush();
  EXPECT_EQ(Writes(), std::vector{Host(0x54, 9)}) << "the queued 7 never reaches the board";
  EXPECT_EQ(board->LoadReg(0x54), 9u);
}

TEST_F(ShadowTest, QueuedWriteWaitsForTheFlush) {
  Attach();
  // StoreReg sets the register without adding to the write log, as the empty log on the following
  // lines shows.
  board->StoreReg(0x54, 3);
  dev.QueueReg(7, 0x54);
  EXPECT_EQ(board->LoadReg(0x54), 3u);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(board->Shadow(0x54).pending, 1u);
  // ShadowReg already gives the queued 7 while the board still holds 3.
  EXPECT_EQ(dev.ShadowReg(0x54), 7u);

  dev.FlushRegs();
  EXPECT_EQ(board->LoadReg(0x54), 7u);
  EXPECT_EQ(board->Shadow(0x54).pending, 0u);
  EXPECT_EQ(Writes(), std::vector{Host(0x54, 7)});
}

TEST_F(ShadowTest, ReadBackReplacesTheQueuedValue) {
  Attach();
  board->StoreReg(0x54, 3);
  dev.QueueReg(7, 0x54);
  // InReg reads the board's 3, not the queued 7, and overwrites the shadow value with it. The
  // entry stays pending, so the flush writes 3.
  EXPECT_EQ(dev.InReg(0x54), 3u);
  EXPECT_EQ(board->Shadow(0x54).pending, 1u) << "the read keeps the entry pending";
  EXPECT_EQ(dev.ShadowReg(0x54), 3u);
  EXPECT_TRUE(Writes().empty());
  dev.FlushRegs();
  EXPECT_EQ(Writes(), std::vector{Host(0x54, 3)}) << "the flush writes the value read";
}

TEST_F(ShadowTest, ReadOfAnIdleRegisterRecordsItsValue) {
  Attach();
  board->StoreReg(0x14, 0xCAFE);
  // A read of a register with nothing queued records the value without marking it pending, so the
  // flush below writes nothing.
  EXPECT_EQ(dev.InReg(0x14), 0xCAFEu);
  EXPECT_EQ(board->Shadow(0x14).pending, 0u);
  EXPECT_EQ(dev.ShadowReg(0x14), 0xCAFEu);
  dev.FlushRegs();
  EXPECT_TRUE(Writes().empty());
}

TEST_F(ShadowTest, ClearedWritesAreDroppedButTheirValuesStay) {
  Attach();
  board->StoreReg(0x54, 3);
  dev.QueueReg(7, 0x54);
  dev.QueueReg(8, 0x7FC);
  // ClearQueuedRegs drops the pending flags but keeps the values. ShadowReg still gives 7 and 8
  // while the board keeps 3.
  dev.ClearQueuedRegs();
  EXPECT_EQ(board->Shadow(0x54).pending, 0u);
  EXPECT_EQ(board->Shadow(0x7FC).pending, 0u);
  EXPECT_EQ(dev.ShadowReg(0x54), 7u);
  EXPECT_EQ(dev.ShadowReg(0x7FC), 8u);
  dev.FlushRegs();
  board->KernelFlush();
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(board->LoadReg(0x54), 3u);
}

TEST_F(ShadowTest, FlushWithNothingPendingWritesNothing) {
  Attach();
  dev.FlushRegs();
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(board->BadRegAccesses(), 0u);
}

// The registers are queued from highest to lowest (0x7FC, 0x100, 0x10, 0). The flush writes them
// lowest first.
TEST_F(ShadowTest, FlushWritesInAscendingRegisterOrder) {
  Attach();
  dev.QueueReg(4, 0x7FC);
  dev.QueueReg(3, 0x100);
  dev.QueueReg(2, 0x10);
  dev.QueueReg(1, 0);
  dev.FlushRegs();
  EXPECT_EQ(Writes(), (std::vector{Host(0, 1), Host(0x10, 2), Host(0x100, 3), Host(0x7FC, 4)}));
}

TEST_F(ShadowTest, StoredProgramFlushAppliesTheQueueAtAnInterrupt) {
  Attach();
  TZqDriverClass& d = *dev.Driver;
  ASSERT_TRUE(d.ClearProgramTable());
  d.BeginProgram(4, 4, 1);
  ASSERT_TRUE(d.AddCommand(0, 41, 0, 0));
  ASSERT_TRUE(d.StoreProgram(0));
  dev.QueueReg(7, 0x54);
  dev.QueueReg(8, 0x58);
  // Resetting the flush count to 0 lets the check after the interrupt see exactly one kernel
  // flush.
  dev.OutVar(0, kFlushCount);
  emu::Interrupt irq;
  irq.signal = false;
  // The interrupt runs the stored program, which writes both queued entries with the kernel flag,
  // in ascending order.
  ASSERT_EQ(board->RaiseInterrupt(irq), 1u);
  EXPECT_EQ(Writes(), (std::vector{Kernel(0x54, 7), Kernel(0x58, 8)}));
  EXPECT_EQ(dev.InVar(kFlushCount), 1u);
  dev.FlushRegs();
  // The interrupt already applied both entries, so FlushRegs adds nothing and the log stays at
  // two.
  EXPECT_EQ(Writes().size(), 2u) << "nothing left for the library's own flush";
}

// --- Offsets and states that are refused -------------------------------------------------------------

TEST_F(ShadowTest, RegisterOffsetsOutsideTheWindowOrUnalignedAreRefused) {
  Attach();
  // The shadow entry of offset 0x800 would be VarArea's first word here.
  board->SetVar(0, 0xAB);
  board->SetVar(4, 0xCD);
  // The offsets cover three cases: past the 0x800-byte window (0x800, 0x804), unaligned (0x7FE,
  // 0x2, 0x3), and values near the top of 32 bits.
  for (std::uint32_t offset : {0x800u, 0x804u, 0x7FEu, 0x2u, 0x3u, 0xFFFFFFFCu, 0x80000000u}) {
    SCOPED_TRACE(offset);
    const auto before = SharedBlock();
    // For each refused offset, InReg and ShadowReg give 0 and OutReg and QueueReg do nothing.
    EXPECT_EQ(dev.InReg(offset), 0u);
    dev.OutReg(1, offset);
    dev.QueueReg(2, offset);
    EXPECT_EQ(dev.ShadowReg(offset), 0u);
    EXPECT_TRUE(SharedBlock() == before) << "the shared block is untouched";
  }
  // The empty log after this flush shows that no refused QueueReg left a pending entry.
  dev.FlushRegs();
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(board->BadRegAccesses(), 0u) << "no stray access reached the window";
  // Var(0) still holds 0xAB, so no access to offset 0x800 landed in the first word of the variable
  // area.
  EXPECT_EQ(board->Var(0), 0xABu);
}

TEST_F(ShadowTest, VariableOffsetsOutsideTheAreaOrUnalignedAreRefused) {
  Attach();
  // Values are placed at 0x400, just past the 0x400-byte area, and at its last word. A read that
  // wrongly went past the end would give 5 rather than 0.
  board->SetVar(0x400, 5);
  board->SetVar(0x3FC, 6);
  for (std::uint32_t offset : {0x400u, 0x404u, 0x3FEu, 0x2u, 0xFFFFFFFCu}) {
    SCOPED_TRACE(offset);
    const auto before = SharedBlock();
    dev.OutVar(0x77, offset);
    EXPECT_TRUE(SharedBlock() == before);
    EXPECT_EQ(dev.InVar(offset), 0u);
    EXPECT_EQ(dev.InVar64(offset), 0);
    EXPECT_EQ(dev.VarAddress(offset), nullptr);
  }
  EXPECT_EQ(dev.InVar(0x3FC), 6u) << "the last word is inside";
  // A 64-bit read at 0x3FC needs bytes 0x3FC to 0x403, which end past the area. At 0x3F8 the word
  // fits.
  EXPECT_EQ(dev.InVar64(0x3FC), 0) << "but a 64-bit word there would reach past the area";
  board->SetVar64(0x3F8, 0x0000000600000009ull);
  // The low word at 0x3F8 is 9 and the high word at 0x3FC is 6, the same order as the read at 272
  // and 276.
  EXPECT_EQ(dev.InVar64(0x3F8), 0x0000000600000009);
}

TEST_F(ShadowTest, NothingHappensOnADeviceThatIsNotOpen) {
  // Never opened: no areas at all.
  EXPECT_EQ(dev.InReg(0x54), 0u);
  dev.OutReg(1, 0x54);
  dev.QueueReg(1, 0x54);
  EXPECT_EQ(dev.ShadowReg(0x54), 0u);
  dev.FlushRegs();
  dev.ClearQueuedRegs();
  EXPECT_EQ(dev.InVar(16), 0u);
  EXPECT_EQ(dev.InVar64(272), 0);
  EXPECT_EQ(dev.VarAddress(16), nullptr);
  dev.OutVar(1, 16);

  // Opened and closed again: the old areas are not touched.
  Attach();
  // This entry is left queued before Detach. The flush after Detach must not write it to the old
  // window.
  dev.QueueReg(9, 0x54);
  Detach();
  board->ClearWriteLog();
  const auto before = SharedBlock();
  dev.OutReg(1, 0x58);
  dev.QueueReg(1, 0x58);
  dev.FlushRegs();
  dev.ClearQueuedRegs();
  dev.OutVar(1, 16);
  EXPECT_EQ(dev.InReg(0x54), 0u);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(SharedBlock() == before);
}

// --- Shared variables -----------------------------------------------------------------------------------

TEST_F(ShadowTest, VariablesReadAndWriteTheSharedWords) {
  Attach();
  dev.OutVar(0x11223344, 0x90);
  EXPECT_EQ(board->Var(0x90), 0x11223344u);
  board->SetVar(0x130, 42);
  EXPECT_EQ(dev.InVar(0x130), 42u);
  board->SetVar(272, 0x55667788);
  board->SetVar(276, 0x81223344);
  // The low word 0x55667788 comes from 272 and the high word 0x81223344 from 276, which gives
  // 0x8122334455667788. That value is negative as a signed 64-bit number.
  EXPECT_EQ(dev.InVar64(272), static_cast<std::int64_t>(0x8122334455667788ull)) << "high half from 276";
  // VarAddress points into the live area, so the board's own store through SetSoftTrigger shows up
  // in InVar.
  volatile std::uint32_t* trigger = dev.VarAddress(16);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(trigger), reinterpret_cast<std::uintptr_t>(board->VarArea() + 16));
  board->SetSoftTrigger(3);
  EXPECT_EQ(dev.InVar(16), 3u);
}

// --- Information copies ----------------------------------------------------------------------------------

TEST_F(ShadowTest, DriverInfoBeforeOpenWhileOpenAndAfterClose) {
  std::uint8_t info[sizeof(TDriverInfo)];
  // The buffer is filled with 0xEE, so finding all zeros proves that GetDriverInfo wrote every
  // byte.
  std::memset(info, 0xEE, sizeof info);
  dev.GetDriverInfo(info);
  for (std::uint8_t b : info) ASSERT_EQ(b, 0) << "zeros before the first Open";

  Attach();
  std::memset(info, 0xEE, sizeof info);
  dev.GetDriverInfo(info);
  TDriverInfo copy;
  std::memcpy(&copy, info, sizeof copy);
  EXPECT_EQ(copy.Mapped, 1u);
  EXPECT_EQ(copy.DriverVersion, 0x115u);
  // The board's addresses are compared cut to 32 bits, the width the info fields are checked at.
  EXPECT_EQ(copy.RegWindowAddress, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(board->RegWindow())));
  EXPECT_EQ(copy.VarAreaAddress, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(board->VarArea())));
  EXPECT_EQ(copy.DriverWords1[0], emu::kDriverWordMark + 1);

  Detach();
  std::uint8_t after[sizeof(TDriverInfo)];
  dev.GetDriverInfo(after);
  // The device keeps the last description it read while open, so after Close it matches the copy
  // taken then.
  EXPECT_EQ(std::memcmp(after, info, sizeof info), 0) << "the last description after Close";

  TZq5xxDevice bare;
  std::memset(after, 0xEE, sizeof after);
  bare.GetDriverInfo(after);
  for (std::uint8_t b : after) ASSERT_EQ(b, 0) << "no driver object: zeros";
  // A null buffer is passed with nothing to check except that the call returns.
  bare.GetDriverInfo(nullptr);
}

TEST_F(ShadowTest, PciConfigOnlyFromAnOpenDevice) {
  std::uint8_t config[256];
  std::memset(config, 0xEE, sizeof config);
  TZq5xxDevice bare;
  EXPECT_FALSE(bare.GetPCIConfig(config)) << "no driver object";
  // Here dev has a driver object, but Attach has not run.
  EXPECT_FALSE(dev.GetPCIConfig(config)) << "kernel device not open";

  Attach();
  EXPECT_FALSE(dev.GetPCIConfig(nullptr));
  ASSERT_TRUE(dev.GetPCIConfig(config));
  EXPECT_EQ(std::vector<std::uint8_t>(config, config + 256), board->PciConfig());

  // A short reply leaves the caller's buffer as it was.
  std::memset(config, 0xEE, sizeof config);
  // The read-config request is made to reply with 100 bytes instead of 256. GetPCIConfig then
  // fails without copying.
  board->SetReply(emu::kIoctlReadPciConfig, 100);
  EXPECT_FALSE(dev.GetPCIConfig(config));
  board->ClearFaults();
  Detach();
  EXPECT_FALSE(dev.GetPCIConfig(config));
  // The 0xEE fill from before the short reply survives both failed calls.
  for (std::uint8_t b : config) ASSERT_EQ(b, 0xEE);
}

// --- The kernel applying entries at awkward moments ---------------------------------------------------------

// Runs the kernel's flush in the middle of the library's write to one
// register, as an interrupt arriving at that instant would.
class FlushDuringWrite : public emu::BoardModel {
 public:
  explicit FlushDuringWrite(std::uint32_t trigger) : trigger_(trigger) {}
  // The value is stored first and the kernel flush runs next, all before the library's write call
  // returns. The inside_ guard stops a nested flush if a write made by that flush comes back here.
  void OnRegWrite(emu::Board& board, std::uint32_t offset, std::uint32_t value) override {
    board.StoreReg(offset, value);
    if (offset == trigger_ && !inside_) {
      inside_ = true;
      board.KernelFlush();
      inside_ = false;
    }
  }

 private:
  std::uint32_t trigger_;
  bool inside_ = false;
};

TEST_F(ShadowTest, KernelFlushDuringAnImmediateWriteCannotApplyTheOlderQueuedValue) {
  Attach();
  board->SetModel(std::make_shared<FlushDuringWrite>(0x54));
  dev.QueueReg(1, 0x54);
  // The queued 1 is still pending when the write of 2 starts. The flush that runs during that
  // write must not put the 1 back after the 2.
  dev.OutReg(2, 0x54);
  EXPECT_EQ(board->LoadReg(0x54), 2u);
  EXPECT_EQ(Writes(), std::vector{Host(0x54, 2)});
}

TEST_F(ShadowTest, KernelFlushDuringTheLibrarysFlushAppliesEachEntryOnce) {
  Attach();
  board->SetModel(std::make_shared<FlushDuringWrite>(0x54));
  dev.QueueReg(1, 0x54);
  dev.QueueReg(2, 0x58);
  dev.QueueReg(3, 0x5C);
  dev.FlushRegs();
  // The kernel took 0x58 and 0x5C while the library wrote 0x54.
  EXPECT_EQ(Writes(), (std::vector{Host(0x54, 1), Kernel(0x58, 2), Kernel(0x5C, 3)}));
  // The host's write of 0x54 and the kernel's takeover of the other two both leave every entry
  // applied.
  for (std::uint32_t r : {0x54u, 0x58u, 0x5Cu}) EXPECT_EQ(board->Shadow(r).pending, 0u) << r;
}

// The host queues rising values while another thread plays the kernel and
// applies pending entries as fast as it can. Every value must reach the board
// (none lost), each register must only ever rise (none applied stale), and
// the library's own flushes may run in between.
enum class KernelSide { Flush, StoredProgram };

class ConcurrentShadow : public ShadowTest, public ::testing::WithParamInterface<KernelSide> {};

INSTANTIATE_TEST_SUITE_P(Kernel, ConcurrentShadow, ::testing::Values(KernelSide::Flush, KernelSide::StoredProgram),
                         [](const auto& info) { return info.param == KernelSide::Flush ? "Flush" : "StoredProgram"; });

TEST_P(ConcurrentShadow, QueuedValuesAreNeitherLostNorAppliedStale) {
  Attach();
  if (GetParam() == KernelSide::StoredProgram) {
    TZqDriverClass& d = *dev.Driver;
    ASSERT_TRUE(d.ClearProgramTable());
    d.BeginProgram(4, 4, 0);
    ASSERT_TRUE(d.AddCommand(0, 41, 0, 0));
    ASSERT_TRUE(d.StoreProgram(0));
  }
  // The registers include the window's first offset, 0, and its last word, 0x7FC.
  const std::uint32_t regs[] = {0x0, 0x10, 0x14, 0x200, 0x7FC};
  constexpr std::uint32_t kRounds = 4000;
  std::atomic<bool> stop{false};
  std::thread kernel([&] {
    emu::Interrupt irq;
    irq.programs = 1;
    irq.signal = false;
    // A relaxed load is enough because the join after the loop orders everything the kernel thread
    // did.
    while (!stop.load(std::memory_order_relaxed)) {
      if (GetParam() == KernelSide::Flush)
        board->KernelFlush();
      else
        board->RaiseInterrupt(irq);
    }
  });

  bool ok = true;
  for (std::uint32_t v = 1; v <= kRounds && ok; ++v) {
    for (std::uint32_t r : regs) dev.QueueReg(v, r);
    // Every seventh round the library flushes too, interleaving its flush with the kernel's.
    if (v % 7 == 0) dev.FlushRegs();
    if (v % 5 == 0) {
      // Two more completed kernel flushes: the second began after the queue.
      const std::uint32_t start = board->Var(kFlushCount);
      // WaitWhileProgressing waits until the count has risen by two, with the count as its
      // progress measure and a yield between looks. Unsigned subtraction keeps the difference
      // right if the count wraps.
      test::WaitWhileProgressing([&] { return board->Var(kFlushCount) - start >= 2; },
                                 [&] { return board->Var(kFlushCount); }, [] { std::this_thread::yield(); });
      for (std::uint32_t r : regs) {
        // After two whole kernel flushes, each register must hold this round's value with nothing
        // left pending.
        if (board->LoadReg(r) != v || board->Shadow(r).pending != 0) {
          ADD_FAILURE() << "round " << v << ": register 0x" << std::hex << r << " holds " << std::dec
                        << board->LoadReg(r) << ", pending " << board->Shadow(r).pending;
          ok = false;
        }
      }
    }
  }
  stop = true;
  kernel.join();
  // The kernel thread may have stopped before applying the last round's queue, so one final flush
  // applies it. Every register must then hold 4000.
  board->KernelFlush();
  for (std::uint32_t r : regs) EXPECT_EQ(board->LoadReg(r), kRounds) << r;

  // The map keeps, for each register, the last value seen in the write log. Any later write lower
  // than it would mean a stale value was applied.
  std::map<std::uint32_t, std::uint32_t> last;
  for (const emu::RegAccess& a : Writes()) {
    auto [it, fresh] = last.emplace(a.offset, a.value);
    if (!fresh) {
      ASSERT_GE(a.value, it->second) << "register 0x" << std::hex << a.offset << " went back";
      it->second = a.value;
    }
  }
}

}  // namespace
}  // namespace zq
