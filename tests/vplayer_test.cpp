// The video-processor common layer on its own: Open's register reset as each
// family runs it, the register poller the byte-wide protocols and the idle
// wait share, and the choice of an accumulation method.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/shared_word.h"
#include "core/zq5xxclass.h"
#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/boards/testboard.h"
#include "vp/vpdevice.h"

namespace zq {
namespace {

// The layer's class with port lines, and two images a family would add.
class TLayerDevice : public TZqVpDevice {
 public:
  // Two extra images, FamilyA and FamilyB, give ResetRegisters something to write before and after
  // the output control, as the 587 family does.
  explicit TLayerDevice(const TBoardTraits& Traits) : TZqVpDevice(Traits, true) {}
  std::atomic<std::uint32_t> FamilyA{0};
  std::atomic<std::uint32_t> FamilyB{0};
};
using LayerBoard = testboard::TTestBoard<TLayerDevice, false>;

class VpLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture runs on the manual platform clock, and TearDown switches it back off after
    // unplugging.
    platform::testing::UseManualClock(true, 1000);
    emu::BoardConfig config;
    config.kernelName = testboard::kKernelName;
    config.digit = 0;
    config.bufferCount = 2;
    config.bufferSize = testboard::kTestBufferSize;
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    // The listed name plus digit 0 matches config.digit, so Open finds the board just plugged.
    ASSERT_EQ(dev.Open((std::string(testboard::kListedName) + "0").c_str(), ""), orOpened);
  }
  void TearDown() override {
    dev.Close();
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }
  // The board's register writes as (offset, value) pairs.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Writes() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const emu::RegAccess& a : board->WriteLog()) out.emplace_back(a.offset, a.value);
    return out;
  }

  std::shared_ptr<emu::Board> board;
  LayerBoard dev{testboard::kTestVpTraits};
};

// Every image is first set to 0x1FF, so each expected value of 0, 8 or 0x20 shows that the reset
// itself wrote it. The family images go in at two places: the "before" list ahead of 0x40, and the
// "after" list behind it. FamilyB is written to both 0xA8 and 0xC8. With loadAfter, 0x34 is
// written a second time at the end. Without the family lists, FamilyA and FamilyB keep 0x1FF.
TEST_F(VpLayer, RegisterResetWritesEveryImageInTheFamilysOrder) {
  using W = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* what;
    bool withFamily;
    bool loadAfter;
    W writes;
  };
  // The 5xx order, and the 587 order with its own images around the output
  // control and the load register written again at the end.
  const Case cases[] = {
      {"common images only", false, false,
       W{{0x34, 0}, {0x00, 0}, {0x3C, 0}, {0x38, 0}, {0x04, 8}, {0x40, 0x20}}},
      {"family images and a closing load", true, true,
       W{{0x34, 0}, {0x00, 0}, {0x3C, 0}, {0x38, 0}, {0x04, 8}, {0xA0, 0}, {0x40, 0x20}, {0xA8, 0}, {0xC8, 0},
         {0x34, 0}}},
  };
  for (const Case& c : cases) {
    for (auto* image : {&dev.ControlReg, &dev.InputControl, &dev.BankReg, &dev.DmaControl, &dev.OutputControl,
                        &dev.FamilyA, &dev.FamilyB})
      image->store(0x1FF, kRelaxed);
    // Offset 0x77 appears in neither expected write list, and the flush after the reset writes
    // nothing, so the reset must have dropped this queued write.
    dev.QueueReg(0x77, 0x44);  // a queued write the reset drops
    board->ClearWriteLog();
    if (c.withFamily) {
      dev.ResetRegisters({{dev.FamilyA, 0xA0}}, {{dev.FamilyB, 0xA8}, {dev.FamilyB, 0xC8}}, c.loadAfter);
    } else {
      dev.ResetRegisters({}, {}, c.loadAfter);
    }
    EXPECT_EQ(Writes(), c.writes) << c.what;
    EXPECT_EQ(dev.ControlReg.load(), 0u) << c.what;
    EXPECT_EQ(dev.InputControl.load(), 0u) << c.what;
    EXPECT_EQ(dev.BankReg.load(), 0u) << c.what;
    EXPECT_EQ(dev.DmaControl.load(), 8u) << c.what;
    EXPECT_EQ(dev.OutputControl.load(), 0x20u) << c.what;
    EXPECT_EQ(dev.FamilyA.load(), c.withFamily ? 0u : 0x1FFu) << c.what;
    EXPECT_EQ(dev.FamilyB.load(), c.withFamily ? 0u : 0x1FFu) << c.what;
    board->ClearWriteLog();
    dev.FlushRegs();
    EXPECT_TRUE(Writes().empty()) << c.what << ": the queue was emptied";
  }
}

