// Image copy routines: hand-made frames pin the rules at
// every implementation level; randomised frames compare every fast level with
// the scalar reference byte for byte, guard bytes included.
#include "core/imagecopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zq {
namespace {

std::vector<CopyLevel> Levels() {
  std::vector<CopyLevel> levels;
  for (int l = 0; l <= static_cast<int>(BestCopyLevel()); ++l) levels.push_back(static_cast<CopyLevel>(l));
  return levels;
}

// Forces a level for one test and restores the best one afterwards.
class LevelTest : public ::testing::TestWithParam<CopyLevel> {
 protected:
  void SetUp() override { ASSERT_EQ(SetCopyLevel(GetParam()), GetParam()); }
  void TearDown() override { SetCopyLevel(BestCopyLevel()); }
};

std::string LevelName(const ::testing::TestParamInfo<CopyLevel>& info) { return CopyLevelName(info.param); }

// --- Selection and sizes ---------------------------------------------------

TEST(CopyImageIndex, FollowsTheSelectionRule) {
  EXPECT_EQ(CopyImageIndex(false, 0, 8, 8), 0);
  EXPECT_EQ(CopyImageIndex(false, 1, 8, 8), 1);
  EXPECT_EQ(CopyImageIndex(true, 0, 8, 8), 2);
  EXPECT_EQ(CopyImageIndex(true, 3, 8, 8), 3);
  EXPECT_EQ(CopyImageIndex(false, 0, 10, 8), 4);
  EXPECT_EQ(CopyImageIndex(true, 1, 16, 8), 7);
  EXPECT_EQ(CopyImageIndex(false, 0, 12, 12), 8);
  EXPECT_EQ(CopyImageIndex(false, 0, 10, 12), 8);  // no depth change: both above 8
  EXPECT_EQ(CopyImageIndex(true, 1, 14, 14), 11);
  EXPECT_EQ(CopyImageIndex(false, 0, 8, 12), 12);
  EXPECT_EQ(CopyImageIndex(true, 1, 8, 16), 15);
  EXPECT_EQ(CopyImageIndex(false, 2, 8, 8), 0);  // only bit 0 of Scale
  EXPECT_STREQ(CopyImageName(0), "Copy8");
  EXPECT_STREQ(CopyImageName(7), "Copy8To16HalfHist");
  EXPECT_STREQ(CopyImageName(15), "Copy16To8HalfHist");
  EXPECT_EQ(CopyImageOutIndex(3, 8, 8), 3);
  EXPECT_EQ(CopyImageOutIndex(5, 10, 8), 5);  // only bits 0 and 1 of Flags
  EXPECT_EQ(CopyImageOutIndex(2, 10, 12), 10);
  EXPECT_EQ(CopyImageOutIndex(1, 8, 10), 13);
}

TEST(FrameBytes, WidthTimesHeightTimesSampleBytes) {
  EXPECT_EQ(OutFrameBytes(768, 576, 8), 768 * 576);
  EXPECT_EQ(OutFrameBytes(768, 576, 10), 768 * 576 * 2);
  EXPECT_EQ(InFrameBytes(1024, 1000, 12), 1024 * 1000 * 2);
  EXPECT_EQ(InFrameBytes(1280, 1024, 8), 1280 * 1024);
  EXPECT_EQ(InFrameBytes(4096, 4096, 14), 4096 * 4096 * 2);
}

// A size that wrapped would look small enough to fit a buffer.
TEST(FrameBytes, NeverWrapsNorGoesNegative) {
  struct Case {
    int width, height, bits, bytes;
  } cases[] = {
      {65536, 32768, 8, INT_MAX},  {32768, 32768, 12, INT_MAX}, {INT_MAX, INT_MAX, 16, INT_MAX},
      {46341, 46340, 8, 2147441940}, {-768, 576, 8, 0},         {768, -576, 10, 0},
      {0, 576, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutFrameBytes(c.width, c.height, c.bits), c.bytes) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(InFrameBytes(c.width, c.height, c.bits), c.bytes) << c.width << "x" << c.height << "x" << c.bits;
  }
}

TEST(HistogramSizing, BinsForDepthAndCapacity) {
  EXPECT_EQ(HistogramBinsForDepth(8), 256);
  EXPECT_EQ(HistogramBinsForDepth(12), 4096);
  EXPECT_EQ(HistogramBinsForDepth(14), 16384);
  EXPECT_EQ(HistogramBinsForDepth(16), 65536);
  EXPECT_EQ(HistogramBins(16, 4096), 4096);  // never more than the buffer holds
  EXPECT_EQ(HistogramBins(12, 65536), 4096);
  EXPECT_EQ(HistogramBins(10, 4096), 1024);
  EXPECT_EQ(HistogramBins(8, 65536), 256);
  EXPECT_EQ(HistogramBins(12, 0), 0);
}

TEST(CopyLevels, SetCopyLevelClampsToTheProcessor) {
  EXPECT_EQ(SetCopyLevel(CopyLevel::Scalar), CopyLevel::Scalar);
  EXPECT_EQ(CurrentCopyLevel(), CopyLevel::Scalar);
  EXPECT_EQ(SetCopyLevel(CopyLevel::Avx2), BestCopyLevel());
  EXPECT_EQ(CurrentCopyLevel(), BestCopyLevel());
#if defined(__x86_64__)
  EXPECT_GE(static_cast<int>(BestCopyLevel()), static_cast<int>(CopyLevel::Sse2));
#endif
}

// --- Captured frames, made by hand --------------------------------------------

class CopyImageRules : public LevelTest {};

TEST_P(CopyImageRules, TwelveToEightShiftsAndLimits) {
  const std::vector<std::uint16_t> src = {4095, 16, 5000, 0, 255, 4080, 65535, 8, 4094};
  std::vector<std::uint8_t> dst(src.size(), 0xAA);
  CopyImage(nullptr, 0, 0, 8, 12, 1, static_cast<int>(src.size()), dst.data(), src.data());
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{255, 1, 255, 0, 15, 255, 255, 0, 255}));
}

