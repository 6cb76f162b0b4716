// The capture path of a 5xx library (zq563vp's revision-2 class) on the
// emulated board:
//   CallbackLatency: the time from the board signalling a frame's event (its
//     programs run, the frame moved) to the host's callback entry on the
//     interrupt thread, over a few thousand frames, beside a bare event
//     ping-pong in the same run and the library's own path from its
//     wake-up (bench/latency.h); goals: median within 10 us of the
//     ping-pong's (over_pingpong_us), p99 < 500 us, also on a busy machine.
//   CaptureFrame: a 768 x 576 frame copied into a host buffer with the frame
//     evicted from the caches first (as after DMA), call by call against
//     memcpy of the same frame; vs_memcpy = median t(memcpy) / median
//     t(CaptureFrame) (goal >= 0.8).
//
// Run a Release build: build-rel/bench/vp5xx_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/coldcache.h"
#include "bench/latency.h"
#include "emulator/emulator.h"
#include "emulator/models/vp5xxboard.h"
#include "vp5xx/vp5xxdevice.h"

namespace {

using namespace zq;

// A zq563vp device in capture mode on its emulated board, frames only on request.
struct Rig {
  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::Vp5xxBoardModel> model;
  std::unique_ptr<TZq5xxDevice> dev;
  bool ok = false;

  Rig() {
    emu::UnplugAll();
    const vp5xx::TVp5xxTraits& t = vp5xx::kZq563vp;
    emu::BoardConfig config;
    config.kernelName = t.KernelName;
    config.bufferCount = 2;
    config.bufferSize = t.Template->MaxImageBytes;
    config.vendorId = t.Pci.Vendor;
    config.deviceId = t.Pci.Device;
    config.revision = t.Pci.RevisionMax;
    board = emu::Plug(config);
    if (!board) return;
    model = std::make_shared<emu::Vp5xxBoardModel>(t.Template->MaxImageBytes, emu::Vp5xxBoardModel::kTicksPerMs14745);
    board->SetModel(model);
    model->Source().RunOnRequest();
    dev.reset(vp5xx::CreateDevice(t));
    ok = dev->Open("ZQ563VP0", "") == orOpened && dev->SetCaptureMode(1);
  }
  ~Rig() {
    dev.reset();
    emu::UnplugAll();
  }
  vp5xx::TZqVp5xxDevice& Dev() { return static_cast<vp5xx::TZqVp5xxDevice&>(*dev); }
  std::size_t FrameBytes() { return static_cast<std::size_t>(Dev().InWindow.Width) * Dev().InWindow.Height; }
};

void BM_CallbackLatency(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no emulated board");
    return;
  }
  BenchCallbackLatency(state, *rig.dev, *rig.model, *rig.board, [&] { rig.model->Step(); });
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
  rig.Dev().DmaToggle.store(0);
  bench::FillPattern(rig.board->Buffer(0), rig.FrameBytes());
  bench::CompareColdCopy(state, rig.board->Buffer(0), rig.FrameBytes(),
                              [&](std::uint8_t* dest) { rig.dev->CaptureFrame(dest, 0); });
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
