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
#include "tests/board_fixture.h"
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

class Zq93000Fixture : public EmulatedBoardFixture {
 protected:
  Zq93000Fixture() : EmulatedBoardFixture("zq93000-") {}
  void ReleaseBoard() override {
    dev_.reset();
    model_.reset();
  }

  // The board's model, installed on board_ before the device opens it.
  virtual std::shared_ptr<emu::Cam93000BoardModel> AttachModel() { return emu::Cam93000BoardModel::Attach(board_); }

  TZq93000Device& Opened(emu::BoardConfig config = Config93000()) {
    board_ = emu::Plug(config);
    if (!board_) ADD_FAILURE() << "plug";
    model_ = AttachModel();
    dev_ = std::make_unique<TZq93000Device>();
    dev_->SetSettingsFileName((dir_ / "zq93000dc.ini").string());
    EXPECT_EQ(dev_->Open("ZQ93000DC0", ""), orOpened);
    return *dev_;
  }

  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::Cam93000BoardModel> model_;
  std::unique_ptr<TZq93000Device> dev_;
};

}  // namespace zq::test
