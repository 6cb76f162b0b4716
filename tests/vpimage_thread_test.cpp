// Register images of the video-processor boards are changed bit by bit from
// host threads and from the interrupt thread: no change may be lost, and the
// register must end up holding the last image.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TZqVp587Device;

// Each of the four threads owns one bit, 16 to 19, toggles it 5000 times with immediate writes and
// leaves it set. If any read-modify-write of the shared image dropped a neighbour's change, the
// final image or the board register would miss one of those bits.
TEST(VpRegisterImage, ConcurrentBitChangesAreAllKeptAndReachTheRegister) {
  auto b = PlugVp587(vp587::kZq587vpClock);
  auto dev = MakeDevice(vp587::kZq587vpClock);
  ASSERT_EQ(dev->Open("ZQ587VP_CLOCK0", ""), orOpened);
  auto& vp = static_cast<TZqVp587Device&>(*dev);
  // Taken before any thread starts, so bits Open already set are expected to survive untouched.
  const std::uint32_t before = vp.OutputControl.load();
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&vp, t] {
      const std::uint32_t bit = 1u << (16 + t);
      for (int i = 0; i < kRounds; ++i) {
        vp.ChangeImage(vp.OutputControl, 0, bit, vpreg::kOutputControl, TZqVpDevice::TImageWrite::AtOnce);
        vp.ChangeImage(vp.OutputControl, bit, 0, vpreg::kOutputControl, TZqVpDevice::TImageWrite::AtOnce);
      }
      vp.ChangeImage(vp.OutputControl, 0, bit, vpreg::kOutputControl, TZqVpDevice::TImageWrite::AtOnce);
    });
  }
  for (auto& th : threads) th.join();
  // 0xF0000 is bits 16 to 19, one per thread, each left set by that thread's final ChangeImage.
  const std::uint32_t expected = before | 0xF0000u;
  EXPECT_EQ(vp.OutputControl.load(), expected);
  // The board must hold the same value, so the last immediate write reached the register and was
  // not overtaken by an older image.
  EXPECT_EQ(b.board->LoadReg(vpreg::kOutputControl), expected);
  dev.reset();
  emu::UnplugAll();
}

TEST(VpRegisterImage, QueuedChangeLeavesTheRegisterPending) {
  auto b = PlugVp587(vp587::kZq589vp);
  auto dev = MakeDevice(vp587::kZq589vp);
  ASSERT_EQ(dev->Open("ZQ589VP0", ""), orOpened);
  auto& vp = static_cast<TZqVp587Device&>(*dev);
  // The queue is flushed first, so the pending mark on the shadow can only come from the queued
  // change below.
  vp.FlushRegs();
  // Clears 0x80 and sets 0x40, and returns the new image. A queued change leaves the shadow
  // pending with that value rather than writing the register.
  const std::uint32_t image =
      vp.ChangeImage(vp.InputControl, 0x80, 0x40, vpreg::kInputControl, TZqVpDevice::TImageWrite::Queued);
  EXPECT_EQ(image & 0xC0, 0x40u);
  EXPECT_EQ(b.board->Shadow(vpreg::kInputControl).pending, 1u);
  EXPECT_EQ(b.board->Shadow(vpreg::kInputControl).value, image);
  dev.reset();
  emu::UnplugAll();
}

}  // namespace
}  // namespace zq::test
