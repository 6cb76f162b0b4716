// Software accumulation of the 587/589 boards: the routines at every
// implementation level against the rule and against each other, the strobe
// line copier, and the accumulation setters and per-frame steps of zq587k30
// and the Clock16 builds on emulated boards, also against changes that come
// half way through a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/imagecopy.h"
#include "tests/vp587_fixture.h"
#include "vp587/accumulate.h"

namespace zq::test {
namespace {

using vp587::Accumulate12;
using vp587::Accumulate16;
using vp587::Accumulate8;
using vp587::TAccumRoutine;
using vp587::TVp587Traits;
using vp587::TZqVp587Device;

// Lists every copy level from 0 up to the best one this processor reports, in rising order. Tests
// that loop over it run their body once per level. The bit-for-bit test treats every entry after
// the first as a vector level to check against the scalar reference.
std::vector<CopyLevel> Levels() {
  std::vector<CopyLevel> v;
  for (int l = 0; l <= static_cast<int>(BestCopyLevel()); ++l) v.push_back(static_cast<CopyLevel>(l));
  return v;
}

// Runs the test body at one implementation level, then goes back to the best.
class AtLevel {
 public:
  // Switches the copy level for the whole process on construction. The destructor puts back the
  // best level, so a failing ASSERT that leaves the scope early still restores it before the next
  // test runs.
  explicit AtLevel(CopyLevel l) { SetCopyLevel(l); }
  ~AtLevel() { SetCopyLevel(BestCopyLevel()); }
  // Not copyable, so each scope holds one object that restores the level when the scope ends.
  AtLevel(const AtLevel&) = delete;
  AtLevel& operator=(const AtLevel&) = delete;
};

// The level's name is added to failure messages, so a mismatch shows which implementation produced
// it.
std::string Name(CopyLevel l) { return CopyLevelName(l); }

// Feeds Frames (each a frame of equal samples) through Routine; returns the
// results of the calls and leaves the last frame in Frame.
template <class T>
std::vector<bool> Feed(TAccumRoutine Routine, std::uint32_t Shift, const std::vector<unsigned>& Frames,
                       std::size_t Samples, std::vector<T>& Frame, std::vector<std::uint16_t>& Sums,
                       std::uint32_t& Counter) {
  // Holds one result per call, in frame order. Callers compare it with a vector that is true only
  // at the run's last frame.
  std::vector<bool> results;
  for (unsigned v : Frames) {
    // The whole frame is refilled each time because the routine writes its output into the frame
    // in place. Without this, the previous call's result would become the next input.
    Frame.assign(Samples, static_cast<T>(v));
    // The counter is passed by reference and carries the run's progress from call to call. The
    // sums buffer is reused across all frames of the run.
    results.push_back(Routine(Counter, Shift, Samples, Sums.data(), Frame.data()));
  }
  return results;
}

// --- The routines' rules -------------------------------------------------------------------

TEST(Accumulate, ShiftZeroPassesFramesThroughAndScalesSixteenBits) {
  for (CopyLevel level : Levels()) {
    AtLevel at(level);
    // The sums start at 7, so any write to them at shift 0 shows up in the final check.
    std::vector<std::uint16_t> sums(37, 7);
    std::vector<std::uint8_t> bytes(37);
    std::vector<std::uint16_t> words(37);
    for (std::size_t i = 0; i < 37; ++i) {
      // Byte samples reach 36 x 7 = 252 and word samples reach 36 x 111 = 3996, so both stay
      // within 8 and 12 bits. 3996 x 16 = 63936 still fits in 16 bits.
      bytes[i] = static_cast<std::uint8_t>(i * 7);
      words[i] = static_cast<std::uint16_t>(i * 111);
    }
    const auto bytesBefore = bytes;
    const auto wordsBefore = words;
    std::uint32_t counter = 0;
    // At shift 0 every frame is a whole run, so each of the three calls is expected to return true
    // and leave the frame as it was.
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_TRUE(Accumulate8(counter, 0, 37, sums.data(), bytes.data())) << Name(level);
      EXPECT_TRUE(Accumulate12(counter, 0, 37, sums.data(), words.data())) << Name(level);
    }
    EXPECT_EQ(bytes, bytesBefore) << Name(level);
    EXPECT_EQ(words, wordsBefore) << Name(level);
    // A run of one frame leaves the counter at 0, so no count is carried between calls.
    EXPECT_EQ(counter, 0u);
    // The same words go through the 16-bit routine, which is expected to scale them by 16 even
    // with no averaging: 3996 becomes 63936.
    EXPECT_TRUE(Accumulate16(counter, 0, 37, sums.data(), words.data()));
    for (std::size_t i = 0; i < 37; ++i) EXPECT_EQ(words[i], wordsBefore[i] * 16) << Name(level) << " sample " << i;
    EXPECT_EQ(sums, std::vector<std::uint16_t>(37, 7)) << "the sums are not touched";
  }
}

TEST(Accumulate, RunsGiveTheAverageOnTheirLastFrame) {
  // One run: the routine, whether its samples are 16-bit words, the shift (the run is 2^shift
  // frames), the value of each frame, and the value every sample must hold after the last frame.
  struct Case {
    const char* what;
    TAccumRoutine routine;
    bool words;
    std::uint32_t shift;
    std::vector<unsigned> frames;
    unsigned result;
  };
  const std::vector<unsigned> sixteen(16, 4095);
  // Worked values: 100+101+102+103 = 406, shr 2 = 101. 254+255 = 509, shr 1 = 254. 16 x 4095 =
  // 65520, shr 4 = 4095 for 12 bits, and unshifted 65520 for 16 bits. 1000+1001 = 2001, shl 3 =
  // 16008 for the 16-bit routine at shift 1.
  const Case cases[] = {
      {"8-bit, four frames", Accumulate8, false, 2, {100, 101, 102, 103}, 101},
      {"8-bit, two frames round down", Accumulate8, false, 1, {254, 255}, 254},
      {"12-bit, sixteen frames of 4095", Accumulate12, true, 4, sixteen, 4095},
      {"16-bit, sixteen frames of 4095", Accumulate16, true, 4, sixteen, 65520},
      {"16-bit, the sum of two frames scaled by 8", Accumulate16, true, 1, {1000, 1001}, 16008},
      // Sums wrap around at 16 bits: 512 x 200 = 102400 = 36864 + 65536, and
      // 36864 shr 9 = 72 (a sum held at 65535 would give 127).
      {"8-bit sums wrap", Accumulate8, false, 9, std::vector<unsigned>(512, 200), 72},
      // 32 x 3000 = 96000 = 30464 + 65536, shr 5 = 952.
      {"12-bit sums wrap", Accumulate12, true, 5, std::vector<unsigned>(32, 3000), 952},
  };
  for (CopyLevel level : Levels()) {
    AtLevel at(level);
    for (const Case& c : cases) {
      // Uses one sample, a short odd count and a longer odd count, so runs that fill neither a
      // single element nor whole blocks are covered at every level.
      for (std::size_t samples : {std::size_t{1}, std::size_t{7}, std::size_t{67}}) {
        std::vector<std::uint16_t> sums(samples);
        std::uint32_t counter = 0;
        std::vector<bool> results;
        unsigned first = 0, last = 0;
        // The case records the sample width, so Feed is instantiated with the frame type the
        // routine reads and writes.
        if (c.words) {
          std::vector<std::uint16_t> frame;
          results = Feed(c.routine, c.shift, c.frames, samples, frame, sums, counter);
          // Checking the first and last samples catches a routine that treats the head and tail of
          // a frame differently.
          first = frame.front();
          last = frame.back();
        } else {
          std::vector<std::uint8_t> frame;
          results = Feed(c.routine, c.shift, c.frames, samples, frame, sums, counter);
          first = frame.front();
          last = frame.back();
        }
        const std::string where = std::string(c.what) + " at " + Name(level) + ", " + std::to_string(samples);
        // Every call but the last is expected to return false. Only the frame that ends the run
        // reports a finished average.
        std::vector<bool> expected(c.frames.size(), false);
        expected.back() = true;
        EXPECT_EQ(results, expected) << where;
        EXPECT_EQ(first, c.result) << where;
        EXPECT_EQ(last, c.result) << where << ": the last sample too";
        // A finished run puts the counter back to 0, ready for the next run.
        EXPECT_EQ(counter, 0u) << where;
      }
    }
  }
}

TEST(Accumulate, EightBitResultsAreHeldAt255) {
  // Sums that no run of whole frames gives, as after a frame of another
  // depth: 1000 + 255 shr 1 = 627 is held at 255.
  for (CopyLevel level : Levels()) {
    AtLevel at(level);
    std::vector<std::uint16_t> sums(40, 1000);
    std::vector<std::uint8_t> frame(40, 255);
    // With shift 1 a run is two frames, so a counter of 1 makes this call the run's last frame.
    std::uint32_t counter = 1;
    EXPECT_TRUE(Accumulate8(counter, 1, 40, sums.data(), frame.data()));
    EXPECT_EQ(frame, std::vector<std::uint8_t>(40, 255)) << Name(level);
  }
}

TEST(Accumulate, ShiftsBeyondTheSampleGiveZero) {
  // Counter one frame short of the end, so that the next frame ends the run.
  struct Case {
    TAccumRoutine routine;
    bool words;
    std::uint32_t shift;
    unsigned result;  // frame 3 + sums 5
  };
  // Every finished sum is 5 + 3 = 8. At shift 3 the 8-bit and 12-bit routines give 8 shr 3 = 1.
  // The 16-bit routine shifts left by 4 - shift, giving 8 at shift 4 and 16 at shift 3. All other
  // listed shifts, including 16-bit shifts from 5 up, give 0, as in the model of
  // ResultsFollowTheRuleOnRandomFrames.
  const Case cases[] = {
      {Accumulate8, false, 15, 0},  {Accumulate8, false, 16, 0},  {Accumulate8, false, 20, 0},
      {Accumulate8, false, 3, 1},   {Accumulate12, true, 16, 0},  {Accumulate12, true, 31, 0},
      {Accumulate12, true, 3, 1},   {Accumulate16, true, 4, 8},   {Accumulate16, true, 5, 0},
      {Accumulate16, true, 16, 0},  {Accumulate16, true, 3, 16},
  };
  for (CopyLevel level : Levels()) {
    AtLevel at(level);
    for (const Case& c : cases) {
      const std::size_t n = 35;
      std::vector<std::uint16_t> sums(n, 5);
      // The counter is set to 2^shift - 1, so the call about to be made finishes the run.
      std::uint32_t counter = (1u << c.shift) - 1;
      std::vector<std::uint8_t> bytes(n, 3);
      std::vector<std::uint16_t> words(n, 3);
      // The routine type takes the frame as a plain pointer, so bytes or words are chosen here by
      // the routine's depth.
      EXPECT_TRUE(c.routine(counter, c.shift, n, sums.data(), c.words ? static_cast<void*>(words.data()) : bytes.data()));
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(c.words ? words[i] : bytes[i], c.result) << Name(level) << " shift " << c.shift << " sample " << i;
      }
    }
  }
}

