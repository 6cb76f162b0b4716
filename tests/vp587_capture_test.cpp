// The six 587/589 builds end to end on the emulated board: the board's input
// writes its test pattern, the stored programs move it through the DMA lists
// the library armed, and the handler calls the host back; the copies must
// show the pattern in line order, at the depth asked for, decimated when
// asked, with the statistics and field duplication, the software accumulation of zq587k30 and the
// Clock16 builds, the output frames reaching board memory, and time-outs with
// status 1 and 2. The test calls the handler itself after each frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/irqthread.h"
#include "emulator/models/vp587board.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

struct Seen {
  std::vector<std::int32_t> capture, strobe, out;
};
Seen g_seen;
void ZQ_STDCALL OnCapture(std::int32_t s, std::int32_t, std::uint8_t&) { g_seen.capture.push_back(s); }
void ZQ_STDCALL OnStrobe(std::int32_t s, std::int32_t, std::uint8_t&) { g_seen.strobe.push_back(s); }
void ZQ_STDCALL OnOut(std::int32_t s, std::int32_t, std::uint8_t&) { g_seen.out.push_back(s); }

class Vp587Capture : public ManualClockTest, public ::testing::WithParamInterface<const TVp587Traits*> {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    g_seen = {};
  }
  const TVp587Traits& Build() const { return *GetParam(); }
  bool K30() const { return Build().Accumulation == vp587::TAccumulation::HardwarePlusSoftware; }
  TZqVp587Device& Open() {
    auto& d = OpenHandledByTest(board_, Build());
    return d;
  }
  // One frame period of the board, then the handler's pass.
  void Frame(TZqVp587Device& d) {
    board_.model->Step();
    d.HandleInterrupt(10);
  }
  // Frames until the callbacks list grows, at most Limit of them.
  bool FrameUntil(TZqVp587Device& d, const std::vector<std::int32_t>& calls, std::size_t count, int limit = 12) {
    for (int i = 0; i < limit && calls.size() < count; ++i) Frame(d);
    return calls.size() >= count;
  }
  // The copy holds the board's diagonal pattern of one frame, line by line:
  // sample (x, y) = (x + y + f) mod 256, shifted left by Shift.
  static ::testing::AssertionResult Diagonal(const std::vector<std::uint16_t>& img, std::int32_t w, std::int32_t h,
                                             int shift) {
    const std::uint32_t f = img[0] >> shift;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint32_t want = ((static_cast<std::uint32_t>(x + y) + f) & 255) << shift;
        if (img[static_cast<std::size_t>(y) * w + x] != want)
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") = " << img[static_cast<std::size_t>(y) * w + x]
                                               << ", not " << want;
      }
    return ::testing::AssertionSuccess();
  }
  static std::vector<std::uint16_t> Widen(const std::vector<std::uint8_t>& bytes) {
    return std::vector<std::uint16_t>(bytes.begin(), bytes.end());
  }

  Vp587Board board_;
};

TEST_P(Vp587Capture, FramesAndStrobesArriveInLineOrder) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(2));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  const TTvSignal in = d.InWindow, stb = d.StbWindow;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(in.Width) * in.Height);
  std::vector<std::uint8_t> strobe(static_cast<std::size_t>(stb.Width) * stb.Height);
  std::uint32_t last = 0;
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(FrameUntil(d, g_seen.capture, n));
    EXPECT_EQ(g_seen.capture.back(), kStatusDone);
    ASSERT_TRUE(d.CaptureFrame(frame.data(), 0));
    EXPECT_TRUE(Diagonal(Widen(frame), in.Width, in.Height, 0));
    if (n > 1) {
      EXPECT_NE(frame[0], last) << "a new frame";
    }
    last = frame[0];
    ASSERT_TRUE(FrameUntil(d, g_seen.strobe, n));
    EXPECT_EQ(g_seen.strobe.back(), kStatusDone);
    ASSERT_TRUE(d.CaptureStrobe(strobe.data(), 0));
    // The programs' first pass after a start only sets the channels going:
    // the statistics and the strobe image come from the second frame on.
    if (n == 1) continue;
    std::int32_t mn = -1, mx = -1;
    d.GetMinMax(&mn, &mx);
    EXPECT_EQ(static_cast<std::uint32_t>(mn | mx << 8), board_.model->MinMax(0));
    EXPECT_TRUE(Diagonal(Widen(strobe), stb.Width, stb.Height, 0));
  }
}

