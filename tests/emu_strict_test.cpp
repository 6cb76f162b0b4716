// The emulated driver and boards act only on what a real kernel and board
// would: a stored program whose P1 and P2 differ does not run, an armed list
// without its marks or under an unsound timer header is not started, an
// unknown opcode is skipped, a write outside the register map is refused.
// Each of them is counted (Board::Anomalies and the process's total) and
// traced. Programs are built by the library's own driver object, in both
// record forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "tests/support/boardform.h"
#include "emulator/models/capture.h"
#include "emulator/models/vp587board.h"
#include "platform/platform.h"

namespace zq {
namespace {

// The ticks of 10 microseconds under the manual clock (a 1 GHz processor).
constexpr std::uint32_t kTimerTicks = 10000;

class EmuStrictTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::testing::UseManualClock(true, 3000);
    emu::BoardConfig config = test::FormConfig("ZQ587VP", GetParam());
    config.bufferSize = 0x4000;
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    driver = std::make_unique<TZqDriverClass>();
    ASSERT_TRUE(driver->Open("ZQ587VP0"));
    ASSERT_TRUE(driver->ClearProgramTable());
    ASSERT_TRUE(driver->SetTimerControl(true, true, kRegStatus, kStatusBusy, 0, kTimerTicks));
    ASSERT_TRUE(driver->SetDmaListAddresses(0, kRegBank, 0xC0));
  }
  void TearDown() override {
    driver.reset();
    board.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }
  // A program of one command (A, Op, P) in Slot, with P1 and P2 as given.
  void Store(std::uint32_t slot, std::uint32_t p1, std::uint32_t p2, std::uint32_t a, std::uint32_t op,
             std::uint32_t p) {
    driver->BeginProgram(p1, p2, 0);
    ASSERT_TRUE(driver->AddCommand(a, op, p, 0));
    ASSERT_TRUE(driver->StoreProgram(slot));
  }
  // Channel 0's list: one register write of 0x44.
  void Arm(bool mark) {
    TDmaRegWrite w[kDmaWrites];
    w[0] = {0x44, 3, 0};
    ASSERT_TRUE(driver->ResetDmaList(0));
    ASSERT_TRUE(driver->AddDmaEntry(0, 1, w));
    ASSERT_TRUE(driver->ArmDmaList(0, mark));
  }
  void Run() {
    emu::Interrupt irq;
    irq.signal = false;
    board->RaiseInterrupt(irq);
  }

  std::shared_ptr<emu::Board> board;
  std::unique_ptr<TZqDriverClass> driver;
};

