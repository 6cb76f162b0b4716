// The six-channel board on an emulated ZQ6400DC board with its camera model:
// a fixture for the tests of the board class, and the helpers they share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
#include "tests/support/progresswait.h"

namespace zq::test {

inline constexpr std::uint32_t kBoardBytes = 0x200000;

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
  // True once n calls came; false only when none came for a minute.
  bool WaitCount(std::size_t n) {
    std::unique_lock lk(mu_);
    return WaitWhileProgressing(lk, cv_, [&] { return statuses_.size() >= n; }, [&] { return statuses_.size(); });
  }
  std::vector<std::int32_t> Statuses() const {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  std::size_t Count() const {
    std::lock_guard lk(mu_);
    return statuses_.size();
  }
  void Clear() {
    std::lock_guard lk(mu_);
    statuses_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::int32_t> statuses_;
};

// Waits (polling, a minute at most) until Pred holds; for state another
// thread sets without a notification of its own.
template <class Pred>
bool Eventually(Pred pred) {
  return WaitUntil(pred);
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

inline std::uint32_t Word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Entry 0 of the capture list: {register bus address, value} of its writes.
inline std::vector<std::pair<std::uint64_t, std::uint32_t>> CaptureEntry(const emu::Board& board, std::uint32_t* mode) {
  const bool form64 = board.Use64();
  const std::uint8_t* list = board.DmaListArea() + 2 * (form64 ? 1024 : 800);
  const std::uint8_t* entry = list + (form64 ? 104 : 64);
  *mode = Word(entry);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  for (std::uint32_t j = 0; j < 7; ++j) {
    if (form64) {
      const std::uint8_t* w = entry + 8 + 16 * j;
      out.emplace_back(Word(w) | (std::uint64_t{Word(w + 4)} << 32), Word(w + 8));
      EXPECT_EQ(Word(w + 12), 0u);
    } else {
      const std::uint8_t* w = entry + 12 + 12 * j;
      out.emplace_back(Word(w), Word(w + 4));
      EXPECT_EQ(Word(w + 8), 0u);
    }
  }
  EXPECT_EQ(Word(list + (form64 ? 40 : 32)), 1u) << "one entry";
  return out;
}

// A camera board of class TDevice on an emulated board with the camera
// model. kDefaultBuild is the build Opened makes without one; a fixture
// says its board and its model.
template <class TDevice, class TBuild, const TBuild& kDefaultBuild>
class CameraFixture : public EmulatedBoardFixture {
 protected:
  explicit CameraFixture(const char* Name) : EmulatedBoardFixture(std::string(Name) + "-"), name_(Name) {}
  void ReleaseBoard() override {
    if (model_) model_->RunFree(false);
    dev_.reset();
    model_.reset();
  }

  // The board at digit 0 and the model's geometry.
  virtual emu::BoardConfig DefaultConfig() const = 0;
  virtual emu::CameraBoardModel::Geometry ModelGeometry() const { return {}; }

  // Plugs the board with the camera model.
  std::shared_ptr<emu::Board> PlugBoard() { return PlugBoard(DefaultConfig()); }
  std::shared_ptr<emu::Board> PlugBoard(emu::BoardConfig config) {
    board_ = emu::Plug(config);
    if (board_) model_ = emu::CameraBoardModel::Attach(board_, ModelGeometry());
    return board_;
  }
  template <class Device = TDevice>
  Device& Make(const TBuild& build = kDefaultBuild) {
    dev_ = std::make_unique<Device>(build);
    dev_->SetSettingsFileName((dir_ / (name_ + ".ini")).string());
    return static_cast<Device&>(*dev_);
  }
  // A device of Build opened on a freshly plugged board.
  template <class Device = TDevice>
  Device& Opened(const TBuild& build = kDefaultBuild) {
    return Opened<Device>(build, DefaultConfig());
  }
  template <class Device = TDevice>
  Device& Opened(const TBuild& build, emu::BoardConfig config) {
    if (!PlugBoard(config)) ADD_FAILURE() << "plug";
    Device& d = Make<Device>(build);
    const std::string name = std::string(build.ListedName) + "0";
    EXPECT_EQ(d.Open(name.c_str(), ""), orOpened);
    return d;
  }
  // From here on the test calls the handler itself, as the thread would on
  // each wake-up, so that time-outs follow the test clock exactly.
  void DriveHandler() {
    dev_->InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    driven_ = true;
  }
  // The clock moves by Ms, then a wake-up without a frame.
  void Step(std::uint32_t ms) {
    platform::testing::AdvanceClock(ms);
    dev_->HandleInterrupt(258);
  }

  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::CameraBoardModel> model_;
  std::unique_ptr<TDevice> dev_;
  bool driven_ = false;

 private:
  std::string name_;  // of the settings file
};

class Zq6400Fixture : public CameraFixture<TZq6400x6Device, TZq6400x6Build, kZq6400MultiBuild> {
 protected:
  Zq6400Fixture() : CameraFixture("zq6400") {}
  emu::BoardConfig DefaultConfig() const override { return Config(); }
};

}  // namespace zq::test
