// 587/589 transfers on the emulated boards: the DMA lists of the capture,
// strobe and output channels read back as the kernel would, the starts by
// capture mode, the copies, the output staging, the DSP operand, the
// interrupt handler driven step by step on the test clock, and what the
// channels share: buffers, histograms and the windows a host thread fits
// while frames are handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zqdrvclass.h"
#include "emulator/models/capture.h"
#include "tests/vp587_fixture.h"
#include "vp/vptransfer.h"
#include "vp587/vp587programs.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

constexpr std::uint32_t kWord = 0x04, kBus = 0x08, kBytes = 0x0C, kLine = 0x20, kFirst = 0x24, kSecond = 0x28;

// What the host callbacks saw; a callback clears Continue once StopAfter
// calls have come.
std::atomic<int> g_sequence{0};
struct Calls {
  std::mutex mu;
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  std::vector<int> order;  // g_sequence at each call
  std::size_t stopAfter = SIZE_MAX;
  void Add(std::int32_t s, std::int32_t v, std::uint8_t& cont) {
    std::lock_guard lk(mu);
    seen.emplace_back(s, v);
    order.push_back(g_sequence++);
    if (seen.size() >= stopAfter) cont = 0;
  }
  std::size_t Count() {
    std::lock_guard lk(mu);
    return seen.size();
  }
};
Calls g_capture, g_strobe, g_out;
void ZQ_STDCALL OnCapture(std::int32_t s, std::int32_t v, std::uint8_t& c) { g_capture.Add(s, v, c); }
void ZQ_STDCALL OnStrobe(std::int32_t s, std::int32_t v, std::uint8_t& c) { g_strobe.Add(s, v, c); }
void ZQ_STDCALL OnOut(std::int32_t s, std::int32_t v, std::uint8_t& c) { g_out.Add(s, v, c); }
void ZQ_STDCALL Ignore(std::int32_t, std::int32_t, std::uint8_t&) {}

class Vp587Transfer : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    for (Calls* c : {&g_capture, &g_strobe, &g_out}) {
      c->seen.clear();
      c->order.clear();
      c->stopAfter = SIZE_MAX;
    }
  }
  // An open device of the build whose handler only the test calls, in Mode.
  TZqVp587Device& Open(const TVp587Traits& t, std::int32_t mode, std::uint32_t buffers = 2) {
    auto& d = OpenHandledByTest(board_, t, buffers);
    SetMode(d, mode);
    return d;
  }
  void SetMode(TZqVp587Device& d, std::int32_t mode) {
    EXPECT_EQ(d.SetCaptureMode(mode), vp587::HasCaptureMode(mode) || mode == 0) << mode;
  }
  emu::DmaList List(std::uint32_t channel) const { return emu::ReadDmaList(*board_.board, channel); }
  static std::uint32_t Reg(const emu::DmaList& l, std::uint32_t reg, std::size_t entry = 0) {
    const emu::DmaWrite* w = l.entries.at(entry).Find(reg);
    return w != nullptr ? w->value : 0xDEADBEEF;
  }
  static std::uint32_t Step(const emu::DmaList& l, std::uint32_t reg, std::size_t entry = 0) {
    const emu::DmaWrite* w = l.entries.at(entry).Find(reg);
    return w != nullptr ? w->extra : 0xDEADBEEF;
  }
  void Tick(TZqVp587Device& d, std::uint32_t ms) {
    platform::testing::AdvanceClock(ms);
    d.HandleInterrupt(258);
  }
  // Windows and settings the test set by hand, published as the fits and
  // the setters publish theirs.
  static void Publish(TZqVp587Device& d) {
    d.PublishShape();
    d.PublishInWindow();
    d.PublishStrobeWindow();
    d.PublishOutWindow();
  }
  static void SetWindow(TTvSignal& w, std::int32_t width, std::int32_t height, std::int32_t interlace) {
    w.Width = width;
    w.Height = height;
    w.Interlace = interlace;
  }
  // Ends the device and its board, for a table case to open the next.
  void End(TZqVp587Device& d) {
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
  std::uint8_t* Buffer(TZqVp587Device& d, std::uint32_t i) {
    return static_cast<std::uint8_t*>(d.DmaBuffer[i].load());
  }

  Vp587Board board_;
};

// --- DMA lists ------------------------------------------------------------------------------------

TEST_F(Vp587Transfer, CaptureListLayouts) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  ASSERT_EQ(d.InWindow.Width, 768);
  ASSERT_EQ(d.InWindow.Height, 576);
  ASSERT_NE(d.InWindow.Interlace, 0);
  struct Case {
    const char* name;
    bool inverse, serial;
    std::uint8_t op;
    std::int32_t interlace;
    std::uint32_t word, first, second;
  };
  // 768 x 576 at 8 bits: B = 442368, L = 768.
  const Case cases[] = {
      {"interlaced", false, false, 0, -1, 0x18, 0, 221184},
      {"interlaced reversed", true, false, 0, -1, 0x38, 441600, 220416},
      {"field averaging", false, false, 1, -1, 0x18, 0, 0},
      {"field averaging reversed", true, false, 1, -1, 0x38, 220416, 220416},
      {"serial frames", false, true, 0, -1, 0x08, 0, 0},
      {"serial frames reversed", true, true, 0, -1, 0x28, 441600, 441600},
      {"progressive", false, false, 0, 0, 0x08, 0, 221184},
      {"progressive reversed", true, false, 1, 0, 0x28, 441600, 441600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.InverseOrderLines = c.inverse;
    d.SerialOrderFrames = c.serial;
    d.DspOperation = c.op;
    d.InWindow.Interlace = c.interlace;
    Publish(d);
    board_.board->SetVar(emu::DmaMarkVar(2), 7);
    ASSERT_TRUE(d.ProgramCaptureDma(false, 5));
    const emu::DmaList l = List(2);
    ASSERT_TRUE(l.armed);
    EXPECT_EQ(board_.board->Var(emu::DmaMarkVar(2)), 7u) << "armed without the channel mark";
    ASSERT_EQ(l.entryCount, 1u);
    EXPECT_EQ(l.entries[0].mode, 1u);
    EXPECT_EQ(Reg(l, kWord), c.word);
    EXPECT_EQ(Reg(l, kLine), 768u);
    EXPECT_EQ(Reg(l, kBytes), 442368u);
    EXPECT_EQ(Reg(l, kFirst), c.first);
    EXPECT_EQ(Reg(l, kSecond), c.second);
    EXPECT_EQ(Reg(l, kBus), d.DmaBufferBus[1]) << "index 5 is buffer 1";
    for (std::uint32_t r : {kWord, kLine, kBytes, kFirst, kSecond, kBus}) EXPECT_EQ(Step(l, r), 0u);
    EXPECT_EQ(l.entries[0].writes.size(), 6u) << "the seventh slot holds no write";
  }
  // Two bytes a sample on the strobe list, which follows the capture's
  // operation; the strobe window decides the layout.
  d.InverseOrderLines = false;
  d.SerialOrderFrames = false;
  d.DspOperation = 1;
  d.DspOperationStb = 0;
  SetWindow(d.StbWindow, 64, 32, -1);
  d.PixelBytesStb = 2;
  Publish(d);
  ASSERT_TRUE(d.ProgramCaptureDma(true, 0));
  const emu::DmaList s = List(3);
  EXPECT_EQ(Reg(s, kWord), 0x1Cu);
  EXPECT_EQ(Reg(s, kBytes), 64u * 32 * 2);
  EXPECT_EQ(Reg(s, kSecond), 0u);
  EXPECT_EQ(Reg(s, kBus), d.DmaBufferBus[0]);
}

