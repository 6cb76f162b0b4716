// Callback latency of a library on an emulated board, beside the wake-up it
// cannot do without. Per frame, measured in one run and interleaved frame by
// frame so that both see the same machine:
//   pingpong: a board event signalled from one thread and taken by another
//     waiting on it through the platform layer, as the interrupt thread
//     waits: the bare wake-up (counters pingpong_*);
//   total: from the board signalling the frame's event (its programs have
//     run) to the host's callback entry (median_us, p99_us, max_us);
//   own: from the interrupt thread's return from its wait to the callback
//     entry: the library's own path (own_*).
// Two ways: free, every thread where the system puts it (what a host sees:
// the p99 goal); pinned, the ping-pong's waiter and the interrupt thread on
// one processor (the one the interrupt thread woke on first) and the
// benchmark's thread on the others, so that both wake-ups cross between the
// same processors, whose state (busy, idle, a virtual machine's halted
// processor) decides their cost far more than either thread does (the
// comparison with the ping-pong; a pinned thread waits out whatever else
// runs on its processor, so its tail is longer).
// over_pingpong_us = median total - median ping-pong; rewait_median_us: from
// a callback's entry until the interrupt thread waits on its event again, as
// the benchmark's thread sees it (the handler's tail and that thread's own
// wake-up).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include <benchmark/benchmark.h>

#include "core/irqthread.h"
#include "core/zq5xxtypes.h"
#include "emulator/emulator.h"
#include "platform/platform.h"

// The clock of the emulated boards' signal stamps (LastSignalNs).
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double MedianUs(std::vector<std::int64_t> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[(v.size() - 1) / 2]) / 1000.0;
}

// Median, 99th percentile and maximum of the samples (ns), in microseconds,
// as counters Prefix + median_us, p99_us, max_us.
inline void ReportLatency(benchmark::State& state, std::vector<std::int64_t> v, const std::string& prefix = "") {
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  const auto at = [&](double q) { return static_cast<double>(v[static_cast<std::size_t>(q * (v.size() - 1))]) / 1000.0; };
  state.counters[prefix + "median_us"] = at(0.5);
  state.counters[prefix + "p99_us"] = at(0.99);
  state.counters[prefix + "max_us"] = at(1.0);
  if (prefix.empty()) state.counters["frames"] = static_cast<double>(v.size());
}

// Processor affinity of the calling thread (Linux; elsewhere nothing).
inline int CurrentCpu() {
#if defined(__linux__)
  return sched_getcpu();
#else
  return -1;
#endif
}
// Only on Cpu, or (Except) on every processor but Cpu; Cpu < 0: on all.
inline void PinCurrentThread(int cpu, bool except = false) {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (cpu < 0 || (c == cpu) != except) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof(set), &set);
#else
  (void)cpu;
  (void)except;
#endif
}

// Two threads and the event of a board of their own: one signals, the other
// returns from platform::WaitEvent and stamps.
class EventPingPong {
 public:
  EventPingPong() {
    zq::emu::BoardConfig config;
    config.kernelName = "ZQBENCHPING";
    config.digit = 9;
    config.bufferCount = 0;
    board_ = zq::emu::Plug(config);
    if (!board_ || board_->EventNames().empty()) return;
    event_ = zq::platform::OpenEvent(board_->EventNames().front());
    if (event_ == zq::platform::kInvalidHandle) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~EventPingPong() {
    if (thread_.joinable()) {
      {
        std::lock_guard lk(mu_);
        stop_ = true;
      }
      board_->RaiseEvent();
      thread_.join();
    }
    if (event_ != zq::platform::kInvalidHandle) zq::platform::CloseEvent(event_);
    if (board_) zq::emu::Unplug(board_->Name());
  }
  EventPingPong(const EventPingPong&) = delete;
  EventPingPong& operator=(const EventPingPong&) = delete;

  bool Ok() const { return thread_.joinable(); }
  // The waiter moves to Cpu before its next wait.
  void PinWaiter(int cpu) { pinTo_.store(cpu); }
  // One signal and the waiter's wake-up: ns between them, -1 when it did not come.
  std::int64_t Round() {
    std::unique_lock lk(mu_);
    const std::uint64_t before = rounds_;
    lk.unlock();
    const std::int64_t signalled = NowNs();
    board_->RaiseEvent();
    lk.lock();
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return rounds_ != before; })) return -1;
    return woke_ - signalled;
  }

 private:
  void Run() {
    int pinned = -1;
    for (;;) {
      if (const int cpu = pinTo_.load(); cpu != pinned) {
        PinCurrentThread(cpu);
        pinned = cpu;
      }
      const std::int32_t result = zq::platform::WaitEvent(event_, 1000);
      const std::int64_t now = NowNs();
      std::lock_guard lk(mu_);
      if (stop_) return;
      if (result != zq::platform::kWaitObject0) continue;
      woke_ = now;
      ++rounds_;
      cv_.notify_all();
    }
  }

  std::shared_ptr<zq::emu::Board> board_;
  zq::platform::Handle event_ = zq::platform::kInvalidHandle;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::uint64_t rounds_ = 0;
  std::int64_t woke_ = 0;
  std::atomic<int> pinTo_{-1};
};

// What a frame callback shares with the latency benchmark: the device it
// re-arms, the board model that stamps each frame's signal, the interrupt
// thread's last wake-up and the delays.
template <class Device, class Model>
struct LatencyState {
  Device* dev = nullptr;
  Model* model = nullptr;
  std::atomic<std::int64_t> woke{0};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int64_t> samples;  // total
  std::vector<std::int64_t> own;
  std::int64_t lastCallback = 0;

