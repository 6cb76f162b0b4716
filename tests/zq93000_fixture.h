// The 93000 board on an emulated ZQ93000DC board with its model, on the
// manual clock: a fixture for the tests of the board class.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera/zq93000.h"
#include "core/irqthread.h"
#include "emulator/emulator.h"
#include "emulator/models/cam93000board.h"
#include "platform/platform.h"
#include "tests/zq6400_fixture.h"

namespace zq::test {

inline emu::BoardConfig Config93000() {
  emu::BoardConfig config;
  config.kernelName = "ZQ93000DC";
  config.digit = 0;
  config.bufferCount = 1;
  config.bufferSize = TZq93000Device::kPortionBytes;
  return config;
}

class Zq93000Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::UnplugAll();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zq93000-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    platform::testing::UseManualClock(true, 1000);
    anomalies_ = emu::TotalAnomalies();
  }
  void TearDown() override {
    dev_.reset();
    model_.reset();
    emu::UnplugAll();
    EXPECT_EQ(emu::TotalAnomalies() - anomalies_, 0u) << "anomalies (see the emulator's trace)";
    if (platform::testing::ManualClock()) platform::testing::UseManualClock(false);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  TZq93000Device& Opened(emu::BoardConfig config = Config93000()) {
    board_ = emu::Plug(config);
    if (!board_) ADD_FAILURE() << "plug";
    model_ = emu::Cam93000BoardModel::Attach(board_);
    dev_ = std::make_unique<TZq93000Device>();
    dev_->SetSettingsFileName((dir_ / "zq93000dc.ini").string());
    EXPECT_EQ(dev_->Open("ZQ93000DC0", ""), orOpened);
    return *dev_;
  }

  std::filesystem::path dir_;
  std::uint64_t anomalies_ = 0;
  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::Cam93000BoardModel> model_;
  std::unique_ptr<TZq93000Device> dev_;
};

}  // namespace zq::test