TEST_P(CopyImageRules, SixteenToEightSaturates) {
  // 16-bit source: shift 8; 10-bit source: shift 2; anything above limits at 255.
  std::vector<std::uint16_t> src(40);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 1700);
  std::vector<std::uint8_t> dst(src.size());
  CopyImage(nullptr, 0, 0, 8, 16, 1, 40, dst.data(), src.data());
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], src[i] >> 8) << i;
  CopyImage(nullptr, 0, 0, 8, 10, 2, 20, dst.data(), src.data());
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], std::min(src[i] >> 2, 255)) << i;
  EXPECT_EQ(dst[1], 255);  // 1700 >> 2 = 425
  // Decimating: the kept odd samples follow the same rule.
  std::vector<std::uint8_t> half(10, 0xAA);
  CopyImage(nullptr, 0, 1, 8, 10, 2, 20, half.data(), src.data());
  for (std::size_t x = 0; x < 10; ++x) EXPECT_EQ(half[x], std::min(src[2 * x + 1] >> 2, 255)) << x;
}

TEST_P(CopyImageRules, EightToTenShiftsLeft) {
  const std::vector<std::uint8_t> src(37, 200);
  std::vector<std::uint16_t> dst(src.size());
  CopyImage(nullptr, 0, 0, 10, 8, 1, 37, dst.data(), src.data());
  for (auto v : dst) EXPECT_EQ(v, 800);
}

TEST_P(CopyImageRules, DecimationKeepsOddSamplesOfEvenLines) {
  // 32 x 4 at 8 bits: sample = 100 x line + x.
  std::vector<std::uint8_t> src(32 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 32; ++x) src[y * 32 + x] = static_cast<std::uint8_t>(y * 50 + x);
  std::vector<std::uint8_t> dst(16 * 2 + 8, 0xEE);
  CopyImage(nullptr, 0, 1, 8, 8, 4, 32, dst.data(), src.data());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dst[y * 16 + x], (2 * y) * 50 + 2 * x + 1) << y << "," << x;
  for (std::size_t i = 32; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE);  // nothing past the output
}

TEST_P(CopyImageRules, DecimationOfOddSizes) {
  // 5 x 3: one output line of samples 1 and 3 of line 0; the last sample and
  // the unpaired line are dropped.
  const std::vector<std::uint16_t> src = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34};
  std::vector<std::uint16_t> dst(4, 0xEEEE);
  CopyImage(nullptr, 0, 1, 12, 12, 3, 5, dst.data(), src.data());
  EXPECT_EQ(dst, (std::vector<std::uint16_t>{11, 13, 0xEEEE, 0xEEEE}));
}

TEST_P(CopyImageRules, DecimatingSixteenBitCopyKeepsDeepSamples) {
  std::vector<std::uint16_t> src(40 * 2);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(40000 + i * 300);
  std::vector<std::uint16_t> half(20);
  CopyImage(nullptr, 0, 1, 16, 16, 2, 40, half.data(), src.data());
  for (std::size_t x = 0; x < 20; ++x) EXPECT_EQ(half[x], src[2 * x + 1]) << x;  // not 32767
  EXPECT_EQ(half[0], 40300);
  std::vector<std::uint16_t> full(src.size());
  CopyImage(nullptr, 0, 0, 16, 16, 2, 40, full.data(), src.data());
  EXPECT_EQ(full, src);
}

TEST_P(CopyImageRules, ScaleTwoDoesNotDecimate) {
  std::vector<std::uint8_t> src(64);
  std::iota(src.begin(), src.end(), 0);
  std::vector<std::uint8_t> dst(64);
  CopyImage(nullptr, 0, 2, 8, 8, 4, 16, dst.data(), src.data());
  EXPECT_EQ(dst, src);
}

TEST_P(CopyImageRules, HistogramCountsEveryCopiedSample) {
  const int W = 37, L = 5;  // N = 185, not a multiple of 4: the tail counts too
  std::vector<std::uint8_t> src(W * L);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 3 : i);
  std::vector<std::uint32_t> hist(300, 0xDEADBEEF);
  std::vector<std::uint8_t> dst(src.size());
  EXPECT_EQ(CopyImage(hist.data(), 300, 0, 8, 8, L, W, dst.data(), src.data()), 256);
  EXPECT_EQ(std::accumulate(hist.begin(), hist.begin() + 256, 0u), static_cast<unsigned>(W * L));
  std::vector<std::uint32_t> expect(256, 0);
  for (auto v : src) ++expect[v];
  EXPECT_EQ(std::vector<std::uint32_t>(hist.begin(), hist.begin() + 256), expect);
  for (std::size_t b = 256; b < hist.size(); ++b) EXPECT_EQ(hist[b], 0xDEADBEEFu);  // only 2^SrcBits zeroed
  EXPECT_EQ(dst, src);
}

TEST_P(CopyImageRules, DecimatingHistogramCountsBothLinesOfCompletePairs) {
  const int W = 33, L = 5;
  std::vector<std::uint16_t> src(W * L, 7);
  for (int x = 0; x < W; ++x) src[4 * W + x] = 9;  // the unpaired last line
  src[1 * W + 32] = 8;                              // odd line, tail sample: counted
  std::vector<std::uint32_t> hist(4096, 1);
  std::vector<std::uint16_t> dst(16 * 2);
  EXPECT_EQ(CopyImage(hist.data(), 4096, 1, 12, 12, L, W, dst.data(), src.data()), 4096);
  EXPECT_EQ(hist[7], static_cast<unsigned>(4 * W - 1));
  EXPECT_EQ(hist[8], 1u);
  EXPECT_EQ(hist[9], 0u);  // not in a complete pair
  EXPECT_EQ(std::accumulate(hist.begin(), hist.end(), 0u), static_cast<unsigned>(4 * W));
}

