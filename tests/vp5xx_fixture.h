// What the 5xx tests share: an emulated board of a build with its model and
// the PCI identity the build's Open accepts, a device of the build's class,
// and the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/irqthread.h"
#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/vp5xxboard.h"
#include "platform/platform.h"
#include "tests/support/boardtest.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::test {

struct Vp5xxBoard {
  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::Vp5xxBoardModel> model;
};

// The 563 and 517 boards count 14.7455 MHz, the others 59 MHz.
inline double TicksPerMsOf(const vp5xx::TVp5xxTraits& t) {
  return t.Model == 563 || t.Model == 517 ? emu::Vp5xxBoardModel::kTicksPerMs14745
                                          : emu::Vp5xxBoardModel::kTicksPerMs59;
}

// A board of the build at Digit: buffers that fit it unless told, the
// highest revision its Open accepts (517 and 514: any identity), and the raw
// test pattern as its input.
inline Vp5xxBoard PlugVp5xx(const vp5xx::TVp5xxTraits& t, unsigned digit = 0, std::uint32_t buffers = 2,
                            std::uint32_t bufferSize = 0) {
  emu::BoardConfig config;
  config.kernelName = t.KernelName;
  config.digit = digit;
  config.bufferCount = buffers;
  config.bufferSize = bufferSize != 0 ? bufferSize : t.Template->MaxImageBytes;
  config.vendorId = 0x5A51;
  config.deviceId = t.Pci.Vendor != 0 ? t.Pci.Device : 0x0500;
  config.revision = t.Pci.Vendor != 0 ? t.Pci.RevisionMax : 0;
  Vp5xxBoard b;
  b.board = emu::Plug(config);
  EXPECT_NE(b.board, nullptr);
  b.model = std::make_shared<emu::Vp5xxBoardModel>(t.Template->MaxImageBytes, TicksPerMsOf(t), t.Model == 563);
  // The raw test pattern, where each sample shows where it went; the
  // emulator's own boards show their scene through the amplifier.
  b.model->SetLevelSource(nullptr);
  if (b.board) b.board->SetModel(b.model);
  return b;
}

// Boards of a ZQ_EMULATOR_BOARDS setting, plugged as the emulator plugs them.
inline std::vector<std::shared_ptr<emu::Board>> PlugSetting(const std::string& setting) {
  std::vector<std::string> errors;
  const auto entries = emu::ParseBoardList(setting, &errors);
  EXPECT_TRUE(errors.empty()) << setting << ": " << (errors.empty() ? "" : errors.front());
  auto boards = emu::PlugBoards(entries, &errors);
  EXPECT_TRUE(errors.empty()) << setting;
  return boards;
}

inline std::string BoardName(const vp5xx::TVp5xxTraits& t, unsigned digit = 0) {
  return std::string(t.ListedName) + static_cast<char>('0' + digit);
}

// The copy holds the board's diagonal pattern of one frame, line by line:
// sample (x, y) is x + y + f (mod 256) for the frame's f.
inline ::testing::AssertionResult Diagonal(const std::vector<std::uint8_t>& img, std::int32_t w, std::int32_t h) {
  const std::uint32_t f = img[0];
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t want = (static_cast<std::uint32_t>(x + y) + f) & 255;
      const std::uint32_t got = img[static_cast<std::size_t>(y) * w + x];
      if (got != want)
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") = " << got << ", not " << want;
    }
  return ::testing::AssertionSuccess();
}

// Runs the test on the manual clock (BoardDeviceTest) with devices of the
// 5xx builds.
class Vp5xxTest : public BoardDeviceTest {
 protected:
  vp5xx::TZqVp5xxDevice& Make(const vp5xx::TVp5xxTraits& t) {
    return static_cast<vp5xx::TZqVp5xxDevice&>(Keep(vp5xx::CreateDevice(t)));
  }
  // A device of the build opened on a new board at digit 0, kept in Board.
  vp5xx::TZqVp5xxDevice& OpenOn(Vp5xxBoard& board, const vp5xx::TVp5xxTraits& t) {
    board = PlugVp5xx(t);
    auto& d = Make(t);
    EXPECT_EQ(d.Open(BoardName(t).c_str(), ""), orOpened);
    return d;
  }
  // The library's register writes since the log was cleared, at Offset.
  static std::vector<std::uint32_t> WritesTo(const emu::Board& board, std::uint32_t offset) {
    std::vector<std::uint32_t> values;
    for (const emu::RegAccess& a : board.WriteLog())
      if (a.offset == offset && !a.kernel) values.push_back(a.value);
    return values;
  }
};

}  // namespace zq::test
