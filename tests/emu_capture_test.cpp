// The emulator's capture building blocks: stored-program conditions, the DMA
// list runner, frame sources on the emulator's clock, the one-channel capture
// model with its faults, and the register write log's cap. Lists and programs
// are built by the library's own driver object, in both record forms.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "tests/support/boardform.h"
#include "tests/support/progresswait.h"
#include "emulator/models/capture.h"
#include "platform/platform.h"

namespace zq {
namespace {

constexpr std::uint32_t kStatus = 0x14;
constexpr std::uint32_t kSignal = 0x01;
constexpr std::uint32_t kBusy = 0x40;
// Size in bytes of each of the two buffers (16 KiB); the sentinel fills and the "nothing past"
// checks span exactly this many bytes.
constexpr std::uint32_t kBufferSize = 0x4000;

// A small board: status register from the faults, default frames.
class TinyBoard : public emu::CaptureModel {
 public:
  using CaptureModel::CaptureModel;
  std::uint32_t OnRegRead(emu::Board& board, std::uint32_t offset) override {
    // With no faults this reads 0x01; with noSignal and busy both on it reads 0x40, as the last
    // check of the faults test expects.
    if (offset == kStatus) return (Faults().noSignal ? 0 : kSignal) | (Faults().busy ? kBusy : 0);
    return CaptureModel::OnRegRead(board, offset);
  }
};

// A capture entry as the boards build it: control, bytes, buffer address.
TDmaRegWrite (&Entry(TDmaRegWrite (&w)[kDmaWrites], std::uint32_t control, std::uint32_t bytes, std::uint64_t bus,
                     std::uint32_t byteStep = 0, std::uint32_t busStep = 0))[kDmaWrites] {
  // Entry fills only the first six slots, each as {register offset, value, step}; any later slot
  // stays as the caller left it, and the repeats test shows the address step added once per
  // repeat.
  w[0] = {0x04, control, 0};
  // Offsets 0x20 and 0x24 stay zero here; the backwards-lines test overwrites them with the
  // samples per line and the start offset.
  w[1] = {0x20, 0, 0};
  w[2] = {0x0C, bytes, byteStep};
  w[3] = {0x24, 0, 0};
  w[4] = {0x28, bytes / 2, 0};
  // Only the low 32 bits of the bus address are written; the test buffers all sit below 4 GiB.
  w[5] = {0x08, static_cast<std::uint32_t>(bus), busStep};
  return w;
}

// The bool parameter picks the record form passed to test::FormConfig, so every test runs once per
// form.
class CaptureTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    emu::BoardConfig config = test::FormConfig("ZQ6400DC", GetParam());
    // Two buffers at distinct bus addresses: the runner maps an address to a buffer by these
    // ranges, so 0x3000xxxx lands in buffer 1, 0x2000xxxx in buffer 0 and 0x40000000 in neither.
    config.bufferCount = 2;
    config.bufferSize = kBufferSize;
    config.bufferBus[0] = 0x20000000;
    config.bufferBus[1] = 0x30000000;
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    driver = std::make_unique<TZqDriverClass>();
    ASSERT_TRUE(driver->Open("ZQ6400DC0"));
    // Cleared so no stored program left in the table reacts to these tests' interrupts.
    ASSERT_TRUE(driver->ClearProgramTable());
    // 0xEE marks untouched bytes; All looks for it after each transfer.
    for (std::uint32_t i = 0; i < 2; ++i) std::memset(board->Buffer(i), 0xEE, kBufferSize);
  }
  void TearDown() override {
    // Released in reverse of creation, model first, before UnplugAll removes the plugged boards;
    // the manual clock goes back off for the next test.
    model.reset();
    driver.reset();
    board.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }

  // Rebuilds the channel's list from scratch with one entry and arms it with false, which leaves
  // the command word at kDmaCommandArmed, as the re-arm tests expect.
  void Arm(std::uint32_t channel, std::uint32_t mode, const TDmaRegWrite (&w)[kDmaWrites]) {
    ASSERT_TRUE(driver->ResetDmaList(channel));
    ASSERT_TRUE(driver->AddDmaEntry(channel, mode, w));
    ASSERT_TRUE(driver->ArmDmaList(channel, false));
  }
  void ArmFrame(std::uint32_t bytes, std::uint64_t bus) {
    TDmaRegWrite w[kDmaWrites];
    // Channel 2, mode 1, control 0x0C: bit 0x08 makes the runner ask for the entry's bytes; with
    // control 0 it asks for none.
    Arm(2, 1, Entry(w, 0x0C, bytes, bus));
  }
  // The frame program: when the done word of channel 2 is set, raise flag 5.
  void StoreFrameProgram() {
    // Operands read {is a variable, index, mask, wanted value}: variable 120 masked with 1 must be
    // 1 and variable 88 must have bit 8 set; the program goes into slot 9.
    driver->BeginProgram(1, 1, 1);
    driver->SetProgramOperands({{true, 120, 1, 1}, {true, 88, 8, 8}, {}, {}});
    ASSERT_TRUE(driver->StoreProgram(9));
  }
  std::shared_ptr<TinyBoard> MakeModel() {
    // Kept in the fixture member as well, so TearDown releases it before the board; SetModel
    // routes register reads and frames through it.
    model = std::make_shared<TinyBoard>(board);
    board->SetModel(model);
    return model;
  }
  // Byte i must be the low eight bits of from + i + frame: frame shifts the pattern by the frame's
  // index, from by a line's place in the source. Frame 2, from 0 gives 2, 3, … and byte 254 wraps
  // to 0. An empty range passes.
  static bool Gradient(const std::uint8_t* p, std::uint32_t n, std::uint64_t frame, std::uint64_t from = 0) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (p[i] != static_cast<std::uint8_t>(from + i + frame)) return false;
    return true;
  }
  // An empty range passes, which the checks rely on when a transfer wrote nothing.
  static bool All(const std::uint8_t* p, std::uint32_t n, std::uint8_t v) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (p[i] != v) return false;
    return true;
  }

  std::shared_ptr<emu::Board> board;
  std::unique_ptr<TZqDriverClass> driver;
  std::shared_ptr<TinyBoard> model;
};