INSTANTIATE_TEST_SUITE_P(Forms, EmuStrictTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

TEST_P(EmuStrictTest, AProgramWhoseP1AndP2DifferDoesNotRun) {
  Store(0, 4, 4, 200, kOpSet, 7);
  Store(1, 4, 8, 204, kOpSet, 9);
  const std::uint64_t total = emu::TotalAnomalies();
  Run();
  EXPECT_EQ(board->Var(200), 7u);
  EXPECT_EQ(board->Var(204), 0u) << "P2 differs from P1";
  EXPECT_EQ(board->Anomalies(), 1u);
  EXPECT_EQ(emu::TotalAnomalies(), total + 1);
}

TEST_P(EmuStrictTest, UnknownOpcodesAreSkippedAndCounted) {
  Store(0, 4, 4, 200, 77, 7);
  Run();
  EXPECT_EQ(board->SkippedCommands(), 1u);
  EXPECT_EQ(board->Anomalies(), 1u);
}

TEST_P(EmuStrictTest, AListStartsOnlyWithItsMarksAndASoundTimer) {
  const std::uint32_t timerAt = GetParam() ? 8 : 4;  // the header's address field
  const std::uint32_t maskAt = GetParam() ? 16 : 8;
  const std::uint32_t ticksAt = GetParam() ? 24 : 16;
  struct Case {
    const char* name;
    std::uint32_t mark;  // the channel's mark word
    std::uint32_t field, value;  // a header word changed (0: none)
    std::uint32_t timerEnable;
    bool starts;
    std::uint32_t anomalies;  // over two interrupts
  };
  // Before the first frame program ran, the mark word is still clear.
  const Case cases[] = {
      {"marked", ChannelMark, 0, 0, EnableMark, true, 0},
      {"not yet marked", 0, 0, 0, EnableMark, true, 0},
      {"a foreign mark", 0x1234, 0, 0, EnableMark, false, 2},
      {"timer disabled", ChannelMark, 0, 0, 0, false, 2},
      {"timer on another register", ChannelMark, timerAt, 0x10, EnableMark, false, 2},
      {"timer on another bit", ChannelMark, maskAt, 0x20, EnableMark, false, 2},
      {"ticks of a microsecond", ChannelMark, ticksAt, kTimerTicks / 10, EnableMark, false, 2},
      {"no ticks", ChannelMark, ticksAt, 0, EnableMark, false, 2},
  };
  Store(0, 4, 4, 0, kOpStartLists, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(driver->SetTimerControl(true, true, kRegStatus, kStatusBusy, 0, kTimerTicks));
    Arm(false);
    board->SetVar(emu::DmaMarkVar(0), c.mark);
    if (c.field != 0) {
      // The address field keeps the register window's base: only the offset changes.
      const std::uint32_t v = c.field == timerAt ? static_cast<std::uint32_t>(board->RegBus()) + c.value : c.value;
      board->SetSharedWord(emu::kDmaListOffset + c.field, v);
    }
    board->SetVar(kVarTimerEnable, c.timerEnable);
    const std::uint64_t started = board->DmaListsStarted(0);
    const std::uint64_t anomalies = board->Anomalies();
    board->StoreReg(0x44, 0);
    Run();
    Run();
    EXPECT_EQ(board->DmaListsStarted(0) - started, c.starts ? 1u : 0u);
    EXPECT_EQ(board->LoadReg(0x44), c.starts ? 3u : 0u);
    EXPECT_EQ(board->Anomalies() - anomalies, c.anomalies);
    EXPECT_EQ(board->Var(emu::DmaArmVar(0)), c.starts ? 0u : EnableMark) << "a refused list stays armed";
    driver->ResetDmaList(0);
  }
}

TEST_P(EmuStrictTest, AProgramThatSpoilsAChannelMarkStopsItsLists) {
  // Slot 0 stores the mark (as a frame program does), slot 1 starts the lists.
  Store(1, 4, 4, 0, kOpStartLists, 0);
  struct Step {
    std::uint32_t value;  // what the frame program stores into the mark word
    bool starts;
    std::uint32_t anomalies;
  };
  const Step steps[] = {{ChannelMark, true, 0}, {0, false, 2}, {ChannelMark + 1, false, 2}, {ChannelMark, true, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    Store(0, 4, 4, kVarDmaMark, kOpSet, s.value);
    Arm(false);
    const std::uint64_t started = board->DmaListsStarted(0);
    const std::uint64_t anomalies = board->Anomalies();
    Run();
    EXPECT_EQ(board->DmaListsStarted(0) - started, s.starts ? 1u : 0u);
    EXPECT_EQ(board->Anomalies() - anomalies, s.anomalies) << "the store and the refused list";
    EXPECT_EQ(board->Var(emu::DmaMarkVar(0)), ChannelMark) << "the spoiling store was not carried out";
    driver->ResetDmaList(0);
  }
}

TEST_P(EmuStrictTest, WritesOutsideTheVideoProcessorsMapAreRefused) {
  auto model = std::make_shared<emu::Vp587BoardModel>(emu::Vp587Kind::Board587);
  board->SetModel(model);
  struct Case {
    std::uint32_t offset;
    bool mapped;
  };
  const Case cases[] = {{0x00, true},  {0x0C, true},  {0x10, false}, {0x14, false}, {0x18, true},
                        {0x54, true},  {0xDC, true},  {0xE0, false}, {0xFC, false}, {0x400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::uint64_t before = board->Anomalies();
    board->StoreReg(c.offset, 0x5A);
    board->BoardWrite(c.offset, 0x1234, 4);
    EXPECT_EQ(board->LoadReg(c.offset), c.mapped ? 0x1234u : 0x5Au);
    EXPECT_EQ(board->Anomalies() - before, c.mapped ? 0u : 1u);
  }
}

}  // namespace
}  // namespace zq
