// The 93000 board's median filter: the rule on small cases, and every
// implementation level bit-exact with the rule on runs of every length
// around the vector widths, at every alignment, over the whole sample range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "camera/median3.h"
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

INSTANTIATE_TEST_SUITE_P(Levels, Median3, ::testing::Values(CopyLevel::Scalar, CopyLevel::Sse2, CopyLevel::Avx2),
                         [](const auto& info) { return std::string(CopyLevelName(info.param)); });

}  // namespace
}  // namespace zq