TEST_F(Vp587Transfer, K30StrobeIsAPlainTransferOnChannelOne) {
  auto& d = Open(vp587::kZq587k30, 2);
  d.StbWindow = {0, 64000, 944, 625, 272, 101, 0, 0, 0, 0};
  d.InverseOrderLines = true;
  Publish(d);
  ASSERT_TRUE(d.ProgramCaptureDma(true, 1));
  const emu::DmaList l = List(1);
  ASSERT_TRUE(l.armed);
  EXPECT_EQ(Reg(l, kWord), 0x08u);
  EXPECT_EQ(Reg(l, kLine), 0u);
  EXPECT_EQ(Reg(l, kBytes), (272u * 101 + 15) & ~15u);
  EXPECT_EQ(Reg(l, kFirst), 0u);
  EXPECT_EQ(Reg(l, kSecond), 0u);
  EXPECT_FALSE(List(3).armed);
  // The capture writes no line length in the plain progressive layout.
  d.InWindow.Interlace = 0;
  Publish(d);
  for (bool inverse : {false, true}) {
    d.InverseOrderLines = inverse;
    Publish(d);
    ASSERT_TRUE(d.ProgramCaptureDma(false, 0));
    EXPECT_EQ(Reg(List(2), kLine), inverse ? static_cast<std::uint32_t>(d.InWindow.Width) : 0u) << inverse;
  }
}

// --- Starts -----------------------------------------------------------------------------------------

TEST_F(Vp587Transfer, StartsFollowTheCaptureMode) {
  auto& d = Open(vp587::kZq589vp, 0);
  const std::vector<std::int32_t> capture = {1, 2, 3, 4, 9, 10, 11, 12, 17, 18, 19, 20, 25, 26, 27, 28};
  const std::vector<std::int32_t> strobe = {2, 4, 10, 12, 18, 20, 26, 28};
  const std::vector<std::int32_t> output = {8, 9, 10, 11, 12, 25, 26, 27, 28};
  const auto in = [](const std::vector<std::int32_t>& v, std::int32_t m) {
    return std::find(v.begin(), v.end(), m) != v.end();
  };
  for (std::int32_t m = -1; m <= 30; ++m) {
    SCOPED_TRACE(m);
    SetMode(d, m);
    d.CaptureCallback.Set(&OnStrobe);
    d.StrobeCallback.Set(&OnCapture);
    d.OutCallback.Set(&OnCapture);
    EXPECT_EQ(d.StartCaptureFrame(&OnCapture), in(capture, m));
    EXPECT_EQ(d.CaptureCallback.Get(), in(capture, m) ? &OnCapture : nullptr);
    EXPECT_EQ(d.StartCaptureStrobe(&OnStrobe), in(strobe, m));
    EXPECT_EQ(d.StrobeCallback.Get(), in(strobe, m) ? &OnStrobe : nullptr);
    EXPECT_EQ(d.StartOutFrame(&OnOut), in(output, m));
    EXPECT_EQ(d.OutCallback.Get(), in(output, m) ? &OnOut : nullptr);
  }
}

TEST_F(Vp587Transfer, StartPreparesTheChannelAndNilStops) {
  auto& d = Open(vp587::kZq587vpClock, 1);
  d.DmaIndex.store(1);
  board_.board->SetVar(144, 5);
  board_.board->SetFlag(kFlagFrame, 1);
  ASSERT_TRUE(d.StartCaptureFrame(nullptr));
  EXPECT_EQ(d.DmaIndex.load(), 0);
  EXPECT_EQ(board_.board->Var(144), 0u);
  EXPECT_EQ(board_.board->Flag(kFlagFrame), 0u);
  EXPECT_FALSE(List(2).armed) << "nil arms nothing";
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);

  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  const emu::DmaList l = List(2);
  ASSERT_TRUE(l.armed);
  EXPECT_EQ(Reg(l, kBus), d.DmaBufferBus[0]);
  ASSERT_TRUE(d.StartCaptureFrame(nullptr));
  Tick(d, 100000);
  EXPECT_EQ(g_capture.Count(), 0u) << "a nil start stops the callbacks";

  // The strobe keeps its buffer and clears its own words.
  SetMode(d, 2);
  board_.board->SetVar(148, 5);
  board_.board->SetFlag(kFlagStrobe, 1);
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  EXPECT_EQ(board_.board->Var(148), 0u);
  EXPECT_EQ(board_.board->Flag(kFlagStrobe), 0u);
  EXPECT_EQ(Reg(List(3), kBus), d.DmaBufferBus[d.DmaIndexStb.load()]);
}

TEST_F(Vp587Transfer, ClosedDeviceRefusesEverything) {
  auto& d = Open(vp587::kZq587vpClock, 9);
  d.Close();
  d.FCaptureMode.store(9);  // as a host that changed the field could leave it
  std::vector<std::uint8_t> image(1 << 20);
  EXPECT_FALSE(d.StartCaptureFrame(&OnCapture));
  EXPECT_FALSE(d.StartCaptureStrobe(&OnStrobe));
  EXPECT_FALSE(d.StartOutFrame(&OnOut));
  EXPECT_FALSE(d.CaptureFrame(image.data(), 0));
  EXPECT_FALSE(d.CaptureStrobe(image.data(), 0));
  EXPECT_FALSE(d.OutFrame(image.data()));
  EXPECT_FALSE(d.OutFrame(nullptr));
  EXPECT_FALSE(d.OutRect(image.data(), 0, 0, 16, 2));
  EXPECT_FALSE(d.OutRect(nullptr, 0, 0, 0, 0));
  EXPECT_FALSE(d.StartOutDma());
  EXPECT_FALSE(d.WriteDspOperandEx(nullptr, 8, 0, 0, false));
  EXPECT_EQ(d.DmaBufferPtrStb(), nullptr);
  d.HandleInterrupt(258);
}

// --- Copies ---------------------------------------------------------------------------------------------

TEST_F(Vp587Transfer, CaptureFrameCopiesTogglesAndRearms) {
  auto& d = Open(vp587::kZq587vpClock, 1);
  d.InWindow.Width = 64;
  d.InWindow.Height = 4;
  Publish(d);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  for (std::uint32_t i = 0; i < 2; ++i) std::memset(Buffer(d, i), 10 + static_cast<int>(i), 256);
  board_.board->SetVar(156, 0x2A07);
  std::vector<std::uint8_t> hist(1024);
  for (std::size_t i = 0; i < hist.size(); ++i) hist[i] = static_cast<std::uint8_t>(i * 7);
  std::memcpy(d.Driver->HistAreaPtr(), hist.data(), hist.size());
  d.SetHistogramMode(1);
  std::vector<std::uint8_t> dest(256);
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    const std::uint32_t filled = frame % 2;
    ASSERT_TRUE(d.CaptureFrame(dest.data(), 0));
    EXPECT_EQ(dest, std::vector<std::uint8_t>(256, static_cast<std::uint8_t>(10 + filled)));
    EXPECT_EQ(d.DmaIndex.load(), static_cast<std::int32_t>(filled ^ 1));
    EXPECT_EQ(Reg(List(2), kBus), d.DmaBufferBus[filled ^ 1]) << "re-armed into the other buffer";
  }
  EXPECT_EQ(d.MinValue.load(), 7);
  EXPECT_EQ(d.MaxValue.load(), 0x2A);
  EXPECT_EQ(d.HardHistBuffer, hist);
  EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(d.HistBuffer.data())[10], 256u) << "software histogram";
  EXPECT_FALSE(d.HistogramStb);

  // The strobe copy: its own buffer, statistics only from its channel.
  SetMode(d, 2);
  d.StbWindow.Width = 32;
  d.StbWindow.Height = 2;
  Publish(d);
  std::memset(Buffer(d, d.DmaIndexStb.load()), 99, 64);
  board_.board->SetVar(156, 0x3005);
  std::vector<std::uint8_t> stb(64);
  ASSERT_TRUE(d.CaptureStrobe(stb.data(), 0));
  EXPECT_EQ(stb, std::vector<std::uint8_t>(64, 99));
  EXPECT_TRUE(d.HistogramStb);
  EXPECT_EQ(d.MinValue.load(), 7) << "statistics channel is the capture";
  EXPECT_TRUE(List(3).armed);
  d.SetStatisticsChanel(1);
  ASSERT_TRUE(d.CaptureStrobe(nullptr, 0));
  EXPECT_EQ(d.MinValue.load(), 5);
  // An odd mode takes the statistics on the capture copy whatever the channel.
  SetMode(d, 1);
  board_.board->SetVar(156, 0x4001);
  ASSERT_TRUE(d.CaptureFrame(nullptr, 0));
  EXPECT_EQ(d.MinValue.load(), 1);
  SetMode(d, 2);
  board_.board->SetVar(156, 0x4003);
  ASSERT_TRUE(d.CaptureFrame(nullptr, 0));
  EXPECT_EQ(d.MinValue.load(), 1);
}

