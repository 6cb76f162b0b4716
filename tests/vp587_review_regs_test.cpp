// 587/589 registers and windows against host input that reaches their edges:
// histograms of every depth a build takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

using Vp587ReviewRegs = OpenVp587Test;

// A host reads Entries counters of 4 bytes from the buffer GetHistogram hands
// out: for every depth a channel accepts, they must all lie inside it.
TEST_F(Vp587ReviewRegs, HistogramHoldsEveryCounterItReports) {
  struct Channel {
    const char* name;
    bool (TZq5xxDevice::*setBits)(std::int32_t);
    bool strobe;
  };
  const Channel channels[] = {{"capture", &TZq5xxDevice::SetADCBits, false},
                              {"strobe", &TZq5xxDevice::SetADCBitsStb, true}};
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    auto& d = Open(*t);
    // Windows small enough for two bytes a sample on every build.
    d.SetHeight(256);
    d.SetHeightStb(256);
    ASSERT_TRUE(d.SetHistogramMode(1));
    for (const Channel& c : channels) {
      for (std::int32_t bits : {8, 12, 16}) {
        if (!(d.*c.setBits)(bits)) continue;
        d.HistogramStb = c.strobe;
        void* buffer = nullptr;
        std::int32_t entries = 0, reported = 0;
        ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &reported));
        EXPECT_EQ(reported, bits) << t->LibraryName << " " << c.name;
        EXPECT_EQ(entries, 1 << bits) << t->LibraryName << " " << c.name;
        EXPECT_EQ(buffer, d.HistBuffer.data());
        EXPECT_LE(std::size_t{4} * static_cast<std::size_t>(entries), d.HistBuffer.size())
            << t->LibraryName << " " << c.name << " at " << bits << " bits";
      }
      ASSERT_TRUE((d.*c.setBits)(8));
    }
    Destroy(d);
    emu::UnplugAll();
  }
}

// zq587k30's template names 8-bit samples only, yet it takes 12-bit captures:
// their histogram counts every level up to 4095.
TEST_F(Vp587ReviewRegs, TwelveBitCaptureOfK30CountsItsLevels) {
  auto& d = Open(vp587::kZq587k30);
  d.SetHeight(256);
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetImageBits(12));
  ASSERT_TRUE(d.SetHistogramMode(1));
  const TTvSignal w = d.InWindow;
  const std::size_t samples = static_cast<std::size_t>(w.Width) * static_cast<std::size_t>(w.Height);
  // A frame in the capture buffer: half its samples at 3000, half at 100.
  auto* frame = static_cast<std::uint16_t*>(d.DmaBufferPtr());
  ASSERT_NE(frame, nullptr);
  for (std::size_t i = 0; i < samples; ++i) frame[i] = i % 2 == 0 ? 3000 : 100;
  std::vector<std::uint16_t> image(samples);
  ASSERT_TRUE(d.CaptureFrame(image.data(), 0));
  EXPECT_EQ(image[0], 3000);
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  ASSERT_EQ(bits, 12);
  ASSERT_LE(std::size_t{4} * static_cast<std::size_t>(entries), d.HistBuffer.size()) << "counters outside the buffer";
  const auto* counts = static_cast<const std::uint32_t*>(buffer);
  EXPECT_EQ(counts[3000], samples / 2);
  EXPECT_EQ(counts[100], samples / 2);
}

}  // namespace
}  // namespace zq::test
