// The 93000 board's median filter: the rule on small cases, and every
// implementation level bit-exact with the rule on runs of every length
// around the vector widths, at every alignment, over the whole sample range;
// and a frame filtered portion by portion equal to the whole frame's filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "camera/median3.h"
#include "camera/median3_kernels.h"
#include "core/imagecopy.h"

namespace zq {
namespace {

template <class T>
std::vector<T> Rule(const std::vector<T>& s) {
  std::vector<T> d = s;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const T a = s[i - 1], b = s[i], c = s[i + 1];
    T v[3] = {a, b, c};
    std::sort(v, v + 3);
    d[i] = v[1];
  }
  return d;
}

class Median3 : public ::testing::TestWithParam<CopyLevel> {
 protected:
  void SetUp() override {
    if (SetCopyLevel(GetParam()) != GetParam()) GTEST_SKIP() << "the processor lacks " << CopyLevelName(GetParam());
  }
  void TearDown() override { SetCopyLevel(BestCopyLevel()); }
};

TEST_P(Median3, SmallRunsFollowTheRule) {
  struct Case {
    std::vector<std::uint8_t> src, want;
  };
  const Case cases[] = {
      {{10, 50, 20, 30}, {10, 20, 30, 30}},
      {{7}, {7}},
      {{7, 9}, {7, 9}},
      {{5, 5, 1}, {5, 5, 1}},
      {{255, 0, 255, 0, 255}, {255, 255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> dst(c.src.size(), 0xEE);
    Median3Bytes(c.src.size(), dst.data(), c.src.data());
    EXPECT_EQ(dst, c.want);
  }
  // Nothing to do, nothing touched.
  std::uint8_t one = 0xEE;
  Median3Bytes(0, &one, &one);
  EXPECT_EQ(one, 0xEE);
}

// The ends come from the source: nothing of what Dst held stays.
TEST_P(Median3, EndsAreCopiedFromTheSource) {
  const std::vector<std::uint16_t> src = {0x8001, 0x0002, 0xFFFF, 0x1234};
  std::vector<std::uint16_t> dst(4, 0xEEEE);
  Median3Words(src.size() * 2, dst.data(), src.data());
  EXPECT_EQ(dst, (std::vector<std::uint16_t>{0x8001, 0x8001, 0x1234, 0x1234}));
}

TEST_P(Median3, EveryLengthAndAlignmentMatchesTheRule) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 300; ++n) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      std::vector<std::uint8_t> b(n + offset);
      std::vector<std::uint16_t> w(n + offset);
      // Runs of equal values as well as noise, and words on both sides of 0x8000.
      for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 128 : rng());
        w[i] = static_cast<std::uint16_t>(rng() % 4 == 0 ? 0x8000 : rng());
      }
      const std::vector<std::uint8_t> bs(b.begin() + static_cast<std::ptrdiff_t>(offset), b.end());
      const std::vector<std::uint16_t> ws(w.begin() + static_cast<std::ptrdiff_t>(offset), w.end());
      std::vector<std::uint8_t> bd(n + offset, 0xEE);
      std::vector<std::uint16_t> wd(n + offset, 0xEEEE);
      Median3Bytes(n, bd.data() + offset, b.data() + offset);
      Median3Words(n * 2, wd.data() + offset, w.data() + offset);
      ASSERT_EQ(std::vector<std::uint8_t>(bd.begin() + static_cast<std::ptrdiff_t>(offset), bd.end()), Rule(bs))
          << "bytes, length " << n << " offset " << offset;
      ASSERT_EQ(std::vector<std::uint16_t>(wd.begin() + static_cast<std::ptrdiff_t>(offset), wd.end()), Rule(ws))
          << "words, length " << n << " offset " << offset;
      // Nothing before the run is written.
      for (std::size_t i = 0; i < offset; ++i) {
        ASSERT_EQ(bd[i], 0xEE);
        ASSERT_EQ(wd[i], 0xEEEE);
      }
    }
  }
}