TEST_F(Vp587Transfer, CopyTakesTheDepthItsTransferWasArmedWith) {
  auto& d = Open(vp587::kZq587vpClock, 1);
  d.InWindow.Width = 64;
  d.InWindow.Height = 4;
  Publish(d);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  std::memset(Buffer(d, 0), 0x37, 256);
  // Deep samples asked for after the transfer was armed: its frame came at 8 bits.
  ASSERT_TRUE(d.SetADCBits(12));
  std::vector<std::uint8_t> dest(512, 0xEE);
  ASSERT_TRUE(d.CaptureFrame(dest.data(), 0));
  EXPECT_EQ(std::vector<std::uint8_t>(dest.begin(), dest.begin() + 256), std::vector<std::uint8_t>(256, 0x37))
      << "an 8-bit frame copied as one of 12-bit samples";
  EXPECT_TRUE(std::all_of(dest.begin() + 256, dest.end(), [](std::uint8_t v) { return v == 0xEE; }));
  // The next transfer is armed deep, and its frame copied so.
  EXPECT_EQ(Reg(List(2), kWord) & vpdma::kTwoBytes, vpdma::kTwoBytes);
}

TEST_F(Vp587Transfer, K30StrobeImageSharesNoMemoryWithAnyBuffer) {
  for (std::uint32_t buffers : {2u, 3u, 4u}) {
    auto& d = Open(vp587::kZq587k30, 10, buffers);
    const auto* image = static_cast<const std::uint8_t*>(d.DmaBufferPtrStb());
    ASSERT_NE(image, nullptr);
    const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
    for (std::uint32_t i = 0; i < buffers; ++i) {
      const std::uint8_t* b = Buffer(d, i);
      EXPECT_TRUE(image + size / 2 <= b || image >= b + size) << buffers << " buffers, buffer " << i;
    }
    // The output stages in the upper half of the shared buffer and leaves the strobe image alone.
    std::vector<std::uint8_t>& strobe = d.StrobeImage;
    std::fill(strobe.begin(), strobe.end(), 0x55);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(d.OutWindow.Width) * d.OutWindow.Height, 0xAA);
    EXPECT_FALSE(d.OutFrame(frame.data())) << "a queued frame reports false";
    ASSERT_EQ(List(0).entryCount, 1u);
    EXPECT_TRUE(std::all_of(strobe.begin(), strobe.end(), [](std::uint8_t v) { return v == 0x55; }));
    End(d);
  }
}

// --- Output -----------------------------------------------------------------------------------------------

TEST_F(Vp587Transfer, OutFrameStagesQueuesAndReports) {
  struct Case {
    std::uint32_t buffers;
    std::int32_t width, height;
    std::uint32_t buffer, offset;
  };
  const std::uint32_t size = vp587::kZq587vpClock.Template->MaxImageBytes;
  const Case cases[] = {
      {2, 768, 576, 1, size / 2},  // shared with the strobe, fits the upper half
      {3, 768, 576, 2, size / 2},
      {4, 768, 576, 3, 0},  // the output's own buffer
      {2, 2048, 1024, 1, 0},  // too big for half: from the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffers);
    auto& d = Open(vp587::kZq587vpClock, 9, c.buffers);
    SetWindow(d.OutWindow, c.width, c.height, -1);
    Publish(d);
    const std::size_t bytes = static_cast<std::size_t>(c.width) * c.height;
    const std::vector<std::uint8_t> src = Pattern(bytes, 3);
    board_.board->SetVar(emu::DmaMarkVar(0), 0);
    EXPECT_FALSE(d.OutFrame(src.data())) << "a queued frame reports false";
    EXPECT_EQ(std::memcmp(Buffer(d, c.buffer) + c.offset, src.data(), bytes), 0);
    const emu::DmaList l = List(0);
    ASSERT_TRUE(l.armed);
    EXPECT_EQ(board_.board->Var(emu::DmaMarkVar(0)), zq::ChannelMark);
    ASSERT_EQ(l.entryCount, 1u);
    EXPECT_EQ(Reg(l, kWord), 0x10u);
    EXPECT_EQ(Reg(l, kLine), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(Reg(l, kBytes), bytes);
    EXPECT_EQ(Reg(l, kSecond), bytes / 2);
    EXPECT_EQ(Reg(l, kBus), d.DmaBufferBus[c.buffer] + c.offset);
    // The output engine was started from the end of the output buffer.
    EXPECT_EQ(board_.board->LoadReg(kBytes), 16u);
    EXPECT_EQ(board_.board->LoadReg(kFirst), size - 16);
    EXPECT_EQ(board_.board->LoadReg(kBus), d.DmaBufferBus[c.buffer] + size - 16);
    End(d);
  }
}

TEST_F(Vp587Transfer, OutFrameListFillsWhileArmedAndStartsAfreshOnceRun) {
  auto& d = Open(vp587::kZq589vp, 9);
  SetWindow(d.OutWindow, 64, 4, 0);
  Publish(d);
  d.SetDACBits(10);
  const std::vector<std::uint8_t> src(256, 100);
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(d.OutFrame(src.data())) << i;
    ASSERT_EQ(List(0).entryCount, static_cast<std::uint32_t>(i + 1)) << "frame " << i << " was queued";
  }
  EXPECT_FALSE(d.OutFrame(src.data()));
  EXPECT_EQ(List(0).entryCount, 7u) << "the list is full: the frame was not queued";
  // 10-bit output: two bytes a sample, staged as 12-bit.
  EXPECT_EQ(Reg(List(0), kWord), 0x04u);
  EXPECT_EQ(Reg(List(0), kBytes), 512u);
  EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(Buffer(d, 1) + d.OutStagingOffset())[5], 100u << 4);
  // The kernel ran and retired the list: the next frame is its only entry.
  emu::FinishDma(*board_.board, 0);
  EXPECT_FALSE(d.OutFrame(src.data()));
  EXPECT_EQ(List(0).entryCount, 1u);
  board_.board->SetVar(112, 0);
  ASSERT_TRUE(d.OutFrame(nullptr));
  EXPECT_EQ(board_.board->Var(112), 1u);
}

TEST_F(Vp587Transfer, OutputNeverStagesIntoACaptureBuffer) {
  // Mode 1 with two buffers toggles its captures over buffers 0 and 1, and
  // buffer 1 is also the output's.
  auto& d = Open(vp587::kZq587vpClock, 1);
  ASSERT_EQ(d.DmaIndexOut.load(), 1);
  ASSERT_EQ(d.DmaToggle.load(), 1);
  d.OutWindow.Width = 64;
  d.OutWindow.Height = 4;
  Publish(d);
  std::memset(Buffer(d, 1), 0x33, d.Driver->DriverInfo.BufferSize);
  const std::vector<std::uint8_t> src(256, 1);
  EXPECT_FALSE(d.OutFrame(src.data()));
  EXPECT_FALSE(d.OutRect(src.data(), 0, 0, 64, 4));
  const std::uint8_t* b = Buffer(d, 1);
  EXPECT_TRUE(std::all_of(b, b + d.Driver->DriverInfo.BufferSize, [](std::uint8_t v) { return v == 0x33; }));
  EXPECT_EQ(List(0).entryCount, 0u);
  // Stopped, the same buffer takes the frame.
  SetMode(d, 0);
  EXPECT_FALSE(d.OutFrame(src.data())) << "queued frames report false too";
  EXPECT_EQ(List(0).entryCount, 1u);
  EXPECT_EQ(Buffer(d, 1)[d.OutStagingOffset()], 1);
}

