// A test of board devices on the emulated boards, run on the manual clock:
// time moves only when the code waits. Devices kept here end after the
// clock runs on its own again (an interrupt thread caught in a wait on the
// stopped clock could not end before), and the library must have given the
// driver and the boards nothing they would refuse.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/zq5xxclass.h"
#include "emulator/emulator.h"
#include "platform/platform.h"

namespace zq::test {

class BoardDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseManualClock(true, 1000);
    anomalies_ = emu::TotalAnomalies();
  }
  void TearDown() override {
    platform::testing::UseManualClock(false);
    devices_.clear();
    emu::UnplugAll();
    EXPECT_EQ(emu::TotalAnomalies() - anomalies_, 0u) << "anomalies (see the emulator's trace)";
  }
  // Keeps a device made by the test until the test ends.
  TZq5xxDevice& Keep(TZq5xxDevice* device) {
    devices_.emplace_back(device);
    return *devices_.back();
  }
  // Anomalies so far are the test's own (a broken program it made on purpose).
  void AcceptAnomalies() { anomalies_ = emu::TotalAnomalies(); }
  // Ends a device kept here now (on the real clock, for the reason above).
  void Destroy(TZq5xxDevice& dev) {
    platform::testing::UseManualClock(false);
    for (auto& d : devices_) {
      if (d.get() == &dev) d.reset();
    }
  }

 private:
  std::vector<std::unique_ptr<TZq5xxDevice>> devices_;
  std::uint64_t anomalies_ = 0;
};

}  // namespace zq::test
