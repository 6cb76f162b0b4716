// The 6470 board on an emulated ZQ6470DC board with the 6470's camera model:
// a fixture for the tests of the board class in both builds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "camera/zq6470.h"
#include "tests/zq6400_fixture.h"

namespace zq::test {

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // {offset, value}

inline Writes Pairs(const std::vector<emu::RegAccess>& log) {
  Writes out;
  for (const emu::RegAccess& a : LibraryWrites(log)) out.emplace_back(a.offset, a.value);
  return out;
}

// A ZQ6470DC0 board with Buffers DMA buffers of Size bytes.
inline emu::BoardConfig Config6470(std::uint32_t buffers = 2, std::uint32_t size = kBoardBytes) {
  emu::BoardConfig config = Config(buffers, size);
  config.kernelName = "ZQ6470DC";
  return config;
}

class Zq6470Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::UnplugAll();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zq6470-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    platform::testing::UseManualClock(true, 1000);
    anomalies_ = emu::TotalAnomalies();
  }
  void TearDown() override {
    if (model_) model_->RunFree(false);
    dev_.reset();
    model_.reset();
    emu::UnplugAll();
    EXPECT_EQ(emu::TotalAnomalies() - anomalies_, 0u) << "anomalies (see the emulator's trace)";
    if (platform::testing::ManualClock()) platform::testing::UseManualClock(false);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::shared_ptr<emu::Board> PlugBoard(emu::BoardConfig config = Config6470()) {
    board_ = emu::Plug(config);
    if (board_) model_ = emu::CameraBoardModel::Attach(board_, emu::CameraBoardModel::k6470Geometry);
    return board_;
  }
  template <class Device = TZq6470Device>
  Device& Make(const TZq6470Build& build = kZq6470Build) {
    dev_ = std::make_unique<Device>(build);
    dev_->SetSettingsFileName((dir_ / "zq6470.ini").string());
    return static_cast<Device&>(*dev_);
  }
  template <class Device = TZq6470Device>
  Device& Opened(const TZq6470Build& build = kZq6470Build, emu::BoardConfig config = Config6470()) {
    if (!PlugBoard(config)) ADD_FAILURE() << "plug";
    Device& d = Make<Device>(build);
    const std::string name = std::string(build.ListedName) + "0";
    EXPECT_EQ(d.Open(name.c_str(), ""), orOpened);
    return d;
  }

  std::filesystem::path dir_;
  std::uint64_t anomalies_ = 0;
  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::CameraBoardModel> model_;
  std::unique_ptr<TZq6470Device> dev_;
};

inline const TZq6470Build* const kBuilds6470[] = {&kZq6470Build, &kZq6470r2Build};

}  // namespace zq::test
