// The six-channel board on the emulated camera board:
//   CallbackLatency: the time from the board signalling a frame's event
//     (its programs run) to the host's callback entry, over a few thousand
//     frames, beside a bare event ping-pong in the same run and the
//     library's own path from its wake-up (bench/latency.h); goals: median
//     within 10 us of the ping-pong's (over_pingpong_us), p99 < 500 us.
//   CaptureFrame: a full 1280 x 1024 frame copied into a host buffer with
//     the frame evicted from the caches first (as after DMA), call by call
//     against memcpy of the same frame; vs_memcpy = median t(memcpy) /
//     median t(CaptureFrame) (goal >= 0.8).
//
// Run a Release build: build-rel/bench/zq6400_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/coldcache.h"
#include "bench/latency.h"
#include "camera/zq6400x6.h"
#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"

namespace {

constexpr std::size_t kFrameBytes = 1280 * 1024;

// A six-channel device opened on an emulated board with its camera model.
struct Rig {
  std::shared_ptr<zq::emu::Board> board;
  std::shared_ptr<zq::emu::CameraBoardModel> model;
  std::unique_ptr<zq::TZq6400x6Device> dev;

  Rig() {
    zq::emu::UnplugAll();
    zq::emu::BoardConfig config;
    config.kernelName = "ZQ6400DC";
    config.bufferSize = 0x200000;
    board = zq::emu::Plug(config);
    model = zq::emu::CameraBoardModel::Attach(board);
    dev = std::make_unique<zq::TZq6400x6Device>(zq::kZq6400MultiBuild);
    ok = board && dev->Open("ZQ6400Multi0", "") == zq::orOpened;
  }
  ~Rig() {
    dev.reset();
    zq::emu::UnplugAll();
  }
  bool ok = false;
};

void BM_CallbackLatency(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no emulated board");
    return;
  }
  BenchCallbackLatency(state, *rig.dev, *rig.model, *rig.board, [&] { rig.model->DeliverFrame(); });
}
BENCHMARK(BM_CallbackLatency)->Apply(LatencyRuns);

void BM_CaptureFrame(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no emulated board");
    return;
  }
  // The buffer CaptureFrame copies from stays buffer 0, holding a frame.
  rig.dev->StartCaptureFrame(nullptr);
  rig.dev->DmaToggle.store(0);
  zq::bench::FillPattern(rig.board->Buffer(0), kFrameBytes);
  zq::bench::CompareColdCopy(state, rig.board->Buffer(0), kFrameBytes,
                              [&](std::uint8_t* dest) { rig.dev->CaptureFrame(dest, 0); });
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
