// The emulated driver carries out the commands of stored programs: register
// and shadow commands, shared-word moves and arithmetic, the histogram read,
// time stamps, guards, DMA list starts with their done interrupts, and the
// interrupt causes a program answers. Programs are built by the library's own
// driver object, in both record forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "tests/support/boardform.h"
#include "emulator/models/capture.h"
#include "platform/platform.h"

namespace zq {
namespace {

// (A, Op, P, Q) in the order of AddCommand.
struct Cmd {
  std::uint32_t a, op, p, q;
};

// Plain registers, but reads of 0xD0 count up (a histogram port) and reads
// of 0x14 give Status.
class PortBoard : public emu::BoardModel {
 public:
  std::uint32_t OnRegRead(emu::Board& board, std::uint32_t offset) override {
    if (offset == 0xD0) return histNext++;
    if (offset == 0x14) return status;
    return BoardModel::OnRegRead(board, offset);
  }
  std::uint32_t histNext = 100;
  std::uint32_t status = 0;
};

class EmuProgramsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::testing::UseManualClock(true, 3000);
    emu::BoardConfig config = test::FormConfig("ZQ6400DC", GetParam());
    config.bufferSize = 0x4000;
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    model = std::make_shared<PortBoard>();
    board->SetModel(model);
    driver = std::make_unique<TZqDriverClass>();
    ASSERT_TRUE(driver->Open("ZQ6400DC0"));
    ASSERT_TRUE(driver->ClearProgramTable());
    // As every board's open: the busy bit of the status register, polled
    // every 10 us (10000 ticks of the manual clock's 1 GHz processor).
    ASSERT_TRUE(driver->SetTimerControl(true, true, 0x14, 0x40, 0, 10000));
  }
  void TearDown() override {
    driver.reset();
    board.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }

  void Store(std::uint32_t slot, std::uint32_t p1, std::uint32_t p3, const std::vector<Cmd>& cmds,
             const std::vector<TProgramOperand>& groups = {}) {
    driver->BeginProgram(p1, p1, p3);
    if (!groups.empty()) {
      TProgramOperand g[kProgramOperands];
      for (std::size_t i = 0; i < groups.size() && i < kProgramOperands; ++i) g[i] = groups[i];
      driver->SetProgramOperands(g);
    }
    for (const Cmd& c : cmds) ASSERT_TRUE(driver->AddCommand(c.a, c.op, c.p, c.q));
    ASSERT_TRUE(driver->StoreProgram(slot));
  }
  std::uint32_t Run(std::uint32_t causes = emu::kCauseAny) {
    emu::Interrupt irq;
    irq.signal = false;
    irq.conditions = true;
    irq.causes = causes;
    return board->RaiseInterrupt(irq);
  }
  void SetShadow(std::uint32_t reg, std::uint32_t pending, std::uint32_t value) {
    board->SetSharedWord(emu::kShadowOffset + 2 * reg, pending);
    board->SetSharedWord(emu::kShadowOffset + 2 * reg + 4, value);
  }
  std::vector<emu::RegAccess> DriverWrites() const {
    std::vector<emu::RegAccess> out;
    for (const emu::RegAccess& a : board->WriteLog())
      if (a.kernel) out.push_back(a);
    return out;
  }

  std::shared_ptr<emu::Board> board;
  std::shared_ptr<PortBoard> model;
  std::unique_ptr<TZqDriverClass> driver;
};

