// The 5xx builds end to end on the emulated board: the board's input writes
// its test pattern, the stored programs move it through the capture list the
// library armed, and the handler calls the host back; the copies must show
// the pattern in line order, with the frame's statistics; the divider builds
// call back on every n-th frame; output frames reach board memory; time-outs
// give status 1 without signal and 2 with it. The test calls the handler
// itself after each frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/irqthread.h"
#include "core/shared_word.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TVp5xxTraits;

struct Seen {
  std::vector<std::int32_t> capture, out;
  std::vector<std::int32_t> values;
};
Seen g_seen;
void ZQ_STDCALL OnCapture(std::int32_t s, std::int32_t v, std::uint8_t&) {
  g_seen.capture.push_back(s);
  g_seen.values.push_back(v);
}
void ZQ_STDCALL OnOut(std::int32_t s, std::int32_t, std::uint8_t&) { g_seen.out.push_back(s); }
std::vector<std::pair<std::int32_t, std::int32_t>> g_pulses;
void ZQ_STDCALL OnPulse(std::int32_t s, std::int32_t v, std::uint8_t&) { g_pulses.emplace_back(s, v); }

std::vector<const TVp5xxTraits*> CaptureBuilds() {
  std::vector<const TVp5xxTraits*> builds;
  for (const TVp5xxTraits* t : vp5xx::kAllBuilds)
    if (!t->LineBuild) builds.push_back(t);
  return builds;
}

class Vp5xxCapture : public Vp5xxTest, public ::testing::WithParamInterface<const TVp5xxTraits*> {
 protected:
  void SetUp() override {
    Vp5xxTest::SetUp();
    g_seen = {};
    g_pulses.clear();
  }
  const TVp5xxTraits& Build() const { return *GetParam(); }
  vp5xx::TZqVp5xxDevice& Open() {
    auto& d = OpenOn(board_, Build());
    d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    d.InterruptThread->SetSoftTrigger(nullptr);
    return d;
  }
  void Frame(vp5xx::TZqVp5xxDevice& d) {
    board_.model->Step();
    d.HandleInterrupt(10);
  }
  bool FrameUntil(vp5xx::TZqVp5xxDevice& d, const std::vector<std::int32_t>& calls, std::size_t count,
                  int limit = 12) {
    for (int i = 0; i < limit && calls.size() < count; ++i) Frame(d);
    return calls.size() >= count;
  }
  Vp5xxBoard board_;
};

TEST_P(Vp5xxCapture, FramesArriveInLineOrderWithTheirStatistics) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  const TTvSignal in = d.InWindow;
  ASSERT_GT(in.Width, 0);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(in.Width) * in.Height);
  std::uint32_t last = 0;
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(FrameUntil(d, g_seen.capture, n));
    EXPECT_EQ(g_seen.capture.back(), kStatusDone);
    ASSERT_TRUE(d.CaptureFrame(frame.data(), 0));
    EXPECT_TRUE(Diagonal(frame, in.Width, in.Height));
    if (n > 1) {
      EXPECT_NE(frame[0], last) << "a new frame";
    }
    last = frame[0];
    // The list is taken only after a frame program served the frame, so the
    // first copy is a captured frame too, with its statistics.
    std::int32_t mn = -1, mx = -1;
    d.GetMinMax(&mn, &mx);
    EXPECT_EQ(static_cast<std::uint32_t>(mn | mx << 8), board_.model->MinMax(0) & 0xFFFF);
  }
  // Buffers alternate where the build toggles.
  EXPECT_EQ(d.DmaIndex.load(), d.DmaToggle.load() != 0 ? 1 : 0);
}