TEST_F(Vp587Transfer, OutputStartWaitsForAnIdleEngine) {
  auto& d = Open(vp587::kZq587vpClock, 9);
  board_.model->SetDmaBusy(true);
  board_.board->StoreReg(kBytes, 0);
  EXPECT_FALSE(d.StartOutDma());
  EXPECT_EQ(board_.board->LoadReg(kBytes), 0u);
  board_.model->SetDmaBusy(false);
  EXPECT_TRUE(d.StartOutDma());
  EXPECT_EQ(board_.board->LoadReg(kBytes), 16u);
}

TEST_F(Vp587Transfer, OutRectRoundsAndProgramsOneEntryPerRectangle) {
  auto& d = Open(vp587::kZq587vpClock, 9);
  SetWindow(d.OutWindow, 256, 64, 0);
  Publish(d);
  const std::uint32_t stage = d.OutStagingOffset();
  ASSERT_EQ(stage, d.Driver->DriverInfo.BufferSize / 2);
  const std::vector<std::uint8_t> src = Pattern(40 * 3, 9);
  ASSERT_TRUE(d.OutRect(src.data(), 8, 0, 40, 3));
  emu::DmaList l = List(0);
  ASSERT_EQ(l.entryCount, 1u);
  EXPECT_FALSE(l.armed) << "armed by OutRect(nil)";
  EXPECT_EQ(l.entries[0].mode, 2u) << "Height 3 becomes 2";
  EXPECT_EQ(Reg(l, kBytes), 32u) << "Width 40 becomes 32";
  EXPECT_EQ(Reg(l, kFirst), 0u) << "Left 8 becomes 0";
  EXPECT_EQ(Step(l, kFirst), 256u);
  EXPECT_EQ(Reg(l, kSecond), 0u);
  EXPECT_EQ(Step(l, kSecond), 256u);
  EXPECT_EQ(Reg(l, kLine), 0u);
  EXPECT_EQ(Reg(l, kBus), d.DmaBufferBus[1] + stage);
  EXPECT_EQ(Step(l, kBus), 32u);
  // The rectangle is staged as 32 x 2 samples of a 32-wide image.
  EXPECT_EQ(std::memcmp(Buffer(d, 1) + stage, src.data(), 64), 0);
  EXPECT_EQ(d.OutRectOffset, 64);

  // A second rectangle follows the first in the staging place.
  ASSERT_TRUE(d.OutRect(src.data(), 32, 10, 16, 2));
  l = List(0);
  ASSERT_EQ(l.entryCount, 2u);
  EXPECT_EQ(Reg(l, kFirst, 1), (10u * 256 + 32));
  EXPECT_EQ(Reg(l, kBus, 1), d.DmaBufferBus[1] + stage + 64);
  ASSERT_TRUE(d.OutRect(nullptr, 0, 0, 0, 0));
  EXPECT_TRUE(List(0).armed);
  EXPECT_EQ(board_.board->Var(emu::DmaMarkVar(0)), zq::ChannelMark);
  EXPECT_EQ(d.OutRectOffset, 0);
  ASSERT_TRUE(d.OutRect(src.data(), 0, 0, 16, 2));
  EXPECT_EQ(List(0).entryCount, 1u) << "a new sequence empties the list";

  // Interlaced: a repeat moves two lines, the second field half a frame on.
  d.OutRect(nullptr, 0, 0, 0, 0);
  d.OutWindow.Interlace = -1;
  Publish(d);
  ASSERT_TRUE(d.OutRect(src.data(), 16, 4, 16, 6));
  l = List(0);
  EXPECT_EQ(l.entries[0].mode, 3u);
  EXPECT_EQ(Reg(l, kWord), 0x10u);
  EXPECT_EQ(Reg(l, kLine), 16u);
  EXPECT_EQ(Reg(l, kBytes), 32u);
  EXPECT_EQ(Reg(l, kFirst), 4u * 256 / 2 + 16);
  EXPECT_EQ(Reg(l, kSecond), 4u * 256 / 2 + 16 + 256 * 64 / 2);
}

TEST_F(Vp587Transfer, OutRectRefusesWhatLiesOutsideOrDoesNotFit) {
  auto& d = Open(vp587::kZq587vpClock, 9);
  SetWindow(d.OutWindow, 256, 64, 0);
  Publish(d);
  const std::vector<std::uint8_t> src(256 * 64, 1);
  struct Case {
    std::int32_t left, top, width, height;
  };
  const Case refused[] = {
      {-16, 0, 32, 2},      {0, -2, 32, 2},       {0, 0, -16, 2},       {0, 0, 16, -2},
      {INT_MAX, 0, 32, 2},  {32, 0, INT_MAX, 2},  {0, INT_MAX, 16, 2},  {0, 2, 16, INT_MAX},
      {241, 0, 16, 2},      {0, 63, 16, 2},       {0, 0, 15, 2},        {0, 0, 16, 1},
      {0, 0, 0, 0},
  };
  for (const Case& c : refused)
    EXPECT_FALSE(d.OutRect(src.data(), c.left, c.top, c.width, c.height))
        << c.left << " " << c.top << " " << c.width << " " << c.height;
  EXPECT_EQ(List(0).entryCount, 0u);
  EXPECT_EQ(d.OutRectOffset, 0);
  EXPECT_TRUE(d.OutRect(src.data(), 0, 0, 256, 64)) << "the whole window";
  // The staging place (the upper half) fills up.
  d.OutRectOffset = static_cast<std::int32_t>(d.Driver->DriverInfo.BufferSize / 2) - 256 * 64 + 16;
  EXPECT_FALSE(d.OutRect(src.data(), 0, 0, 256, 64));
}

TEST_F(Vp587Transfer, OutRectStagesWhereNoCaptureLands) {
  for (std::uint32_t buffers : {2u, 3u, 4u}) {
    SCOPED_TRACE(buffers);
    auto& d = Open(vp587::kZq587vpClock, 9, buffers);
    SetWindow(d.OutWindow, 256, 64, 0);
    Publish(d);
    const std::vector<std::uint8_t> src(256 * 64, 1);
    ASSERT_TRUE(d.OutRect(src.data(), 0, 0, 256, 64));
    const emu::DmaList rect = List(0);
    const auto where = emu::BufferOfBus(*board_.board, Reg(rect, kBus));
    ASSERT_TRUE(where.has_value());
    // The capture buffers: both indices the capture toggles between.
    for (std::int32_t index : {0, d.DmaToggle.load()}) EXPECT_NE(where->first, static_cast<std::uint32_t>(index));
    // Below the staging place, the strobe's frame.
    if (where->first == static_cast<std::uint32_t>(d.DmaIndexStb.load())) {
      EXPECT_GE(where->second, d.Driver->DriverInfo.BufferSize / 2);
    }
    End(d);
  }
}

// --- DSP operand ---------------------------------------------------------------------------------------------