INSTANTIATE_TEST_SUITE_P(Forms, EmuProgramsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

// --- Shared words --------------------------------------------------------------------------------

TEST_P(EmuProgramsTest, WordArithmeticWithValuesAndWithOtherWords) {
  struct Case {
    std::uint32_t op, start, operand, result;
  };
  // Even opcodes take the value P, odd ones the word at VarArea P (which holds Operand).
  const Case cases[] = {
      {128, 0x1234, 7, 7},          {129, 0x1234, 9, 9},          {130, 40, 2, 42},
      {131, 40, 3, 43},             {132, 40, 1, 39},             {133, 0, 1, 0xFFFFFFFF},
      {134, 0xF0F0, 0xFFFFFDFF, 0xF0F0}, {134, 0x3FF, 0xFFFFFDFF, 0x1FF}, {135, 0x1F, 0x3, 0x3},
      {136, 1, 1, 0},               {137, 4, 0xF, 0xB},           {138, 0x10, 0x3, 0x13},
      {139, 0x10, 0x5, 0x15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    ASSERT_TRUE(driver->ClearProgramTable());
    const bool byWord = (c.op & 1) != 0;
    Store(0, 4, 0, {{176, c.op, byWord ? 308u : c.operand, 0}});
    board->SetVar(176, c.start);
    board->SetVar(308, c.operand);
    ASSERT_EQ(Run(), 1u);
    EXPECT_EQ(board->Var(176), c.result);
    EXPECT_EQ(board->Var(308), c.operand) << "the operand word stays";
  }
  EXPECT_EQ(board->SkippedCommands(), 0u);
}

TEST_P(EmuProgramsTest, GuardsSkipTheNextCommandsUnlessTheWordMatches) {
  // (148, 152, 0, 2): the two commands after it run only while word 152 is 0;
  // the third always runs. 149 compares two words.
  Store(0, 4, 0,
        {{152, 148, 0, 2}, {200, 130, 1, 0}, {204, 130, 1, 0}, {208, 130, 1, 0},
         {152, 149, 312, 1}, {212, 130, 1, 0}, {216, 130, 1, 0}});
  struct Case {
    std::uint32_t w152, w312;
    std::uint32_t guarded, compared;
  };
  const Case cases[] = {{0, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 0, 1}, {0, 5, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w152 << " " << c.w312);
    for (std::uint32_t w : {200u, 204u, 208u, 212u, 216u}) board->SetVar(w, 0);
    board->SetVar(152, c.w152);
    board->SetVar(312, c.w312);
    ASSERT_EQ(Run(), 1u);
    EXPECT_EQ(board->Var(200), c.guarded);
    EXPECT_EQ(board->Var(204), c.guarded);
    EXPECT_EQ(board->Var(208), 1u);
    EXPECT_EQ(board->Var(212), c.compared);
    EXPECT_EQ(board->Var(216), 1u);
  }
}

TEST_P(EmuProgramsTest, TimeStampsTakeTheProcessorTicks) {
  Store(0, 4, 0, {{272, 53, 0, 0}});
  platform::testing::AdvanceClock(25);
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(board->Var64(272), 3025 * platform::testing::kManualTscPerMs);
  EXPECT_EQ(board->Var64(272), emu::ClockTsc());
}

// --- Registers and their shadow entries -------------------------------------------------------------

TEST_P(EmuProgramsTest, RegisterReadsCopyIntoWordsAndTheShadow) {
  board->StoreReg(0x50, 0x2A05);
  SetShadow(0x50, 1, 0x77);
  model->status = 0x13;
  Store(0, 4, 0, {{156, 5, 0x50, 0}, {292, 5, 0x14, 0}});
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(board->Var(156), 0x2A05u);
  EXPECT_EQ(board->Var(292), 0x13u) << "read through the board model";
  EXPECT_EQ(board->Shadow(0x50).value, 0x2A05u) << "the value read is the entry's";
  EXPECT_EQ(board->Shadow(0x50).pending, 1u) << "its flag stays";
  EXPECT_TRUE(DriverWrites().empty());
}

TEST_P(EmuProgramsTest, RegisterWritesGoThroughTheModelAndRecordTheShadow) {
  board->SetVar(352, 0xB);
  SetShadow(0xD0, 1, 0x55);
  SetShadow(0x18, 1, 0x99);
  Store(0, 4, 0, {{0xD0, 2, 0, 0}, {0x18, 3, 352, 0}});
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(DriverWrites(), (std::vector<emu::RegAccess>{{0xD0, 0, 4, true}, {0x18, 0xB, 4, true}}));
  EXPECT_EQ(board->Shadow(0xD0).pending, 0u);
  EXPECT_EQ(board->Shadow(0xD0).value, 0u);
  EXPECT_EQ(board->Shadow(0x18).pending, 0u);
  EXPECT_EQ(board->Shadow(0x18).value, 0xBu) << "3 writes the whole word";
}

TEST_P(EmuProgramsTest, BankWritesKeepTheRegistersOtherBits) {
  // The input control register holds 12-bit capture (bit 7), the strobe
  // rectangle (bit 5), bit 8 and bank 5; a queued change waits in its entry.
  SetShadow(0x3C, 1, 0x1A5);
  board->StoreReg(0x3C, 0x1A5);
  SetShadow(0xA8, 0, 0x80);
  board->SetVar(176, 2);
  board->SetVar(196, 0xE);  // only bits 0-2 count
  Store(0, 4, 0, {{0x3C, 70, 0x100, 0}, {0x3C, 33, 176, 0}, {0xA8, 70, 0x100, 0}, {0xA8, 33, 196, 0}});
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(DriverWrites(), (std::vector<emu::RegAccess>{{0x3C, 0xA2, 4, true}, {0xA8, 0x86, 4, true}}));
  EXPECT_EQ(board->LoadReg(0x3C), 0xA2u);
  EXPECT_EQ(board->Shadow(0x3C).value, 0xA2u);
  EXPECT_EQ(board->Shadow(0x3C).pending, 0u) << "the queued value went out with the bank";
  EXPECT_EQ(board->Shadow(0xA8).value, 0x86u);
}

TEST_P(EmuProgramsTest, ShadowValuesMoveThroughWords) {
  // The camera programs' way of clearing a flag bit in a register's entry.
  SetShadow(0x48, 1, 0x3A1);
  Store(0, 4, 0, {{352, 67, 0x48, 0}, {352, 134, 0xFFFFFDFF, 0}, {0x48, 65, 352, 0}, {356, 67, 0x48, 0}});
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(board->Var(352), 0x1A1u);
  EXPECT_EQ(board->Shadow(0x48).value, 0x1A1u);
  EXPECT_EQ(board->Shadow(0x48).pending, 1u) << "moving values does not touch the flag";
  EXPECT_EQ(board->Var(356), 0x1A1u);
  EXPECT_TRUE(DriverWrites().empty()) << "no register is written";
}

TEST_P(EmuProgramsTest, HistogramReadFillsTheArea) {
  std::memset(board->HistArea(), 0xEE, emu::kHistBytes);
  Store(0, 4, 0, {{0xD0, 2, 0, 0}, {0, 51, 0xD0, 256}});
  ASSERT_EQ(Run(), 1u);
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t w;
    std::memcpy(&w, board->HistArea() + 4 * i, 4);
    ASSERT_EQ(w, 100 + i) << "count " << i;
  }
  // A count beyond the area stops at its end.
  ASSERT_TRUE(driver->ClearProgramTable());
  Store(0, 4, 0, {{0, 51, 0xD0, 5000}});
  const std::uint32_t after = board->SharedWord(emu::kHistOffset + emu::kHistBytes);
  ASSERT_EQ(Run(), 1u);
  EXPECT_EQ(model->histNext, 356u + 256u);
  EXPECT_EQ(board->SharedWord(emu::kHistOffset + emu::kHistBytes), after);
}

// --- What the driver skips ------------------------------------------------------------------------

TEST_P(EmuProgramsTest, UnknownOpcodesAndStrayAddressesAreSkippedAndCounted) {
  // One file per record form: the two run side by side.
  const std::string path = ::testing::TempDir() + "emu_programs_trace" + (GetParam() ? "64" : "32") + ".txt";
  std::remove(path.c_str());
  ASSERT_TRUE(emu::StartTrace(path));
  // 64, 200 and 37 are not carried out; 128 on an offset past VarArea
  // reaches no word. The commands around them still run.
  Store(2, 4, 0, {{176, 128, 1, 0}, {0x3C, 64, 5, 0}, {180, 200, 0, 0}, {0x2000, 128, 1, 0}, {0x14, 37, 0, 1},
                  {184, 128, 2, 0}});
  ASSERT_EQ(Run(), 1u);
  emu::StopTrace();
  EXPECT_EQ(board->Var(176), 1u);
  EXPECT_EQ(board->Var(184), 2u);
  EXPECT_EQ(board->SkippedCommands(), 4u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(" skip ZQ6400DC0 slot=2 command=1 op=64"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" skip ZQ6400DC0 slot=2 command=2 op=200"), std::string::npos);
  EXPECT_NE(text.str().find(" skip ZQ6400DC0 slot=2 command=3 op=128"), std::string::npos);
  std::remove(path.c_str());
}

// --- Which programs answer an interrupt ------------------------------------------------------------

TEST_P(EmuProgramsTest, ProgramsAnswerTheCausesTheirFirstWordNames) {
  Store(0, 1, 0, {{200, 130, 1, 0}});
  Store(1, 4, 0, {{204, 130, 1, 0}});
  Store(2, 8, 0, {{208, 130, 1, 0}});
  Store(3, 32, 0, {{212, 130, 1, 0}});
  struct Case {
    std::uint32_t causes;
    std::uint32_t ran;
    std::uint32_t counts[4];
  };
  const Case cases[] = {
      {emu::kCauseFrame, 1, {0, 1, 0, 0}},
      {emu::kCauseOutFrame, 1, {0, 0, 1, 0}},
      {emu::kCauseDmaDone, 1, {1, 0, 0, 0}},
      {emu::kCausePort, 1, {0, 0, 0, 1}},
      {emu::kCauseFrame | emu::kCauseOutFrame, 2, {0, 1, 1, 0}},
      {emu::kCauseAny, 4, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.causes);
    for (std::uint32_t w : {200u, 204u, 208u, 212u}) board->SetVar(w, 0);
    EXPECT_EQ(Run(c.causes), c.ran);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(board->Var(200 + 4 * i), c.counts[i]) << "program " << i;
  }
}

TEST_P(EmuProgramsTest, ConditionsAreTestedWhenTheProgramsTurnComes) {
  // The capture start program sets the state word; the frame program after
  // it in slot order sees the new value, one before it the old one.
  Store(1, 4, 0, {{300, 130, 1, 0}}, {{true, 144, 1, 1}});
  Store(3, 4, 0, {{144, 128, 1, 0}}, {{true, 144, 1, 0}});
  Store(5, 4, 0, {{304, 130, 1, 0}}, {{true, 144, 1, 1}});
  board->SetVar(144, 0);
  EXPECT_EQ(Run(emu::kCauseFrame), 2u);
  EXPECT_EQ(board->Var(300), 0u);
  EXPECT_EQ(board->Var(304), 1u);
}

// --- DMA lists started by programs ------------------------------------------------------------------

TEST_P(EmuProgramsTest, StartedListProgramsTheEngineAndAnswersWithADoneInterrupt) {
  ASSERT_TRUE(driver->SetDmaListAddresses(2, 0x38, 180));
  board->SetVar(180, 5);
  TDmaRegWrite w[kDmaWrites];
  w[0] = {0x04, 0x0C, 0};
  w[1] = {0x0C, 0x40, 0};
  w[2] = {0x24, 0x100, 0x200};
  w[3] = {0x08, 0x20000000, 0x40};
  ASSERT_TRUE(driver->ResetDmaList(2));
  ASSERT_TRUE(driver->AddDmaEntry(2, 2, w));
  ASSERT_TRUE(driver->ArmDmaList(2, false));
  // Frame: start the lists. DMA done: the done program raises the capture flag.
  Store(7, 4, 0, {{0, 49, 0, 0}});
  Store(9, 1, 1, {{120, 128, 0, 0}, {400, 53, 0, 0}}, {{true, 120, 1, 1}});
  board->ClearWriteLog();

  EXPECT_EQ(Run(emu::kCauseFrame), 2u) << "the start program, then the done program";
  const std::vector<emu::RegAccess> expected{
      {0x38, 5, 4, true},    {0x04, 0x0C, 4, true},  {0x0C, 0x40, 4, true}, {0x24, 0x100, 4, true},
      {0x08, 0x20000000, 4, true}, {0x04, 0x0C, 4, true}, {0x0C, 0x40, 4, true}, {0x24, 0x300, 4, true},
      {0x08, 0x20000040, 4, true}};
  EXPECT_EQ(DriverWrites(), expected) << "bank register first, then the entry twice with its increments";
  EXPECT_EQ(board->Var(emu::DmaArmVar(2)), 0u) << "the engine took the list";
  EXPECT_EQ(board->Var(emu::DmaCommandVar(2)) & 8, 0u);
  EXPECT_EQ(board->Var(120), 0u) << "the done program consumed the done word";
  EXPECT_EQ(board->Flag(5), 1u);
  EXPECT_EQ(board->Var64(400), emu::ClockTsc());
  EXPECT_EQ(board->DmaListsStarted(2), 1u);

  // Nothing armed: the start program finds nothing, no done interrupt.
  board->SetFlag(5, 0);
  EXPECT_EQ(Run(emu::kCauseFrame), 1u);
  EXPECT_EQ(board->Flag(5), 0u);
  EXPECT_EQ(board->DmaListsStarted(2), 1u);
}

TEST_P(EmuProgramsTest, OneListAtATimeTheNextOnTheDoneInterrupt) {
  TDmaRegWrite w[kDmaWrites];
  w[0] = {0x0C, 16, 0};
  for (std::uint32_t c : {0u, 3u}) {
    ASSERT_TRUE(driver->ResetDmaList(c));
    ASSERT_TRUE(driver->AddDmaEntry(c, 1, w));
    ASSERT_TRUE(driver->ArmDmaList(c, c == 0));
  }
  Store(7, 4, 0, {{0, 49, 0, 0}, {0, 49, 0, 0}});
  Store(8, 1, 0, {{0, 49, 0, 0}});
  Store(10, 1, 2, {{124, 128, 0, 0}}, {{true, 124, 1, 1}});
  EXPECT_EQ(Run(emu::kCauseFrame), 4u) << "frame; done of channel 0; done of channel 3 (with the strobe flag)";
  EXPECT_EQ(board->DmaListsStarted(0), 1u);
  EXPECT_EQ(board->DmaListsStarted(3), 1u);
  EXPECT_EQ(board->Var(112), 1u) << "channel 0's done word";
  EXPECT_EQ(board->Var(124), 0u);
  EXPECT_EQ(board->Flag(9), 1u);
  EXPECT_EQ(board->Var(emu::DmaArmVar(0)), 0u);
  EXPECT_EQ(board->Var(emu::DmaArmVar(3)), 0u);
}

TEST_P(EmuProgramsTest, CaptureBoardMovesItsOwnListOnce) {
  auto capture = std::make_shared<emu::CaptureModel>(board);
  board->SetModel(capture);
  ASSERT_TRUE(driver->ClearProgramTable());
  TDmaRegWrite w[kDmaWrites];
  w[0] = {0x04, 0x08, 0};
  w[1] = {0x0C, 0x100, 0};
  w[2] = {0x08, static_cast<std::uint32_t>(board->BufferBus(0)), 0};
  ASSERT_TRUE(driver->ResetDmaList(2));
  ASSERT_TRUE(driver->AddDmaEntry(2, 1, w));
  ASSERT_TRUE(driver->ArmDmaList(2, false));
  Store(7, 4, 0, {{0, 49, 0, 0}});
  Store(9, 1, 1, {{120, 128, 0, 0}}, {{true, 120, 1, 1}});
  board->ClearWriteLog();
  capture->Step();
  EXPECT_EQ(capture->Transfers(), 1u);
  EXPECT_EQ(board->DmaListsStarted(2), 0u) << "the program's start passed over the board's own list";
  EXPECT_TRUE(DriverWrites().empty());
  EXPECT_EQ(board->Flag(5), 1u);
}

}  // namespace
}  // namespace zq