TEST(Accumulate, RunsOfThirtyTwoDoublingsOrMoreNeverEnd) {
  std::vector<std::uint16_t> sums(8, 0);
  std::vector<std::uint8_t> frame(8, 9);
  // The counter starts 16 below 2^32 and there are 32 calls, so the count passes through zero on
  // the way. At shift 32 even that is expected not to end a run.
  std::uint32_t counter = 0xFFFFFFF0u;
  // Every call is expected to return false and leave the frame's 9s unchanged, since no average is
  // written.
  for (int i = 0; i < 32; ++i) EXPECT_FALSE(Accumulate8(counter, 32, 8, sums.data(), frame.data()));
  EXPECT_EQ(frame, std::vector<std::uint8_t>(8, 9));
}

TEST(Accumulate, RunsFollowEachOtherAndARestartedCounterStartsANewRun) {
  std::vector<std::uint16_t> sums(20);
  std::vector<std::uint8_t> frame;
  std::uint32_t counter = 0;
  // Two runs of two: 10, 20 -> 15, then 100, 50 -> 75 (no trace of the first).
  const auto results = Feed(Accumulate8, 1, {10, 20, 100, 50}, 20, frame, sums, counter);
  // The first run's sums start from the zeroed buffer. The second run's 75 shows that its first
  // frame replaced the old sums rather than adding to them.
  EXPECT_EQ(results, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(frame, std::vector<std::uint8_t>(20, 75));
  // A reset in the middle of a run: the frame before it is dropped.
  Feed(Accumulate8, 2, {200, 200}, 20, frame, sums, counter);
  EXPECT_EQ(counter, 2u);
  // The counter is set back to 0 by hand, as the device setters do with AccumCount. The next run
  // then starts from its own samples: 4+8+12+16 = 40, shr 2 = 10, with no trace of the 400 already
  // summed.
  counter = 0;
  const auto after = Feed(Accumulate8, 2, {4, 8, 12, 16}, 20, frame, sums, counter);
  EXPECT_EQ(after, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(frame, std::vector<std::uint8_t>(20, 10));
}

TEST(Accumulate, NothingIsWrittenPastTheSamples) {
  // Guard regions of 40 elements lie past the n samples in the sums and in the frame. The frame is
  // sized for words, so the same buffer serves all three routines.
  const std::size_t n = 45, guard = 40;
  for (CopyLevel level : Levels()) {
    AtLevel at(level);
    for (TAccumRoutine routine : {Accumulate8, Accumulate12, Accumulate16}) {
      const bool words = routine != Accumulate8;
      // 0xBEEF and 0xA5 are fill patterns, so any change past the samples makes the ASSERT fail.
      std::vector<std::uint16_t> sums(n + guard, 0xBEEF);
      std::vector<std::uint8_t> frame((n + guard) * 2, 0xA5);
      std::uint32_t counter = 0;
      // Four frames at shift 2 make a full run, covering the start, add and finish calls. The last
      // call at shift 0 covers the pass-through branch.
      for (int i = 0; i < 4; ++i) routine(counter, 2, n, sums.data(), frame.data());
      routine(counter, 0, n, sums.data(), frame.data());
      for (std::size_t i = n; i < n + guard; ++i) ASSERT_EQ(sums[i], 0xBEEF) << Name(level) << " sum " << i;
      // The 8-bit routine owns n bytes of the frame, and the word routines own 2n bytes.
      for (std::size_t i = n * (words ? 2 : 1); i < frame.size(); ++i)
        ASSERT_EQ(frame[i], 0xA5) << Name(level) << " byte " << i;
    }
  }
}

// Every branch of every routine at every vector level against the scalar
// reference, on random samples and sums, at sizes around the vector blocks
// and at every shift from 0 to 17.
TEST(Accumulate, VectorLevelsMatchTheReferenceBitForBit) {
  const std::vector<CopyLevel> levels = Levels();
  if (levels.size() < 2) GTEST_SKIP() << "no vector level on this processor";
  // Sizes around multiples of 16, 32 and 64, plus 0, so block loops, their tails and the empty
  // case are all compared.
  const std::size_t sizes[] = {0, 1, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1001, 4099};
  std::mt19937 rng(4242);
  struct Branch {
    const char* name;
    std::uint32_t counter;  // before the call, with shift: start, add or finish
  };
  for (TAccumRoutine routine : {Accumulate8, Accumulate12, Accumulate16}) {
    const bool words = routine != Accumulate8;
    for (std::size_t n : sizes) {
      for (std::uint32_t shift = 0; shift <= 17; ++shift) {
        // The run length in frames. Shifts here stop at 17, so it is always 2^shift.
        const std::uint32_t frames = shift >= 32 ? 0 : (1u << shift);
        // The three counters pick the routine's branches: 0 starts a run, 1 adds to it, and
        // 2^shift - 1 finishes it. At shift 0 all three are 0, and at shift 1 the last two
        // coincide, so those shifts cover fewer distinct branches.
        for (std::uint32_t before : {0u, 1u, frames - 1}) {
          // Both buffers have one element more than n, are copied to every level and are compared
          // whole. A write one past the samples therefore shows as a mismatch with the reference.
          std::vector<std::uint16_t> sums0(n + 1);
          std::vector<std::uint8_t> frame0((n + 1) * 2);
          // Random sums and bytes cover many starting states, including sums near 65535 that wrap
          // and 8-bit results above 255.
          for (auto& s : sums0) s = static_cast<std::uint16_t>(rng());
          for (auto& b : frame0) b = static_cast<std::uint8_t>(rng());
          if (words && n > 0) {
            // 12-bit samples mostly, some full words.
            for (std::size_t i = 0; i < n; ++i) {
              // On a little-endian host, index 2i+1 is the upper byte of sample i. Clearing its
              // top nibble three times in four keeps those samples within 12 bits.
              if (rng() % 4 != 0) frame0[2 * i + 1] &= 0x0F;
            }
          }
          std::vector<std::uint16_t> sumsRef = sums0;
          std::vector<std::uint8_t> frameRef = frame0;
          std::uint32_t counterRef = before;
          bool resultRef;
          {
            AtLevel at(CopyLevel::Scalar);
            resultRef = routine(counterRef, shift, n, sumsRef.data(), frameRef.data());
          }
          for (std::size_t l = 1; l < levels.size(); ++l) {
            AtLevel at(levels[l]);
            std::vector<std::uint16_t> sums = sums0;
            std::vector<std::uint8_t> frame = frame0;
            std::uint32_t counter = before;
            const bool result = routine(counter, shift, n, sums.data(), frame.data());
            const std::string where = Name(levels[l]) + (words ? " words" : " bytes") + " n=" + std::to_string(n) +
                                      " shift=" + std::to_string(shift) + " counter=" + std::to_string(before);
            // ASSERT ends the test at the first differing case instead of repeating the failure
            // through the remaining loops.
            ASSERT_EQ(result, resultRef) << where;
            ASSERT_EQ(counter, counterRef) << where;
            ASSERT_EQ(sums, sumsRef) << where;
            ASSERT_EQ(frame, frameRef) << where;
          }
        }
      }
    }
  }
}

// The routines against a plain model of the rule: random 12-bit samples
// summed in wide integers, the sum taken modulo 2^16.
TEST(Accumulate, ResultsFollowTheRuleOnRandomFrames) {
  std::mt19937 rng(77);
  for (CopyLevel level : Levels()) {
    AtLevel at(level);
    // Shifts 1 to 5 give runs of 2 to 32 frames. At shift 5, 32 samples of up to 4095 can reach
    // 131040, so the 16-bit wrap is exercised.
    for (std::uint32_t shift = 1; shift <= 5; ++shift) {
      const std::size_t n = 97;
      std::vector<std::vector<unsigned>> frames(std::size_t{1} << shift, std::vector<unsigned>(n));
      for (auto& f : frames) {
        for (auto& v : f) v = rng() % 4096;
      }
      std::vector<std::uint16_t> s8(n), s12(n), s16(n);
      std::vector<std::uint8_t> b(n);
      std::vector<std::uint16_t> w12(n), w16(n);
      std::uint32_t c8 = 0, c12 = 0, c16 = 0;
      for (std::size_t k = 0; k < frames.size(); ++k) {
        for (std::size_t i = 0; i < n; ++i) {
          // The 8-bit routine sees only the low byte of each random sample, and the model sums the
          // same low bytes.
          b[i] = static_cast<std::uint8_t>(frames[k][i] & 0xFF);
          w12[i] = w16[i] = static_cast<std::uint16_t>(frames[k][i]);
        }
        // All three routines are fed the same frame index, so each must finish its run on exactly
        // the last frame.
        const bool last = k + 1 == frames.size();
        EXPECT_EQ(Accumulate8(c8, shift, n, s8.data(), b.data()), last);
        EXPECT_EQ(Accumulate12(c12, shift, n, s12.data(), w12.data()), last);
        EXPECT_EQ(Accumulate16(c16, shift, n, s16.data(), w16.data()), last);
      }
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t sumBytes = 0, sumWords = 0;
        for (const auto& f : frames) {
          sumBytes += f[i] & 0xFF;
          sumWords += f[i];
        }
        const std::string where = Name(level) + " shift " + std::to_string(shift) + " sample " + std::to_string(i);
        // The 8-bit model: the sum modulo 2^16, shifted right, then held at 255.
        EXPECT_EQ(b[i], std::min<std::uint64_t>((sumBytes & 0xFFFF) >> shift, 255)) << where;
        EXPECT_EQ(w12[i], (sumWords & 0xFFFF) >> shift) << where;
        // The 16-bit model: the wrapped sum is shifted left by 4 - shift and cut to 16 bits, or is
        // 0 for shifts above 4. For example, shift 1 with a sum of 5000 gives 40000.
        const std::uint64_t scaled = shift <= 4 ? ((sumWords & 0xFFFF) << (4 - shift)) & 0xFFFF : 0;
        EXPECT_EQ(w16[i], scaled) << where;
      }
    }
  }
}

// --- Strobe line copier --------------------------------------------------------------------------

// Lines of Width bytes, line i filled with 'A' + i.
std::vector<std::uint8_t> Lettered(int lines, int width) {
  // One byte per pixel and Width bytes per line.
  std::vector<std::uint8_t> v(static_cast<std::size_t>(lines) * width);
  for (int i = 0; i < lines; ++i) std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(i) * width, width, 'A' + i);
  return v;
}