TEST_P(Vp5xxCapture, TimeOutsSayWhetherThereIsASignal) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1));
  d.CaptureFrame(nullptr, 0);
  board_.model->SetWithholdFrames(true);
  const auto ms = static_cast<std::uint32_t>(std::lround(d.CaptureSpan() * 2500.0));
  // Not before the deadline.
  platform::testing::AdvanceClock(ms - 1);
  Frame(d);
  EXPECT_EQ(g_seen.capture.size(), 1u);
  platform::testing::AdvanceClock(2);
  Frame(d);
  ASSERT_EQ(g_seen.capture.size(), 2u);
  EXPECT_EQ(g_seen.capture.back(), kStatusTimeout);
  EXPECT_EQ(g_seen.values.back(), 0);
  board_.model->SetNoSignal(true);
  platform::testing::AdvanceClock(ms + 1);
  Frame(d);
  ASSERT_EQ(g_seen.capture.size(), 3u);
  EXPECT_EQ(g_seen.capture.back(), kStatusNoSignal);
  board_.model->SetNoSignal(false);
  board_.model->SetWithholdFrames(false);
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 4));
  EXPECT_EQ(g_seen.capture.back(), kStatusDone);
}

TEST_P(Vp5xxCapture, OutputFramesAreAnsweredAndTimeOutWithStatus2) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(8));
  EXPECT_FALSE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  const TTvSignal out = d.OutWindow;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(out.Width) * out.Height, 0x5A);
  EXPECT_FALSE(d.OutFrame(image.data())) << "a queued frame reports false";
  ASSERT_TRUE(FrameUntil(d, g_seen.out, 1));
  EXPECT_EQ(g_seen.out.back(), kStatusDone);
  // The host's frame reached the bank the output list wrote.
  const auto bank = board_.model->Banks().Bank(d.InVar(kVarOutDmaBank) & 7);
  EXPECT_TRUE(std::all_of(bank.begin(), bank.begin() + static_cast<std::ptrdiff_t>(image.size()),
                          [](std::uint8_t v) { return v == 0x5A; }));
  EXPECT_TRUE(d.OutFrame(nullptr));
  // With no request the output frames stop; the deadline is 2.5 output frames.
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  d.OutVar(0, kVarOutRequest);
  const auto ms = static_cast<std::uint32_t>(std::lround(d.TimeFrameOut() * 2500.0));
  const std::size_t before = g_seen.out.size();
  platform::testing::AdvanceClock(ms - 1);
  d.HandleInterrupt(258);
  EXPECT_EQ(g_seen.out.size(), before);
  platform::testing::AdvanceClock(2);
  d.HandleInterrupt(258);
  ASSERT_EQ(g_seen.out.size(), before + 1);
  EXPECT_EQ(g_seen.out.back(), kStatusTimeout);
}

// The capture list of a 768 x 576 window at 8 bits (B = 442368, L = 768):
// field averaging puts both fields in one place only on the 519 family.
TEST_P(Vp5xxCapture, CaptureListLayouts) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  d.InWindow.Width = 768;
  d.InWindow.Height = 576;
  const bool shares = Build().Capture->SharedFields;
  struct Case {
    const char* name;
    bool inverse, serial;
    std::uint8_t op;
    std::int32_t interlace;
    std::uint32_t word, first, second;
  };
  const Case cases[] = {
      {"interlaced", false, false, 0, -1, 0x18, 0, 221184},
      {"interlaced reversed", true, false, 0, -1, 0x38, 441600, 220416},
      {"field averaging", false, false, 1, -1, 0x18, 0, shares ? 0u : 221184u},
      {"field averaging reversed", true, false, 1, -1, 0x38, shares ? 220416u : 441600u, 220416},
      {"serial frames", false, true, 0, -1, 0x08, 0, 0},
      {"progressive", false, false, 0, 0, 0x08, 0, 221184},
      {"progressive reversed", true, false, 1, 0, 0x28, 441600, 441600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.InverseOrderLines = c.inverse;
    d.SerialOrderFrames = c.serial;
    d.DspOperation = c.op;
    d.InWindow.Interlace = c.interlace;
    d.PublishInWindow();
    d.PublishShape();
    ASSERT_TRUE(d.ProgramCaptureDma(5));
    const emu::DmaList l = emu::ReadDmaList(*board_.board, 2);
    ASSERT_TRUE(l.armed);
    ASSERT_EQ(l.entryCount, 1u);
    const auto reg = [&l](std::uint32_t r) {
      const emu::DmaWrite* w = l.entries.at(0).Find(r);
      return w != nullptr ? w->value : 0xDEADBEEF;
    };
    EXPECT_EQ(reg(0x04), c.word);
    EXPECT_EQ(reg(0x20), 768u);
    EXPECT_EQ(reg(0x0C), 442368u);
    EXPECT_EQ(reg(0x24), c.first);
    EXPECT_EQ(reg(0x28), c.second);
    EXPECT_EQ(reg(0x08), d.DmaBufferBus[1]) << "index 5 is buffer 1";
  }
}

