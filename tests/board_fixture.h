// What the fixtures of the board classes share: a folder of their own for
// the settings file, the manual clock (time moves only when a test moves
// it), and no anomaly of the emulated driver or board by the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/support/tempdir.h"

namespace zq::test {

class EmulatedBoardFixture : public ::testing::Test {
 protected:
  explicit EmulatedBoardFixture(std::string Prefix) : prefix_(std::move(Prefix)) {}
  void SetUp() override {
    emu::UnplugAll();
    dir_ = MakeTempDir(prefix_);
    platform::testing::UseManualClock(true, 1000);
    anomalies_ = emu::TotalAnomalies();
  }
  void TearDown() override {
    ReleaseBoard();
    emu::UnplugAll();
    // The library gave the driver and the board nothing they would refuse.
    EXPECT_EQ(emu::TotalAnomalies() - anomalies_, 0u) << "anomalies (see the emulator's trace)";
    if (platform::testing::ManualClock()) platform::testing::UseManualClock(false);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Frees the device, then the board's model.
  virtual void ReleaseBoard() = 0;

  std::filesystem::path dir_;
  std::uint64_t anomalies_ = 0;

 private:
  std::string prefix_;
};

}  // namespace zq::test