std::string LineLetters(const std::vector<std::uint8_t>& v, int lines, int width) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    const auto* line = v.data() + static_cast<std::size_t>(i) * width;
    // A line reads as its letter only if every byte matches the first, so a partly copied or mixed
    // line shows as '?'.
    const bool whole = std::all_of(line, line + width, [line](std::uint8_t b) { return b == line[0]; });
    s += whole ? static_cast<char>(line[0]) : '?';
  }
  return s;
}

TEST(StrobeLineCopier, PutsTheLinesInOrder) {
  struct Case {
    std::int32_t mode;
    int lines;
    const char* result;
  };
  // Mode 0 keeps the lines and mode 1 reverses them. Mode 2 puts the first half on even
  // destination lines and the second half on odd ones (6 lines: ADBECF); with an odd count the
  // last line stays last (5 lines: ACBDE). Mode 3 is mode 2 upside down (FCEBDA), and mode 6
  // matches mode 2 at 4 lines.
  const Case cases[] = {
      {0, 4, "ABCD"},   {1, 4, "DCBA"},   {2, 4, "ACBD"},       {3, 4, "DBCA"},       {6, 4, "ACBD"},
      {2, 2, "AB"},     {3, 2, "BA"},     {2, 6, "ADBECF"},     {3, 6, "FCEBDA"},     {1, 3, "CBA"},
      {2, 5, "ACBDE"},  {3, 5, "EDBCA"},  {2, 1, "A"},          {3, 1, "A"},          {0, 5, "ABCDE"},
  };
  for (const Case& c : cases) {
    // Widths of 4, 12 and 764 bytes cover short lines, lines that are not a block multiple, and
    // long lines, each of which must be copied whole.
    for (int width : {4, 12, 764}) {
      const auto src = Lettered(c.lines, width);
      // Sixteen spare bytes of '.' after the image catch any write beyond lines x width.
      std::vector<std::uint8_t> dst(src.size() + 16, '.');
      vp587::CopyStrobeByLineOrder(c.mode, c.lines, width, dst.data(), src.data());
      EXPECT_EQ(LineLetters(dst, c.lines, width), c.result) << "mode " << c.mode << ", " << c.lines << " lines";
      EXPECT_EQ(std::count(dst.end() - 16, dst.end(), '.'), 16) << "nothing past the image";
    }
  }
}

