// The six-channel board on the emulated camera board:
//   CallbackLatency: the time from the board raising a frame's interrupt to
//     the host's callback entry, over a few thousand frames; counters
//     median_us and p99_us (goals: median < 50 us, p99 < 500 us on an idle
//     machine).
//   CaptureFrame / Memcpy: a full 1280 x 1024 frame copied into a host
//     buffer with the frame evicted from the caches first (as after DMA);
//     the CaptureFrame row carries vs_memcpy = t(memcpy) / t(CaptureFrame)
//     (goal >= 0.8).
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

using Latency = LatencyState<zq::TZq6400x6Device, zq::emu::CameraBoardModel>;
Latency* g_latency = nullptr;

void ZQ_STDCALL OnLatencyFrame(std::int32_t Status, std::int32_t, std::uint8_t&) {
  const std::int64_t now = NowNs();
  if (Status == zq::kStatusDone) g_latency->OnFrame(now);
}

void BM_CallbackLatency(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no emulated board");
    return;
  }
  Latency s;
  s.dev = rig.dev.get();
  s.model = rig.model.get();
  g_latency = &s;
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  s.samples.reserve(frames);
  rig.dev->StartCaptureFrame(OnLatencyFrame);
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames; ++i) {
      rig.model->DeliverFrame();
      if (!s.WaitBeyond(i, std::chrono::seconds(5))) {
        state.SkipWithError("a frame's callback did not come");
        g_latency = nullptr;
        return;
      }
    }
  }
  rig.dev->StartCaptureFrame(nullptr);
  g_latency = nullptr;
  ReportLatency(state, s.samples);
}
BENCHMARK(BM_CallbackLatency)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

zq::bench::VsMemcpy g_vsMemcpy;

void BM_Memcpy(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no emulated board");
    return;
  }
  g_vsMemcpy.TimeMemcpy(state, rig.board->Buffer(0), kFrameBytes);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_CaptureFrame(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no emulated board");
    return;
  }
  // The buffer CaptureFrame copies from stays buffer 0.
  rig.dev->StartCaptureFrame(nullptr);
  rig.dev->DmaToggle.store(0);
  g_vsMemcpy.TimeCopy(state, rig.board->Buffer(0), kFrameBytes,
                      [&](std::uint8_t* dest) { rig.dev->CaptureFrame(dest, 0); });
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