TEST_P(CopyImageRules, DeepSamplesHaveTheirOwnBins) {
  // 16-bit: 0x1005 counts in 0x1005 (the old routine folded it onto 5).
  std::vector<std::uint16_t> src = {0x1005, 5, 0xFFFF, 0x3005, 0x1005, 0x0FFF, 0x4000, 0x8000};
  std::vector<std::uint16_t> dst(src.size());
  std::vector<std::uint32_t> hist(65536);
  EXPECT_EQ(CopyImage(hist.data(), 65536, 0, 16, 16, 1, 8, dst.data(), src.data()), 65536);
  EXPECT_EQ(hist[0x1005], 2u);
  EXPECT_EQ(hist[5], 1u);
  EXPECT_EQ(hist[0xFFFF], 1u);
  EXPECT_EQ(hist[0x3005], 1u);
  EXPECT_EQ(hist[0x0FFF], 1u);
  // 14-bit: 16384 bins, each sample in its own.
  std::vector<std::uint16_t> src14 = {0x2005, 5, 0x3FFF, 0x1005};
  std::vector<std::uint32_t> hist14(16384 + 4, 0xDEADBEEF);
  EXPECT_EQ(CopyImage(hist14.data(), 16384 + 4, 0, 8, 14, 2, 2, dst.data(), src14.data()), 16384);
  EXPECT_EQ(hist14[0x2005], 1u);
  EXPECT_EQ(hist14[5], 1u);
  EXPECT_EQ(hist14[0x3FFF], 1u);
  EXPECT_EQ(hist14[0x1005], 1u);
  EXPECT_EQ(std::accumulate(hist14.begin(), hist14.begin() + 16384, 0u), 4u);
  EXPECT_EQ(hist14[16384], 0xDEADBEEFu);
  // 12-bit: as before for the samples a 12-bit board produces; a sample
  // beyond 12 bits has no counter and is not counted.
  std::vector<std::uint16_t> src12 = {0x0005, 0x0FFF, 0x1005, 0x0005};
  std::vector<std::uint32_t> hist12(4096);
  EXPECT_EQ(CopyImage(hist12.data(), 4096, 0, 12, 12, 1, 4, dst.data(), src12.data()), 4096);
  EXPECT_EQ(hist12[5], 2u);
  EXPECT_EQ(hist12[0xFFF], 1u);
  EXPECT_EQ(std::accumulate(hist12.begin(), hist12.end(), 0u), 3u);
}

TEST_P(CopyImageRules, HistogramNeverPassesItsBuffer) {
  // A 16-bit source into a buffer of 4096 counters (the old fault: 65536
  // counters zeroed and counted there).
  std::vector<std::uint16_t> src(64 * 3);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 997);
  std::vector<std::uint32_t> hist(4096 + 64, 0xDEADBEEF);
  std::vector<std::uint16_t> dst(src.size());
  EXPECT_EQ(CopyImage(hist.data(), 4096, 0, 16, 16, 3, 64, dst.data(), src.data()), 4096);
  unsigned inside = 0;
  for (auto v : src) inside += v < 4096 ? 1 : 0;
  EXPECT_EQ(std::accumulate(hist.begin(), hist.begin() + 4096, 0u), inside);
  for (std::size_t b = 4096; b < hist.size(); ++b) EXPECT_EQ(hist[b], 0xDEADBEEFu) << b;
  EXPECT_EQ(dst, src);
  // No capacity: no histogram, the copy still happens.
  std::vector<std::uint16_t> dst2(src.size());
  EXPECT_EQ(CopyImage(hist.data(), 0, 0, 16, 16, 3, 64, dst2.data(), src.data()), 0);
  EXPECT_EQ(dst2, src);
  EXPECT_EQ(CopyImage(nullptr, 4096, 0, 16, 16, 3, 64, dst2.data(), src.data()), 0);
}

TEST_P(CopyImageRules, UniformRunsCountLikeAnyOther) {
  // Long runs of one value (the dark frame) beside changing samples.
  std::vector<std::uint8_t> src(4099, 2);
  for (std::size_t i = 1000; i < 1010; ++i) src[i] = 3;
  src[4098] = 200;
  std::vector<std::uint8_t> dst(src.size());
  std::vector<std::uint32_t> hist(256);
  CopyImage(hist.data(), 256, 0, 8, 8, 1, 4099, dst.data(), src.data());
  EXPECT_EQ(hist[2], 4088u);
  EXPECT_EQ(hist[3], 10u);
  EXPECT_EQ(hist[200], 1u);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, CopyImageRules, ::testing::ValuesIn(Levels()), LevelName);

// --- Output frames and field duplication, made by hand ----------------------

class CopyImageOutRules : public LevelTest {};

// L lines of W 8-bit samples, sample = line number.
std::vector<std::uint8_t> LineNumbers(int lines, int width) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(lines * width));
  for (int y = 0; y < lines; ++y) std::memset(v.data() + y * width, y + 1, width);
  return v;
}

// Line numbers found in the destination lines (0 = untouched).
std::vector<int> PlacedLines(const std::vector<std::uint8_t>& dst, int lines, int width) {
  std::vector<int> r;
  for (int y = 0; y < lines; ++y) {
    for (int x = 1; x < width; ++x) EXPECT_EQ(dst[y * width + x], dst[y * width]) << "line " << y;
    r.push_back(dst[y * width]);
  }
  return r;
}