TEST(StrobeLineCopier, EmptyImagesCopyNothing) {
  const auto src = Lettered(4, 8);
  std::vector<std::uint8_t> dst(32, '.');
  for (std::int32_t mode = 0; mode < 4; ++mode) {
    // Zero lines, zero width, a negative line count and a null destination are each expected to
    // copy nothing, for every mode from 0 to 3.
    vp587::CopyStrobeByLineOrder(mode, 0, 8, dst.data(), src.data());
    vp587::CopyStrobeByLineOrder(mode, 4, 0, dst.data(), src.data());
    vp587::CopyStrobeByLineOrder(mode, -4, 8, dst.data(), src.data());
    vp587::CopyStrobeByLineOrder(mode, 4, 8, nullptr, src.data());
  }
  // After all sixteen calls the destination must still hold only '.'.
  EXPECT_EQ(dst, std::vector<std::uint8_t>(32, '.'));
}

// --- Setters and per-frame steps on the boards -------------------------------------------------------

using Vp587Accum = OpenVp587Test;

TEST_F(Vp587Accum, K30WidensTheBoardsAveragingBySoftware) {
  // Hardware method 0 up to mode 5 on both channels.
  auto& d = Open(vp587::kZq587k30, 0x00010001);
  // An AccumCountMask of 255 is expected once the software modes are added to the board's own.
  EXPECT_EQ(d.DeviceInfo.CaptureCaps.AccumCountMask, 255u) << "the software modes are offered";
  d.FlushRegs();
  // Board variable 144 and AccumCount are made non-zero, so the test can see SetAccumMode clear
  // both.
  board_.board->SetVar(144, 9);
  d.AccumCount = 3;
  // Mode 7 is beyond the board's 5. Register 0xA4 gets 5, and the remaining 7 - 5 = 2 doublings (4
  // frames) go to the software shift.
  ASSERT_TRUE(d.SetAccumMode(7));
  EXPECT_EQ(Queued(0xA4).value, 5u) << "the board's part";
  EXPECT_EQ(d.AccumShift.load(), 2);
  EXPECT_EQ(d.AccumMode.load(), 7);
  EXPECT_EQ(d.AccumCount.load(), 0u);
  EXPECT_EQ(board_.board->Var(144), 0u);
  // The mode change queues register 0x3C once, with bit 0x100 clear.
  EXPECT_EQ(Queued(0x3C).pending, 1u);
  EXPECT_EQ(Queued(0x3C).value & 0x100, 0u);
  // Mode 9 is refused, and the checks below expect the mode and shift unchanged.
  EXPECT_FALSE(d.SetAccumMode(9));
  EXPECT_EQ(d.AccumMode.load(), 7) << "a refused mode changes nothing";
  EXPECT_EQ(d.AccumShift.load(), 2);
  // Mode 8 gives a shift of 8 - 5 = 3 (8 frames in software), with the board still at 5.
  ASSERT_TRUE(d.SetAccumMode(8));
  EXPECT_EQ(d.AccumShift.load(), 3);
  EXPECT_EQ(Queued(0xA4).value, 5u);
  // Mode 4 is within the board's reach, so the board does all of it and the software shift drops
  // to 0.
  ASSERT_TRUE(d.SetAccumMode(4));
  EXPECT_EQ(d.AccumShift.load(), 0) << "within the board's reach";
  EXPECT_EQ(Queued(0xA4).value, 4u);
  // The strobe side.
  board_.board->SetVar(148, 9);
  d.AccumCountStb = 5;
  // Strobe mode 6 splits the same way through register 0xCC: board 5 and software shift 1. Board
  // variable 148 and AccumCountStb are cleared, and bit 0x100 of 0xA8 is clear.
  ASSERT_TRUE(d.SetAccumModeStb(6));
  EXPECT_EQ(Queued(0xCC).value, 5u);
  EXPECT_EQ(d.AccumShiftStb.load(), 1);
  EXPECT_EQ(d.AccumCountStb.load(), 0u);
  EXPECT_EQ(board_.board->Var(148), 0u);
  EXPECT_EQ(Queued(0xA8).value & 0x100, 0u);
  EXPECT_EQ(d.AccumShift.load(), 0) << "the channels keep their own";
  EXPECT_FALSE(d.SetAccumModeStb(9));
}

