// Plain routines of the device unit: accumulation counts, bits, dword moves,
// board-digit parsing, deadlines and the time-stamp rate measurement.
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/zq5xxunit.h"
#include "platform/platform.h"

namespace zq {
namespace {

TEST(AccumCount, FramesOfMode) {
  struct Case {
    std::uint8_t mode;
    std::int32_t frames;
  };
  // Mode n gives 2 to the n, and mode 0 gives 0. Modes 32 and 33 give 1 and 2, while 31 and 255
  // give INT32_MIN.
  const Case cases[] = {{0, 0}, {1, 2}, {2, 4}, {9, 512}, {31, INT32_MIN}, {32, 1}, {33, 2}, {255, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(AccumFrames(c.mode), c.frames) << "mode " << int(c.mode);
}

TEST(AccumCount, ModeOfFrames) {
  struct Case {
    std::int32_t frames;
    std::uint8_t mode;
  };
  // Frame counts round down to a power of two, capped at mode 9 (512): 700 and INT32_MAX both give
  // 9. Negative counts are expected to give 9 for -1 and -512, but 0 for -1024.
  const Case cases[] = {{0, 0},   {1, 0},   {2, 1},   {3, 1},   {4, 2},    {7, 2},  {8, 3},
                        {255, 7}, {256, 8}, {511, 8}, {512, 9}, {513, 9},  {700, 9}, {INT32_MAX, 9},
                        {-1, 9},  {-512, 9}, {-1024, 0}};
  for (const auto& c : cases) EXPECT_EQ(AccumModeOf(c.frames), c.mode) << "frames " << c.frames;
}

TEST(AccumCount, ModeOfFramesRoundTripsPowersOfTwo) {
  // Only modes 1 through 9 are checked, since 9 is the highest mode AccumModeOf returns.
  for (std::uint8_t mode = 1; mode <= 9; ++mode) EXPECT_EQ(AccumModeOf(AccumFrames(mode)), mode);
}

TEST(RegisterBits, SetAndClearUseBitModulo32) {
  struct Case {
    std::int32_t bit;
    std::uint32_t mask;
  };
  // Bit numbers act modulo 32: 32 sets bit 0, and -1 sets bit 31. The start value has none of the
  // cases' bits set, so each set and each clear shows.
  const Case cases[] = {{0, 1u}, {5, 0x20u}, {31, 0x80000000u}, {32, 1u}, {33, 2u}, {-1, 0x80000000u}};
  for (const auto& c : cases) {
    std::uint32_t v = 0x00F0F000u;
    SetBit(c.bit, v);
    EXPECT_EQ(v, 0x00F0F000u | c.mask) << "bit " << c.bit;
    ClearBit(c.bit, v);
    EXPECT_EQ(v, 0x00F0F000u & ~c.mask) << "bit " << c.bit;
  }
}

// Marks dwords the routine must leave untouched.
constexpr std::uint32_t kFill = 0xEEEEEEEEu;

std::array<std::uint32_t, 8> Numbered() { return {10, 11, 12, 13, 14, 15, 16, 17}; }
std::array<std::uint32_t, 8> Filled() {
  std::array<std::uint32_t, 8> a;
  a.fill(kFill);
  return a;
}

TEST(DwordMoves, MoveDwordsAtCopiesWholeDwordsFromTheAlignedOffset) {
  struct Case {
    std::uint32_t count;
    std::uint32_t offset;
    std::array<std::uint32_t, 8> expected;
  };
  // Count and offset are in bytes. Count 10 moves two whole dwords, and offset 6 rounds down to
  // source dword 1, so 11 and 12 land at dst[0..1]. Count 3 moves nothing. Count 16 at offset 16
  // copies src[4..7].
  const Case cases[] = {
      {3, 0, Filled()},
      {0, 8, Filled()},
      {10, 6, {11, 12, kFill, kFill, kFill, kFill, kFill, kFill}},
      {4, 3, {10, kFill, kFill, kFill, kFill, kFill, kFill, kFill}},
      {16, 16, {14, 15, 16, 17, kFill, kFill, kFill, kFill}},
  };
  for (const auto& c : cases) {
    const auto src = Numbered();
    auto dst = Filled();
    MoveDwordsAt(c.count, c.offset, dst.data(), src.data());
    EXPECT_EQ(dst, c.expected) << "count " << c.count << " offset " << c.offset;
  }
}

TEST(DwordMoves, MoveDwordsCopiesCountDiv4) {
  const auto src = Numbered();
  auto dst = Filled();
  // 11 bytes make two whole dwords; the three bytes left over are not written.
  MoveDwords(11, dst.data(), src.data());
  const std::array<std::uint32_t, 8> expected{10, 11, kFill, kFill, kFill, kFill, kFill, kFill};
  EXPECT_EQ(dst, expected);
}

TEST(DwordMoves, OverlappingMoveRunsLowestAddressFirst) {
  auto buf = Numbered();
  // The destination is one dword above the source. A lowest-first copy carries 10 into each of the
  // four dwords it writes, unlike memmove, which would keep 10..13.
  MoveDwords(16, buf.data() + 1, buf.data());
  const std::array<std::uint32_t, 8> expected{10, 10, 10, 10, 10, 15, 16, 17};
  EXPECT_EQ(buf, expected);
}

TEST(DwordMoves, FillDwordsWritesWholeDwordsAtTheAlignedOffset) {
  struct Case {
    std::uint32_t count;
    std::uint32_t offset;
    std::array<std::uint32_t, 8> expected;
  };
  // Count 7 writes one dword and count 3 writes none. Offset 5 rounds down to destination dword 1,
  // where count 8 writes two dwords.
  const Case cases[] = {
      {7, 0, {5, kFill, kFill, kFill, kFill, kFill, kFill, kFill}},
      {3, 0, Filled()},
      {8, 5, {kFill, 5, 5, kFill, kFill, kFill, kFill, kFill}},
  };
  for (const auto& c : cases) {
    auto dst = Filled();
    FillDwords(5, c.count, c.offset, dst.data());
    EXPECT_EQ(dst, c.expected) << "count " << c.count << " offset " << c.offset;
  }
}

TEST(DwordMoves, NilPointersAreIgnored) {
  auto buf = Filled();
  // Each call is given one null pointer and must write nothing.
  MoveDwords(16, nullptr, buf.data());
  MoveDwords(16, buf.data(), nullptr);
  MoveDwordsAt(16, 4, buf.data(), nullptr);
  FillDwords(1, 16, 0, nullptr);
  EXPECT_EQ(buf, Filled());
}

TEST(DeviceName, ParseDeviceIndex) {
  struct Case {
    const char* name;
    std::int32_t index;
  };
  const std::string base = "ZQ6400Multi";
  // Matching ignores case, and the suffix must be exactly one decimal digit. Two digits, a letter,
  // a trailing space or a different base each give -1.
  const Case cases[] = {
      {"ZQ6400Multi0", 0}, {"zq6400multi7", 7}, {"Zq6400MULTI9", 9}, {"ZQ6400Multi", -1}, {"ZQ6400Multi10", -1},
      {"ZQ6400MultiA", -1}, {"ZQ6400Multi ", -1}, {"ZQ6400Mult03", -1}, {"XQ6400Multi3", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDeviceIndex(base, c.name), c.index) << '"' << c.name << '"';
}

TEST(DeviceName, ParseDeviceIndexWithEmptyBase) {
  // With an empty base, the whole name must be the single digit.
  EXPECT_EQ(ParseDeviceIndex("", "4"), 4);
  EXPECT_EQ(ParseDeviceIndex("", ""), -1);
  EXPECT_EQ(ParseDeviceIndex("", "x"), -1);
}

TEST(DeviceName, DigitCharIsTheFirstCharacterOfTheDecimalText) {
  struct Case {
    std::int32_t n;
    char c;
  };
  // Only the first character counts: 12 gives '1', INT32_MAX (2147483647) gives '2', and a
  // negative number gives its minus sign.
  const Case cases[] = {{0, '0'}, {7, '7'}, {9, '9'}, {12, '1'}, {905, '9'}, {INT32_MAX, '2'}, {-3, '-'}};
  for (const auto& c : cases) EXPECT_EQ(DigitChar(c.n), c.c) << c.n;
}

TEST(Deadline, TickReachedAcrossTheWrap) {
  struct Case {
    std::uint32_t now;
    std::uint32_t deadline;
    bool reached;
  };
  // Ticks wrap around: 5 is 21 ticks past 0xFFFFFFF0 and counts as reached, while 0xFFFFFFF0 is 21
  // ticks before 5. The same holds for 0 against 0xFFFFFFFF.
  const Case cases[] = {
      {100, 100, true},         {99, 100, false},       {101, 100, true},
      {5, 0xFFFFFFF0u, true},   {0xFFFFFFF0u, 5, false}, {0x7FFFFFFFu, 0, true},
      {0, 0xFFFFFFFFu, true},   {0xFFFFFFFFu, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TickReached(c.now, c.deadline), c.reached) << c.now << " vs " << c.deadline;
}

class ManualClock : public ::testing::Test {
 protected:
  // The manual clock is process-wide, so each test hands back the real clock, even after a
  // failure.
  void TearDown() override { platform::testing::UseManualClock(false); }
};

TEST_F(ManualClock, ReadTscFollowsTheClock) {
  platform::testing::UseManualClock(true, 1000);
  const std::uint64_t c0 = ReadTsc();
  platform::testing::AdvanceClock(5);
  EXPECT_EQ(ReadTsc() - c0, 5 * platform::testing::kManualTscPerMs);
}

TEST_F(ManualClock, MeasureCpuFreqMeasuresTheTickRate) {
  // The last starts wrap the tick count inside the measured span; a
  // comparison of tick values there either ends the wait at once (a zero
  // span) or never.
  const std::uint32_t starts[] = {0, 123456, 0xFFFFFFFFu - 50, 0xFFFFFFFFu - 110, 0xFFFFFFFFu - 111, 0xFFFFFFFFu};
  // The manual clock gives kManualTscPerMs time-stamp counts per millisecond, so the expected rate
  // per second is 1000 times that.
  const double expected = 1000.0 * static_cast<double>(platform::testing::kManualTscPerMs);
  for (const std::uint32_t start : starts) {
    platform::testing::UseManualClock(true, start);
    const double freq = MeasureCpuFreq();
    EXPECT_DOUBLE_EQ(freq, expected) << "start tick " << start;
    // The unsigned subtraction stays correct across the wrap. Whatever the start, the measurement
    // must have used 111 to 113 ticks of the clock.
    const std::uint32_t spent = platform::TickCount() - start;
    EXPECT_GE(spent, 111u) << "start tick " << start;
    EXPECT_LE(spent, 113u) << "start tick " << start;
  }
}

}  // namespace
}  // namespace zq
