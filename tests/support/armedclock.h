// Frames of an emulated board on the manual clock as fast as the library
// takes them: the clock moves one frame period whenever the library has
// armed the list that takes the next frame, so that no deadline passes while
// it still copies the last one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/models/capture.h"
#include "platform/platform.h"
#include "tests/support/progresswait.h"

namespace zq::test {

// Polls until Done() holds, moving the clock Period ms whenever DMA list
// List of Board is armed; false once Progress() has kept one value for the
// no-progress limit. The board's source runs with the clock meanwhile.
template <class Done, class Progress>
bool WaitMovingClockWhileArmed(const emu::Board& board, std::uint32_t list, std::uint32_t period, Done done,
                               Progress progress) {
  return WaitWhileProgressing(done, progress, [&] {
    if (emu::ReadDmaList(board, list).armed)
      platform::testing::AdvanceClock(period);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// A host thread that runs Change over and over, as fast as it goes, while
// Source's frames come as WaitMovingClockWhileArmed lets them, until Done()
// holds or Progress() stands still. The thread has ended and the source runs
// on request again when it returns; Changes counts Change's runs.
template <class Change, class Done, class Progress>
bool WaitWhileHostChanges(emu::FrameSource& source, const emu::Board& board, std::uint32_t list,
                          std::uint32_t period, Change change, Done done, Progress progress,
                          std::uint32_t& changes) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> runs{0};
  std::thread changer([&] {
    while (!stop.load()) {
      change();
      runs.fetch_add(1);
      std::this_thread::yield();
    }
  });
  source.RunWithClock();
  const bool finished = WaitMovingClockWhileArmed(board, list, period, done, progress);
  stop.store(true);
  changer.join();
  source.RunOnRequest();
  changes = runs.load();
  return finished;
}

}  // namespace zq::test