TEST_F(Vp587Accum, K30MethodOneIsTheBoardsAlone) {
  // Method 0 up to 5 and method 1 up to 6 on the capture channel.
  auto& d = Open(vp587::kZq587k30, 0x9);
  ASSERT_TRUE(d.SetAccumMode(7));
  ASSERT_EQ(d.AccumShift.load(), 2);
  // Switching to method 1 re-checks the current mode against method 1's limit of 6. Mode 7 does
  // not fit, so the mode falls to 0.
  ASSERT_TRUE(d.SetAccumMethod(1));
  EXPECT_EQ(d.AccumMethod.load(), 1);
  EXPECT_EQ(d.AccumMode.load(), 0) << "mode 7 is out of method 1's reach";
  // Method 1 reaches mode 6 on the board alone, through register 0xD8 rather than 0xA4, so no
  // software shift is left.
  ASSERT_TRUE(d.SetAccumMode(6));
  EXPECT_EQ(Queued(0xD8).value, 6u * 16 + 7);
  EXPECT_EQ(d.AccumShift.load(), 0);
  EXPECT_FALSE(d.SetAccumMode(7));
  // Back on method 0, the kept mode 6 is split again: board 5 in 0xA4 and software shift 1.
  ASSERT_TRUE(d.SetAccumMethod(0));
  EXPECT_EQ(d.AccumMode.load(), 6) << "the mode is kept across the method change";
  EXPECT_EQ(d.AccumShift.load(), 1);
  EXPECT_EQ(Queued(0xA4).value, 5u);
  EXPECT_FALSE(d.SetAccumMethod(2));
  // The strobe channel offers no method: asking for one is answered false.
  EXPECT_FALSE(d.SetAccumMethodStb(1));
  EXPECT_EQ(d.AccumMethodStb.load(), 0);
}

TEST_F(Vp587Accum, Clock16AccumulatesInSoftwareOnly) {
  for (const TVp587Traits* t : {&vp587::kZq587vpClock16, &vp587::kZq589vpClock16}) {
    auto& d = Open(*t, 0x000F000F);
    // An AccumModeLimits[0] of 4 is the highest capture mode these builds accept.
    EXPECT_EQ(d.AccumModeLimits[0], 4);
    // The routine slot holds one of the three routines; after open it is the 8-bit one.
    EXPECT_EQ(d.AccumRoutine.load(), Accumulate8) << "8 bits after open";
    d.FlushRegs();
    d.AccumCount = 2;
    // Mode 4 is taken in software only. No 0xA4 write is queued, and the count restarts.
    ASSERT_TRUE(d.SetAccumMode(4)) << t->LibraryName;
    EXPECT_EQ(d.AccumMode.load(), 4);
    EXPECT_EQ(d.AccumCount.load(), 0u);
    EXPECT_EQ(Queued(0xA4).pending, 0u) << "no register";
    // The mode change also moves the capture deadline, expected at DeadlineAfter of TimeCapture()
    // x 2500.0.
    EXPECT_EQ(d.CaptureDeadline.load(), TZq5xxDevice::DeadlineAfter(d.TimeCapture() * 2500.0));
    EXPECT_FALSE(d.SetAccumMode(5));
    EXPECT_EQ(d.AccumMode.load(), 4);
    EXPECT_FALSE(d.SetAccumModeStb(1));
    EXPECT_TRUE(d.SetAccumModeStb(0));
    // Methods: only 0, and asking sets the mode back to none.
    d.AccumCount = 2;
    EXPECT_FALSE(d.SetAccumMethod(1));
    EXPECT_EQ(d.AccumMethod.load(), 0);
    EXPECT_EQ(d.AccumMode.load(), 0);
    EXPECT_EQ(d.AccumCount.load(), 0u);
    EXPECT_TRUE(d.SetAccumMethod(0));
    EXPECT_FALSE(d.SetAccumMethodStb(1));
    EXPECT_TRUE(d.SetAccumMethodStb(0));
    // Depths choose the routine and start a new run.
    struct Depth {
      std::int32_t bits;
      bool ok;
      TAccumRoutine routine;
      std::uint32_t deep;
    };
    // Order matters here. The refused 10 bits follows 12 and is expected to leave the 12-bit
    // routine, the count of 3 and bit 0x80 of 0x3C as they were. 12 and 16 bits set bit 0x80, 8
    // bits clears it, and each accepted depth restarts the run.
    const Depth depths[] = {{12, true, Accumulate12, 0x80}, {10, false, Accumulate12, 0x80},
                            {16, true, Accumulate16, 0x80}, {8, true, Accumulate8, 0},
                            {16, true, Accumulate16, 0x80}};
    for (const Depth& b : depths) {
      d.AccumCount = 3;
      EXPECT_EQ(d.SetADCBits(b.bits), b.ok) << b.bits;
      EXPECT_EQ(d.AccumRoutine.load(), b.routine) << b.bits;
      EXPECT_EQ(d.AccumCount.load(), b.ok ? 0u : 3u) << b.bits;
      EXPECT_EQ(Queued(0x3C).value & 0x80, b.deep) << b.bits;
    }
    for (std::int32_t bits : {0, 8, 12, 16}) EXPECT_TRUE(d.SetImageBits(bits)) << bits;
    EXPECT_FALSE(d.SetImageBits(10));
    // Each build is destroyed and its emulated boards unplugged before the next build is opened.
    Destroy(d);
    emu::UnplugAll();
  }
}

