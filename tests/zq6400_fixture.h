// The six-channel board on an emulated ZQ6400DC board with its camera model:
// a fixture for the tests of the board class, and the helpers they share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "camera/zq6400x6.h"
#include "core/irqthread.h"
#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "platform/platform.h"
#include "tests/board_fixture.h"

namespace zq::test {

inline constexpr std::uint32_t kBoardBytes = 0x200000;
inline constexpr auto kSoon = std::chrono::seconds(10);  // for what should happen at once

// Library writes of a write log (the driver's own flushes left out).
inline std::vector<emu::RegAccess> LibraryWrites(const std::vector<emu::RegAccess>& log) {
  std::vector<emu::RegAccess> out;
  for (const emu::RegAccess& a : log)
    if (!a.kernel) out.push_back(a);
  return out;
}

// Values written to one register, in order.
inline std::vector<std::uint32_t> WritesTo(const std::vector<emu::RegAccess>& log, std::uint32_t offset) {
  std::vector<std::uint32_t> out;
  for (const emu::RegAccess& a : log)
    if (a.offset == offset && !a.kernel) out.push_back(a.value);
  return out;
}

// Frame callbacks as the interrupt thread delivers them.
class CallbackLog {
 public:
  void Add(std::int32_t status) {
    std::lock_guard lk(mu_);
    statuses_.push_back(status);
    cv_.notify_all();
  }
  bool WaitCount(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kSoon, [&] { return statuses_.size() >= n; });
  }
  std::vector<std::int32_t> Statuses() const {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  std::size_t Count() const {
    std::lock_guard lk(mu_);
    return statuses_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::int32_t> statuses_;
};

// Waits (spinning, bounded) until Pred holds; for state another thread sets
// without a notification of its own.
template <class Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kSoon;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A ZQ6400DC0 board with Buffers DMA buffers of Size bytes.
inline emu::BoardConfig Config(std::uint32_t buffers = 2, std::uint32_t size = kBoardBytes) {
  emu::BoardConfig config;
  config.kernelName = "ZQ6400DC";
  config.digit = 0;
  config.bufferCount = buffers;
  config.bufferSize = size;
  return config;
}

class Zq6400Fixture : public EmulatedBoardFixture {
 protected:
  Zq6400Fixture() : EmulatedBoardFixture("zq6400-") {}
  void ReleaseBoard() override {
    dev_.reset();
    model_.reset();
  }

  // Plugs ZQ6400DC<digit> with the camera model.
  std::shared_ptr<emu::Board> PlugBoard(emu::BoardConfig config = Config()) {
    board_ = emu::Plug(config);
    if (board_) model_ = emu::CameraBoardModel::Attach(board_);
    return board_;
  }
  TZq6400x6Device& Make(const TZq6400x6Build& build = kZq6400MultiBuild) {
    dev_ = std::make_unique<TZq6400x6Device>(build);
    dev_->SetSettingsFileName((dir_ / "zq6400.ini").string());
    return *dev_;
  }
  // A device of Build opened on a freshly plugged board.
  TZq6400x6Device& Opened(const TZq6400x6Build& build = kZq6400MultiBuild, emu::BoardConfig config = Config()) {
    if (!PlugBoard(config)) ADD_FAILURE() << "plug";
    TZq6400x6Device& d = Make(build);
    const std::string name = std::string(build.ListedName) + "0";
    EXPECT_EQ(d.Open(name.c_str(), ""), orOpened);
    return d;
  }

  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::CameraBoardModel> model_;
  std::unique_ptr<TZq6400x6Device> dev_;
};

}  // namespace zq::test
