// The driver's event trace: every line of a short session, in order, with the
// program-table slots and DMA-list channels that changed, in both forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "tests/support/boardform.h"
#include "platform/platform.h"

namespace zq {
namespace {

// Writes n bytes as two uppercase hex digits each with no separator, so bytes {0x0A, 0xFF} give
// "0AFF". This is how the expected slot and channel lines spell a whole record; b holds two digits
// plus the terminator.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Writes a pointer as "0x" and uppercase hex, the form of a map line's user= field.
std::string Addr(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return b;
}

// Each form writes its own trace file and starts tracing before any board is plugged. The manual
// clock starts at 1000, the first field of every line until the test advances it.
class TraceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A name of its own: the two forms run as two processes at once.
    path_ = (std::filesystem::temp_directory_path() /
             ("zq_emu_trace_" + std::to_string(std::random_device()()) + ".txt"))
                .string();
    // Clears a leftover file so Lines sees only this session.
    std::filesystem::remove(path_);
    platform::testing::UseManualClock(true, 1000);
    ASSERT_TRUE(emu::StartTrace(path_));
  }
  // Stops the trace before deleting its file, then unplugs every board.
  void TearDown() override {
    emu::StopTrace();
    std::filesystem::remove(path_);
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }
  // Reads the whole file on each call, so later calls also see lines appended since. A missing
  // file gives an empty vector.
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path_;
};