TEST_F(Vp587Accum, Clock16RefusesDeepSamplesThatDoNotFit) {
  auto& d = Open(vp587::kZq587vpClock16);
  // The window is 2032 x 1024 = 2080768 samples. At two bytes a sample, the frame would need
  // 4161536 bytes.
  const TTvSignal big{0, 64000, 2048, 2100, 2032, 1024, 8, 2, 0, 0};
  ASSERT_TRUE(d.SetInSignal(big));
  ASSERT_EQ(d.Width() * d.Height(), 2032 * 1024);
  d.AccumCount = 3;
  // Both deeper depths are refused for this window. The routine stays 8-bit and the count of 3 is
  // kept.
  EXPECT_FALSE(d.SetADCBits(16));
  EXPECT_FALSE(d.SetADCBits(12));
  EXPECT_EQ(d.AccumRoutine.load(), Accumulate8);
  EXPECT_EQ(d.AccumCount.load(), 3u) << "a refused depth keeps the run";
}

TEST_F(Vp587Accum, HardwareBuildsPassEveryFrame) {
  auto& d = Open(vp587::kZq587vpClock, 0x1);
  ASSERT_TRUE(d.SetAccumMode(3));
  std::vector<std::uint8_t> frame(d.Width() * d.Height(), 77), raw(frame.size(), 5);
  for (int i = 0; i < 3; ++i) {
    // Every call is expected to return true and leave the frame's 77s untouched even though raw
    // holds 5s, so in this build neither step writes the frame.
    EXPECT_TRUE(d.AccumulateCapture(frame.data()));
    EXPECT_TRUE(d.AccumulateStrobe(raw.data(), frame.data()));
  }
  EXPECT_EQ(frame, std::vector<std::uint8_t>(frame.size(), 77));
}

// Frames of the whole largest 8-bit window average to the last sample: its
// sums need two bytes a sample, twice the board's image.
TEST_F(Vp587Accum, Clock16SumsHoldTheLargestWindow) {
  for (const TVp587Traits* t : {&vp587::kZq587vpClock16, &vp587::kZq589vpClock16}) {
    auto& d = Open(*t);
    // As many 2032-byte lines as the board's image holds, capped at 2048.
    const std::int32_t lines = static_cast<std::int32_t>(t->Template->MaxImageBytes / 2032);
    const TTvSignal big{0, 64000, 2048, 2100, 2032, std::min(lines, 2048), 8, 2, 0, 0};
    ASSERT_TRUE(d.SetInSignal(big));
    const std::size_t samples = static_cast<std::size_t>(d.Width()) * d.Height();
    // The samples exceed half the image's bytes, so the 16-bit sums (two bytes each) take more
    // room than the image itself.
    ASSERT_GT(samples, t->Template->MaxImageBytes / 2) << t->LibraryName;
    // Mode 2 on these builds is 4 frames in software: 10+20+30+44 = 104, shr 2 = 26.
    ASSERT_TRUE(d.SetAccumMode(2));
    std::vector<std::uint8_t> frame(t->Template->MaxImageBytes);
    const std::uint8_t values[] = {10, 20, 30, 44};
    for (int i = 0; i < 4; ++i) {
      std::fill(frame.begin(), frame.end(), values[i]);
      EXPECT_EQ(d.AccumulateCapture(frame.data()), i == 3);
    }
    EXPECT_EQ(frame[0], 26);
    EXPECT_EQ(frame[samples - 1], 26) << t->LibraryName << ": the last sample";
    // 16 bits: half as many samples, each two bytes of the frame.
    d.SetHeight(d.Height() / 2);
    ASSERT_TRUE(d.SetADCBits(16));
    // Mode 1 is a run of two: 100+103 = 203, which the 16-bit routine shifts left by 4 - 1 = 3 to
    // give 1624.
    ASSERT_TRUE(d.SetAccumMode(1));
    const std::size_t words = static_cast<std::size_t>(d.Width()) * d.Height();
    std::vector<std::uint16_t> wide(t->Template->MaxImageBytes / 2);
    // The return values are not checked here; only the last word's value is.
    for (std::uint16_t v : {100, 103}) {
      std::fill(wide.begin(), wide.end(), v);
      d.AccumulateCapture(wide.data());
    }
    EXPECT_EQ(wide[words - 1], (100 + 103) * 8) << t->LibraryName << ": the sum scaled to 16 bits";
    Destroy(d);
    emu::UnplugAll();
  }
}