TEST_F(Vp587Transfer, DspOperandLandsInTheBankAndRestartsTheChannels) {
  auto& d = Open(vp587::kZq589vp, 2);
  SetWindow(d.InWindow, 32, 4, 0);
  Publish(d);
  board_.board->SetVar(184, 3);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  d.ControlReg.store(d.ControlReg.load() | 1);
  const std::vector<std::uint8_t> src = Pattern(128, 4);
  d.DmaIndex.store(1);
  ASSERT_TRUE(d.WriteDspOperand(src.data(), 8, 0, 0));
  const std::vector<std::uint8_t> bank = board_.model->Banks().Bank(3);
  for (std::size_t i = 0; i < src.size(); ++i) {
    const std::uint16_t v = static_cast<std::uint16_t>(bank[2 * i] | bank[2 * i + 1] << 8);
    ASSERT_EQ(v, src[i] << 4) << "12-bit operand, sample " << i;
  }
  EXPECT_EQ(board_.board->LoadReg(kWord), 0x04u) << "memory to board, two bytes a sample";
  EXPECT_EQ(d.ControlReg.load() & 1, 1u) << "the capture engine runs again";
  EXPECT_EQ(d.CaptureCallback.Get(), &OnCapture);
  EXPECT_EQ(d.StrobeCallback.Get(), &OnStrobe);
  EXPECT_EQ(d.DmaIndex.load(), 0) << "the capture was started again";
  // Cleared on the strobe side: zeros into the strobe DSP bank; the engine
  // that was off stays off.
  d.StbWindow = d.InWindow;
  board_.board->SetVar(204, 5);
  board_.model->Banks().FillBank(5, 0, std::vector<std::uint8_t>(256, 0xEE));
  d.ControlReg.store(d.ControlReg.load() & ~1u);
  ASSERT_TRUE(d.ClearDspOperandStb());
  const std::vector<std::uint8_t> cleared = board_.model->Banks().Bank(5);
  EXPECT_TRUE(std::all_of(cleared.begin(), cleared.begin() + 256, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(d.ControlReg.load() & 1, 0u);
}

TEST_F(Vp587Transfer, DspOperandThatDoesNotFitIsRefusedUntouched) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  // 1024 x 1024 samples of two bytes: exactly the buffer, then one line more.
  SetWindow(d.InWindow, 1024, 1024, 0);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  d.ControlReg.store(d.ControlReg.load() | 1);
  const std::uint32_t transfers = board_.model->Banks().Transfers();
  d.InWindow.Height = 1026;
  std::memset(Buffer(d, 0), 0x77, 64);
  EXPECT_FALSE(d.WriteDspOperand(nullptr, 8, 0, 0));
  d.InWindow.Width = INT_MAX;
  d.InWindow.Height = INT_MAX;
  EXPECT_FALSE(d.WriteDspOperand(nullptr, 8, 0, 0));
  d.InWindow.Width = -16;
  d.InWindow.Height = -16;
  EXPECT_FALSE(d.WriteDspOperand(nullptr, 8, 0, 0));
  EXPECT_EQ(Buffer(d, 0)[0], 0x77) << "nothing staged";
  EXPECT_EQ(board_.model->Banks().Transfers(), transfers);
  EXPECT_EQ(d.ControlReg.load() & 1, 1u);
  EXPECT_EQ(d.CaptureCallback.Get(), &OnCapture);
  d.InWindow.Height = 1024;
  d.InWindow.Width = 1024;
  EXPECT_TRUE(d.WriteDspOperand(nullptr, 8, 0, 0));
  // A transfer that does not finish is reported.
  board_.model->Banks().SetUnfinished(true);
  EXPECT_FALSE(d.WriteDspOperand(nullptr, 8, 0, 0));
  EXPECT_EQ(d.CaptureCallback.Get(), &OnCapture) << "restarted all the same";
}

// --- Interrupt handler -----------------------------------------------------------------------------------

TEST_F(Vp587Transfer, CaptureFramesAndTimeOuts) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  ASSERT_FLOAT_EQ(d.TimeCapture(), 0.04f);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  // No frame: the first time-out three capture times after the start.
  Tick(d, 119);
  Tick(d, 1);
  EXPECT_EQ(g_capture.Count(), 0u);
  Tick(d, 1);
  ASSERT_EQ(g_capture.Count(), 1u);
  EXPECT_EQ(g_capture.seen.back(), std::make_pair(kStatusTimeout, 0)) << "signal present";
  // Then every 2.5 capture times, status 1 without a signal.
  board_.model->SetNoSignal(true);
  Tick(d, 100);
  EXPECT_EQ(g_capture.Count(), 1u);
  Tick(d, 1);
  ASSERT_EQ(g_capture.Count(), 2u);
  EXPECT_EQ(g_capture.seen.back(), std::make_pair(kStatusNoSignal, 0));
  // A frame: status by the signal, value from the status copy's bit 3.
  board_.board->SetFlag(kFlagFrame, 1);
  board_.board->SetVar(292, 0);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_capture.Count(), 3u);
  EXPECT_EQ(g_capture.seen.back(), std::make_pair(kStatusNoSignal, 1));
  EXPECT_EQ(board_.board->Flag(kFlagFrame), 0u) << "consumed";
  board_.model->SetNoSignal(false);
  board_.board->SetFlag(kFlagFrame, 1);
  board_.board->SetVar(292, 8);
  Tick(d, 50);
  ASSERT_EQ(g_capture.Count(), 4u);
  EXPECT_EQ(g_capture.seen.back(), std::make_pair(kStatusDone, 0));
  // The frame renewed the deadline.
  Tick(d, 100);
  EXPECT_EQ(g_capture.Count(), 4u);
  Tick(d, 1);
  EXPECT_EQ(g_capture.Count(), 5u);

  // Continue = 0: no more calls until the next start.
  g_capture.stopAfter = 6;
  board_.board->SetFlag(kFlagFrame, 1);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_capture.Count(), 6u);
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
  board_.board->SetFlag(kFlagFrame, 1);
  Tick(d, 1000);
  EXPECT_EQ(g_capture.Count(), 6u);
  g_capture.stopAfter = SIZE_MAX;
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  Tick(d, 121);
  EXPECT_EQ(g_capture.Count(), 7u);
}

TEST_F(Vp587Transfer, StrobeAndOutputSteps) {
  auto& d = Open(vp587::kZq589vpClock, 10);
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  EXPECT_EQ(board_.board->Var(112), 1u) << "output requested";
  board_.board->SetFlag(kFlagStrobe, 1);
  board_.board->SetFlag(kFlagOutFrame, 1);
  board_.board->SetVar(292, 0);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_strobe.Count(), 1u);
  EXPECT_EQ(g_strobe.seen[0], std::make_pair(kStatusDone, 0)) << "the strobe's value is 0";
  ASSERT_EQ(g_out.Count(), 1u);
  EXPECT_EQ(g_out.seen[0], std::make_pair(kStatusDone, 0));
  EXPECT_EQ(g_capture.Count(), 0u);
  // Both time out after 2.5 of their times; the output says 2 even without signal.
  board_.model->SetNoSignal(true);
  Tick(d, 100);
  EXPECT_EQ(g_strobe.Count(), 1u);
  Tick(d, 1);
  ASSERT_EQ(g_strobe.Count(), 2u);
  EXPECT_EQ(g_strobe.seen.back(), std::make_pair(kStatusNoSignal, 0));
  ASSERT_EQ(g_out.Count(), 2u);
  EXPECT_EQ(g_out.seen.back(), std::make_pair(kStatusTimeout, 0));
  g_out.stopAfter = 3;
  Tick(d, 101);
  EXPECT_EQ(g_out.Count(), 3u);
  EXPECT_EQ(d.OutCallback.Get(), nullptr);
  Tick(d, 101);
  EXPECT_EQ(g_out.Count(), 3u);
  EXPECT_EQ(g_strobe.Count(), 4u);
}

