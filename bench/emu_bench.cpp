// The six-channel library's callback latency on emulated camera boards, the
// time from the board's frame interrupt (after its transfer ended) to the
// host's callback entry, over a few thousand frames (counters median_us,
// p99_us, max_us):
//   CallbackLatency/pinned: the board and the library's interrupt thread
//     on one processor: the library's own path, a wake-up and its handler;
//   CallbackLatency/cross: the interrupt thread free to run elsewhere: the
//     total a host sees, a wake-up across processors included;
//   TenBoards: ten boards (digits 0-9, as ZQ_EMULATOR_BOARDS plugs them) in
//     one process, each with its device, a frame on each in turn; counters
//     as above and cpu_us_per_frame, the process's processor time a frame.
//
// Run a Release build: build-rel/bench/emu_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "bench/latency.h"
#include "camera/zq6400x6.h"
#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// Pins the calling thread (and the threads it starts later) to one processor.
bool Pin(int cpu) {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
#else
  (void)cpu;
  return false;
#endif
}

void Unpin() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof(set), &set);
#endif
}

struct Rig;
Rig* g_rigs[10] = {};

// A six-channel device opened on an emulated board of digit Digit.
struct Rig {
  std::shared_ptr<zq::emu::Board> board;
  std::shared_ptr<zq::emu::CameraBoardModel> model;
  std::unique_ptr<zq::TZq6400x6Device> dev;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int64_t> samples;
  bool ok = false;

  explicit Rig(unsigned digit) {
    zq::emu::BoardConfig config;
    config.kernelName = "ZQ6400DC";
    config.digit = digit;
    config.bufferSize = 0x200000;
    board = zq::emu::Plug(config);
    model = zq::emu::CameraBoardModel::Attach(board);
    dev = std::make_unique<zq::TZq6400x6Device>(zq::kZq6400MultiBuild);
    ok = board && dev->Open(("ZQ6400Multi" + std::to_string(digit)).c_str(), "") == zq::orOpened;
  }
  ~Rig() { dev.reset(); }
  // One frame, and its callback awaited.
  bool Frame() {
    const std::size_t before = Count();
    model->DeliverFrame();
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return samples.size() > before; });
  }
  std::size_t Count() {
    std::lock_guard lk(mu);
    return samples.size();
  }
};

template <unsigned Digit>
void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t&) {
  const std::int64_t now = NowNs();
  Rig& r = *g_rigs[Digit];
  if (Status != zq::kStatusDone) return;
  const std::int64_t signalled = r.model->LastSignalNs();
  r.dev->CaptureFrame(nullptr, 0);  // re-arms the next buffer
  std::lock_guard lk(r.mu);
  r.samples.push_back(now - signalled);
  r.cv.notify_all();
}

constexpr zq::TCaptureCallback kCallbacks[10] = {OnFrame<0>, OnFrame<1>, OnFrame<2>, OnFrame<3>, OnFrame<4>,
                                                 OnFrame<5>, OnFrame<6>, OnFrame<7>, OnFrame<8>, OnFrame<9>};


// Arg 0: 1 pinned to one processor, 0 across processors; Arg 1: frames.
void BM_CallbackLatency(benchmark::State& state) {
  zq::emu::UnplugAll();
  const bool pinned = state.range(0) != 0;
  // The library's interrupt thread starts at the open and takes the
  // opening thread's processors.
  if (pinned && !Pin(1)) {
    state.SkipWithError("cannot pin");
    return;
  }
  {
    Rig rig(0);
    g_rigs[0] = &rig;
    if (!rig.ok) {
      state.SkipWithError("no emulated board");
    } else {
      if (!pinned) Pin(0);  // the board here, the interrupt thread where it runs
      rig.dev->StartCaptureFrame(kCallbacks[0]);
      for (auto _ : state)
        for (std::int64_t i = 0; i < state.range(1); ++i)
          if (!rig.Frame()) {
            state.SkipWithError("a frame's callback did not come");
            break;
          }
      rig.dev->StartCaptureFrame(nullptr);
      ReportLatency(state, rig.samples);
    }
    g_rigs[0] = nullptr;
  }
  Unpin();
  zq::emu::UnplugAll();
}
BENCHMARK(BM_CallbackLatency)
    ->ArgNames({"pinned", "frames"})
    ->Args({1, 3000})
    ->Args({0, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TenBoards(benchmark::State& state) {
  zq::emu::UnplugAll();
  std::vector<std::unique_ptr<Rig>> rigs;
  for (unsigned d = 0; d < 10; ++d) {
    rigs.push_back(std::make_unique<Rig>(d));
    g_rigs[d] = rigs.back().get();
    if (!rigs.back()->ok) {
      state.SkipWithError("no emulated board");
      return;
    }
    rigs.back()->dev->StartCaptureFrame(kCallbacks[d]);
  }
  const double cpu0 = CpuNs();
  std::int64_t frames = 0;
  for (auto _ : state)
    for (std::int64_t i = 0; i < state.range(0); ++i)
      for (auto& r : rigs) {
        if (!r->Frame()) {
          state.SkipWithError("a frame's callback did not come");
          break;
        }
        ++frames;
      }
  const double cpu = CpuNs() - cpu0;
  std::vector<std::int64_t> all;
  for (auto& r : rigs) {
    r->dev->StartCaptureFrame(nullptr);
    all.insert(all.end(), r->samples.begin(), r->samples.end());
  }
  ReportLatency(state, all);
  if (frames > 0) state.counters["cpu_us_per_frame"] = cpu / 1000.0 / static_cast<double>(frames);
  rigs.clear();
  for (auto& r : g_rigs) r = nullptr;
  zq::emu::UnplugAll();
}
BENCHMARK(BM_TenBoards)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
