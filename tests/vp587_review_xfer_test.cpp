// 587/589 transfers where channels share memory or state: output images
// staged in the buffer the strobe lands in, the histogram a host reads after
// the handler re-arms captures of a software run on its own, and windows read
// half way through a change on the host's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/models/capture.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

void ZQ_STDCALL Ignore(std::int32_t, std::int32_t, std::uint8_t&) {}

class Vp587ReviewXfer : public ManualClockTest {
 protected:
  // An open device of the build whose handler only the test calls, in Mode.
  TZqVp587Device& Open(const TVp587Traits& t, std::int32_t mode, std::uint32_t buffers = 2) {
    auto& d = OpenHandledByTest(board_, t, buffers);
    EXPECT_TRUE(d.SetCaptureMode(mode)) << mode;
    return d;
  }
  void End(TZqVp587Device& d) {
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
  std::uint8_t* Buffer(TZqVp587Device& d, std::uint32_t i) { return static_cast<std::uint8_t*>(d.DmaBuffer[i].load()); }

  Vp587Board board_;
};

// --- Output staged where the strobe lands ---------------------------------------------------------

TEST_F(Vp587ReviewXfer, OutputIsNotStagedWhereTheStrobeLands) {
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
    const std::uint32_t out = static_cast<std::uint32_t>(d.DmaIndexOut.load());
    std::memset(Buffer(d, out), 0x5A, size);
    const std::vector<std::uint8_t> frame(static_cast<std::size_t>(c.outWidth) * c.outHeight, 0xC3);
    EXPECT_FALSE(d.OutFrame(frame.data())) << "queued or not, a frame reports false";
    EXPECT_EQ(emu::ReadDmaList(*board_.board, 0).entryCount, c.frameStaged ? 1u : 0u);
    const std::uint8_t* b = Buffer(d, out);
    if (!c.frameStaged) {
      EXPECT_TRUE(std::all_of(b, b + size, [](std::uint8_t v) { return v == 0x5A; }));
    }
    d.OutWindow.Width = 256;
    d.OutWindow.Height = 64;
    d.OutRectOffset = 0;
    EXPECT_EQ(d.OutRect(frame.data(), 0, 0, 256, 64), c.rectStaged);
    if (!c.rectStaged) {
      EXPECT_TRUE(std::all_of(b, b + size, [](std::uint8_t v) { return v == 0x5A; }));
    }
    End(d);
  }
}

// --- Histogram of the last copy ------------------------------------------------------------------

TEST_F(Vp587ReviewXfer, HistogramKeepsItsChannelWhileTheHandlerReArmsARun) {
  // A Clock16 capture averaging four frames re-arms each unfinished frame
  // itself; the host's last histogram was of a 12-bit strobe.
  auto& d = Open(vp587::kZq587vpClock16, 2);
  ASSERT_TRUE(d.SetADCBitsStb(12));
  d.InWindow.Width = 64;
  d.InWindow.Height = 4;
  d.StbWindow.Width = 64;
  d.StbWindow.Height = 4;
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

// --- Windows read while the host changes them -------------------------------------------------------

// A window of two-byte samples as the handler can read it while the host
// fits a new one: already 2048 wide, not yet made lower (2048 x 1024 x 2 =
// 4 MB, twice a 2 MB buffer).
void CatchHalfWayThrough(TTvSignal& W) {
  W.Width = 2048;
  W.Height = 1024;
  W.Interlace = -1;
}

TEST_F(Vp587ReviewXfer, TransfersOfAWindowCaughtHalfWayStayInTheirBuffer) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetADCBitsStb(12));
  CatchHalfWayThrough(d.InWindow);
  CatchHalfWayThrough(d.StbWindow);
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse);
    d.InverseOrderLines = inverse;
    for (std::uint32_t channel : {2u, 3u}) {
      ASSERT_TRUE(d.ProgramCaptureDma(channel == 3, 0));
      const emu::DmaList l = emu::ReadDmaList(*board_.board, channel);
      ASSERT_EQ(l.entryCount, 1u);
      const auto reg = [&l](std::uint32_t r) { return l.entries[0].Find(r)->value; };
      EXPECT_EQ(reg(0x0C), size) << "512 lines of 4096 bytes";
      // The last line the transfer writes, first or last, lies in the buffer.
      EXPECT_LE(std::uint64_t{reg(0x24)} + 4096, size);
      EXPECT_LE(std::uint64_t{reg(0x28)} + 4096, size);
    }
  }
}

TEST_F(Vp587ReviewXfer, CopiesOfAWindowCaughtHalfWayStayInTheirBuffer) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetADCBitsStb(12));
  ASSERT_TRUE(d.SetImageBits(12));
  ASSERT_TRUE(d.SetImageBitsStb(12));
  ASSERT_TRUE(d.SetFieldsShowMode(1));
  ASSERT_TRUE(d.StartCaptureStrobe(&Ignore));
  CatchHalfWayThrough(d.InWindow);
  CatchHalfWayThrough(d.StbWindow);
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
