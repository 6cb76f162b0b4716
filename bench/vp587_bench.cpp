// The 587/589 firmware paths on the emulated board: a full 2 MB flash update
// with progress reports, a full flash read, and an FPGA bitstream load. Each
// goes through the register accessor one byte at a time, so these figures
// are the cost of that path (targets: update < 2 s, bitstream < 0.2 s).
//
// CallbackLatency: zq589vp's capture on the emulated 589 board, from the
// board signalling a frame's event (its programs run) to the host's callback
// entry, beside a bare event ping-pong in the same run and the library's own
// path from its wake-up (bench/latency.h); goals: median within 10 us of the
// ping-pong's (over_pingpong_us), p99 < 500 us, also on a busy machine.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/latency.h"

#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "emulator/models/vp587board.h"
#include "vp587/fpga.h"
#include "vp587/vp587device.h"

namespace {

using namespace zq;

void ZQ_STDCALL Progress(std::int32_t, std::int32_t, std::uint8_t&) {}

struct Rig {
  explicit Rig(const vp587::TVp587Traits& t) {
    emu::BoardConfig config;
    config.kernelName = t.KernelName;
    config.bufferCount = 2;
    config.bufferSize = t.Template->MaxImageBytes;
    board = emu::Plug(config);
    model = std::make_shared<emu::Vp587BoardModel>(
        t.Model == 589 ? emu::Vp587Kind::Board589 : emu::Vp587Kind::Board587);
    board->SetModel(model);
  }
  ~Rig() { emu::UnplugAll(); }
  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::Vp587BoardModel> model;
};

std::vector<std::uint8_t> Image(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return v;
}

void BM_FlashUpdate2MB(benchmark::State& state) {
  Rig rig(vp587::kZq589vp);
  vp587::TZq589Device dev(vp587::kZq589vp);
  if (dev.Open("ZQ589VP0", "") != orOpened) {
    state.SkipWithError("open failed");
    return;
  }
  const auto image = Image(vp587::TZq589Device::kRomSize);
  for (auto _ : state) {
    rig.board->ClearWriteLog();
    const std::int32_t r = dev.UpdateFirmware(image.data(), vp587::TZq589Device::kRomSize, Progress, 100);
    if (r != 0) state.SkipWithError("update failed");
  }
  state.SetBytesProcessed(state.iterations() * vp587::TZq589Device::kRomSize);
}
BENCHMARK(BM_FlashUpdate2MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FlashRead2MB(benchmark::State& state) {
  Rig rig(vp587::kZq589vp);
  vp587::TZq589Device dev(vp587::kZq589vp);
  if (dev.Open("ZQ589VP0", "") != orOpened) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<std::uint8_t> dest(vp587::TZq589Device::kRomSize);
  for (auto _ : state) {
    rig.board->ClearWriteLog();
    const std::int32_t r = dev.ReadRom(dest.data(), 0, vp587::TZq589Device::kRomSize, Progress, 100);
    if (r != 0) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * vp587::TZq589Device::kRomSize);
}
BENCHMARK(BM_FlashRead2MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BitstreamLoad(benchmark::State& state) {
  Rig rig(vp587::kZq587vpClock);
  TZqDriverClass driver;
  if (!driver.Open("ZQ587VP0")) {
    state.SkipWithError("open failed");
    return;
  }
  const auto data = Image(vp587::kBitstreamBytes);
  for (auto _ : state) {
    rig.board->ClearWriteLog();
    if (!vp587::ConfigureFpga(driver, data.data())) state.SkipWithError("configuration failed");
  }
  state.SetBytesProcessed(state.iterations() * vp587::kBitstreamBytes);
  driver.Close();
}
BENCHMARK(BM_BitstreamLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallbackLatency(benchmark::State& state) {
  emu::UnplugAll();
  Rig rig(vp587::kZq589vp);
  rig.model->Source().RunOnRequest();
  vp587::TZq589Device dev(vp587::kZq589vp);
  if (dev.Open("ZQ589VP0", "") != orOpened || !dev.SetCaptureMode(1)) {
    state.SkipWithError("open failed");
    return;
  }
  BenchCallbackLatency(state, dev, *rig.model, *rig.board, [&] { rig.model->Step(); });
}
BENCHMARK(BM_CallbackLatency)->Apply(LatencyRuns);

}  // namespace

BENCHMARK_MAIN();
