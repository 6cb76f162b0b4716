// What the 587/589 tests share: an emulated board of a build with its model,
// a device of the build's class, and bitstream files beside the test program
// (the host program of these tests).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/irqthread.h"
#include "emulator/emulator.h"
#include "emulator/models/vp587board.h"
#include "platform/platform.h"
#include "tests/support/boardtest.h"
#include "vp587/fpga.h"
#include "vp587/vp587device.h"

namespace zq::test {

inline emu::Vp587Kind KindOf(const vp587::TVp587Traits& t) {
  return t.Model == 589 ? emu::Vp587Kind::Board589 : emu::Vp587Kind::Board587;
}

struct Vp587Board {
  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::Vp587BoardModel> model;
};

// A board of the build at Digit, with buffers that fit it unless told.
inline Vp587Board PlugVp587(const vp587::TVp587Traits& t, unsigned digit = 0, std::uint32_t buffers = 2,
                            std::uint32_t bufferSize = 0, std::uint32_t capabilities = 0) {
  emu::BoardConfig config;
  config.kernelName = t.KernelName;
  config.digit = digit;
  config.bufferCount = buffers;
  config.bufferSize = bufferSize != 0 ? bufferSize : t.Template->MaxImageBytes;
  Vp587Board b;
  b.board = emu::Plug(config);
  EXPECT_NE(b.board, nullptr);
  b.model = std::make_shared<emu::Vp587BoardModel>(KindOf(t), capabilities);
  if (b.board) b.board->SetModel(b.model);
  return b;
}

inline std::unique_ptr<TZq5xxDevice> MakeDevice(const vp587::TVp587Traits& t) {
  return std::unique_ptr<TZq5xxDevice>(vp587::CreateDevice(t));
}

// A file beside the test program, removed again with the object.
class HostFile {
 public:
  HostFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
      : path_(platform::ProgramFolder() + name) {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~HostFile() { std::remove(path_.c_str()); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A bitstream-sized pattern that shows order and position.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// A firmware name no other test uses at the same time (tests run as
// separate processes side by side).
inline std::string UniqueName(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = stem + info->test_suite_name() + "_" + info->name();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Runs the test on the manual clock (BoardDeviceTest) with devices of the
// 587/589 builds.
class ManualClockTest : public BoardDeviceTest {
 protected:
  TZq5xxDevice& Make(const vp587::TVp587Traits& t) { return Keep(vp587::CreateDevice(t)); }
  // A device of the build opened on a new board, kept in Board.
  vp587::TZqVp587Device& OpenOn(Vp587Board& board, const vp587::TVp587Traits& t, std::uint32_t buffers = 2,
                                std::uint32_t capabilities = 0) {
    board = PlugVp587(t, 0, buffers, 0, capabilities);
    auto& d = static_cast<vp587::TZqVp587Device&>(Make(t));
    EXPECT_EQ(d.Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
    return d;
  }
  // The same, with a handler that runs only when the test calls it.
  vp587::TZqVp587Device& OpenHandledByTest(Vp587Board& board, const vp587::TVp587Traits& t,
                                           std::uint32_t buffers = 2, std::uint32_t capabilities = 0) {
    auto& d = OpenOn(board, t, buffers, capabilities);
    d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    d.InterruptThread->SetSoftTrigger(nullptr);
    return d;
  }
};

// A device of a build opened on its emulated board (buffers that fit, the
// capability register as given), its registers flushed.
class OpenVp587Test : public ManualClockTest {
 protected:
  vp587::TZqVp587Device& Open(const vp587::TVp587Traits& t, std::uint32_t capabilities = 0) {
    auto& dev = OpenOn(board_, t, 2, capabilities);
    dev.FlushRegs();
    return dev;
  }
  // What is queued in the register shadow for the register at Offset.
  emu::ShadowEntry Queued(std::uint32_t offset) const { return board_.board->Shadow(offset); }

  Vp587Board board_;
};

}  // namespace zq::test