INSTANTIATE_TEST_SUITE_P(Forms, TraceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

TEST_P(TraceTest, SessionLinesInOrderWithTheChangedRecords) {
  const bool wide = GetParam();
  emu::BoardConfig config = test::FormConfig("ZQ6400DC", wide);
  config.bufferCount = 1;
  config.bufferSize = 0x1000;
  config.bufferBus[0] = 0x20000000;
  auto board = emu::Plug(config);
  ASSERT_NE(board, nullptr);

  TZqDriverClass d;
  ASSERT_TRUE(d.Open("ZQ6400DC0"));
  // The open, its two requests and all nine map lines stay at 1000; every later line reads 1005.
  platform::testing::AdvanceClock(5);
  platform::WriteReg(board->RegWindow(), 0x58, 5);
  ASSERT_TRUE(d.ClearProgramTable());
  d.BeginProgram(4, 4, 1);
  ASSERT_TRUE(d.AddCommand(0, 41, 0, 0));
  ASSERT_TRUE(d.StoreProgram(3));
  // The entry for 0x54 gets value 7 before its pending word is set. Slot 3's program then writes
  // it out, traced as the driver's write of 0x054 = 7.
  board->SetSharedWord(emu::kShadowOffset + 2 * 0x54 + 4, 7);
  board->SetSharedWord(emu::kShadowOffset + 2 * 0x54, 1);
  emu::Interrupt irq;
  // Bit 3 names slot 3 alone; the trace shows it as slots=0x0008.
  irq.programs = 0x0008;
  irq.signal = false;
  ASSERT_EQ(board->RaiseInterrupt(irq), 1u);
  ASSERT_TRUE(d.ResetDmaList(2));
  TDmaRegWrite w[kDmaWrites];
  w[0] = {0x0C, 0x1000, 0};
  w[1] = {0x08, 0x20000000, 0};
  ASSERT_TRUE(d.AddDmaEntry(2, 1, w));
  // A one-byte write, traced with width=1.
  platform::WriteRegByte(board->RegWindow(), 0x30, 0xAB);
  d.Close();
  // No board 7 is plugged, so the open fails and that failure is traced too.
  EXPECT_EQ(platform::OpenDevice("\\\\.\\ZQ6400DC7"), platform::kInvalidHandle);

  const std::string H = "0x[0-9A-F]+";
  const std::uint64_t sb = config.sharedBus;
  // Builds one map line and escapes every regex metacharacter, so the pointer and bus text must
  // match literally.
  const auto map = [&](const char* area, std::uint64_t bus, const void* user, std::uint32_t bytes) {
    char b[64];
    std::snprintf(b, sizeof b, " bus=0x%llX user=", static_cast<unsigned long long>(bus));
    char n[32];
    std::snprintf(n, sizeof n, " bytes=0x%X", bytes);
    return std::regex_replace("1000 map ZQ6400DC0 area=" + std::string(area) + b + Addr(user) + n,
                              std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  std::uint8_t* shared = board->Shared();
  // Record sizes per form: a slot is 576 or 1104 bytes, a channel 800 or 1024, so slot 3 starts at
  // 3 * slot.
  const std::uint32_t slot = wide ? 1104 : 576;
  const std::uint32_t list = wide ? 1024 : 800;
  // The slot line follows the interrupt line and the channel line follows the 0x030 write, not the
  // calls that stored them. Indices 14 and 17 here are those two records.
  const std::vector<std::string> expected = {
      "1000 open ZQ6400DC0 handle=" + H,
      "1000 request ZQ6400DC0 handle=" + H + " code=0x162000 in=0 out=32 result=32",
      "1000 request ZQ6400DC0 handle=" + H + (wide ? " code=0x162004 in=16 out=256 result=256"
                                                    : " code=0x162004 in=8 out=128 result=128"),
      map("registers", config.regBus, board->RegWindow(), 0x800),
      map("shared", sb, shared, emu::kSharedBytes),
      map("shadow", sb + emu::kShadowOffset, shared + emu::kShadowOffset, emu::kShadowBytes),
      map("vars", sb + emu::kVarOffset, shared + emu::kVarOffset, emu::kVarBytes),
      map("flags", sb + emu::kFlagOffset, shared + emu::kFlagOffset, emu::kFlagBytes),
      map("hist", sb + emu::kHistOffset, shared + emu::kHistOffset, emu::kHistBytes),
      map("programs", sb + emu::kProgramTableOffset, shared + emu::kProgramTableOffset, emu::kProgramTableBytes),
      map("dmalists", sb + emu::kDmaListOffset, shared + emu::kDmaListOffset, emu::kDmaListBytes),
      map("buffer0", 0x20000000, board->Buffer(0), 0x1000),
      "1005 write ZQ6400DC0 offset=0x058 value=0x00000005 width=4 by=library",
      "1005 interrupt ZQ6400DC0 slots=0x0008",
      "1005 slot ZQ6400DC0 3 " + Hex(board->ProgramTable() + 3 * slot, slot),
      "1005 write ZQ6400DC0 offset=0x054 value=0x00000007 width=4 by=driver",
      "1005 write ZQ6400DC0 offset=0x030 value=0x000000AB width=1 by=library",
      "1005 channel ZQ6400DC0 2 " + Hex(board->DmaListArea() + 2 * list, list),
      "1005 request ZQ6400DC0 handle=" + H + " code=0x162008 in=0 out=0 result=0",
      "1005 close ZQ6400DC0 handle=" + H,
      "1005 open ZQ6400DC7 failed",
  };
  const std::vector<std::string> lines = Lines();
  // The count must match first; regex_match then needs the whole line to match.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i << ": " << lines[i].substr(0, 200);

  // Off, nothing more is written; on again, lines are appended.
  emu::StopTrace();
  // With the trace stopped, this write leaves no line.
  platform::WriteReg(board->RegWindow(), 0x58, 6);
  EXPECT_EQ(Lines().size(), expected.size());
  ASSERT_TRUE(emu::StartTrace(path_));
  platform::WriteReg(board->RegWindow(), 0x58, 7);
  // A new trace shows each record that is not zero at the board's first line.
  const std::vector<std::string> more = Lines();
  // Three new lines: this write, then slot 3's and channel 2's records, unchanged from the first
  // time.
  ASSERT_EQ(more.size(), expected.size() + 3);
  EXPECT_EQ(more[expected.size()], "1005 write ZQ6400DC0 offset=0x058 value=0x00000007 width=4 by=library");
  EXPECT_EQ(more[expected.size() + 1], lines[14]);
  EXPECT_EQ(more[expected.size() + 2], lines[17]);
  // The path goes under the trace file as if it were a directory, so the file cannot be opened and
  // StartTrace fails.
  EXPECT_FALSE(emu::StartTrace((std::filesystem::path(path_) / "no" / "such").string()));
}

}  // namespace
}  // namespace zq
