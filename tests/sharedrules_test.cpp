// The setter rules that camera and 5xx boards share: the image depth a host
// may ask for, the accumulation method the capture channel's capabilities
// allow, and the bank clear every board makes of its bank write.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/sharedrules.h"
#include "core/zq5xxclass.h"

namespace zq::test {
namespace {

// A device that records what the rules ask of it.
class RecordingDevice : public TZq5xxDevice {
 public:
  bool SetAccumValue(std::int32_t Frames) override {
    values.push_back(Frames);
    methodAtValue.push_back(AccumMethod.load());
    return true;
  }
  bool WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size) override {
    writes.push_back({Buffer, Bank, Offset, Size});
    return writeResult;
  }
  struct Write {
    const void* buffer;
    std::int32_t bank, offset, size;
  };
  std::vector<std::int32_t> values;
  std::vector<std::int32_t> methodAtValue;
  std::vector<Write> writes;
  bool writeResult = true;
};

struct DepthCase {
  std::uint32_t accepted;
  std::int32_t bits;
  bool taken;
  std::int32_t imageBits;  // afterwards
};

TEST(SharedRules, ImageBitsTakeTheAcceptedDepthsAndZeroForTheSamples) {
  const std::uint32_t eight = DepthBit(8);
  const std::uint32_t eightTwelve = DepthBit(8) | DepthBit(12);
  const DepthCase cases[] = {
      {eight, 0, true, 12},          // the samples' depth, whatever is accepted
      {eight, 8, true, 8},           {eight, 12, false, 5},        {eightTwelve, 12, true, 12},
      {eightTwelve, 10, false, 5},   {eightTwelve, 16, false, 5},  {eightTwelve, -8, false, 5},
      {eightTwelve, 32, false, 5},   {eightTwelve, 40, false, 5},  {0, 8, false, 5},
  };
  for (const DepthCase& c : cases) {
    RecordingDevice d;
    d.FADCBits = 12;
    d.FImageBits = 5;
    EXPECT_EQ(TakeImageBits(d, c.bits, c.accepted), c.taken) << c.accepted << " " << c.bits;
    EXPECT_EQ(d.FImageBits, c.imageBits) << c.accepted << " " << c.bits;
  }
}

struct MethodCase {
  bool count, recursion, weights;
  std::int32_t asked;
  std::int32_t method;  // afterwards, from 7
  bool result;
};

TEST(SharedRules, AccumMethodFollowsTheCapabilities) {
  const MethodCase cases[] = {
      // All three: each is taken as asked.
      {true, true, true, 0, 0, true},
      {true, true, true, 1, 1, true},
      {true, true, true, 2, 2, true},
      // The 6470's set (recursion and weights): 0 falls back to weights.
      {false, true, true, 0, 2, false},
      {false, true, true, 1, 1, true},
      {false, true, true, 2, 2, true},
      // Weights only (the six-channel set).
      {false, false, true, 0, 2, false},
      {false, false, true, 1, 2, false},
      // Count only, recursion only.
      {true, false, false, 2, 0, false},
      {false, true, false, 0, 1, false},
      {true, false, true, 1, 2, false},
      // None: the method stays.
      {false, false, false, 1, 7, false},
  };
  for (const MethodCase& c : cases) {
    RecordingDevice d;
    d.DeviceInfo.CaptureCaps.AccumCountMask = c.count ? 0x3 : 0;
    d.DeviceInfo.CaptureCaps.RecurseMask = c.recursion ? 0x3F : 0;
    d.DeviceInfo.CaptureCaps.WeightSteps = c.weights ? 64 : 0;
    d.AccumMethod = 7;
    const std::string what = std::to_string(c.count) + std::to_string(c.recursion) + std::to_string(c.weights) +
                             " asked " + std::to_string(c.asked);
    EXPECT_EQ(TakeAccumMethod(d, c.asked), c.result) << what;
    EXPECT_EQ(d.AccumMethod.load(), c.method) << what;
    // The value is reset under the old method and again under the new one.
    EXPECT_EQ(d.values, (std::vector<std::int32_t>{0, 0})) << what;
    EXPECT_EQ(d.methodAtValue, (std::vector<std::int32_t>{7, c.method})) << what;
  }
}

TEST(SharedRules, AccumMethodOutsideTheThreeChangesNothing) {
  for (const std::int32_t asked : {-1, 3, 100}) {
    RecordingDevice d;
    d.DeviceInfo.CaptureCaps.WeightSteps = 64;
    d.AccumMethod = 1;
    EXPECT_FALSE(TakeAccumMethod(d, asked)) << asked;
    EXPECT_EQ(d.AccumMethod.load(), 1) << asked;
    EXPECT_TRUE(d.values.empty()) << asked;
  }
}

TEST(SharedRules, ClearBankIsAWriteOfZeros) {
  for (const bool written : {true, false}) {
    RecordingDevice d;
    d.writeResult = written;
    EXPECT_EQ(d.ClearBank(3, 4096, 512, 12345), written);
    ASSERT_EQ(d.writes.size(), 1u);
    EXPECT_EQ(d.writes[0].buffer, nullptr);
    EXPECT_EQ(d.writes[0].bank, 3);
    EXPECT_EQ(d.writes[0].offset, 4096);
    EXPECT_EQ(d.writes[0].size, 512);
  }
}

}  // namespace
}  // namespace zq::test
