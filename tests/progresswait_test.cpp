// The tests' own waits (tests/support/progresswait.h): when a board has run
// so far past a library's callbacks that they are not coming, and what a
// wait for output makes of a library that keeps up and of one that stopped.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/progresswait.h"

namespace zq::test {
namespace {

TEST(BoardRanAhead, AThirdFrameWithoutItsCallbackShowsTheLibraryStopped) {
  const struct {
    std::uint64_t board;
    std::uint64_t reported;
    bool ahead;
  } cases[] = {
      {0, 0, false},       {1, 0, false},      {2, 0, false},      {3, 0, true},      {4, 0, true},
      {3, 1, false},       {4, 1, true},       {2, 2, false},      {5, 2, true},      {1001, 999, false},
      {1002, 999, true},   {300, 0, true},     {0, 5, false},      {7, 9, false},     {1u << 20, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BoardRanAhead(c.board, c.reported), c.ahead) << c.board << " frames, " << c.reported << " reported";
}

// The board delivers one frame a step. A library that never calls back is
// given up as soon as the third frame is in, not after the no-progress limit.
TEST(BoardRanAhead, EndsTheWaitForALibraryThatNeverCallsBack) {
  std::uint64_t frames = 0;
  const bool done = WaitForOutput([] { return false; }, [] { return 0; }, [&] { ++frames; },
                                  [&] { return BoardRanAhead(frames, 0); });
  EXPECT_FALSE(done);
  EXPECT_EQ(frames, 3u) << "the wait went on while the board ran ahead";
}

// A library that reports each frame while the board takes in the next two is
// keeping up: the wait lasts until its output is complete.
TEST(BoardRanAhead, WaitsForALibraryThatKeepsUp) {
  std::uint64_t frames = 0;
  std::uint64_t reported = 0;
  const bool done = WaitForOutput([&] { return reported >= 100; }, [&] { return reported; },
                                  [&] {
                                    ++frames;
                                    if (frames > 2) reported = frames - 2;
                                  },
                                  [&] { return BoardRanAhead(frames, reported); });
  EXPECT_TRUE(done) << "given up at frame " << frames << " with " << reported << " reported";
  EXPECT_EQ(reported, 100u);
}

}  // namespace
}  // namespace zq::test
