// The board clock of the Clock builds: setting, reading, and the start time of
// the last captured frame.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

// Every byte is 0xAA, so any field a call leaves unwritten reads back as 0xAA, e.g. Hour as
// 0xAAAA.
TBoardTime Filled() {
  TBoardTime t;
  std::memset(&t, 0xAA, sizeof t);
  return t;
}

TBoardTime At(std::uint16_t h, std::uint16_t m, std::uint16_t s, std::uint32_t fraction = 0) {
  TBoardTime t = Filled();  // bytes 0-5 are not read
  t.Hour = h;
  t.Minute = m;
  t.Second = s;
  t.Fraction = fraction;
  return t;
}

// The six Zero bytes must read 0 even though At and Filled leave them 0xAA, so a successful read
// clears them as well as filling the time fields.
void ExpectTime(const TBoardTime& t, std::uint16_t h, std::uint16_t m, std::uint16_t s, std::uint32_t fraction) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.Zero[i], 0) << i;
  EXPECT_EQ(t.Hour, h);
  EXPECT_EQ(t.Minute, m);
  EXPECT_EQ(t.Second, s);
  EXPECT_EQ(t.Fraction, fraction);
}

class Vp587Clock : public ManualClockTest, public ::testing::WithParamInterface<const vp587::TVp587Traits*> {
 protected:
  const vp587::TVp587Traits& T() const { return *GetParam(); }
  // The board goes in at digit 0 to match the name TypeName plus "0"; the write log is cleared
  // after Open so each test sees only the writes its own calls make.
  TZq5xxDevice& OpenDevice() {
    b_ = PlugVp587(T());
    auto& dev = Make(T());
    EXPECT_EQ(dev.Open((std::string(T().TypeName) + "0").c_str(), ""), orOpened);
    b_.board->ClearWriteLog();
    return dev;
  }
  Vp587Board b_;
};

TEST_P(Vp587Clock, SetsAndReadsTheBoardTime) {
  auto& dev = OpenDevice();
  ASSERT_TRUE(dev.SetTime(At(13, 45, 30, 999)));
  const auto log = b_.board->WriteLog();
  ASSERT_EQ(log.size(), 1u);
  // 13 h 45 min 30 s is 13*3600 + 45*60 + 30 = 49530 seconds, written as one 4-byte non-kernel
  // store to 0x1C; the fraction 999 is not written.
  EXPECT_EQ(log[0], (emu::RegAccess{0x1C, 49530, 4, false}));
  // 512 ms later the board counts 10000 ticks of 51200 ns.
  platform::testing::AdvanceClock(512);
  TBoardTime t = Filled();
  ASSERT_TRUE(dev.GetTime(&t));
  ExpectTime(t, 13, 45, 30, 512000000);
  // Hours run on past 24.
  ASSERT_TRUE(dev.SetTime(At(25, 0, 59)));
  platform::testing::AdvanceClock(1000);
  ASSERT_TRUE(dev.GetTime(&t));
  ExpectTime(t, 25, 1, 0, 0);
}

TEST_P(Vp587Clock, StartOfTheLastCapture) {
  auto& dev = OpenDevice();
  // 49530 s gives 13:45:30, and 1234567 counts of 100 ns give 123456700 ns.
  b_.board->SetVar(kVarCaptureStartSeconds, 49530);
  b_.board->SetVar(kVarCaptureStartFraction, 1234567);
  TBoardTime t = Filled();
  ASSERT_TRUE(dev.GetTimeBeginCapture(&t));
  ExpectTime(t, 13, 45, 30, 123456700);
  // 360059 s gives 100:00:59, and the sub-second word, not set again, still gives 123456700.
  b_.board->SetVar(kVarCaptureStartSeconds, 100 * 3600 + 59);
  ASSERT_TRUE(dev.GetTimeBeginCapture(&t));
  ExpectTime(t, 100, 0, 59, 123456700);
}

// The sub-second word counts 100 ns: a count of a second or more (which no
// board should give) carries into the seconds and never wraps the
// nanoseconds in 32 bits.
TEST_P(Vp587Clock, StartOfTheLastCaptureCarriesWholeSecondsOfTheSubSecondWord) {
  auto& dev = OpenDevice();
  struct Case {
    std::uint32_t word;
    std::uint16_t h, m, s;
    std::uint32_t fraction;
  };
  // 42949673 × 100 = 4294967300 carries 4 s and leaves 294967300; 0xFFFFFFFF is 4294967295 counts,
  // so 429 whole seconds carry, 49530 + 429 = 49959 s is 13:52:39, and the remaining 4967295
  // counts are 496729500 ns.
  const Case cases[] = {
      {9999999, 13, 45, 30, 999999900},  // the largest count below a second
      {10000000, 13, 45, 31, 0},
      {42949673, 13, 45, 34, 294967300},  // 100 times it passes 2^32
      {50000000, 13, 45, 35, 0},
      {0xFFFFFFFF, 13, 52, 39, 496729500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    b_.board->SetVar(kVarCaptureStartSeconds, 49530);
    b_.board->SetVar(kVarCaptureStartFraction, c.word);
    TBoardTime t = Filled();
    ASSERT_TRUE(dev.GetTimeBeginCapture(&t));
    ExpectTime(t, c.h, c.m, c.s, c.fraction);
  }
}

// A device made but never opened refuses all three calls and leaves the record filled; once open,
// a null record is refused.
TEST_P(Vp587Clock, NothingWithoutABoardOrARecord) {
  auto& dev = Make(T());
  TBoardTime t = Filled();
  EXPECT_FALSE(dev.SetTime(At(1, 2, 3)));
  EXPECT_FALSE(dev.GetTime(&t));
  EXPECT_FALSE(dev.GetTimeBeginCapture(&t));
  EXPECT_EQ(t.Hour, 0xAAAA);
  auto& open = OpenDevice();
  EXPECT_FALSE(open.GetTime(nullptr));
  EXPECT_FALSE(open.GetTimeBeginCapture(nullptr));
}

INSTANTIATE_TEST_SUITE_P(ClockBuilds, Vp587Clock,
                         ::testing::Values(&vp587::kZq587vpClock, &vp587::kZq587vpClock16, &vp587::kZq589vpClock16,
                                           &vp587::kZq589vpClock),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

// The same fixture on builds without the clock: each call fails, the record keeps all its 0xAA
// bytes and the board gets no write.
class Vp587NoClock : public Vp587Clock {};

TEST_P(Vp587NoClock, KeepsTheRecordAndTheBoardAlone) {
  auto& dev = OpenDevice();
  TBoardTime t = Filled();
  EXPECT_FALSE(dev.SetTime(At(1, 2, 3)));
  EXPECT_FALSE(dev.GetTime(&t));
  EXPECT_FALSE(dev.GetTimeBeginCapture(&t));
  const TBoardTime untouched = Filled();
  EXPECT_EQ(std::memcmp(&t, &untouched, sizeof t), 0);
  EXPECT_TRUE(b_.board->WriteLog().empty());
}

INSTANTIATE_TEST_SUITE_P(OtherBuilds, Vp587NoClock, ::testing::Values(&vp587::kZq587k30, &vp587::kZq589vp),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

}  // namespace
}  // namespace zq::test