TEST_P(Median3, AWholeFrameMatchesTheRule) {
  std::mt19937 rng(11);
  const std::size_t n = std::size_t{4096} * 64 + 5;
  std::vector<std::uint16_t> w(n);
  for (auto& v : w) v = static_cast<std::uint16_t>(rng() & 0x3FFF);
  std::vector<std::uint16_t> d(n);
  Median3Words(n * 2 + 1, d.data(), w.data());  // an odd byte count: the whole samples
  EXPECT_TRUE(d == Rule(w));
}

// Long runs store past the caches from an aligned destination: every
// alignment of the destination against the source gives the rule.
TEST_P(Median3, LongRunsAtEveryAlignmentMatchTheRule) {
  std::mt19937 rng(5);
  const std::size_t n = (std::size_t{1} << 19) + 77;
  std::vector<std::uint8_t> b(n + 64);
  std::vector<std::uint16_t> w(n + 64);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  for (auto& v : w) v = static_cast<std::uint16_t>(rng());
  for (const std::size_t dstOffset : {0, 1, 3, 17, 31, 32, 33}) {
    for (const std::size_t srcOffset : {0, 1, 5}) {
      const std::vector<std::uint8_t> bs(b.begin() + static_cast<std::ptrdiff_t>(srcOffset),
                                         b.begin() + static_cast<std::ptrdiff_t>(srcOffset + n));
      const std::vector<std::uint16_t> ws(w.begin() + static_cast<std::ptrdiff_t>(srcOffset),
                                          w.begin() + static_cast<std::ptrdiff_t>(srcOffset + n));
      std::vector<std::uint8_t> bd(n + 64, 0xEE);
      std::vector<std::uint16_t> wd(n + 64, 0xEEEE);
      Median3Bytes(n, bd.data() + dstOffset, bs.data());
      Median3Words(n * 2, wd.data() + dstOffset, ws.data());
      ASSERT_TRUE(std::equal(bd.begin() + static_cast<std::ptrdiff_t>(dstOffset),
                             bd.begin() + static_cast<std::ptrdiff_t>(dstOffset + n), Rule(bs).begin()))
          << "bytes, destination offset " << dstOffset << " source offset " << srcOffset;
      ASSERT_TRUE(std::equal(wd.begin() + static_cast<std::ptrdiff_t>(dstOffset),
                             wd.begin() + static_cast<std::ptrdiff_t>(dstOffset + n), Rule(ws).begin()))
          << "words, destination offset " << dstOffset << " source offset " << srcOffset;
      // Nothing written outside the run.
      for (std::size_t i = 0; i < dstOffset; ++i) ASSERT_EQ(bd[i], 0xEE);
      for (std::size_t i = dstOffset + n; i < bd.size(); ++i) ASSERT_EQ(bd[i], 0xEE);
      for (std::size_t i = dstOffset + n; i < wd.size(); ++i) ASSERT_EQ(wd[i], 0xEEEE);
    }
  }
}

// A frame of random samples whose seams between portions are set so that
// each seam's two samples depend on both portions.
template <class T>
std::vector<T> SeamedFrame(std::size_t samples, std::size_t portionSamples, unsigned top, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<T> f(samples);
  for (auto& v : f) v = static_cast<T>(rng() % (top + 1));
  for (std::size_t s = portionSamples; s < samples; s += portionSamples) {
    f[s - 2] = static_cast<T>(top / 20);
    f[s - 1] = static_cast<T>(top - top / 5);
    f[s] = static_cast<T>(top / 5);
    f[s + 1] = static_cast<T>(top);
  }
  return f;
}

// Portions of Frame through one DMA buffer, in the order given, into Dst.
template <class T>
void FeedPortions(TMedian3Portions& filter, std::vector<T>& dst, const std::vector<T>& frame, std::size_t portions,
                  const std::vector<std::size_t>& order) {
  const std::size_t n = frame.size() / portions;
  std::vector<T> dma(n);
  for (const std::size_t k : order) {
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(k * n), frame.begin() + static_cast<std::ptrdiff_t>((k + 1) * n),
              dma.begin());
    filter.Take(reinterpret_cast<std::uint8_t*>(dst.data()), dma.data(), static_cast<std::uint32_t>(k),
                static_cast<std::uint32_t>(portions), n * sizeof(T), sizeof(T));
  }
}