TEST_P(Vp5xxCapture, CaptureFrameOfNilRecordsMinMaxTogglesAndRearms) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  d.OutVar(0x00F010u | 0xA5u << 16, kVarFrameMinMax);
  const std::int32_t before = d.DmaIndex.load();
  ASSERT_TRUE(d.CaptureFrame(nullptr, 0));
  std::int32_t mn = -1, mx = -1;
  d.GetMinMax(&mn, &mx);
  EXPECT_EQ(mn, 0x10);
  EXPECT_EQ(mx, 0xF0);
  EXPECT_EQ(d.DmaIndex.load(), before ^ d.DmaToggle.load());
  EXPECT_TRUE(emu::ReadDmaList(*board_.board, 2).armed);
}

// A port line's change runs the pulse program beside the capture programs;
// the handler calls back once with the port lines, and a pulse that does not
// come times out with status 2.
TEST_P(Vp5xxCapture, PulsesBesideTheCapture) {
  auto& d = Open();
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.WaitPulse(2, 1, 1000, 0, &OnPulse));
  board_.model->SetPortInputs(*board_.board, 0x2);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_pulses.size(), 1u);
  EXPECT_EQ(g_pulses[0].first, kStatusDone);
  EXPECT_EQ(g_pulses[0].second & 0x2, 0x2);
  EXPECT_EQ(board_.board->LoadReg(0x00) & 0x1E0, 0u) << "port interrupts off again";
  d.HandleInterrupt(10);
  EXPECT_EQ(g_pulses.size(), 1u) << "once";
  ASSERT_TRUE(d.WaitPulse(3, 1, 50, 0, &OnPulse));
  platform::testing::AdvanceClock(49);
  d.HandleInterrupt(258);
  EXPECT_EQ(g_pulses.size(), 1u);
  platform::testing::AdvanceClock(2);
  d.HandleInterrupt(258);
  ASSERT_EQ(g_pulses.size(), 2u);
  EXPECT_EQ(g_pulses[1], std::make_pair(kStatusTimeout, 0));
  EXPECT_EQ(d.CaptureMode(), 1) << "the capture mode stays";
}