TEST_F(Vp587Transfer, HandlerDuplicatesTheShownField) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  d.InWindow.Width = 16;
  d.InWindow.Height = 4;
  d.StbWindow.Width = 16;
  d.StbWindow.Height = 2;
  Publish(d);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  ASSERT_TRUE(d.SetFieldsShowMode(1));
  std::uint8_t* frame = Buffer(d, 0);
  std::uint8_t* strobe = Buffer(d, static_cast<std::uint32_t>(d.DmaIndexStb.load()));
  for (int line = 0; line < 4; ++line) std::memset(frame + 16 * line, line, 16);
  for (int line = 0; line < 2; ++line) std::memset(strobe + 16 * line, 10 + line, 16);
  board_.board->SetFlag(kFlagFrame, 1);
  board_.board->SetFlag(kFlagStrobe, 1);
  d.HandleInterrupt(10);
  EXPECT_EQ(frame[16], 0) << "line 0 over line 1";
  EXPECT_EQ(frame[48], 2) << "line 2 over line 3";
  EXPECT_EQ(strobe[16], 10);
  // Reversed line order set after the frame's transfer was armed: the frame
  // came in the order it was armed with.
  d.SetInverseOrderLines(1);
  for (int line = 0; line < 4; ++line) std::memset(frame + 16 * line, line, 16);
  board_.board->SetFlag(kFlagFrame, 1);
  d.HandleInterrupt(10);
  EXPECT_EQ(frame[16], 0) << "a frame armed top-down duplicated as one that came bottom-up";
  // For a frame whose transfer was armed with it: the other field.
  ASSERT_TRUE(d.ProgramCaptureDma(false, d.DmaIndex.load()));
  for (int line = 0; line < 4; ++line) std::memset(frame + 16 * line, line, 16);
  board_.board->SetFlag(kFlagFrame, 1);
  d.HandleInterrupt(10);
  EXPECT_EQ(frame[0], 1);
  EXPECT_EQ(frame[16], 1);
  EXPECT_EQ(frame[32], 3);
}

TEST_F(Vp587Transfer, Clock16CallsBackOnceARunEndsAndKeepsItsDeadlineMeanwhile) {
  auto& d = Open(vp587::kZq587vpClock16, 1);
  d.InWindow.Width = 16;
  d.InWindow.Height = 2;
  Publish(d);
  ASSERT_TRUE(d.SetAccumMode(2));
  ASSERT_FLOAT_EQ(d.TimeCapture(), 0.16f);
  d.AccumCount.store(3);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  EXPECT_EQ(d.AccumCount.load(), 0u) << "the start begins a run";
  // Four frames of 100..103, alternating between the two buffers; the first
  // three make no call and leave the deadline (480 ms) as it was.
  const std::uint32_t at[] = {150, 150, 190};
  for (std::uint32_t f = 0; f < 3; ++f) {
    std::memset(Buffer(d, static_cast<std::uint32_t>(d.DmaIndex.load())), 100 + static_cast<int>(f), 32);
    board_.board->SetFlag(kFlagFrame, 1);
    Tick(d, at[f]);
    EXPECT_EQ(g_capture.Count(), 0u) << "frame " << f;
  }
  Tick(d, 1);
  ASSERT_EQ(g_capture.Count(), 1u);
  EXPECT_EQ(g_capture.seen[0], std::make_pair(kStatusTimeout, 0));
  std::memset(Buffer(d, static_cast<std::uint32_t>(d.DmaIndex.load())), 103, 32);
  board_.board->SetFlag(kFlagFrame, 1);
  Tick(d, 1);
  ASSERT_EQ(g_capture.Count(), 2u);
  EXPECT_EQ(g_capture.seen[1].first, kStatusDone);
  std::vector<std::uint8_t> dest(32);
  ASSERT_TRUE(d.CaptureFrame(dest.data(), 0));
  EXPECT_EQ(dest, std::vector<std::uint8_t>(32, 101)) << "(100 + 101 + 102 + 103) / 4";
}

TEST_F(Vp587Transfer, K30StrobeFirstInLineOrderAndRunsRenewTheDeadline) {
  auto& d = Open(vp587::kZq587k30, 2);
  SetWindow(d.InWindow, 16, 2, 0);
  d.StbWindow = d.InWindow;
  d.StbWindow.Height = 4;
  Publish(d);
  d.SetInverseOrderLines(1);
  d.AccumShift.store(1);
  d.AccumCountStb.store(5);
  ASSERT_TRUE(d.StartCaptureStrobe(nullptr));
  EXPECT_EQ(d.AccumCountStb.load(), 0u) << "the start begins a run";
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  std::uint8_t* raw = Buffer(d, static_cast<std::uint32_t>(d.DmaIndexStb.load()));
  for (int line = 0; line < 4; ++line) std::memset(raw + 16 * line, line, 16);
  board_.board->SetVar(292, 0);
  // A capture frame half way through a run: no call, but a new deadline.
  board_.board->SetFlag(kFlagFrame, 1);
  Tick(d, 100);
  EXPECT_EQ(g_capture.Count(), 0u);
  Tick(d, 21);
  EXPECT_EQ(g_capture.Count(), 0u) << "the unfinished frame renewed the deadline";
  // Both channels at once: the strobe is served first.
  g_sequence.store(0);
  board_.board->SetFlag(kFlagFrame, 1);
  board_.board->SetFlag(kFlagStrobe, 1);
  Tick(d, 1);
  ASSERT_EQ(g_capture.Count(), 1u);
  ASSERT_EQ(g_strobe.Count(), 2u) << "a time-out (2.5 capture times), then the frame";
  EXPECT_EQ(g_strobe.seen[1], std::make_pair(kStatusDone, 0));
  EXPECT_EQ(g_capture.seen[0], std::make_pair(kStatusDone, 0)) << "the value is always 0";
  EXPECT_LT(g_strobe.order[1], g_capture.order[0]);
  std::vector<std::uint8_t> dest(64);
  ASSERT_TRUE(d.CaptureStrobe(dest.data(), 0));
  for (int line = 0; line < 4; ++line) EXPECT_EQ(dest[16 * line], 3 - line) << "lines put in order, reversed";
}

TEST_F(Vp587Transfer, FlushWatchdogAndSoftTrigger) {
  auto& d = Open(vp587::kZq587vpClock, 0);
  Tick(d, 1);  // the first pass after Open flushes what is queued
  board_.board->SetVar(16, 1);
  d.SetBrightness(77);
  ASSERT_EQ(board_.board->Shadow(0x48).pending, 1u);
  // While the kernel flushes, the deadline moves on: 2.5 frame times, 100 ms.
  for (int i = 0; i < 5; ++i) {
    board_.board->SetVar(256, 1);
    Tick(d, 60);
    EXPECT_EQ(board_.board->Var(256), 0u);
  }
  EXPECT_EQ(board_.board->Var(16), 0u) << "soft trigger cleared";
  EXPECT_EQ(board_.board->Shadow(0x48).pending, 1u);
  Tick(d, 100);
  EXPECT_EQ(board_.board->Shadow(0x48).pending, 1u);
  Tick(d, 1);
  EXPECT_EQ(board_.board->Shadow(0x48).pending, 0u) << "the handler flushed";
  EXPECT_EQ(board_.board->LoadReg(0x48), 77u);
  // A transfer the host drives itself is left alone.
  d.SetBrightness(79);
  {
    const std::lock_guard<std::mutex> host(d.DirectDmaGuard);
    Tick(d, 1000);
    EXPECT_EQ(board_.board->Shadow(0x48).pending, 1u);
  }
  d.HandleInterrupt(258);
  EXPECT_EQ(board_.board->Shadow(0x48).pending, 0u);
  // Output-only mode: 2.5 output frame times.
  SetMode(d, 8);
  d.FTimeFrameOut.store(0.1);
  board_.board->SetVar(256, 1);
  Tick(d, 1);
  d.SetBrightness(78);
  Tick(d, 249);
  EXPECT_EQ(board_.board->Shadow(0x48).pending, 1u);
  Tick(d, 2);
  EXPECT_EQ(board_.board->Shadow(0x48).pending, 0u);
}

// --- Output staged where the strobe lands ---------------------------------------------------------

