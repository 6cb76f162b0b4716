// Latency figures of a benchmark: median, 99th percentile and maximum of the
// samples (nanoseconds), reported in microseconds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