// The cases expect one read at once and then one per tick, with a last read after the time-out has
// passed. With 50 ms and a busy bit that never clears, that makes 52 reads over 51 ticks. With a
// time-out of 0, the second read a tick later still succeeds. last must hold the final value read,
// success or not.
TEST(RegisterPoll, FollowsThePlatformClockAndReportsTheLastValue) {
  platform::testing::UseManualClock(true, 1000);
  struct Case {
    const char* what;
    std::vector<std::uint32_t> values;  // read in turn; the last one for ever after
    std::uint32_t mask, want, timeout;
    bool result;
    std::uint32_t elapsed, last;
    std::size_t reads;
  };
  const Case cases[] = {
      {"at once", {0x5A00}, 0x100, 0, 50, true, 0, 0x5A00, 1},
      {"after three busy reads", {0x100, 0x100, 0x100, 0x7600}, 0x100, 0, 50, true, 3, 0x7600, 4},
      {"a bit that comes", {0, 0, 0x80}, 0x80, 0x80, 50, true, 2, 0x80, 3},
      {"never", {0x100}, 0x100, 0, 50, false, 51, 0x100, 52},
      {"no time: one more read a tick later", {0x100, 0}, 0x100, 0, 0, true, 1, 0, 2},
  };
  for (const Case& c : cases) {
    std::size_t reads = 0;
    const auto read = [&] {
      // std::min clamps the index, so the last listed value repeats for every further read.
      const std::uint32_t v = c.values[std::min(reads, c.values.size() - 1)];
      ++reads;
      return v;
    };
    // A value none of the cases reads, so an unwritten last would show.
    std::uint32_t last = 0xDEADBEEF;
    const std::uint32_t start = platform::TickCount();
    EXPECT_EQ(PollBits(read, c.mask, c.want, c.timeout, &last), c.result) << c.what;
    EXPECT_EQ(platform::TickCount() - start, c.elapsed) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
    EXPECT_EQ(reads, c.reads) << c.what;
  }
  platform::testing::UseManualClock(false);
}

// PollRegBits reads the board register directly: 0x1234 has the busy bit clear, so it succeeds and
// reports 0x1234. The shadow still reads 0, and after Close the poll fails.
TEST_F(VpLayer, RegisterPollOfTheBoardLeavesTheShadowAlone) {
  board->StoreReg(kRegStatus, 0x1234);
  std::uint32_t last = 0;
  EXPECT_TRUE(dev.PollRegBits(kRegStatus, kStatusBusy, 0, 10, &last));
  EXPECT_EQ(last, 0x1234u);
  EXPECT_EQ(dev.ShadowReg(kRegStatus), 0u);
  dev.Close();
  EXPECT_FALSE(dev.PollRegBits(kRegStatus, 0, 0, 10)) << "closed";
}

// The cases show that an offered method is taken, and an unoffered one makes the call fail while
// the other method is taken anyway, even when neither is offered. A refusal, or a method outside 0
// and 1, changes nothing. Each switch turns the mode off under the old method and then restores
// the kept mode under the new one, so the mode ends at 3 either way.
TEST(AccumMethodChoice, TakesTheAskedMethodOnlyWhenOffered) {
  struct Case {
    std::int32_t asked;
    bool offers0, offers1, refuse;
    bool result;
    std::int32_t taken;  // -1: nothing changed
  };
  const Case cases[] = {
      {0, true, true, false, true, 0},   {1, true, true, false, true, 1},   {1, true, false, false, false, 0},
      {0, false, true, false, false, 1}, {1, false, false, false, false, 0}, {0, false, false, false, false, 1},
      {0, false, false, true, false, -1}, {1, false, false, true, false, -1}, {2, true, true, false, false, -1},
      {-1, true, true, false, false, -1},
  };
  for (const Case& c : cases) {
    TChannelCaps caps{};
    caps.AccumCountMask = c.offers0 ? 0x7 : 0;
    caps.RecurseMask = c.offers1 ? 0x3 : 0;
    // Method 7 is neither 0 nor 1, so the method recorded by the first set call shows that it ran
    // before the switch.
    std::atomic<std::int32_t> method{7};
    std::atomic<std::uint8_t> mode{3};
    std::vector<std::pair<std::int32_t, std::uint8_t>> sets;  // (method at the call, mode)
    const auto set = [&](std::uint8_t m) {
      sets.emplace_back(method.load(), m);
      mode.store(m);
    };
    const std::string what = "asked " + std::to_string(c.asked) + ", offers " + std::to_string(c.offers0) +
                             std::to_string(c.offers1) + (c.refuse ? ", refusing" : "");
    EXPECT_EQ(ChooseAccumMethod(c.asked, caps, c.refuse, method, mode, set), c.result) << what;
    if (c.taken < 0) {
      EXPECT_EQ(method.load(), 7) << what;
      EXPECT_TRUE(sets.empty()) << what;
    } else {
      EXPECT_EQ(method.load(), c.taken) << what;
      // Off under the old method, then the kept mode again under the new one.
      const std::vector<std::pair<std::int32_t, std::uint8_t>> want{{7, 0}, {c.taken, 3}};
      EXPECT_EQ(sets, want) << what;
    }
    EXPECT_EQ(mode.load(), 3) << what;
  }
}

}  // namespace
}  // namespace zq