INSTANTIATE_TEST_SUITE_P(Forms, CaptureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

// --- Stored programs run only when their conditions hold -------------------------------------

TEST_P(CaptureTest, ProgramsRunWhenEveryConditionHolds) {
  // The model makes register conditions read the status through TinyBoard, which with no faults
  // gives 0x01.
  auto m = MakeModel();
  struct Case {
    const char* what;
    TProgramOperand groups[kProgramOperands];
    bool runs;
  };
  // Worked: var 148 is 0x3412, masked 0xFF gives 0x12, which holds; var 152 is 6, masked 3 gives
  // 2, so wanting 3 fails and wanting 2 holds. The register case masks 0x01 with 0x41 to 0x01 ==
  // kSignal; the failing one wants kBusy, which is clear.
  const Case cases[] = {
      {"no operands", {{}, {}, {}, {}}, true},
      {"var holds", {{true, 144, 1, 1}, {}, {}, {}}, true},
      {"var fails", {{true, 144, 1, 0}, {}, {}, {}}, false},
      {"register through the model", {{false, kStatus, kSignal | kBusy, kSignal}, {}, {}, {}}, true},
      {"register fails", {{false, kStatus, kBusy, kBusy}, {}, {}, {}}, false},
      {"all four must hold", {{true, 144, 1, 1}, {true, 148, 0xFF, 0x12}, {}, {true, 152, 3, 3}}, false},
      {"all four hold", {{true, 144, 1, 1}, {true, 148, 0xFF, 0x12}, {}, {true, 152, 3, 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so the interrupt meets only this case's program.
    ASSERT_TRUE(driver->ClearProgramTable());
    driver->BeginProgram(4, 4, 2);
    driver->SetProgramOperands(c.groups);
    ASSERT_TRUE(driver->StoreProgram(3));
    // Flag 9 is what a run of this program sets, per the checks below; it starts each check at 0.
    board->SetFlag(9, 0);
    // Fixed values the cases' masks are tested against.
    board->SetVar(144, 1);
    board->SetVar(148, 0x3412);
    board->SetVar(152, 6);
    emu::Interrupt irq;
    irq.signal = false;
    irq.conditions = true;
    // RaiseInterrupt returns how many stored programs ran: 1 or 0 here, with one program stored.
    EXPECT_EQ(board->RaiseInterrupt(irq), c.runs ? 1u : 0u);
    EXPECT_EQ(board->Flag(9), c.runs ? 1u : 0u);
    board->SetFlag(9, 0);
    // With conditions off the same program must run, even in the failing cases.
    irq.conditions = false;
    EXPECT_EQ(board->RaiseInterrupt(irq), 1u) << "without conditions every stored program runs";
    EXPECT_EQ(board->Flag(9), 1u);
  }
}

// --- The DMA list runner -----------------------------------------------------------------------

TEST_P(CaptureTest, DmaListDecodesWhatTheLibraryBuilt) {
  TDmaRegWrite w[kDmaWrites];
  // Non-zero steps 7 and 9 so the decoded records show where each step lands.
  Entry(w, 0x0C, 0x1000, 0x30000100, 7, 9);
  ASSERT_TRUE(driver->ResetDmaList(2));
  ASSERT_TRUE(driver->AddDmaEntry(2, 3, w));
  // Read back before arming: the list is there but not armed, command 1.
  emu::DmaList list = emu::ReadDmaList(*board, 2);
  EXPECT_FALSE(list.armed);
  EXPECT_EQ(list.command, 1u);
  // Arming with true turns the command word to 8.
  ASSERT_TRUE(driver->ArmDmaList(2, true));
  list = emu::ReadDmaList(*board, 2);
  EXPECT_TRUE(list.armed);
  EXPECT_EQ(list.command, 8u);
  ASSERT_EQ(list.entries.size(), 1u);
  const emu::DmaEntry& e = list.entries[0];
  EXPECT_EQ(e.mode, 3u);
  ASSERT_EQ(e.writes.size(), 6u) << "the empty seventh slot holds no write";
  const emu::DmaWrite* bytes = e.Find(0x0C);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->value, 0x1000u);
  EXPECT_EQ(bytes->extra, 7u);
  const emu::DmaWrite* address = e.Find(0x08);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->value, 0x30000100u);
  EXPECT_EQ(address->extra, 9u);
  // Each decoded write carries its full bus address: the register window's bus base plus the
  // offset.
  EXPECT_EQ(address->address, board->RegBus() + 0x08);
  EXPECT_EQ(e.Find(0x10), nullptr);
  // A channel never given a list decodes to no entries.
  EXPECT_TRUE(emu::ReadDmaList(*board, 4).entries.empty());
}

TEST_P(CaptureTest, DmaWritesTheAskedBytesIntoTheAddressedBuffer) {
  // Byte = low bits of the source position at + i, so pieces of one frame written separately still
  // make one continuous pattern.
  const auto gradient = [](std::uint8_t* dest, std::uint64_t at, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(at + i);
  };
  struct Case {
    const char* what;
    std::uint32_t control, bytes;
    std::uint64_t bus;
    std::uint64_t shortBy;
    std::int32_t buffer;
    std::uint32_t offset, written;
  };
  // Worked: shortBy 0x300 takes 0x1000 down to 0xD00, and from 0x100 it clamps at 0. 0x30000000 +
  // 0x3E00 lands 0x3E00 into buffer 1, where only 0x200 bytes remain. 0x40000000 is in neither
  // buffer (-1) and control 0 asks for nothing; both still count as ran.
  const Case cases[] = {
      {"whole frame into buffer 1", 0x08, 0x1000, 0x30000000, 0, 1, 0, 0x1000},
      {"at an offset in buffer 0", 0x0C, 0x800, 0x20000100, 0, 0, 0x100, 0x800},
      {"ends short", 0x08, 0x1000, 0x30000000, 0x300, 1, 0, 0xD00},
      {"shorter than the shortfall", 0x08, 0x100, 0x30000000, 0x300, 1, 0, 0},
      {"held at the buffer's end", 0x08, 0x1000, 0x30000000 + kBufferSize - 0x200, 0, 1, kBufferSize - 0x200, 0x200},
      {"address in no buffer", 0x08, 0x1000, 0x40000000, 0, -1, 0, 0},
      {"memory to board", 0x00, 0x1000, 0x30000000, 0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refilled per case so each case's checks see only its own writes.
    for (std::uint32_t i = 0; i < 2; ++i) std::memset(board->Buffer(i), 0xEE, kBufferSize);
    TDmaRegWrite w[kDmaWrites];
    Arm(2, 1, Entry(w, c.control, c.bytes, c.bus));
    const emu::DmaResult r = emu::RunDma(*board, 2, gradient, c.shortBy);
    EXPECT_TRUE(r.ran);
    // Only control bit 0x08 makes the runner ask for the bytes; asked stays the full count even
    // when fewer are written.
    EXPECT_EQ(r.asked, c.control & 8 ? c.bytes : 0u);
    EXPECT_EQ(r.written, c.written);
    EXPECT_EQ(r.buffer, c.buffer);
    if (c.buffer < 0) {
      EXPECT_TRUE(All(board->Buffer(0), kBufferSize, 0xEE));
      EXPECT_TRUE(All(board->Buffer(1), kBufferSize, 0xEE));
      continue;
    }
    EXPECT_EQ(r.offset, c.offset);
    const std::uint8_t* buf = board->Buffer(static_cast<std::uint32_t>(c.buffer));
    EXPECT_TRUE(All(buf, c.offset, 0xEE)) << "nothing before the address";
    EXPECT_TRUE(Gradient(buf + c.offset, c.written, 0));
    EXPECT_TRUE(All(buf + c.offset + c.written, kBufferSize - c.offset - c.written, 0xEE)) << "nothing past the count";
    // 1 - buffer picks the other of the two buffers.
    EXPECT_TRUE(All(board->Buffer(1 - c.buffer), kBufferSize, 0xEE)) << "the other buffer untouched";
  }
  // A list that is not armed runs nothing.
  ASSERT_TRUE(driver->ResetDmaList(2));
  // ResetDmaList leaves the channel's list unarmed, so the runner reports ran false and buffer 1
  // keeps its sentinel.
  std::memset(board->Buffer(1), 0xEE, kBufferSize);
  EXPECT_FALSE(emu::RunDma(*board, 2, gradient).ran);
  EXPECT_TRUE(All(board->Buffer(1), kBufferSize, 0xEE));
}

// Control bit 5 with a line length: the lines go backwards from the start
// offset, the frame's first line last in the buffer.
TEST_P(CaptureTest, LinesBackwardsGoBottomUp) {
  const auto gradient = [](std::uint8_t* dest, std::uint64_t at, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(at + i);
  };
  struct Case {
    const char* what;
    std::uint32_t control, samples, bytes, start;
    std::uint32_t lineBytes, linesWritten;
  };
  const Case cases[] = {
      {"byte samples", 0x28, 0x40, 0x200, 0x1C0, 0x40, 8},
      {"word samples", 0x2C, 0x20, 0x200, 0x1C0, 0x40, 8},
      {"start short of the frame: the lines before the buffer are dropped", 0x28, 0x40, 0x200, 0xC0, 0x40, 4},
      {"no line length: one run forwards", 0x28, 0, 0x200, 0x1C0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(board->Buffer(1), 0xEE, kBufferSize);
    TDmaRegWrite w[kDmaWrites];
    Entry(w, c.control, c.bytes, 0x30000000);
    // Offset 0x20 takes the samples per line, 0x24 the start offset in the buffer.
    w[1].Value = c.samples;
    w[3].Value = c.start;
    Arm(2, 1, w);
    const emu::DmaResult r = emu::RunDma(*board, 2, gradient);
    const std::uint8_t* buf = board->Buffer(1);
    if (c.lineBytes == 0) {
      EXPECT_EQ(r.written, c.bytes);
      EXPECT_TRUE(Gradient(buf, c.bytes, 0));
      continue;
    }
    EXPECT_EQ(r.written, c.lineBytes * c.linesWritten);
    // Line j holds the source bytes from j × lineBytes on, so the frame's first line sits highest.
    for (std::uint32_t j = 0; j < c.linesWritten; ++j)
      EXPECT_TRUE(Gradient(buf + c.start - j * c.lineBytes, c.lineBytes, 0, j * c.lineBytes)) << "line " << j;
    EXPECT_TRUE(All(buf + c.start + c.lineBytes, kBufferSize - c.start - c.lineBytes, 0xEE)) << "nothing past the start";
    // The lowest line written starts at start + lineBytes − total, and anything below it must be
    // untouched; in the cases shown that line starts at 0, so the check is skipped.
    if (c.start + c.lineBytes > c.lineBytes * c.linesWritten) {
      EXPECT_TRUE(All(buf, c.start + c.lineBytes - c.lineBytes * c.linesWritten, 0xEE)) << "nothing before the last line";
    }
  }
}

TEST_P(CaptureTest, RepeatsAdvanceByTheirIncrements) {
  // Four lines of 0x40 bytes, 0x100 apart: a rectangle.
  TDmaRegWrite w[kDmaWrites];
  // Mode 4 with an address step of 0x100 gives four repeats of 0x40 bytes here, each 0x100 further
  // on; asked and written are their sum, 0x100.
  Arm(2, 4, Entry(w, 0x08, 0x40, 0x30000000, 0, 0x100));
  const emu::DmaResult r = emu::RunDma(*board, 2, [](std::uint8_t* dest, std::uint64_t at, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(at + i);
  });
  EXPECT_EQ(r.asked, 0x100u);
  EXPECT_EQ(r.written, 0x100u);
  for (std::uint32_t line = 0; line < 4; ++line) {
    SCOPED_TRACE(line);
    // Repeat n holds the source bytes from 0x40 × n on, at offset 0x100 × n; the 0xC0 gap after it
    // stays 0xEE.
    EXPECT_TRUE(Gradient(board->Buffer(1) + 0x100 * line, 0x40, 0, 0x40 * line));
    EXPECT_TRUE(All(board->Buffer(1) + 0x100 * line + 0x40, 0xC0, 0xEE));
  }
}

// --- The capture model ---------------------------------------------------------------------------

TEST_P(CaptureTest, FrameFillsTheArmedBufferRaisesTheFlagAndRetiresTheList) {
  // The manual clock starts at 5000 ms, so both stamps must equal 5000 × kManualTscPerMs.
  platform::testing::UseManualClock(true, 5000);
  auto m = MakeModel();
  StoreFrameProgram();
  // The event a delivered frame signals for board 0; a zero-time wait below must find it set.
  const platform::Handle ev = platform::OpenEvent("Global\\ZQ6400DC_EVENT0");
  ASSERT_NE(ev, 0);
  // Preset to 10 so each delivered frame's increment shows.
  board->SetVar(zq::kVarFrameCount, 10);

  ArmFrame(0x1000, 0x30000000);
  // One frame through the armed list: buffer 1 is filled, the done word it sets lets the frame
  // program raise flag 5, and the list is retired.
  m->Step();
  EXPECT_EQ(m->FramesDelivered(), 1u);
  EXPECT_EQ(m->Transfers(), 1u);
  EXPECT_TRUE(Gradient(board->Buffer(1), 0x1000, 0));
  EXPECT_TRUE(All(board->Buffer(1) + 0x1000, kBufferSize - 0x1000, 0xEE));
  EXPECT_EQ(board->Flag(5), 1u) << "the frame program saw the done word";
  EXPECT_EQ(board->Var(120), 0u) << "done word consumed";
  // Retiring zeroes the arm variable and clears bit 8 of the command word.
  EXPECT_EQ(board->Var(emu::DmaArmVar(2)), 0u) << "list retired";
  EXPECT_EQ(board->Var(emu::DmaCommandVar(2)) & 8, 0u);
  EXPECT_EQ(board->Var(zq::kVarFrameCount), 11u);
  EXPECT_EQ(board->Var64(zq::kVarFrameStamp), 5000 * platform::testing::kManualTscPerMs);
  EXPECT_EQ(board->Var64(zq::kVarTransferStamp), 5000 * platform::testing::kManualTscPerMs);
  EXPECT_EQ(platform::WaitEvent(ev, 0), platform::kWaitObject0);

  // The next frame finds no armed list: an interrupt, but no transfer and no flag.
  board->SetFlag(5, 0);
  std::memset(board->Buffer(1), 0xEE, kBufferSize);
  // With no list armed the frame still counts and bumps the frame count, and the event is found
  // set, but nothing is written and no flag is raised.
  m->Step();
  EXPECT_EQ(m->FramesDelivered(), 2u);
  EXPECT_EQ(m->Transfers(), 1u);
  EXPECT_EQ(board->Flag(5), 0u);
  EXPECT_TRUE(All(board->Buffer(1), kBufferSize, 0xEE));
  EXPECT_EQ(board->Var(zq::kVarFrameCount), 12u);
  EXPECT_EQ(platform::WaitEvent(ev, 0), platform::kWaitObject0);

  // Re-armed for buffer 0, the third frame carries the pattern one step on.
  ArmFrame(0x800, 0x20000000);
  m->Step();
  // The pattern is offset by the frame's zero-based index, 2 for the third frame.
  EXPECT_TRUE(Gradient(board->Buffer(0), 0x800, 2));
  EXPECT_EQ(board->Flag(5), 1u);
  platform::CloseEvent(ev);
}

// A library thread that is already awake (woken by an earlier frame's
// event or its wait's time-out) re-arms the list the moment it sees the
// frame's flag, before the event: the frame that raised the flag must not
// retire the list afterwards, or capture stops for good.
TEST_P(CaptureTest, ListReArmedAtTheFlagStaysArmed) {
  auto m = MakeModel();
  StoreFrameProgram();
  TDmaRegWrite w[kDmaWrites];
  Entry(w, 0x0C, 0x1000, 0x30000000);
  // Many frames, so that overlap between a frame's retire and the thread's re-arm has room to
  // show.
  constexpr int kFrames = 200;
  std::atomic<int> handled{0};
  std::atomic<int> seenArmed{0};  // flags that showed while the list was still armed
  std::atomic<bool> stop{false};
  // Plays the library's part: waits for flag 5, clears it and re-arms the same list at once,
  // without waiting for the event.
  std::thread library([&] {
    while (!stop.load()) {
      if (board->Flag(5) == 0) continue;
      // An arm word still set means the flag showed before the frame retired its list, which the
      // frame could then do after the re-arm.
      if (board->Var(emu::DmaArmVar(2)) != 0) seenArmed.fetch_add(1);
      board->SetFlag(5, 0);
      driver->ResetDmaList(2);
      driver->AddDmaEntry(2, 1, w);
      driver->ArmDmaList(2, false);
      handled.fetch_add(1);
    }
  });
  ASSERT_NO_FATAL_FAILURE(Arm(2, 1, w));
  int k = 0;
  for (; k < kFrames; ++k) {
    m->Step();
    // WaitUntil gives up if frame k is never handled; the loop then stops early and the check
    // below reports it.
    if (!test::WaitUntil([&] { return handled.load() > k; })) break;
    // Whole: a retirement that overlapped the re-arm may have left either word.
    if (board->Var(emu::DmaArmVar(2)) != EnableMark || board->Var(emu::DmaCommandVar(2)) != kDmaCommandArmed) break;
  }
  stop = true;
  library.join();
  // The message tells a re-armed list that was retired apart from a flag that never came.
  EXPECT_EQ(k, kFrames) << "frame " << k + 1 << ": "
                        << (handled.load() > k ? "the list re-armed at its flag was retired by that frame" : "no flag");
  EXPECT_EQ(seenArmed.load(), 0) << "flags that showed before their list was retired";
  // Every frame found an armed list, so each made one transfer.
  EXPECT_EQ(m->Transfers(), static_cast<std::uint64_t>(kFrames));
}

// A host thread may arm the list anew while a frame's transfer still runs
// (a capture started again with an earlier list still armed): the frame
// goes by the list it took, and its end leaves the new list armed.
TEST_P(CaptureTest, ListArmedDuringATransferStaysArmed) {
  class RearmingBoard : public TinyBoard {
   public:
    using TinyBoard::TinyBoard;
    // Called once, from inside the first frame's fill, to arm a new list mid-transfer.
    std::function<void()> duringFill;
    bool filled = false;
    // The hook runs before the usual fill, so the new list is armed while this frame's transfer is
    // under way.
    void FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const emu::FrameInfo& frame) override {
      if (!filled && duringFill) duringFill();
      filled = true;
      TinyBoard::FillFrame(dest, at, bytes, frame);
    }
  };
  auto m = std::make_shared<RearmingBoard>(board);
  board->SetModel(m);
  model = m;
  StoreFrameProgram();
  TDmaRegWrite first[kDmaWrites], next[kDmaWrites];
  Entry(first, 0x0C, 0x1000, 0x30000000);
  // next goes to buffer 0 with 0x800 bytes, so its transfer is told apart from first's.
  Entry(next, 0x0C, 0x800, 0x20000000);
  ASSERT_NO_FATAL_FAILURE(Arm(2, 1, first));
  m->duringFill = [&] {
    driver->ResetDmaList(2);
    driver->AddDmaEntry(2, 1, next);
    driver->ArmDmaList(2, false);
  };
  m->Step();
  EXPECT_EQ(m->Transfers(), 1u);
  EXPECT_TRUE(Gradient(board->Buffer(1), 0x1000, 0)) << "the frame goes by the list it took";
  EXPECT_EQ(board->Flag(5), 1u);
  EXPECT_EQ(board->Var(emu::DmaArmVar(2)), EnableMark) << "the list armed during the transfer was retired";
  EXPECT_EQ(board->Var(emu::DmaCommandVar(2)), kDmaCommandArmed);
  m->Step();
  EXPECT_EQ(m->Transfers(), 2u);
  // The second frame, index 1, took the list armed during the first.
  EXPECT_TRUE(Gradient(board->Buffer(0), 0x800, 1));
}

TEST_P(CaptureTest, FaultsStopFramesOrShortenThem) {
  struct Case {
    const char* what;
    void (*set)(emu::CaptureFaults&);
    bool delivered;
    std::uint32_t written;
  };
  // Worked: shortBy 0x100 cuts the 0x1000 frame to 0xF00; noSignal, busy and withhold each stop
  // the frame, so there is no event, flag or transfer.
  const Case cases[] = {
      {"no signal", [](emu::CaptureFaults& f) { f.noSignal = true; }, false, 0},
      {"stays busy", [](emu::CaptureFaults& f) { f.busy = true; }, false, 0},
      {"frames withheld", [](emu::CaptureFaults& f) { f.withhold = true; }, false, 0},
      {"ends short", [](emu::CaptureFaults& f) { f.shortBy = 0x100; }, true, 0xF00},
      {"cleared", [](emu::CaptureFaults& f) { f.Clear(); }, true, 0x1000},
  };
  auto m = MakeModel();
  StoreFrameProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case so only its own switch is on; the last case applies Clear again to
    // show a normal frame.
    m->Faults().Clear();
    c.set(m->Faults());
    std::memset(board->Buffer(1), 0xEE, kBufferSize);
    board->SetFlag(5, 0);
    // Counts taken before the step so each case checks only its own change.
    const std::uint32_t signals = board->EventSignals();
    const std::uint64_t frames = m->FramesDelivered();
    // Re-armed each case, which also replaces a list an undelivered frame left armed.
    ArmFrame(0x1000, 0x30000000);
    m->Step();
    EXPECT_EQ(m->FramesDelivered(), frames + (c.delivered ? 1 : 0));
    EXPECT_EQ(board->EventSignals(), signals + (c.delivered ? 1 : 0));
    EXPECT_EQ(board->Flag(5), c.delivered ? 1u : 0u);
    EXPECT_EQ(board->Var(emu::DmaArmVar(2)), c.delivered ? 0u : zq::EnableMark) << "an undelivered list stays armed";
    // The pattern starts at the number of frames delivered before; with nothing written the check
    // passes on an empty range.
    EXPECT_TRUE(Gradient(board->Buffer(1), c.written, frames));
    EXPECT_TRUE(All(board->Buffer(1) + c.written, kBufferSize - c.written, 0xEE));
  }
  // The status register follows the switches through the model.
  m->Faults().noSignal = true;
  m->Faults().busy = true;
  // With both switches on the signal bit drops and the busy bit shows: 0x40.
  EXPECT_EQ(platform::ReadReg(board->RegWindow(), kStatus), kBusy);
}

TEST_P(CaptureTest, SourceFollowsTheManualClock) {
  // The clock starts at 100 ms; with a 40 ms period the first frame is due at 140.
  platform::testing::UseManualClock(true, 100);
  auto m = MakeModel();
  emu::FrameSource& s = m->Source();
  s.SetPeriod(40);
  s.RunWithClock();
  EXPECT_TRUE(s.Running());
  struct Step {
    std::uint32_t ms;
    std::uint64_t frames;
  };
  // The steps add up: 139 gives none, 140 one, 219 two (the next is due at 220), 220 three, 620
  // thirteen (ten more at 260..620). A 100 s jump delivers only kMaxCatchUp frames.
  const Step steps[] = {{39, 0}, {1, 1}, {79, 2}, {1, 3}, {400, 13}, {100000, 13 + emu::FrameSource::kMaxCatchUp}};
  for (const Step& st : steps) {
    platform::testing::AdvanceClock(st.ms);
    EXPECT_EQ(m->FramesDelivered(), st.frames) << "after " << st.ms << " ms";
  }
  // The catch-up ended on the clock's grid: one more period, one more frame.
  platform::testing::AdvanceClock(40);
  EXPECT_EQ(m->FramesDelivered(), 14 + emu::FrameSource::kMaxCatchUp);
  // RunOnRequest ends clock-driven delivery; after it only Step delivers.
  s.RunOnRequest();
  EXPECT_FALSE(s.Running());
  platform::testing::AdvanceClock(400);
  EXPECT_EQ(m->FramesDelivered(), 14 + emu::FrameSource::kMaxCatchUp) << "on request only";
  s.Step();
  EXPECT_EQ(m->FramesDelivered(), 15 + emu::FrameSource::kMaxCatchUp);
}

TEST_P(CaptureTest, FreeRunningSourceDeliversOnItsOwnThread) {
  // The clock starts at 0 and moves only when this thread advances it, so the source's thread
  // delivers only as the loop below moves time on.
  platform::testing::UseManualClock(true, 0);
  auto m = MakeModel();
  StoreFrameProgram();
  const platform::Handle ev = platform::OpenEvent("Global\\ZQ6400DC_EVENT0");
  m->Source().SetPeriod(20);
  // RunFree starts the source's own thread, which delivers a frame each time the clock passes a
  // period.
  m->Source().RunFree();
  ArmFrame(0x1000, 0x30000000);
  // The library's side: wait for the frame's event, as the interrupt thread does.
  auto waiter = std::async(std::launch::async, [ev] { return platform::WaitEvent(ev, platform::kInfinite); });
  while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) platform::testing::AdvanceClock(5);
  // Reached once the waiter, helped on by 5 ms of emulated time per real millisecond, sees the
  // event the frame signalled.
  EXPECT_EQ(waiter.get(), platform::kWaitObject0);
  // At least one frame, since the thread may deliver more; the first retired the list, so there is
  // one transfer.
  EXPECT_GE(m->FramesDelivered(), 1u);
  EXPECT_EQ(m->Transfers(), 1u);
  EXPECT_TRUE(Gradient(board->Buffer(1), 0x1000, 0));
  // Stops the thread: after it, time passes with no frames.
  m->Source().RunOnRequest();
  const std::uint64_t frames = m->FramesDelivered();
  platform::testing::AdvanceClock(1000);
  EXPECT_EQ(m->FramesDelivered(), frames) << "the thread has stopped";
  platform::CloseEvent(ev);
}

TEST_P(CaptureTest, BoardGoesAwayWhileItsSourceRunsFree) {
  auto m = MakeModel();
  // Real clock here with a 1 ms period, so frames come quickly.
  m->Source().SetPeriod(1);
  m->Source().RunFree();
  // Real time: let a few frames happen, then drop every owner while it runs.
  while (m->FramesDelivered() < 3) std::this_thread::yield();
  // The test expects the model freed, though its thread was running, once the test, the fixture
  // and the board let go of it.
  std::weak_ptr<TinyBoard> weak = m;
  m.reset();
  model.reset();
  board->SetModel(nullptr);
  EXPECT_TRUE(weak.expired());
  // A model replaced meanwhile delivers nothing to the board.
  auto other = MakeModel();
  // Made for the board but never set on it: its Step delivers nothing.
  auto stale = std::make_shared<TinyBoard>(board);
  stale->Step();
  EXPECT_EQ(stale->FramesDelivered(), 0u);
  // Driver and board go and UnplugAll removes the board; a model whose board is gone delivers
  // nothing.
  driver.reset();
  board.reset();
  emu::UnplugAll();
  other->Step();
  EXPECT_EQ(other->FramesDelivered(), 0u) << "no board, no frame";
}

// --- The register write log -------------------------------------------------------------------

TEST_P(CaptureTest, WriteLogKeepsTheLastEntriesWithinItsLimit) {
  volatile void* window = board->RegWindow();
  EXPECT_EQ(board->WriteLogLimit(), emu::Board::kDefaultWriteLogLimit);
  struct Case {
    std::size_t limit;
    std::uint32_t writes;
    std::vector<std::uint32_t> kept;  // values of the entries kept
    std::uint64_t dropped;
  };
  // Worked: limit 3 with writes 0..4 keeps 2, 3, 4 and counts 2 dropped; limit 8 keeps all five;
  // limit 0 keeps none and drops all five.
  const Case cases[] = {
      {3, 5, {2, 3, 4}, 2},
      {8, 5, {0, 1, 2, 3, 4}, 0},
      {0, 5, {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    board->ClearWriteLog();
    board->SetWriteLogLimit(c.limit);
    for (std::uint32_t i = 0; i < c.writes; ++i) platform::WriteReg(window, 0x40, i);
    std::vector<std::uint32_t> kept;
    for (const emu::RegAccess& a : board->WriteLog()) kept.push_back(a.value);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(board->WriteLogDropped(), c.dropped);
    // The register holds the last value written, whatever the log kept.
    EXPECT_EQ(board->LoadReg(0x40), c.writes - 1) << "the writes themselves all happen";
  }
  // Lowering the limit drops the oldest at once; clearing resets the count.
  board->SetWriteLogLimit(8);
  board->ClearWriteLog();
  for (std::uint32_t i = 0; i < 6; ++i) platform::WriteReg(window, 0x40, i);
  // Six entries 0..5 cut to two leaves 4 and 5, dropping four at once.
  board->SetWriteLogLimit(2);
  ASSERT_EQ(board->WriteLog().size(), 2u);
  EXPECT_EQ(board->WriteLog()[0].value, 4u);
  EXPECT_EQ(board->WriteLogDropped(), 4u);
  board->ClearWriteLog();
  EXPECT_EQ(board->WriteLogDropped(), 0u);
}

}  // namespace
}  // namespace zq
