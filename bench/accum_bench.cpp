// Software accumulation routines against memcpy, on the frames the boards
// deliver.
//
// Each step of a run (the first frame copied into the sums, a middle frame
// added to them, the last frame added and shifted into the result, and the
// 16-bit scaling of Shift 0) runs on each frame at each implementation level
// the processor has. The frame is evicted from the caches before every call,
// as a frame the board has just written by DMA is; the sums stay where the
// previous call left them. Each row is compared with memcpy of the bytes of
// the sums (two a sample) from a source evicted the same way, the two
// alternating call by call, and their medians compared:
//   speed = t(memcpy of the sums' bytes) / t(routine), goal >= 0.6
// The counter "vs_memcpy" of each benchmark and the summary table at the end
// give the ratios.
//
// Run a Release build: build-rel/bench/accum_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/coldcache.h"
#include "core/imagecopy.h"
#include "vp587/accumulate.h"

namespace {

using zq::CopyLevel;
using zq::bench::Evict;
using zq::bench::PageAligned;

struct Frame {
  const char* name;
  std::size_t width, lines;
};
const Frame kFrames[] = {{"1280x1024", 1280, 1024}, {"768x576", 768, 576}};

// A step of a run: the counter before the call and the shift of the run.
struct Step {
  const char* name;
  std::uint32_t counter;
  std::uint32_t shift;
};
const Step kSteps[] = {{"first", 0, 2}, {"middle", 1, 2}, {"last", 3, 2}};
const Step kScale{"shift0", 0, 0};

struct Routine {
  const char* name;
  zq::vp587::TAccumRoutine run;
  std::size_t sampleBytes;
};
const Routine kRoutines[] = {{"Accumulate8", zq::vp587::Accumulate8, 1},
                             {"Accumulate12", zq::vp587::Accumulate12, 2},
                             {"Accumulate16", zq::vp587::Accumulate16, 2}};

constexpr double kGoal = 0.6;

// Buffers of the largest frame, page-aligned like the DMA buffers, touched
// once so that no run pays for first faults.
struct Buffers {
  std::vector<std::uint8_t> frameStore, srcStore, dstStore;
  std::uint8_t* frame;
  std::uint8_t* src;
  std::uint8_t* dst;
  zq::vp587::TSums sums;  // as the device holds them
  Buffers() {
    std::size_t most = 0;
    for (const Frame& f : kFrames) most = std::max(most, f.width * f.lines * 2);
    frameStore.assign(most + 4096, 0);
    srcStore.assign(most + 4096, 0);
    dstStore.assign(most + 4096, 0);
    frame = PageAligned(frameStore);
    src = PageAligned(srcStore);
    dst = PageAligned(dstStore);
    sums.assign(most / 2, 0);
    std::mt19937 rng(99);
    for (std::size_t i = 0; i < most; ++i) frame[i] = src[i] = static_cast<std::uint8_t>(rng() & 0x0F);
  }
};

Buffers& Shared() {
  static Buffers b;
  return b;
}

struct Row {
  std::string frame, routine, step, level;
  zq::bench::PairedTimes times{};  // of every run of the row
  double Ratio() const { return times.Medians().Speed(); }
};

std::vector<Row>& Rows() {
  static std::vector<Row> r;
  return r;
}

void AddRow(const Frame& f, const Routine& r, const Step& s, CopyLevel level) {
  const std::size_t index = Rows().size();
  Rows().push_back({f.name, r.name, s.name, zq::CopyLevelName(level)});
  const std::string key = std::string(r.name) + "/" + f.name + "/" + s.name + "/" + zq::CopyLevelName(level);
  benchmark::RegisterBenchmark(key.c_str(), [index, &f, &r, s, level](benchmark::State& state) {
    Buffers& b = Shared();
    const std::size_t samples = f.width * f.lines;
    const std::size_t frameBytes = samples * r.sampleBytes;
    const std::size_t sumsBytes = samples * 2;
    zq::SetCopyLevel(level);
    Row& row = Rows()[index];
    for (auto _ : state) {
      std::uint32_t counter = s.counter;
      zq::bench::TimePair(
          row.times, b.dst, b.src, sumsBytes,
          [&] {
            Evict(b.src, sumsBytes);
            Evict(b.frame, frameBytes);
          },
          [&] { benchmark::DoNotOptimize(r.run(counter, s.shift, samples, b.sums.data(), b.frame)); });
    }
    zq::SetCopyLevel(zq::BestCopyLevel());
    state.counters["vs_memcpy"] = row.Ratio();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sumsBytes));
  })->Unit(benchmark::kMicrosecond);
}

void RegisterAll() {
  for (const Frame& f : kFrames) {
    for (const Routine& r : kRoutines) {
      for (int l = 0; l <= static_cast<int>(zq::BestCopyLevel()); ++l) {
        const auto level = static_cast<CopyLevel>(l);
        for (const Step& s : kSteps) AddRow(f, r, s, level);
        if (r.run == zq::vp587::Accumulate16) AddRow(f, r, kScale, level);
      }
    }
  }
}

void PrintSummary() {
  const std::string best = zq::CopyLevelName(zq::BestCopyLevel());
  std::printf("\nAccumulation routines against memcpy of their sums' bytes, frame evicted before each call\n");
  std::printf("median call of each, memcpy and routine alternating;\n");
  std::printf("speed = t(memcpy)/t(routine), goal >= %.2f (best level here: %s)\n", kGoal, best.c_str());
  if (!zq::bench::CanEvict()) std::printf("(no cache eviction on this processor: every run is warm)\n");
  std::printf("%-10s %-13s %-7s %-6s %11s %11s %6s %s\n", "frame", "routine", "step", "level", "routine us",
              "memcpy us", "speed", "goal");
  int checked = 0, misses = 0;
  for (const Row& r : Rows()) {
    if (r.times.routine.empty()) continue;
    const bool met = r.Ratio() >= kGoal;
    if (r.level == best) {
      ++checked;
      if (!met) ++misses;
    }
    const char* verdict = r.level == "scalar" ? "(reference)" : (met ? "met" : "MISSED");
    std::printf("%-10s %-13s %-7s %-6s %11.1f %11.1f %6.2f %s\n", r.frame.c_str(), r.routine.c_str(), r.step.c_str(),
                r.level.c_str(), r.times.Medians().routine * 1e6, r.times.Medians().memcpy * 1e6, r.Ratio(), verdict);
  }
  if (checked > 0) std::printf("best level (%s): %d of %d rows meet the goal\n", best.c_str(), checked - misses, checked);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