TEST_P(Vp587Capture, TimeOutsSayWhetherThereIsASignal) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1));
  d.CaptureFrame(nullptr, 0);
  board_.model->SetWithholdFrames(true);
  const auto ms = static_cast<std::uint32_t>(std::lround(d.TimeCapture() * 2500.0));
  platform::testing::AdvanceClock(ms + 1);
  Frame(d);
  ASSERT_EQ(g_seen.capture.size(), 2u);
  EXPECT_EQ(g_seen.capture.back(), kStatusTimeout);
  board_.model->SetNoSignal(true);
  platform::testing::AdvanceClock(ms + 1);
  Frame(d);
  ASSERT_EQ(g_seen.capture.size(), 3u);
  EXPECT_EQ(g_seen.capture.back(), kStatusNoSignal);
  // Frames again: the capture goes on.
  board_.model->SetNoSignal(false);
  board_.model->SetWithholdFrames(false);
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 4));
  EXPECT_EQ(g_seen.capture.back(), kStatusDone);
}

TEST_P(Vp587Capture, DeepSamplesHistogramAndOneField) {
  if (K30()) GTEST_SKIP() << "zq587k30 keeps both fields of its frames";
  auto& d = Open();
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetImageBits(12));
  ASSERT_TRUE(d.SetHistogramMode(1));
  ASSERT_TRUE(d.SetFieldsShowMode(1));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1));
  const TTvSignal in = d.InWindow;
  std::vector<std::uint16_t> img(static_cast<std::size_t>(in.Width) * in.Height);
  ASSERT_TRUE(d.CaptureFrame(img.data(), 0));
  // Field 1 kept: every odd line repeats the even line above it.
  std::vector<std::uint16_t> even;
  for (std::int32_t y = 0; y < in.Height; y += 2)
    even.insert(even.end(), img.begin() + static_cast<std::ptrdiff_t>(y) * in.Width,
                img.begin() + static_cast<std::ptrdiff_t>(y + 1) * in.Width);
  std::int32_t mismatched = 0;
  for (std::int32_t y = 0; y + 1 < in.Height; y += 2)
    mismatched += !std::equal(img.begin() + static_cast<std::ptrdiff_t>(y) * in.Width,
                              img.begin() + static_cast<std::ptrdiff_t>(y + 1) * in.Width,
                              img.begin() + static_cast<std::ptrdiff_t>(y + 1) * in.Width);
  EXPECT_EQ(mismatched, 0);
  // The kept lines are the pattern's even lines at 12 bits.
  const std::uint32_t f = img[0] >> 4;
  bool pattern = true;
  for (std::int32_t y = 0; y < in.Height && pattern; y += 2)
    for (std::int32_t x = 0; x < in.Width && pattern; ++x)
      pattern = img[static_cast<std::size_t>(y) * in.Width + x] == (((static_cast<std::uint32_t>(x + y) + f) & 255) << 4);
  EXPECT_TRUE(pattern);
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 12);
  const auto* counts = static_cast<const std::uint32_t*>(buffer);
  const auto v = img[0];
  EXPECT_EQ(counts[v], static_cast<std::uint32_t>(std::count(img.begin(), img.end(), v)));
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < entries; ++i) total += counts[i];
  EXPECT_EQ(total, img.size());
}

TEST_P(Vp587Capture, DecimatedCopiesTakeEveryOtherSampleOfEveryOtherLine) {
  auto& d = Open();
  ASSERT_TRUE(d.SetScalingMode(1));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1));
  const std::int32_t w = d.InWindow.Width / 2, h = d.InWindow.Height / 2;
  std::vector<std::uint8_t> img(static_cast<std::size_t>(w) * h, 0xEE);
  ASSERT_TRUE(d.CaptureFrame(img.data(), 0));
  // Sample (x, y) of the copy is sample (2x + 1, 2y) of the frame.
  const std::uint32_t f = (img[0] + 255u) & 255u;
  std::int32_t wrong = 0;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      wrong += img[static_cast<std::size_t>(y) * w + x] != ((static_cast<std::uint32_t>(2 * x + 1 + 2 * y) + f) & 255);
  EXPECT_EQ(wrong, 0);
}

