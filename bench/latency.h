// Latency figures of a benchmark: median, 99th percentile and maximum of the
// samples (nanoseconds), reported in microseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

inline void ReportLatency(benchmark::State& state, std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  const auto at = [&](double q) { return static_cast<double>(v[static_cast<std::size_t>(q * (v.size() - 1))]) / 1000.0; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  state.counters["frames"] = static_cast<double>(v.size());
}

// The clock of the emulated boards' signal stamps (LastSignalNs).
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a frame callback shares with the latency benchmark: the device it
// re-arms, the board model that stamps each frame's signal, and the delays
// from the signal to the callback.
template <class Device, class Model>
struct LatencyState {
  Device* dev = nullptr;
  Model* model = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int64_t> samples;

  // From the frame callback, entered at Now.
  void OnFrame(std::int64_t now) {
    const std::int64_t signalled = model->LastSignalNs();
    dev->CaptureFrame(nullptr, 0);  // re-arms the next buffer
    std::lock_guard lk(mu);
    samples.push_back(now - signalled);
    cv.notify_all();
  }
  // True once more than Count samples are in, false after Wait.
  bool WaitBeyond(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, wait, [&] { return samples.size() > count; });
  }
};