TEST_P(CopyImageOutRules, LinePlacements) {
  for (int width : {7, 16, 37}) {
    auto place = [&](int flags, int lines) {
      const auto src = LineNumbers(lines, width);
      std::vector<std::uint8_t> dst(src.size(), 0);
      CopyImageOut(flags, 0, 8, 8, lines, width, dst.data(), src.data());
      return PlacedLines(dst, lines, width);
    };
    // Destination line k holds source line (value - 1).
    EXPECT_EQ(place(0, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(place(1, 3), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(place(2, 4), (std::vector<int>{1, 3, 2, 4}));        // lines 0,1,2,3 -> 0,2,1,3
    EXPECT_EQ(place(2, 5), (std::vector<int>{1, 3, 2, 4, 0}));     // line 4 unused, dest 4 unwritten
    EXPECT_EQ(place(3, 4), (std::vector<int>{4, 2, 3, 1}));        // lines 0,1,2,3 -> 3,1,2,0
    EXPECT_EQ(place(3, 5), (std::vector<int>{0, 4, 2, 3, 1}));     // 0,1 -> 4,2; 2,3 -> 3,1
    EXPECT_EQ(place(4 + 1, 3), (std::vector<int>{3, 2, 1}));       // other bits ignored
  }
}

TEST_P(CopyImageOutRules, OffsetIsRoundedDownToSixteen) {
  const std::vector<std::uint8_t> src(20, 9);
  std::vector<std::uint8_t> dst(200, 0);
  CopyImageOut(0, 100, 8, 8, 1, 20, dst.data(), src.data());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(dst[i], (i >= 96 && i < 116) ? 9 : 0) << i;
}

TEST_P(CopyImageOutRules, DepthShifts) {
  std::vector<std::uint16_t> src(45);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 91);
  std::vector<std::uint16_t> dst(src.size());
  CopyImageOut(0, 0, 10, 12, 3, 15, dst.data(), src.data());
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], src[i] >> 2) << i;
  CopyImageOut(1, 0, 12, 10, 3, 15, dst.data(), src.data());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x)
      EXPECT_EQ(dst[(2 - y) * 15 + x], static_cast<std::uint16_t>(src[y * 15 + x] << 2));
  std::vector<std::uint8_t> d8(src.size());
  CopyImageOut(0, 0, 8, 12, 3, 15, d8.data(), src.data());
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(d8[i], std::min(src[i] >> 4, 255)) << i;
}

TEST_P(CopyImageOutRules, EightToTenWithBothFlags) {
  std::vector<std::uint8_t> src(4 * 9, 200);
  std::vector<std::uint16_t> dst(src.size(), 0xFFFF);
  CopyImageOut(3, 0, 10, 8, 4, 9, dst.data(), src.data());
  for (auto v : dst) EXPECT_EQ(v, 800);  // zero bits above bit 9
}