  std::atomic<int> cpu{-1};  // the interrupt thread's processor, once pinned

  // Stamps each return of the interrupt thread from its wait, then runs the
  // device's handler as before; with Pin, the first call pins the thread
  // where it runs.
  void WatchWakeUps(bool pin) {
    Device* d = dev;
    dev->InterruptThread->SetOnIrq([this, d, pin](std::int32_t reason) {
      woke.store(NowNs());
      if (pin && cpu.load() < 0) {
        const int here = CurrentCpu();
        PinCurrentThread(here);
        cpu.store(here < 0 ? 0 : here);
      }
      d->HandleInterrupt(reason);
    });
  }
  void StopWatching() {
    Device* d = dev;
    dev->InterruptThread->SetOnIrq([d](std::int32_t reason) { d->HandleInterrupt(reason); });
  }
  // From the frame callback, entered at Now.
  void OnFrame(std::int64_t now) {
    const std::int64_t signalled = model->LastSignalNs();
    const std::int64_t wake = woke.load();
    dev->CaptureFrame(nullptr, 0);  // re-arms the next buffer
    std::lock_guard lk(mu);
    samples.push_back(now - signalled);
    own.push_back(now - wake);
    lastCallback = now;
    cv.notify_all();
  }
  std::size_t Count() {
    std::lock_guard lk(mu);
    return samples.size();
  }
  // True once more than Count samples are in, false after Wait.
  bool WaitBeyond(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, wait, [&] { return samples.size() > count; });
  }
};

// True once a thread waits on the board's event (within a minute).
inline bool AwaitWaiter(const zq::emu::Board& board) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (board.EventWaiters() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Frames frames, each after one ping-pong round, free or pinned (Pin; see
// the top): Deliver() makes Board
// deliver a frame. A frame comes only once the interrupt thread waits for it
// again, as at any real frame rate: one that came while the handler still
// finished the frame before would count that handler's tail. A frame that
// brings no callback (a capture's first frames may not) is stepped past, up
// to twice the count. The callback must be started and must call S.OnFrame.
template <class Device, class Model, class Deliver>
void MeasureLatency(benchmark::State& state, LatencyState<Device, Model>& s, const zq::emu::Board& board,
                    std::size_t frames, bool pin, Deliver deliver) {
  EventPingPong ping;
  if (!ping.Ok()) {
    state.SkipWithError("no ping-pong event");
    return;
  }
  std::vector<std::int64_t> pings, rewaits;
  pings.reserve(2 * frames + 2);
  rewaits.reserve(2 * frames + 2);
  s.samples.reserve(frames);
  s.own.reserve(frames);
  s.WatchWakeUps(pin);
  bool pinned = !pin;
  for (auto _ : state) {
    for (std::size_t i = 0; s.Count() < frames && i < 2 * frames + 2; ++i) {
      if (!AwaitWaiter(board)) {
        state.SkipWithError("the interrupt thread does not wait on its event");
        break;
      }
      {
        std::lock_guard lk(s.mu);
        if (s.lastCallback != 0) rewaits.push_back(NowNs() - s.lastCallback);
        s.lastCallback = 0;
      }
      const std::int64_t p = ping.Round();
      if (p < 0) {
        state.SkipWithError("the ping-pong's wake-up did not come");
        break;
      }
      pings.push_back(p);
      const std::size_t before = s.Count();
      deliver();
      s.WaitBeyond(before, std::chrono::milliseconds(i < 2 ? 500 : 5000));
      if (!pinned && s.cpu.load() >= 0) {
        pinned = true;
        ping.PinWaiter(s.cpu.load());
        PinCurrentThread(s.cpu.load(), true);
        // What came before the threads settled is not counted.
        std::lock_guard lk(s.mu);
        s.samples.clear();
        s.own.clear();
        pings.clear();
        rewaits.clear();
      }
    }
    if (s.Count() < frames) state.SkipWithError("a frame's callback did not come");
  }
  s.StopWatching();
  PinCurrentThread(-1);
  std::lock_guard lk(s.mu);
  ReportLatency(state, s.samples);
  ReportLatency(state, s.own, "own_");
  ReportLatency(state, pings, "pingpong_");
  state.counters["over_pingpong_us"] = MedianUs(s.samples) - MedianUs(pings);
  state.counters["rewait_median_us"] = MedianUs(rewaits);
}

// The frame callback of the device under a latency bench.
template <class Device, class Model>
struct LatencyCallback {
  static inline LatencyState<Device, Model>* current = nullptr;
  static void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t&) {
    const std::int64_t now = NowNs();
    if (Status == zq::kStatusDone) current->OnFrame(now);
  }
};

// A library's callback latency on its open, capturing device (see the top);
// Deliver() makes Board deliver a frame. Arguments: frames, pinned.
template <class Device, class Model, class Deliver>
void BenchCallbackLatency(benchmark::State& state, Device& dev, Model& model, const zq::emu::Board& board,
                          Deliver deliver) {
  using Callback = LatencyCallback<Device, Model>;
  LatencyState<Device, Model> s;
  s.dev = &dev;
  s.model = &model;
  Callback::current = &s;
  dev.StartCaptureFrame(Callback::OnFrame);
  MeasureLatency(state, s, board, static_cast<std::size_t>(state.range(0)), state.range(1) != 0, deliver);
  dev.StartCaptureFrame(nullptr);
  Callback::current = nullptr;
}

// The runs of a latency bench: 3000 frames free, then pinned.
inline void LatencyRuns(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frames", "pinned"})
      ->Args({3000, 0})
      ->Args({3000, 1})
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