template <class T>
std::vector<T> WholeFrameFilter(const std::vector<T>& frame) {
  std::vector<T> d(frame.size());
  if constexpr (sizeof(T) == 1)
    Median3Bytes(frame.size(), d.data(), frame.data());
  else
    Median3Words(frame.size() * 2, d.data(), frame.data());
  return d;
}

// The 93000 board's division of a frame: 4 portions at 8 bits and 8 at 14;
// two frames in a row through one filter, each equal to the whole frame's
// filter, nothing of the first left in the second. The portions are as long
// as the vector loops need to take their path for long runs (a line more
// than where it starts), not the board's 4 MB: the seams are the same.
TEST_P(Median3, PortionsOfAWholeFrameGiveTheWholeFrameFilter) {
  constexpr std::size_t kPortionBytes = detail::kStreamBytes + 8192;
  {
    TMedian3Portions filter;
    std::vector<std::uint8_t> dst(4 * kPortionBytes, 0xEE);
    for (const unsigned seed : {1u, 2u}) {
      const auto frame = SeamedFrame<std::uint8_t>(dst.size(), kPortionBytes, 255, seed);
      FeedPortions(filter, dst, frame, 4, {0, 1, 2, 3});
      ASSERT_TRUE(dst == WholeFrameFilter(frame)) << "8 bits, frame " << seed;
    }
  }
  {
    TMedian3Portions filter;
    std::vector<std::uint16_t> dst(8 * kPortionBytes / 2, 0xEEEE);
    for (const unsigned seed : {3u, 4u}) {
      const auto frame = SeamedFrame<std::uint16_t>(dst.size(), kPortionBytes / 2, 0x3FFF, seed);
      FeedPortions(filter, dst, frame, 8, {0, 1, 2, 3, 4, 5, 6, 7});
      ASSERT_TRUE(dst == WholeFrameFilter(frame)) << "14 bits, frame " << seed;
    }
  }
}

// A portion that does not come, one that comes twice, portions out of
// order: the frame is the whole filter of what the portions last brought.
TEST_P(Median3, PortionsThatDoNotComeInOrderKeepWhatTheyLastBrought) {
  struct Case {
    const char* name;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {"third missing", {0, 1, 3, 4}},
      {"first missing", {1, 2, 3, 4}},
      {"last missing", {0, 1, 2, 3}},
      {"reversed", {4, 3, 2, 1, 0}},
      {"second twice", {0, 1, 1, 2, 3, 4}},
  };
  constexpr std::size_t kPortions = 5, kPortionSamples = 1000;
  for (const Case& c : cases) {
    TMedian3Portions filter;
    std::vector<std::uint16_t> dst(kPortions * kPortionSamples, 0xEEEE);
    const auto first = SeamedFrame<std::uint16_t>(dst.size(), kPortionSamples, 0x3FFF, 8);
    const auto second = SeamedFrame<std::uint16_t>(dst.size(), kPortionSamples, 0x3FFF, 9);
    FeedPortions(filter, dst, first, kPortions, {0, 1, 2, 3, 4});
    FeedPortions(filter, dst, second, kPortions, c.order);
    std::vector<std::uint16_t> brought = first;
    for (const std::size_t k : c.order)
      std::copy(second.begin() + static_cast<std::ptrdiff_t>(k * kPortionSamples),
                second.begin() + static_cast<std::ptrdiff_t>((k + 1) * kPortionSamples),
                brought.begin() + static_cast<std::ptrdiff_t>(k * kPortionSamples));
    EXPECT_TRUE(dst == WholeFrameFilter(brought)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Median3, ::testing::Values(CopyLevel::Scalar, CopyLevel::Sse2, CopyLevel::Avx2),
                         [](const auto& info) { return std::string(CopyLevelName(info.param)); });

}  // namespace
}  // namespace zq