TEST_P(CopyImageOutRules, DuplicateFieldCases) {
  const int W = 5;
  auto frame = [&](int bits) {
    const std::size_t b = bits <= 8 ? 1 : (bits <= 16 ? 2 : 4);
    std::vector<std::uint8_t> v(4 * W * b);
    for (int y = 0; y < 4; ++y) std::memset(v.data() + y * W * b, y + 1, W * b);
    return v;
  };
  for (int bits : {8, 12, 32}) {
    const std::size_t B = W * (bits <= 8 ? 1 : (bits <= 16 ? 2 : 4));
    auto lineOf = [&](const std::vector<std::uint8_t>& v, int y) {
      for (std::size_t i = 1; i < B; ++i) EXPECT_EQ(v[y * B + i], v[y * B]);
      return static_cast<int>(v[y * B]);
    };
    auto v = frame(bits);
    DuplicateField(1, 0, bits, 4, W, v.data());  // line 0 over 1, line 2 over 3
    EXPECT_EQ((std::vector<int>{lineOf(v, 0), lineOf(v, 1), lineOf(v, 2), lineOf(v, 3)}),
              (std::vector<int>{1, 1, 3, 3}));
    v = frame(bits);
    DuplicateField(1, 1, bits, 4, W, v.data());  // line 1 over 0, line 3 over 2
    EXPECT_EQ((std::vector<int>{lineOf(v, 0), lineOf(v, 1), lineOf(v, 2), lineOf(v, 3)}),
              (std::vector<int>{2, 2, 4, 4}));
    v = frame(bits);
    DuplicateField(2, 0, bits, 4, W, v.data());
    EXPECT_EQ(lineOf(v, 0), 2);
    v = frame(bits);
    DuplicateField(2, -1, bits, 4, W, v.data());  // parity -1: bit 0 set
    EXPECT_EQ(lineOf(v, 1), 1);
    for (int field : {0, 3, -1}) {
      v = frame(bits);
      DuplicateField(field, 0, bits, 4, W, v.data());
      EXPECT_EQ(v, frame(bits));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, CopyImageOutRules, ::testing::ValuesIn(Levels()), LevelName);

// --- Randomised: every fast level against the scalar reference ----------------

constexpr std::size_t kGuard = 64;

// Random samples: full-range words (also above 2^SrcBits), in-range samples,
// and runs of one value (the dark frame), mixed.
std::vector<std::uint8_t> RandomSource(std::mt19937& rng, std::size_t samples, bool words, int bits) {
  std::vector<std::uint8_t> v(samples * (words ? 2 : 1));
  const unsigned kind = rng() % 4;
  const unsigned range = words ? (bits >= 16 ? 65536u : (1u << bits)) : 256u;
  unsigned runValue = rng() % range;
  for (std::size_t i = 0; i < samples; ++i) {
    unsigned x;
    switch (kind) {
      case 0:
        x = rng();  // anything
        break;
      case 1:
        x = rng() % range;
        break;
      case 2:
        x = rng() % 4;  // dark
        break;
      default:
        if (rng() % 40 == 0) runValue = rng() % range;  // long runs
        x = runValue;
        break;
    }
    if (words) {
      const std::uint16_t w = static_cast<std::uint16_t>(x);
      std::memcpy(v.data() + 2 * i, &w, 2);
    } else {
      v[i] = static_cast<std::uint8_t>(x);
    }
  }
  return v;
}

struct Outcome {
  std::vector<std::uint8_t> dst;
  std::vector<std::uint32_t> hist;
  int bins = 0;
};

TEST(CopyImageRandom, EveryLevelMatchesTheScalarReference) {
  std::mt19937 rng(20240605);
  const int widths[] = {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 130, 257};
  const int lineCounts[] = {0, 1, 2, 3, 4, 5, 8};
  const int deep[] = {9, 10, 12, 14, 16};
  const int shallow[] = {8, 6};
  const int capacities[] = {65536, 16384, 4096, 256, 100, 0};
  // One set of working tables for every copy, as a device keeps it: no copy
  // may see what the one before left in them.
  CopyScratch kept;
  int cases = 0;
  for (int index = 0; index < 16; ++index) {
    const bool half = index & 1, withHist = index & 2, change = index & 4, src16 = index & 8;
    const bool dst16 = src16 != change;
    for (int width : widths) {
      for (int lines : lineCounts) {
        const int srcBits = src16 ? deep[rng() % 5] : shallow[rng() % 2];
        const int dstBits = dst16 ? deep[rng() % 5] : shallow[rng() % 2];
        const int capacity = capacities[rng() % 6];
        const int scale = (half ? 1 : 0) | (static_cast<int>(rng() % 2) << 1);
        ASSERT_EQ(CopyImageIndex(withHist, scale, dstBits, srcBits), index);
        const std::size_t n = static_cast<std::size_t>(width) * lines;
        const auto src = RandomSource(rng, n, src16, srcBits);
        const std::size_t outSamples = half ? static_cast<std::size_t>(width / 2) * (lines / 2) : n;
        const std::size_t outBytes = outSamples * (dst16 ? 2 : 1);
        auto runAt = [&](CopyLevel level) {
          SetCopyLevel(level);
          Outcome o;
          o.dst.assign(outBytes + kGuard, 0x5A);
          o.hist.assign(static_cast<std::size_t>(capacity) + kGuard, 0xC0FFEE);
          o.bins = CopyImage(kept, withHist ? o.hist.data() : nullptr, capacity, scale, dstBits, srcBits, lines,
                             width, o.dst.data(), src.data());
          return o;
        };
        const Outcome ref = runAt(CopyLevel::Scalar);
        for (std::size_t i = outBytes; i < ref.dst.size(); ++i) ASSERT_EQ(ref.dst[i], 0x5A);
        for (CopyLevel level : Levels()) {
          if (level == CopyLevel::Scalar) continue;
          const Outcome got = runAt(level);
          SCOPED_TRACE(std::string(CopyLevelName(level)) + " " + CopyImageName(index) + " w=" +
                       std::to_string(width) + " l=" + std::to_string(lines) + " src=" + std::to_string(srcBits) +
                       " dst=" + std::to_string(dstBits) + " cap=" + std::to_string(capacity));
          ASSERT_EQ(got.bins, ref.bins);
          ASSERT_EQ(got.dst, ref.dst);
          ASSERT_EQ(got.hist, ref.hist);
          ++cases;
        }
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
  if (BestCopyLevel() != CopyLevel::Scalar) {
    EXPECT_GT(cases, 0);
  }
}

TEST(CopyImageRandom, LargeFramesMatchTheScalarReference) {
  // Frame-sized runs, so that the fused copy and count crosses its chunks.
  std::mt19937 rng(7);
  for (int index = 0; index < 16; ++index) {
    const bool half = index & 1, withHist = index & 2, change = index & 4, src16 = index & 8;
    const bool dst16 = src16 != change;
    const int srcBits = src16 ? 12 : 8, dstBits = dst16 ? 10 : 8;
    const int width = 333, lines = 101;
    const std::size_t n = static_cast<std::size_t>(width) * lines;
    const auto src = RandomSource(rng, n, src16, srcBits);
    auto runAt = [&](CopyLevel level) {
      SetCopyLevel(level);
      Outcome o;
      o.dst.assign(n * 2 + kGuard, 0x5A);
      o.hist.assign(4096 + kGuard, 0xC0FFEE);
      o.bins = CopyImage(withHist ? o.hist.data() : nullptr, 4096, half ? 1 : 0, dstBits, srcBits, lines, width,
                         o.dst.data(), src.data());
      return o;
    };
    const Outcome ref = runAt(CopyLevel::Scalar);
    for (CopyLevel level : Levels()) {
      const Outcome got = runAt(level);
      SCOPED_TRACE(std::string(CopyLevelName(level)) + " " + CopyImageName(index));
      ASSERT_EQ(got.bins, ref.bins);
      ASSERT_EQ(got.dst, ref.dst);
      ASSERT_EQ(got.hist, ref.hist);
    }
  }
  SetCopyLevel(BestCopyLevel());
}

// A histogram copy of src at every fast level, twice in a row with the same
// working tables, against the scalar reference, over the whole frame and over
// one line less. check sees the reference first.
struct HistCase {
  int scale, dstBits, srcBits, capacity;
};

template <class Sample, class Check>
void ExpectHistLevelsMatchScalar(const HistCase& c, int width, int lines, const std::vector<Sample>& src,
                                 Check check) {
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  CopyScratch kept;
  auto runAt = [&](CopyLevel level, int lineCount) {
    SetCopyLevel(level);
    Outcome o;
    o.dst.assign(n * 2 + kGuard, 0x5A);
    o.hist.assign(static_cast<std::size_t>(c.capacity) + kGuard, 0xC0FFEE);
    o.bins = CopyImage(kept, o.hist.data(), c.capacity, c.scale, c.dstBits, c.srcBits, lineCount, width,
                       o.dst.data(), src.data());
    return o;
  };
  for (int lineCount : {lines, lines - 1}) {
    const Outcome ref = runAt(CopyLevel::Scalar, lineCount);
    check(ref);
    for (CopyLevel level : Levels()) {
      SCOPED_TRACE(std::string(CopyLevelName(level)) + " scale=" + std::to_string(c.scale) + " src=" +
                   std::to_string(c.srcBits) + " cap=" + std::to_string(c.capacity) +
                   " lines=" + std::to_string(lineCount));
      for (int call = 0; call < 2; ++call) {
        const Outcome got = runAt(level, lineCount);
        ASSERT_EQ(got.bins, ref.bins);
        ASSERT_EQ(got.dst, ref.dst);
        ASSERT_EQ(got.hist, ref.hist);
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
}

TEST(CopyImageRandom, LargeSmoothByteFramesMatchTheScalarReference) {
  // Byte frames big enough and smooth enough (neighbours alike, as in an
  // image) to be counted in pairs of neighbours: odd sizes leave a last
  // sample without a partner, 6-bit sources and small buffers have samples
  // without a counter, and a second call must not see the first one's pairs.
  std::mt19937 rng(11);
  const int width = 643, lines = 417;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  std::vector<std::uint8_t> src(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int ramp = static_cast<int>((i % width) * 255 / width);
    src[i] = static_cast<std::uint8_t>(std::clamp(ramp + static_cast<int>(rng() % 9) - 4, 0, 255));
  }
  src[n - 1] = 200;  // the unpaired last sample, without a counter in the small buffers
  const HistCase cases[] = {{0, 8, 8, 256}, {1, 8, 8, 256}, {0, 10, 8, 100}, {1, 16, 8, 65536},
                            {0, 8, 6, 256}, {1, 8, 6, 64},  {0, 8, 8, 1}};
  for (const HistCase& c : cases) ExpectHistLevelsMatchScalar(c, width, lines, src, [](const Outcome&) {});
}

TEST(CopyImageRandom, DeepFramesWithOneCommonValueMatchTheScalarReference) {
  // Spread samples first (so that the fast levels take their narrow
  // counters), then far more than 65535 samples of one value with a few
  // others among them: every count must come out whole.
  std::mt19937 rng(13);
  const int width = 517, lines = 611;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  const HistCase cases[] = {{0, 14, 14, 16384}, {1, 14, 14, 16384}, {0, 8, 16, 65536}, {1, 16, 16, 65536},
                            {0, 16, 16, 5000},  {0, 8, 13, 8192},   {1, 8, 15, 30000}};
  for (const HistCase& c : cases) {
    std::vector<std::uint16_t> src(n);
    for (std::size_t i = 0; i < n; ++i) {
      const bool spread = i < 8192 || rng() % 50 == 0;
      src[i] = static_cast<std::uint16_t>(spread ? rng() % (1u << c.srcBits) : 1234);
    }
    ExpectHistLevelsMatchScalar(c, width, lines, src, [](const Outcome& ref) { EXPECT_GT(ref.hist[1234], 150000u); });
  }
}

// The histogram written out plainly, apart from the library's own scalar
// level: Bins counters zeroed, each counted sample v in counter v when
// v < Bins; decimating copies count both lines of each complete pair.
template <class Sample>
std::vector<std::uint32_t> PlainHistogram(const std::vector<Sample>& src, int bins, int scale, int lines, int width) {
  std::vector<std::uint32_t> h(static_cast<std::size_t>(bins), 0);
  const std::size_t counted =
      static_cast<std::size_t>(width) * static_cast<std::size_t>((scale & 1) ? lines / 2 * 2 : lines);
  for (std::size_t i = 0; i < counted; ++i)
    if (src[i] < static_cast<unsigned>(bins)) ++h[src[i]];
  return h;
}

TEST(CopyImageRandom, HistogramsAtEveryDepthAndLevelMatchAPlainCount) {
  // Frames of more than one counting chunk with noise over more than the
  // depth (samples without a counter), long runs of one value and four-value
  // dark stretches, so that the sub-histograms meet repeated values at
  // every offset.
  std::mt19937 rng(41);
  const int width = 301, lines = 57;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  auto fill = [&](auto& src, unsigned range) {
    unsigned run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t part = i * 3 / n;
      if (part == 0) {
        src[i] = static_cast<std::remove_reference_t<decltype(src[i])>>(rng() % (2 * range));
      } else if (part == 1) {
        if (rng() % 300 == 0) run = rng() % range;
        src[i] = static_cast<std::remove_reference_t<decltype(src[i])>>(run);
      } else {
        src[i] = static_cast<std::remove_reference_t<decltype(src[i])>>((range / 3 + rng() % 4) % range);
      }
    }
  };
  for (int bits = 1; bits <= 16; ++bits) {
    const unsigned range = 1u << bits;
    std::vector<std::uint8_t> bytes(n);
    std::vector<std::uint16_t> words(n);
    if (bits <= 8)
      fill(bytes, range);
    else
      fill(words, range);
    for (CopyLevel level : Levels()) {
      for (int capacity : {HistogramBinsForDepth(16), static_cast<int>(range * 3 / 4) + 1}) {
        for (int scale : {0, 1}) {
          SCOPED_TRACE(std::string(CopyLevelName(level)) + " bits=" + std::to_string(bits) +
                       " cap=" + std::to_string(capacity) + " scale=" + std::to_string(scale));
          SetCopyLevel(level);
          const int bins = HistogramBins(bits, capacity);
          std::vector<std::uint32_t> hist(static_cast<std::size_t>(capacity) + kGuard, 0xC0FFEE);
          std::vector<std::uint8_t> dst(n * 2);
          ASSERT_EQ(CopyImage(hist.data(), capacity, scale, bits, bits, lines, width, dst.data(),
                              bits <= 8 ? static_cast<const void*>(bytes.data()) : words.data()),
                    bins);
          const auto expect = bits <= 8 ? PlainHistogram(bytes, bins, scale, lines, width)
                                        : PlainHistogram(words, bins, scale, lines, width);
          ASSERT_EQ(std::vector<std::uint32_t>(hist.begin(), hist.begin() + bins), expect);
          for (std::size_t b = static_cast<std::size_t>(bins); b < hist.size(); ++b) ASSERT_EQ(hist[b], 0xC0FFEEu) << b;
        }
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
}

TEST(CopyImageRandom, TwoThreadsSharingWorkingTablesGetTheScalarResults) {
  // A device's copies run on the host's thread and on its interrupt thread:
  // both may use its tables at once. One thread counts a smooth byte frame
  // (pair table), the other a spread deep one (narrow counters); each result
  // must be the reference's, every time.
  std::mt19937 rng(17);
  const int width = 643, lines = 417;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i % width) * 255 / width + rng() % 3);
  std::vector<std::uint16_t> words(n);
  for (std::uint16_t& w : words) w = static_cast<std::uint16_t>(rng());
  struct Job {
    const void* src;
    int bits, capacity;
    Outcome ref;
  };
  Job jobs[] = {{bytes.data(), 8, 256, {}}, {words.data(), 16, 65536, {}}};
  auto copy = [&](CopyScratch* tables, const Job& j) {
    Outcome o;
    o.dst.assign(n * 2, 0);
    o.hist.assign(static_cast<std::size_t>(j.capacity), 0xC0FFEE);
    o.bins = tables ? CopyImage(*tables, o.hist.data(), j.capacity, 0, j.bits, j.bits, lines, width, o.dst.data(), j.src)
                    : CopyImage(o.hist.data(), j.capacity, 0, j.bits, j.bits, lines, width, o.dst.data(), j.src);
    return o;
  };
  SetCopyLevel(CopyLevel::Scalar);
  for (Job& j : jobs) j.ref = copy(nullptr, j);
  SetCopyLevel(BestCopyLevel());
  CopyScratch shared;
  std::atomic<int> mismatches{0};
  auto work = [&](const Job& j) {
    for (int i = 0; i < 12; ++i) {
      const Outcome got = copy(&shared, j);
      if (got.bins != j.ref.bins || got.hist != j.ref.hist || got.dst != j.ref.dst) ++mismatches;
    }
  };
  std::thread other(work, std::cref(jobs[1]));
  work(jobs[0]);
  other.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(CopyImageRandom, FramesTooBigForTheCachesMatchTheScalarReference) {
  // Destinations of 8 MB and more are written with streaming stores; the
  // destination is also put off its vector alignment by 2 bytes (a head of
  // single samples before the aligned stores).
  std::mt19937 rng(31);
  const int width = 2050, lines = 2049;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  const auto src8 = RandomSource(rng, n, false, 8);
  const auto src16 = RandomSource(rng, n, true, 12);
  for (std::size_t misalign : {0, 2, 6}) {
    auto runAt = [&](CopyLevel level, int which) {
      SetCopyLevel(level);
      std::vector<std::uint8_t> dst(n * 2 + kGuard, 0x5A);
      switch (which) {
        case 0:  // 8 to 16 bits
          CopyImage(nullptr, 0, 0, 10, 8, lines, width, dst.data() + misalign, src8.data());
          break;
        case 1:  // 16 to 16 bits, shifted, line-wise
          CopyImageOut(3, static_cast<int>(misalign), 10, 12, lines, width, dst.data() + misalign, src16.data());
          break;
        default:  // 8 to 16 bits, one run
          CopyImageOut(0, 0, 12, 8, lines, width, dst.data() + misalign, src8.data());
          break;
      }
      return dst;
    };
    for (int which = 0; which < 3; ++which) {
      const auto ref = runAt(CopyLevel::Scalar, which);
      for (CopyLevel level : Levels()) {
        ASSERT_TRUE(runAt(level, which) == ref) << CopyLevelName(level) << " case " << which << " misalign "
                                                << misalign;
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
}

TEST(CopyImageRandom, StreamedCopiesAndNarrowingMatchTheScalarReference) {
  // 8 MB destinations: the same-depth copies (with the histogram fused in
  // chunks) and the 16-to-8 narrowing stream too.
  std::mt19937 rng(41);
  const int width = 4100, lines = 2049;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  const auto src16 = RandomSource(rng, n, true, 12);
  const auto src8 = RandomSource(rng, n, false, 8);
  struct Case {
    int srcBits, dstBits;
    bool hist;
  };
  for (const Case c : {Case{12, 12, true}, Case{12, 8, false}, Case{12, 8, true}, Case{8, 8, true}}) {
    auto runAt = [&](CopyLevel level) {
      SetCopyLevel(level);
      Outcome o;
      o.dst.assign(n * (c.dstBits > 8 ? 2 : 1) + kGuard, 0x5A);
      o.hist.assign(4096 + kGuard, 0xC0FFEE);
      o.bins = CopyImage(c.hist ? o.hist.data() : nullptr, 4096, 0, c.dstBits, c.srcBits, lines, width,
                         o.dst.data() + 2, c.srcBits > 8 ? static_cast<const void*>(src16.data()) : src8.data());
      return o;
    };
    const Outcome ref = runAt(CopyLevel::Scalar);
    for (CopyLevel level : Levels()) {
      const Outcome got = runAt(level);
      ASSERT_TRUE(got.dst == ref.dst) << CopyLevelName(level) << " " << c.srcBits << " to " << c.dstBits;
      ASSERT_TRUE(got.hist == ref.hist) << CopyLevelName(level) << " " << c.srcBits << " to " << c.dstBits;
      ASSERT_EQ(got.bins, ref.bins);
    }
  }
  SetCopyLevel(BestCopyLevel());
}

TEST(CopyImageRandom, BigFramesOfWholeCacheLinesMatchTheScalarReference) {
  // Line-wise placements stream when every line is whole cache lines.
  std::mt19937 rng(37);
  const int width = 2048, lines = 2051;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  const auto src8 = RandomSource(rng, n, false, 8);
  const auto src16 = RandomSource(rng, n, true, 14);
  for (int flags = 1; flags < 4; ++flags) {
    for (bool deep : {false, true}) {
      auto runAt = [&](CopyLevel level) {
        SetCopyLevel(level);
        std::vector<std::uint8_t> dst(n * 2 + 128, 0x5A);
        const auto a = reinterpret_cast<std::uintptr_t>(dst.data());
        const int offset = static_cast<int>((64 - a % 64) % 64);  // a 64-byte boundary
        if (deep)
          CopyImageOut(flags, offset, 12, 14, lines, width, dst.data(), src16.data());
        else
          CopyImageOut(flags, offset, 10, 8, lines, width, dst.data(), src8.data());
        // The image itself (the allocation moves); nothing around it is touched.
        const std::size_t from = offset & ~15;
        EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + from, [](std::uint8_t b) { return b == 0x5A; }));
        EXPECT_TRUE(std::all_of(dst.begin() + from + n * 2, dst.end(), [](std::uint8_t b) { return b == 0x5A; }));
        return std::vector<std::uint8_t>(dst.begin() + from, dst.begin() + from + n * 2);
      };
      const auto ref = runAt(CopyLevel::Scalar);
      for (CopyLevel level : Levels()) {
        ASSERT_TRUE(runAt(level) == ref) << CopyLevelName(level) << " flags " << flags << " deep " << deep;
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
}

TEST(CopyImageOutRandom, EveryLevelMatchesTheScalarReference) {
  std::mt19937 rng(424242);
  const int widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257};
  const int lineCounts[] = {0, 1, 2, 3, 4, 5, 7, 8};
  const int deep[] = {9, 10, 12, 14, 16};
  const int shallow[] = {8, 6};
  const int offsets[] = {0, 5, 16, 100};
  int cases = 0;
  for (int index = 0; index < 16; ++index) {
    const int flags = (index & 3) | (static_cast<int>(rng() % 4) << 2);
    const bool change = index & 4, src16 = index & 8;
    const bool dst16 = src16 != change;
    for (int width : widths) {
      for (int lines : lineCounts) {
        const int srcBits = src16 ? deep[rng() % 5] : shallow[rng() % 2];
        const int dstBits = dst16 ? deep[rng() % 5] : shallow[rng() % 2];
        const int offset = offsets[rng() % 4];
        ASSERT_EQ(CopyImageOutIndex(flags, dstBits, srcBits), index);
        const std::size_t n = static_cast<std::size_t>(width) * lines;
        const auto src = RandomSource(rng, n, src16, srcBits);
        const std::size_t outBytes = (offset & ~15) + n * (dst16 ? 2 : 1);
        auto runAt = [&](CopyLevel level) {
          SetCopyLevel(level);
          std::vector<std::uint8_t> dst(outBytes + kGuard, 0x5A);
          CopyImageOut(flags, offset, dstBits, srcBits, lines, width, dst.data(), src.data());
          return dst;
        };
        const auto ref = runAt(CopyLevel::Scalar);
        for (std::size_t i = outBytes; i < ref.size(); ++i) ASSERT_EQ(ref[i], 0x5A);
        for (std::size_t i = 0; i < static_cast<std::size_t>(offset & ~15); ++i) ASSERT_EQ(ref[i], 0x5A);
        for (CopyLevel level : Levels()) {
          if (level == CopyLevel::Scalar) continue;
          SCOPED_TRACE(std::string(CopyLevelName(level)) + " " + CopyImageOutName(index) + " w=" +
                       std::to_string(width) + " l=" + std::to_string(lines) + " src=" + std::to_string(srcBits) +
                       " dst=" + std::to_string(dstBits) + " flags=" + std::to_string(flags));
          ASSERT_EQ(runAt(level), ref);
          ++cases;
        }
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
  if (BestCopyLevel() != CopyLevel::Scalar) {
    EXPECT_GT(cases, 0);
  }
}

TEST(DuplicateFieldRandom, EveryLevelMatchesTheScalarReference) {
  std::mt19937 rng(99);
  for (int field : {0, 1, 2, 3}) {
    for (int parity : {-1, 0, 1, 2}) {
      for (int bits : {8, 10, 16, 24}) {
        // Lines copied in several pieces with a short last one, and lines
        // of a page and more.
        for (int width : {0, 1, 3, 5, 16, 33, 300, 1030}) {
          for (int lines : {0, 1, 2, 3, 4, 7}) {
            const std::size_t bytes =
                static_cast<std::size_t>(width) * lines * (bits <= 8 ? 1 : (bits <= 16 ? 2 : 4));
            std::vector<std::uint8_t> frame(bytes + kGuard);
            for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
            auto runAt = [&](CopyLevel level) {
              SetCopyLevel(level);
              auto v = frame;
              DuplicateField(field, parity, bits, lines, width, v.data());
              return v;
            };
            const auto ref = runAt(CopyLevel::Scalar);
            ASSERT_TRUE(std::equal(ref.begin() + bytes, ref.end(), frame.begin() + bytes));
            for (CopyLevel level : Levels()) ASSERT_EQ(runAt(level), ref) << CopyLevelName(level);
          }
        }
      }
    }
  }
  SetCopyLevel(BestCopyLevel());
}

}  // namespace
}  // namespace zq