TEST_P(Vp587Capture, SoftwareAccumulationCallsBackOncePerRun) {
  const bool clock16 = Build().Accumulation == vp587::TAccumulation::Software16;
  if (!clock16 && !K30()) GTEST_SKIP() << "the board accumulates by itself";
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  // Clock16: four frames a result; zq587k30: two, beyond the board's own.
  if (clock16) {
    ASSERT_TRUE(d.SetAccumMode(2));
  } else {
    d.AccumShift.store(1);  // the software part of the mode (the setters are tested on their own)
  }
  const std::uint32_t run = clock16 ? 4 : 2;
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  const TTvSignal in = d.InWindow;
  std::vector<std::uint8_t> img(static_cast<std::size_t>(in.Width) * in.Height);
  // A first run, copied (which hands the buffer back), then a whole second one.
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1, 16));
  ASSERT_TRUE(d.CaptureFrame(img.data(), 0));
  const std::uint64_t before = board_.model->InputFrames();
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 2, 16));
  EXPECT_EQ(board_.model->InputFrames() - before, run) << "one call per run";
  EXPECT_EQ(std::count(g_seen.capture.begin(), g_seen.capture.end(), kStatusDone), 2);
  // The result is the pattern averaged over the run: still a diagonal where
  // no frame of the run wrapped past 255.
  ASSERT_TRUE(d.CaptureFrame(img.data(), 0));
  const std::int32_t f = img[0];
  for (std::int32_t x = 0; x < 64; ++x)
    if (x + f + static_cast<std::int32_t>(run) < 256) {
      EXPECT_EQ(img[x], x + f) << x;
    }
}

TEST_P(Vp587Capture, OutputFramesReachBoardMemory) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(9));
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  const TTvSignal out = d.OutWindow;
  const std::size_t bytes = static_cast<std::size_t>(out.Width) * out.Height;
  const std::vector<std::uint8_t> src = Pattern(bytes, 21);
  EXPECT_FALSE(d.OutFrame(src.data()));  // queued: the answer is false
  ASSERT_TRUE(FrameUntil(d, g_seen.out, 1));
  EXPECT_EQ(g_seen.out.back(), kStatusDone);
  // One of the output banks holds the frame (the output layout interleaves
  // its fields, so compare the first line).
  bool found = false;
  for (std::uint32_t bank = 0; bank < 8 && !found; ++bank) {
    const std::vector<std::uint8_t> b = board_.model->Banks().Bank(bank);
    found = std::equal(src.begin(), src.begin() + out.Width, b.begin());
  }
  EXPECT_TRUE(found);
  // Without new frames from the host the output times out with status 2.
  board_.model->SetWithholdFrames(true);
  platform::testing::AdvanceClock(static_cast<std::uint32_t>(std::lround(d.TimeFrameOut() * 2500.0)) + 1);
  d.HandleInterrupt(258);
  EXPECT_EQ(g_seen.out.back(), kStatusTimeout);
}

TEST_P(Vp587Capture, OutputRectanglesLandInTheirPlace) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(9));
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  const TTvSignal out = d.OutWindow;
  ASSERT_NE(out.Interlace, 0);
  const std::uint32_t width = static_cast<std::uint32_t>(out.Width);
  const std::uint32_t half = width * static_cast<std::uint32_t>(out.Height) / 2;
  // 32 x 4 samples at column 16 of lines 2..5: lines 2 and 4 in the first
  // field, 3 and 5 in the second.
  const std::vector<std::uint8_t> src = Pattern(32 * 4, 5);
  ASSERT_TRUE(d.OutRect(src.data(), 16, 2, 32, 4));
  ASSERT_TRUE(d.OutRect(nullptr, 0, 0, 0, 0));
  ASSERT_TRUE(FrameUntil(d, g_seen.out, 1));
  const std::uint32_t at[4] = {width + 16, half + width + 16, 2 * width + 16, half + 2 * width + 16};
  bool found = false;
  for (std::uint32_t bank = 0; bank < 8 && !found; ++bank) {
    const std::vector<std::uint8_t> b = board_.model->Banks().Bank(bank);
    found = true;
    for (std::uint32_t line = 0; line < 4; ++line)
      found = found && std::equal(src.begin() + 32 * line, src.begin() + 32 * (line + 1), b.begin() + at[line]);
  }
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Builds, Vp587Capture, ::testing::ValuesIn(vp587::kAllBuilds),
                         [](const ::testing::TestParamInfo<const TVp587Traits*>& info) {
                           return std::string(info.param->LibraryName);
                         });

}  // namespace
}  // namespace zq::test
