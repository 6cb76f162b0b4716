// 587/589 software accumulation against changes that come while a run is
// half-way: a run never mixes frames of two depths, and a frame that sees a
// counter left from a longer run starts a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TZqVp587Device;

using Vp587ReviewAccum = OpenVp587Test;

// zq587k30 sums 8-bit frames as bytes and 12-bit ones as words: a new depth
// half-way through a run must not finish it on sums of the other depth.
TEST_F(Vp587ReviewAccum, K30DepthChangeStartsANewRun) {
  struct Channel {
    const char* name;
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
    std::vector<std::uint8_t> bytes(d.DeviceInfo.MaxImageBytes, 200), raw(half), image(half);
    std::vector<std::uint16_t> words(d.DeviceInfo.MaxImageBytes / 2);
    const auto frame = [&](void* f) {
      if (!c.strobe) return d.AccumulateCapture(f);
      std::memcpy(raw.data(), f, half);
      return d.AccumulateStrobe(raw.data(), image.data());
    };
    const auto result = [&](std::size_t i) -> std::uint16_t {
      if (c.strobe) return reinterpret_cast<const std::uint16_t*>(image.data())[i];
      return words[i];
    };
    EXPECT_FALSE(frame(bytes.data())) << c.name << ": the first 8-bit frame of a run";
    ASSERT_TRUE((d.*c.setBits)(12)) << c.name;
    std::fill(words.begin(), words.end(), std::uint16_t{3000});
    EXPECT_FALSE(frame(words.data())) << c.name << ": the first 12-bit frame starts a new run";
    std::fill(words.begin(), words.end(), std::uint16_t{3002});
    EXPECT_TRUE(frame(words.data())) << c.name;
    EXPECT_EQ(result(0), 3001) << c.name << ": the average of the two 12-bit frames alone";
    Destroy(d);
    emu::UnplugAll();
  }
}

// The host sets a shorter run's mode before it sets the counter back to 0;
// a frame that comes in between sees the new mode with the old run's count.
// It must start a new run, not finish one on sums of more frames than the
// new mode divides by.
TEST_F(Vp587ReviewAccum, CounterOfALongerRunStartsANewOne) {
  struct Build {
    const vp587::TVp587Traits* traits;
    std::uint32_t capabilities;
    std::uint8_t mode;  // two frames in software
  };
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
    EXPECT_FALSE(feed(40)) << b.traits->LibraryName << ": the frame starts a new run";
    EXPECT_TRUE(feed(60)) << b.traits->LibraryName;
    EXPECT_EQ(frame[0], 50) << b.traits->LibraryName;
    Destroy(d);
    emu::UnplugAll();
  }
}

}  // namespace
}  // namespace zq::test