// Capture and strobe runs of zq587k30 at the same time, each with its own
// sums.
TEST_F(Vp587Accum, K30CaptureAndStrobeRunsKeepApart) {
  auto& d = Open(vp587::kZq587k30, 0x00010001);
  ASSERT_TRUE(d.SetAccumMode(7));     // 4 frames in software
  ASSERT_TRUE(d.SetAccumModeStb(6));  // 2 frames
  d.SetInverseOrderLines(0);
  const std::size_t samples = static_cast<std::size_t>(d.Width()) * d.Height();
  const std::size_t stbSamples = static_cast<std::size_t>(d.WidthStb()) * d.HeightStb();
  // The capture window has more samples than the strobe window, so each channel's last sample is
  // checked at its own index.
  ASSERT_GT(samples, stbSamples);
  const std::size_t half = d.DeviceInfo.MaxImageBytes / 2;
  std::vector<std::uint8_t> capture(d.DeviceInfo.MaxImageBytes), raw(half), strobe(half);
  const auto captureFrame = [&](std::uint8_t v) {
    std::fill(capture.begin(), capture.end(), v);
    return d.AccumulateCapture(capture.data());
  };
  const auto strobeFrame = [&](std::uint8_t v) {
    std::fill(raw.begin(), raw.end(), v);
    return d.AccumulateStrobe(raw.data(), strobe.data());
  };
  // Calls alternate between channels. The strobe's run of two ends on its second frame while the
  // capture's run of four is still going, so the two counters and sums must not mix.
  EXPECT_FALSE(captureFrame(100));
  EXPECT_FALSE(strobeFrame(7));
  EXPECT_FALSE(captureFrame(110));
  EXPECT_TRUE(strobeFrame(9));
  EXPECT_FALSE(captureFrame(120));
  EXPECT_TRUE(captureFrame(130));
  // The strobe gives 7+9 = 16, shr 1 = 8. The capture gives 100+110+120+130 = 460, shr 2 = 115.
  EXPECT_EQ(strobe[0], 8);
  EXPECT_EQ(strobe[stbSamples - 1], 8);
  EXPECT_EQ(capture[0], 115);
  EXPECT_EQ(capture[samples - 1], 115);
  EXPECT_EQ(d.AccumCount.load(), 0u);
  EXPECT_EQ(d.AccumCountStb.load(), 0u);
}

// zq587k30 takes 12-bit captures and strobes too: the board's averages are
// words then, and the software run averages them as words.
TEST_F(Vp587Accum, K30AveragesTwelveBitSamplesAsWords) {
  auto& d = Open(vp587::kZq587k30, 0x00010001);
  // Both channels are at 12 bits, so samples are words and the runs go through the 12-bit routine.
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetADCBitsStb(12));
  ASSERT_TRUE(d.SetAccumMode(7));     // 4 frames in software
  ASSERT_TRUE(d.SetAccumModeStb(6));  // 2 frames
  d.SetInverseOrderLines(0);
  const std::size_t samples = static_cast<std::size_t>(d.Width()) * d.Height();
  const std::size_t stbSamples = static_cast<std::size_t>(d.WidthStb()) * d.HeightStb();
  const std::size_t halfWords = d.DeviceInfo.MaxImageBytes / 4;
  ASSERT_LE(stbSamples, halfWords);
  // The strobe output is pre-filled with 0xAAAA, so a write past its stbSamples words shows up.
  std::vector<std::uint16_t> capture(d.DeviceInfo.MaxImageBytes / 2), raw(halfWords), strobe(halfWords, 0xAAAA);
  const auto captureFrame = [&](std::uint16_t v) {
    std::fill(capture.begin(), capture.end(), v);
    return d.AccumulateCapture(capture.data());
  };
  const auto strobeFrame = [&](std::uint16_t v) {
    std::fill(raw.begin(), raw.end(), v);
    return d.AccumulateStrobe(raw.data(), strobe.data());
  };
  // Interleaved as in the 8-bit test, and 12-bit results are not scaled. The capture gives
  // 1000+1100+1200+1300 = 4600, shr 2 = 1150. The strobe gives 4000+3800 = 7800, shr 1 = 3900.
  EXPECT_FALSE(captureFrame(1000));
  EXPECT_FALSE(strobeFrame(4000));
  EXPECT_FALSE(captureFrame(1100));
  EXPECT_TRUE(strobeFrame(3800));
  EXPECT_FALSE(captureFrame(1200));
  EXPECT_TRUE(captureFrame(1300));
  EXPECT_EQ(capture[0], 1150);
  EXPECT_EQ(capture[samples - 1], 1150);
  EXPECT_EQ(strobe[0], 3900);
  EXPECT_EQ(strobe[stbSamples - 1], 3900);
  EXPECT_EQ(strobe[stbSamples], 0xAAAA) << "nothing past the strobe image";
}

TEST_F(Vp587Accum, K30StrobeLinesComeInOrder) {
  auto& d = Open(vp587::kZq587k30, 0x00010001);
  // A small 16 by 6 strobe image of lettered lines, so the line order can be read off the output.
  d.SetWidthStb(16);
  d.SetHeightStb(6);
  ASSERT_EQ(d.WidthStb(), 16);
  ASSERT_EQ(d.HeightStb(), 6);
  // Whether the strobe window is interlaced decides which order is expected.
  const bool interlaced = d.StbWindow.Interlace != 0;
  const auto raw = Lettered(6, 16);
  std::vector<std::uint8_t> frame(d.DeviceInfo.MaxImageBytes / 2, '.');
  ASSERT_TRUE(d.SetInverseOrderLines(1));
  // No strobe mode is set, so the frame is expected to finish at once.
  EXPECT_TRUE(d.AccumulateStrobe(raw.data(), frame.data())) << "no software stage on the strobe";
  // With inverse order and interlace, the copy matches copier mode 3 (FCEBDA); without interlace
  // it is a plain reversal. Order 0 below matches mode 2 or the straight order.
  EXPECT_EQ(LineLetters(frame, 6, 16), interlaced ? "FCEBDA" : "FEDCBA");
  ASSERT_TRUE(d.SetInverseOrderLines(0));
  d.AccumulateStrobe(raw.data(), frame.data());
  EXPECT_EQ(LineLetters(frame, 6, 16), interlaced ? "ADBECF" : "ABCDEF");
  // The byte just after 6 lines of 16 must still be '.'.
  EXPECT_EQ(frame[6 * 16], '.') << "nothing past the strobe image";
}

TEST_F(Vp587Accum, SettingTheModeStartsANewRun) {
  auto& d = Open(vp587::kZq587k30, 0x1);
  ASSERT_TRUE(d.SetAccumMode(6));  // 2 frames in software
  std::vector<std::uint8_t> frame(d.DeviceInfo.MaxImageBytes);
  const auto feed = [&](std::uint8_t v) {
    std::fill(frame.begin(), frame.end(), v);
    return d.AccumulateCapture(frame.data());
  };
  // The first frame's sums of 200 are left behind when the same mode is set again. 10+30 = 40, shr
  // 1 = 20 shows that the new run started from 10 alone.
  EXPECT_FALSE(feed(200));
  ASSERT_TRUE(d.SetAccumMode(6));
  EXPECT_FALSE(feed(10));
  EXPECT_TRUE(feed(30));
  EXPECT_EQ(frame[0], 20) << "the frame before the reset is not in the result";
}

