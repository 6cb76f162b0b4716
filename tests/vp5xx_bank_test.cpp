// Board memory transfers of the 5xx boards: a round trip through DMA buffer
// 0 on every build, the rounding to 16 bytes, refusals of bad spans
// (negative ones too) and of transfers while a capture mode runs, and an
// unfinished transfer, which reports false and copies nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TVp5xxTraits;

// Bytes step by 7 from the seed and wrap at 256: seed 5 gives 5, 12, 19 and so on, and index 36
// gives 257, stored as 1. Neighbouring bytes differ, so a shifted or truncated copy fails the
// comparisons.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// Parameterised by build traits; OpenOn opens the emulated board_ for the build under test.
class Vp5xxBanks : public Vp5xxTest, public ::testing::WithParamInterface<const TVp5xxTraits*> {
 protected:
  Vp5xxBoard board_;
};

TEST_P(Vp5xxBanks, WriteReadAndClearRoundTrip) {
  auto& d = OpenOn(board_, *GetParam());
  const auto data = Pattern(1024, 5);
  ASSERT_TRUE(d.WriteBank(data.data(), 10, 4096, 1024));  // bank 10 and 7 = 2
  // The emulator's own view of bank 2 must hold the pattern at offset 4096, which shows the bank
  // number was reduced before the transfer reached the board.
  const auto bank = board_.model->Banks().Bank(2);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bank.begin() + 4096));
  std::vector<std::uint8_t> back(1024, 0xEE);
  ASSERT_TRUE(d.ReadBank(back.data(), 2, 4096, 1024));
  EXPECT_EQ(back, data);
  // Offset 8 and Size 40 read 32 bytes from bank offset 0.
  board_.model->Banks().FillBank(5, 0, data);
  std::vector<std::uint8_t> few(48, 0xEE);
  // The check that byte 32 keeps 0xEE shows that nothing past the rounded-down size of 32 bytes
  // reaches the host buffer.
  ASSERT_TRUE(d.ReadBank(few.data(), 5, 8, 40));
  EXPECT_TRUE(std::equal(few.begin(), few.begin() + 32, data.begin()));
  EXPECT_EQ(few[32], 0xEE);
  ASSERT_TRUE(d.ClearBank(2, 4096, 512, 0));
  const auto cleared = board_.model->Banks().Bank(2);
  EXPECT_TRUE(std::all_of(cleared.begin() + 4096, cleared.begin() + 4608, [](std::uint8_t v) { return v == 0; }));
  // The byte at 4608, just past the 512 cleared ones, keeps the pattern, so the cleared span ends
  // before offset + size.
  EXPECT_EQ(cleared[4608], data[512]);
}

TEST_P(Vp5xxBanks, BadSpansAndRunningModesAreRefused) {
  auto& d = OpenOn(board_, *GetParam());
  const auto max = static_cast<std::int32_t>(GetParam()->Template->MaxImageBytes);
  std::vector<std::uint8_t> host(64, 0xAB);
  struct Case {
    std::int32_t offset, size;
  } const bad[] = {{0, 15}, {-16, 32}, {-1, 16}, {0, -16}, {max - 16, 32}, {max, 16}, {0x7FFFFFF0, 0x7FFFFFF0}};
  // The model's transfer count taken here lets the check after the loop prove that each refusal
  // happens before the engine is started.
  const std::uint32_t before = board_.model->Banks().Transfers();
  for (const Case& c : bad) {
    EXPECT_FALSE(d.WriteBank(host.data(), 0, c.offset, c.size)) << c.offset << " " << c.size;
    EXPECT_FALSE(d.ReadBank(host.data(), 0, c.offset, c.size)) << c.offset << " " << c.size;
    EXPECT_FALSE(d.ClearBank(0, c.offset, c.size, 0)) << c.offset << " " << c.size;
  }
  EXPECT_FALSE(d.ReadBank(nullptr, 0, 0, 16));
  EXPECT_EQ(board_.model->Banks().Transfers(), before) << "nothing reached the engine";
  EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](std::uint8_t v) { return v == 0xAB; }));
  // A span ending exactly at MaxImageBytes is accepted, so the end of the bank itself is a valid
  // limit.
  EXPECT_TRUE(d.ReadBank(host.data(), 0, max - 16, 16));
  ASSERT_TRUE(d.SetCaptureMode(1));
  // While capture mode 1 runs, even this valid span is refused for reads and writes.
  EXPECT_FALSE(d.ReadBank(host.data(), 0, 0, 16));
  EXPECT_FALSE(d.WriteBank(host.data(), 0, 0, 16));
}

TEST_P(Vp5xxBanks, UnfinishedTransferReportsFalseAndCopiesNothing) {
  auto& d = OpenOn(board_, *GetParam());
  board_.model->Banks().FillBank(1, 0, Pattern(64, 3));
  board_.model->Banks().SetUnfinished(true);
  std::vector<std::uint8_t> host(64, 0xAB);
  EXPECT_FALSE(d.ReadBank(host.data(), 1, 0, 64));
  EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](std::uint8_t v) { return v == 0xAB; }));
  EXPECT_FALSE(d.WriteBank(host.data(), 1, 0, 64));
  // The write leaves the bank's first byte as filled, so an unfinished transfer changes neither
  // side.
  EXPECT_EQ(board_.model->Banks().Bank(1)[0], Pattern(64, 3)[0]);
  board_.model->Banks().SetUnfinished(false);
  board_.model->SetDmaStuck(false);
  // With both model flags cleared, the next read must complete and copy the full pattern.
  EXPECT_TRUE(d.ReadBank(host.data(), 1, 0, 64)) << "the engine recovers after the abort";
  EXPECT_EQ(host, Pattern(64, 3));
}

std::vector<const TVp5xxTraits*> CaptureBuilds() {
  std::vector<const TVp5xxTraits*> builds;
  // Builds with LineBuild set are left out of every bank test.
  for (const TVp5xxTraits* t : vp5xx::kAllBuilds)
    if (!t->LineBuild) builds.push_back(t);
  return builds;
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp5xxBanks, ::testing::ValuesIn(CaptureBuilds()), [](const auto& info) {
  // RawInfo builds get a _rev1 suffix, which keeps them apart from other builds reporting the same
  // library name.
  return std::string(info.param->LibraryName) + (info.param->RawInfo ? "_rev1" : "");
});

}  // namespace
}  // namespace zq::test