TEST_F(Vp587Transfer, OutputIsNotStagedWhereTheStrobeLands) {
  // With two or three buffers the output shares its buffer with the strobe,
  // whose frames land from the buffer's start; a frame that fits the upper
  // half is staged there, a larger one from the start. Rectangles are then
  // staged for a 256 x 64 output window, in the upper half.
  struct Case {
    const char* name;
    const TVp587Traits* build;
    std::int32_t mode;
    std::uint32_t buffers;
    std::int32_t stbWidth, stbHeight;  // 0: the build's own strobe window
    std::int32_t outWidth, outHeight;
    bool frameStaged, rectStaged;
  };
  const Case cases[] = {
      {"strobe reaches into the upper half", &vp587::kZq587vpClock, 10, 2, 1024, 1040, 768, 576, false, false},
      {"three buffers, the same", &vp587::kZq589vp, 12, 3, 2048, 1040, 768, 576, false, false},
      {"output from the start, under any strobe", &vp587::kZq587vpClock, 10, 2, 64, 32, 2048, 1000, false, true},
      {"zq587k30 output from the start", &vp587::kZq587k30, 10, 2, 0, 0, 2048, 1000, false, true},
      {"strobe ends where the upper half begins", &vp587::kZq587vpClock, 10, 2, 1024, 1024, 768, 576, true, true},
      {"no strobe in the mode", &vp587::kZq587vpClock, 9, 2, 1024, 1040, 2048, 1000, true, true},
      {"the output's own buffer", &vp587::kZq587vpClock, 10, 4, 1024, 1040, 2048, 1000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& d = Open(*c.build, c.mode, c.buffers);
    const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
    if (c.stbWidth != 0) {
      d.StbWindow.Width = c.stbWidth;
      d.StbWindow.Height = c.stbHeight;
    }
    d.OutWindow.Width = c.outWidth;
    d.OutWindow.Height = c.outHeight;
    d.OutWindow.Interlace = 0;
    Publish(d);
    const std::uint32_t out = static_cast<std::uint32_t>(d.DmaIndexOut.load());
    std::memset(Buffer(d, out), 0x5A, size);
    const std::vector<std::uint8_t> frame(static_cast<std::size_t>(c.outWidth) * c.outHeight, 0xC3);
    EXPECT_FALSE(d.OutFrame(frame.data())) << "queued or not, a frame reports false";
    EXPECT_EQ(List(0).entryCount, c.frameStaged ? 1u : 0u);
    const std::uint8_t* b = Buffer(d, out);
    if (!c.frameStaged) {
      EXPECT_TRUE(std::all_of(b, b + size, [](std::uint8_t v) { return v == 0x5A; }));
    }
    d.OutWindow.Width = 256;
    d.OutWindow.Height = 64;
    Publish(d);
    d.OutRectOffset = 0;
    EXPECT_EQ(d.OutRect(frame.data(), 0, 0, 256, 64), c.rectStaged);
    if (!c.rectStaged) {
      EXPECT_TRUE(std::all_of(b, b + size, [](std::uint8_t v) { return v == 0x5A; }));
    }
    End(d);
  }
}

// --- Histograms of the last copy ------------------------------------------------------------------

TEST_F(Vp587Transfer, HistogramKeepsItsChannelWhileTheHandlerReArmsARun) {
  // A Clock16 capture averaging four frames re-arms each unfinished frame
  // itself; the host's last histogram was of a 12-bit strobe.
  auto& d = Open(vp587::kZq587vpClock16, 2);
  ASSERT_TRUE(d.SetADCBitsStb(12));
  SetWindow(d.InWindow, 64, 4, -1);
  SetWindow(d.StbWindow, 64, 4, -1);
  Publish(d);
  ASSERT_TRUE(d.SetHistogramMode(1));
  ASSERT_TRUE(d.SetAccumMode(2));
  ASSERT_TRUE(d.StartCaptureFrame(&Ignore));
  ASSERT_TRUE(d.StartCaptureStrobe(&Ignore));
  std::vector<std::uint8_t> image(64 * 4 * 2);
  ASSERT_TRUE(d.CaptureStrobe(image.data(), 0));
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  ASSERT_EQ(bits, 12);
  ASSERT_EQ(entries, 4096);
  board_.board->SetFlag(kFlagFrame, 1);
  d.HandleInterrupt(10);
  ASSERT_EQ(d.AccumCount.load(), 1u) << "the first frame of the run went into the sums";
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 12) << "the buffer still holds the strobe's histogram";
  EXPECT_EQ(entries, 4096);
  // The host's own copy of a capture frame makes the next histogram.
  ASSERT_TRUE(d.CaptureFrame(image.data(), 0));
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(entries, 256);
}

// What the callbacks of the threaded tests below reach, as a host's would.
TZqVp587Device* g_device = nullptr;
std::vector<std::uint8_t> g_image(std::size_t{4} << 20);
void ZQ_STDCALL CopyCapture(std::int32_t, std::int32_t, std::uint8_t&) { g_device->CaptureFrame(g_image.data(), 0); }
void ZQ_STDCALL CopyStrobe(std::int32_t, std::int32_t, std::uint8_t&) {
  g_device->CaptureStrobe(g_image.data() + (std::size_t{2} << 20), 0);
}

// The host asks a board without the hardware histogram for it, which clears
// the buffer, while the handler's frames copy the board's histogram into the
// same buffer; ThreadSanitizer watches the two.
TEST_F(Vp587Transfer, HardHistogramClearedByTheHostWhileFramesAreCopied) {
  auto& d = Open(vp587::kZq589vp, 1);
  d.SetWidth(64);
  d.SetHeight(4);
  std::memset(d.Driver->HistAreaPtr(), 0x5A, 1024);
  g_device = &d;
  ASSERT_TRUE(d.StartCaptureFrame(&CopyCapture));
  std::atomic<bool> stop{false};
  std::atomic<int> reported{0};
  std::thread host([&] {
    while (!stop.load()) {
      void* buffer = nullptr;
      std::int32_t entries = 0, bits = 0;
      if (d.GetHardHistogram(&buffer, &entries, &bits)) reported.fetch_add(1);
    }
  });
  for (int frame = 0; frame < 300; ++frame) {
    board_.board->SetFlag(kFlagFrame, 1);
    d.HandleInterrupt(10);
  }
  stop.store(true);
  host.join();
  EXPECT_EQ(reported.load(), 0) << "the 589 has no hardware histogram";
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  EXPECT_FALSE(d.GetHardHistogram(&buffer, &entries, &bits));
  EXPECT_TRUE(std::all_of(d.HardHistBuffer.begin(), d.HardHistBuffer.end(), [](std::uint8_t v) { return v == 0; }))
      << "the host's clear covers the whole buffer";
}

// --- Windows the host fits while frames are handled ----------------------------------------------