// The interrupt thread accumulates while the host changes the mode: the
// counters are shared (ThreadSanitizer watches them), and once the host
// stops, a whole run gives the average again.
TEST_F(Vp587Accum, HostResetsWhileFramesArrive) {
  auto& d = Open(vp587::kZq587k30, 0x1);
  ASSERT_TRUE(d.SetAccumMode(7));
  const std::size_t samples = static_cast<std::size_t>(d.Width()) * d.Height();
  std::vector<std::uint8_t> frame(samples);
  std::atomic<bool> stop{false};
  // Plays the interrupt thread: it keeps feeding frames with a rising, wrapping byte value until
  // told to stop.
  std::thread irq([&] {
    std::uint8_t v = 0;
    while (!stop.load()) {
      std::fill(frame.begin(), frame.end(), v++);
      d.AccumulateCapture(frame.data());
    }
  });
  // Each call alternates between runs of two and four frames, resetting the count while the other
  // thread may be part way through a run.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(d.SetAccumMode(i % 2 == 0 ? 6 : 7));
  stop = true;
  irq.join();
  // After the join only this thread touches the device. The mode is set again to start a clean run
  // of four: 40+50+60+70 = 220, shr 2 = 55.
  ASSERT_TRUE(d.SetAccumMode(7));
  int finished = 0;
  for (std::uint8_t v : {40, 50, 60, 70}) {
    std::fill(frame.begin(), frame.end(), v);
    finished += d.AccumulateCapture(frame.data()) ? 1 : 0;
  }
  // Exactly one of the four frames ends the run.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(frame[samples - 1], 55);
}

// --- Runs against changes half way through ------------------------------------------------------

// zq587k30 sums 8-bit frames as bytes and 12-bit ones as words: a new depth
// half-way through a run must not finish it on sums of the other depth.
TEST_F(Vp587Accum, K30DepthChangeHalfWayThroughARunStartsANewOne) {
  struct Channel {
    const char* name;
    // Pointers to member functions let the same body run on either channel: the depth setter from
    // TZq5xxDevice and the mode setter from TZqVp587Device.
    bool (TZq5xxDevice::*setBits)(std::int32_t);
    bool (TZqVp587Device::*setMode)(std::uint8_t);
    bool strobe;
  };
  const Channel channels[] = {{"capture", &TZq5xxDevice::SetADCBits, &TZqVp587Device::SetAccumMode, false},
                              {"strobe", &TZq5xxDevice::SetADCBitsStb, &TZqVp587Device::SetAccumModeStb, true}};
  for (const Channel& c : channels) {
    auto& d = Open(vp587::kZq587k30, 0x00010001);  // the board averages up to mode 5 on both
    d.SetHeight(256);
    d.SetInverseOrderLines(0);
    ASSERT_TRUE((d.*c.setMode)(6)) << c.name;  // two frames in software
    const std::size_t half = d.DeviceInfo.MaxImageBytes / 2;
    // The byte frame of 200s is the first frame of the run. words is the 12-bit buffer for the
    // next two frames.
    std::vector<std::uint8_t> bytes(d.DeviceInfo.MaxImageBytes, 200), raw(half), image(half);
    std::vector<std::uint16_t> words(d.DeviceInfo.MaxImageBytes / 2);
    // The capture accumulates the frame in place. The strobe copies half the image's bytes into
    // raw and writes its result to image.
    const auto frame = [&](void* f) {
      if (!c.strobe) return d.AccumulateCapture(f);
      std::memcpy(raw.data(), f, half);
      return d.AccumulateStrobe(raw.data(), image.data());
    };
    // For the strobe, the result is read as words out of the byte buffer image; for the capture,
    // it is read from words itself.
    const auto result = [&](std::size_t i) -> std::uint16_t {
      if (c.strobe) return reinterpret_cast<const std::uint16_t*>(image.data())[i];
      return words[i];
    };
    EXPECT_FALSE(frame(bytes.data())) << c.name << ": the first 8-bit frame of a run";
    // The depth changes after one 8-bit frame, so the next 12-bit frame is expected to start a new
    // run rather than finish the old one on byte sums.
    ASSERT_TRUE((d.*c.setBits)(12)) << c.name;
    std::fill(words.begin(), words.end(), std::uint16_t{3000});
    EXPECT_FALSE(frame(words.data())) << c.name << ": the first 12-bit frame starts a new run";
    std::fill(words.begin(), words.end(), std::uint16_t{3002});
    EXPECT_TRUE(frame(words.data())) << c.name;
    // 3000+3002 = 6002, shr 1 = 3001, which shows the 200s are not in the sums.
    EXPECT_EQ(result(0), 3001) << c.name << ": the average of the two 12-bit frames alone";
    Destroy(d);
    emu::UnplugAll();
  }
}

// The host sets a shorter run's mode before it sets the counter back to 0;
// a frame that comes in between sees the new mode with the old run's count.
// It must start a new run, not finish one on sums of more frames than the
// new mode divides by.
TEST_F(Vp587Accum, FrameThatSeesALongerRunsCounterStartsANewRun) {
  struct Build {
    const vp587::TVp587Traits* traits;
    std::uint32_t capabilities;
    std::uint8_t mode;  // two frames in software
  };
  // Both builds get a two-frame software run: mode 6 on zq587k30 with capability 0x1, and mode 1
  // on the Clock16 build.
  const Build builds[] = {{&vp587::kZq587k30, 0x1, 6}, {&vp587::kZq587vpClock16, 0, 1}};
  for (const Build& b : builds) {
    auto& d = Open(*b.traits, b.capabilities);
    ASSERT_TRUE(d.SetAccumMode(b.mode)) << b.traits->LibraryName;
    std::vector<std::uint8_t> frame(d.DeviceInfo.MaxImageBytes);
    const auto feed = [&](std::uint8_t v) {
      std::fill(frame.begin(), frame.end(), v);
      return d.AccumulateCapture(frame.data());
    };
    // Seven frames of a run of sixteen were summed when the mode changed.
    d.AccumCount = 7;
    // A count of 7 is past the last frame of a run of two. The frame is expected to start a new
    // run instead of ending one: 40+60 = 100, shr 1 = 50.
    EXPECT_FALSE(feed(40)) << b.traits->LibraryName << ": the frame starts a new run";
    EXPECT_TRUE(feed(60)) << b.traits->LibraryName;
    EXPECT_EQ(frame[0], 50) << b.traits->LibraryName;
    Destroy(d);
    emu::UnplugAll();
  }
}

}  // namespace
}  // namespace zq::test