// The watchdog takes the kernel's flush count each pass: once the kernel
// stops flushing, the handler flushes the queue itself 2.5 frame times later
// (2.5 output frame times in the output mode), again and again.
TEST_P(Vp5xxCapture, FlushWatchdogWatchesEveryPeriod) {
  auto& d = Open();
  for (const std::int32_t mode : {1, 8}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(d.SetCaptureMode(mode));
    const float frame = mode == 8 ? d.TimeFrameOut() : d.TimeFrame();
    const auto period = static_cast<std::uint32_t>(std::lround(frame * 2500.0));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      d.OutVar(1, kVarKernelFlushCount);  // the kernel flushed
      d.HandleInterrupt(258);
      EXPECT_EQ(d.InVar(kVarKernelFlushCount), 0u) << "taken";
      d.QueueReg(0x55, 0x4C);
      platform::testing::AdvanceClock(period - 1);
      d.HandleInterrupt(258);
      EXPECT_NE(board_.board->LoadReg(0x4C), 0x55u) << "not yet";
      platform::testing::AdvanceClock(2);
      d.HandleInterrupt(258);
      EXPECT_EQ(board_.board->LoadReg(0x4C), 0x55u);
      d.QueueReg(0x33, 0x4C);
      board_.board->StoreReg(0x4C, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp5xxCapture, ::testing::ValuesIn(CaptureBuilds()), [](const auto& info) {
  return std::string(info.param->LibraryName) + (info.param->RawInfo ? "_rev1" : "");
});

class Vp5xxDividerCapture : public Vp5xxCapture {};

// 12-bit frames through two-byte transfers, the software histogram and the
// field duplication of the handler, on the boards whose deep samples the
// input control register selects.
class Vp5xxDeepCapture : public Vp5xxCapture {};

TEST_P(Vp5xxDeepCapture, DeepFramesHistogramAndOneField) {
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
  // Field 1 kept: every odd line repeats the even line above it, and the
  // even lines are the pattern's at 12 bits.
  const std::uint32_t f = img[0] >> 4;
  std::int32_t wrong = 0;
  for (std::int32_t y = 0; y + 1 < in.Height; y += 2)
    for (std::int32_t x = 0; x < in.Width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * in.Width + x;
      wrong += img[at] != (((static_cast<std::uint32_t>(x + y) + f) & 255) << 4) || img[at + in.Width] != img[at];
    }
  EXPECT_EQ(wrong, 0);
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 12);
  const auto* counts = static_cast<const std::uint32_t*>(buffer);
  EXPECT_EQ(counts[img[0]], static_cast<std::uint32_t>(std::count(img.begin(), img.end(), img[0])));
}

// 12-bit statistics of the revision-2 class: the high 8 bits in bytes 0 and
// 1, the low 4 in bits 16-19 and 20-23.
TEST_P(Vp5xxDividerCapture, DeepMinMaxTakesItsLowBits) {
  auto& d = Open();
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetCaptureMode(1));
  d.OutVar(0x10u | 0xF0u << 8 | 0x5u << 16 | 0xAu << 20, kVarFrameMinMax);
  ASSERT_TRUE(d.CaptureFrame(nullptr, 0));
  std::int32_t mn = -1, mx = -1;
  d.GetMinMax(&mn, &mx);
  const bool deep = Build().Capture->DeepMinMax;
  EXPECT_EQ(mn, deep ? 0x105 : 0x10);
  EXPECT_EQ(mx, deep ? 0xF0A : 0xF0);
}

TEST_P(Vp5xxDividerCapture, FramesAreCountedEveryNthFrame) {
  auto& d = Open();
  ASSERT_TRUE(d.SetFreqDivider(3));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1));
  // The list stays unarmed (no copy): the idle program counts every third frame.
  const std::uint32_t first = d.InVar(kVarFrameCount);
  for (int i = 0; i < 6; ++i) Frame(d);
  EXPECT_EQ(d.InVar(kVarFrameCount) - first, 2u);
  EXPECT_EQ(g_seen.capture.size(), 1u);
}

// A host that copies each frame from its callback re-arms the list between
// two frames: the next copy is the n-th frame after, never the last bank again.
TEST_P(Vp5xxDividerCapture, ReArmedListWaitsForTheNthFrame) {
  auto& d = Open();
  ASSERT_TRUE(d.SetFreqDivider(3));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  const TTvSignal in = d.InWindow;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(in.Width) * in.Height);
  ASSERT_TRUE(FrameUntil(d, g_seen.capture, 1));
  ASSERT_TRUE(d.CaptureFrame(frame.data(), 0));
  std::uint32_t last = frame[0];
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::size_t calls = g_seen.capture.size();
    Frame(d);
    Frame(d);
    EXPECT_EQ(g_seen.capture.size(), calls) << "called back before the third frame";
    Frame(d);
    ASSERT_EQ(g_seen.capture.size(), calls + 1);
    ASSERT_TRUE(d.CaptureFrame(frame.data(), 0));
    EXPECT_TRUE(Diagonal(frame, in.Width, in.Height));
    EXPECT_EQ(frame[0], (last + 3) & 255) << "three frames on";
    last = frame[0];
  }
}

INSTANTIATE_TEST_SUITE_P(DeepBuilds, Vp5xxDeepCapture, ::testing::Values(&vp5xx::kZq563vpRev1, &vp5xx::kZq519vp),
                         [](const auto& info) {
                           return std::string(info.param->LibraryName) + (info.param->RawInfo ? "_rev1" : "");
                         });

INSTANTIATE_TEST_SUITE_P(DividerBuilds, Vp5xxDividerCapture,
                         ::testing::Values(&vp5xx::kZq563vp, &vp5xx::kZq519vp, &vp5xx::kZq563vp32,
                                           &vp5xx::kZq563vpAstro),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

}  // namespace
}  // namespace zq::test