// The host's window setters store the new value first and fit it then
// (SetWidth stores the width, the board's fit clamps it and the height
// that goes with it). Whatever the transfers and copies take meanwhile is
// the window of the last finished fit, never one half way through.
TEST_F(Vp587Transfer, TransfersAndCopiesTakeTheLastFittedWindowNotOneHalfWayThroughAFit) {
  auto& d = Open(vp587::kZq587vpClock, 10);
  d.SetWidth(256);
  d.SetHeight(64);
  d.SetWidthStb(128);
  d.SetHeightStb(32);
  d.SetWidthOut(256);
  d.SetHeightOut(32);
  const TZq5xxDevice::TFittedWindows fitted = d.FittedWindows();
  ASSERT_EQ(fitted.In.Width, 256);
  ASSERT_EQ(fitted.In.Height, 64);
  ASSERT_EQ(fitted.Stb.Width, 128);
  ASSERT_EQ(fitted.Stb.Height, 32);
  ASSERT_EQ(fitted.Out.Width, 256);
  ASSERT_EQ(fitted.Out.Height, 32);
  // Half way through the next fits: wider, not yet lower, nothing clamped.
  for (TTvSignal* w : {&d.InWindow, &d.StbWindow, &d.OutWindow}) {
    w->Width = 2048;
    w->Height = 1024;
  }
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  EXPECT_EQ(Reg(List(2), kLine), 256u);
  EXPECT_EQ(Reg(List(2), kBytes), 256u * 64);
  EXPECT_EQ(Reg(List(3), kLine), 128u);
  EXPECT_EQ(Reg(List(3), kBytes), 128u * 32);
  // The copies take the fitted window's bytes and no more.
  const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
  const struct {
    const char* name;
    std::uint32_t buffer;
    std::size_t bytes;
    bool (TZqVp587Device::*copy)(void*, std::uint8_t);
  } copies[] = {{"capture", 0, 256 * 64, &TZqVp587Device::CaptureFrame},
                {"strobe", static_cast<std::uint32_t>(d.DmaIndexStb.load()), 128 * 32,
                 &TZqVp587Device::CaptureStrobe}};
  for (const auto& c : copies) {
    std::memset(Buffer(d, c.buffer), 0x11, size);
    std::vector<std::uint8_t> dest(size, 0xEE);
    ASSERT_TRUE((d.*c.copy)(dest.data(), 0)) << c.name;
    EXPECT_TRUE(std::all_of(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(c.bytes),
                            [](std::uint8_t v) { return v == 0x11; }))
        << c.name;
    EXPECT_TRUE(std::all_of(dest.begin() + static_cast<std::ptrdiff_t>(c.bytes), dest.end(),
                            [](std::uint8_t v) { return v == 0xEE; }))
        << c.name;
  }
  // The output stages and transfers the fitted output window.
  const std::vector<std::uint8_t> src(std::size_t{2048} * 1024, 0x22);
  EXPECT_FALSE(d.OutFrame(src.data())) << "a queued frame reports false";
  ASSERT_EQ(List(0).entryCount, 1u) << "the frame was queued";
  EXPECT_EQ(Reg(List(0), kLine), 256u);
  EXPECT_EQ(Reg(List(0), kBytes), 256u * 32);
  // The next fit publishes the window once it is done: clamped to its line.
  d.SetHeight(32);
  EXPECT_EQ(d.FittedWindows().In.Width, d.InWindow.Width);
  EXPECT_LT(d.InWindow.Width, 2048);
  EXPECT_EQ(d.FittedWindows().In.Height, 32);
}

// A host thread fits the input to one signal and then to another while the
// handler serves frames whose callbacks copy them and re-arm, as hosts do.
// Every transfer they program is the window of one fit, never the width of
// one and the height of the other; ThreadSanitizer watches the threads.
TEST_F(Vp587Transfer, WindowsFittedOnAHostThreadWhileFramesAreHandled) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  TTvSignal a = d.InSignal, b = d.InSignal;
  a.Width = 256;
  a.Height = 64;
  b.Width = 128;
  b.Height = 160;
  ASSERT_TRUE(d.SetInSignal(b));
  const TZq5xxDevice::TFittedWindows fb = d.FittedWindows();
  ASSERT_TRUE(d.SetInSignal(a));
  const TZq5xxDevice::TFittedWindows fa = d.FittedWindows();
  ASSERT_NE(fa.In.Width, fb.In.Width);
  ASSERT_NE(fa.In.Height, fb.In.Height);
  ASSERT_NE(fa.Stb.Width, fb.Stb.Width);
  ASSERT_NE(fa.Stb.Height, fb.Stb.Height);
  const auto oneFit = [](const emu::DmaList& l, const TTvSignal& x, const TTvSignal& y) {
    const auto is = [&l](const TTvSignal& w) {
      return Reg(l, kLine) == static_cast<std::uint32_t>(w.Width) &&
             Reg(l, kBytes) == static_cast<std::uint32_t>(w.Width * w.Height);
    };
    return is(x) || is(y);
  };
  g_device = &d;
  ASSERT_TRUE(d.StartCaptureFrame(&CopyCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&CopyStrobe));
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (std::uint32_t i = 0; !stop.load(); ++i) d.SetInSignal(i % 2 == 0 ? b : a);
  });
  int mixed = 0;
  for (int frame = 0; frame < 300; ++frame) {
    board_.board->SetFlag(kFlagFrame, 1);
    board_.board->SetFlag(kFlagStrobe, 1);
    d.HandleInterrupt(10);
    if (!oneFit(List(2), fa.In, fb.In)) ++mixed;
    if (!oneFit(List(3), fa.Stb, fb.Stb)) ++mixed;
  }
  stop.store(true);
  host.join();
  EXPECT_EQ(mixed, 0);
}

// A window fitted at one byte a sample while another host thread switches
// the channel to two (its depth setter checked the window before the fit):
// 2048 x 1024 x 2 = 4 MB, twice a 2 MB buffer.
void FittedAtOneByteASample(TTvSignal& W) {
  W.Width = 2048;
  W.Height = 1024;
  W.Interlace = -1;
}

TEST_F(Vp587Transfer, TransfersOfAWindowFittedAtAnotherDepthStayInTheirBuffer) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetADCBitsStb(12));
  FittedAtOneByteASample(d.InWindow);
  FittedAtOneByteASample(d.StbWindow);
  Publish(d);
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse);
    d.InverseOrderLines = inverse;
    for (std::uint32_t channel : {2u, 3u}) {
      ASSERT_TRUE(d.ProgramCaptureDma(channel == 3, 0));
      const emu::DmaList l = List(channel);
      ASSERT_EQ(l.entryCount, 1u);
      EXPECT_EQ(Reg(l, kBytes), size) << "512 lines of 4096 bytes";
      // The last line the transfer writes, first or last, lies in the buffer.
      EXPECT_LE(std::uint64_t{Reg(l, kFirst)} + 4096, size);
      EXPECT_LE(std::uint64_t{Reg(l, kSecond)} + 4096, size);
    }
  }
}

TEST_F(Vp587Transfer, CopiesOfAWindowFittedAtAnotherDepthStayInTheirBuffer) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetADCBitsStb(12));
  ASSERT_TRUE(d.SetImageBits(12));
  ASSERT_TRUE(d.SetImageBitsStb(12));
  ASSERT_TRUE(d.SetFieldsShowMode(1));
  ASSERT_TRUE(d.StartCaptureStrobe(&Ignore));
  FittedAtOneByteASample(d.InWindow);
  FittedAtOneByteASample(d.StbWindow);
  Publish(d);
  // The host's copy takes the lines the buffer holds and no more.
  std::vector<std::uint8_t> dest(std::size_t{2} * size, 0xEE);
  ASSERT_TRUE(d.CaptureFrame(dest.data(), 0));
  EXPECT_TRUE(std::all_of(dest.begin() + size, dest.end(), [](std::uint8_t v) { return v == 0xEE; }));
  std::fill(dest.begin(), dest.end(), 0xEE);
  ASSERT_TRUE(d.CaptureStrobe(dest.data(), 0));
  EXPECT_TRUE(std::all_of(dest.begin() + size, dest.end(), [](std::uint8_t v) { return v == 0xEE; }));
  // The handler's field duplication of the strobe (buffer 1) leaves every
  // other buffer alone.
  const std::uint32_t strobe = static_cast<std::uint32_t>(d.DmaIndexStb.load());
  ASSERT_EQ(strobe, 1u);
  for (std::uint32_t b : {0u, 1u}) {
    for (std::uint32_t i = 0; i < size; ++i) Buffer(d, b)[i] = static_cast<std::uint8_t>(i / 4096);
  }
  const std::vector<std::uint8_t> other(Buffer(d, 0), Buffer(d, 0) + size);
  board_.board->SetFlag(kFlagStrobe, 1);
  d.HandleInterrupt(10);
  EXPECT_EQ(std::memcmp(Buffer(d, 0), other.data(), size), 0);
  EXPECT_EQ(Buffer(d, 1)[4096], 0) << "line 0 over line 1";
  EXPECT_EQ(Buffer(d, 1)[size - 1], static_cast<std::uint8_t>(size / 4096 - 2)) << "the buffer's last line pair too";
}

}  // namespace
}  // namespace zq::test
