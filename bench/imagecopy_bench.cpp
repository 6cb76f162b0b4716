// Image copy routines against memcpy, on the frames the boards deliver.
//
// Every copy routine runs on each frame at each implementation level the
// processor has; memcpy runs on the same buffers, alternating with the
// routine call by call, and the medians of the two are compared. A vector
// level also runs the level below it (AVX2: SSE2, SSE2: scalar) in the same
// alternation, so that a level slower than the one below shows at once,
// whatever the load of the machine. Each routine's benchmark carries the
// counters "vs_memcpy" and "vs_below" (t(level) / t(level below)), and a
// summary table at the end gives the ratios and the goals:
//   copies, conversions, decimation, output copies:
//       speed = t(memcpy of max(source, destination) bytes) / t(routine) >= 0.8
//   histogram routines:
//       time  = t(routine) / t(memcpy of the source bytes)               <= 4
//   DuplicateField:
//       speed = t(memcpy of the lines it copies) / t(routine)             >= 0.8
//       or, the limit of its access pattern:
//       vs_limit = t(the same line pairs copied by memcpy line by line)
//                  / t(routine)                                           >= 0.95
//   histogram routines at the best level against SSE2:
//       vs_below = t(AVX2) / t(SSE2)                                      <= 1.1
// Histogram routines run on three contents: "scene" (a gradient with noise
// over the whole depth), "dark" (every sample in four bins) and "noise"
// (uniform over the whole depth); the other routines on the scene. Besides
// the frames the boards deliver, a 1024x1000 frame at every depth from 8 to
// 16 bits runs the histogram routines alone (the counting takes a different
// path by depth).
//
// Every row runs twice: "warm", the same frame again and again, so that a
// small frame sits in the processor's caches, and "cold", the frame the
// routine reads (and the source of the memcpy it is compared with) evicted
// from the caches before each call, as a frame the board has just written
// by DMA is; a routine that works within its buffer has it evicted, and so
// has the memcpy its destination (and the line-by-line limit its buffer).
//
// Run a Release build: build-copy-rel/bench/imagecopy_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/coldcache.h"
#include "core/imagecopy.h"

namespace {

using zq::CopyLevel;
using zq::bench::CanEvict;
using zq::bench::Evict;
using zq::bench::PageAligned;

struct Frame {
  const char* name;
  int width;
  int lines;
  int bits;
  bool histogramsOnly = false;
};

const Frame kFrames[] = {
    {"1280x1024x8", 1280, 1024, 8},   {"1024x1000x12", 1024, 1000, 12}, {"768x576x8", 768, 576, 8},
    {"768x576x10", 768, 576, 10},     {"4096x4096x14", 4096, 4096, 14}, {"1024x1000x8", 1024, 1000, 8, true},
    {"1024x1000x9", 1024, 1000, 9, true},   {"1024x1000x10", 1024, 1000, 10, true},
    {"1024x1000x11", 1024, 1000, 11, true}, {"1024x1000x13", 1024, 1000, 13, true},
    {"1024x1000x14", 1024, 1000, 14, true}, {"1024x1000x15", 1024, 1000, 15, true},
    {"1024x1000x16", 1024, 1000, 16, true},
};

enum class Content { Scene, Dark, Noise };
enum class Cache { Warm, Cold };
const char* ContentName(Content c) { return c == Content::Scene ? "scene" : (c == Content::Dark ? "dark" : "noise"); }

std::size_t FrameBytes(const Frame& f) { return static_cast<std::size_t>(f.width) * f.lines * (f.bits > 8 ? 2 : 1); }

// Buffers shared by all benchmarks: big enough for the largest frame at two
// bytes per sample, page-aligned like the DMA buffers, touched once so that
// no run pays for first faults.
struct Buffers {
  std::vector<std::uint8_t> srcStore, dstStore;
  std::uint8_t* src = nullptr;
  std::uint8_t* dst = nullptr;
  std::vector<std::uint32_t> hist;
  // Kept from frame to frame, as a device keeps its own.
  std::shared_ptr<zq::CopyScratch> scratch = std::make_shared<zq::CopyScratch>();
  const Frame* frame = nullptr;
  Content content = Content::Scene;
};

Buffers& Shared() {
  static Buffers b = [] {
    Buffers x;
    std::size_t most = 0;
    for (const Frame& f : kFrames) most = std::max(most, static_cast<std::size_t>(f.width) * f.lines * 2);
    x.srcStore.assign(most + 4096, 0);
    x.dstStore.assign(most + 4096, 0);
    x.src = PageAligned(x.srcStore);
    x.dst = PageAligned(x.dstStore);
    x.hist.assign(65536, 0);
    return x;
  }();
  return b;
}

// Fills the source with a frame's samples (only when the frame or content
// changes, outside the timed loops).
void Prepare(const Frame& f, Content c) {
  Buffers& b = Shared();
  if (b.frame == &f && b.content == c) return;
  b.frame = &f;
  b.content = c;
  std::mt19937 rng(12345);
  const unsigned top = 1u << f.bits;
  for (int y = 0; y < f.lines; ++y) {
    for (int x = 0; x < f.width; ++x) {
      unsigned v;
      if (c == Content::Dark) {
        v = 16 % top + rng() % 4;
      } else if (c == Content::Noise) {
        v = rng() % top;
      } else {
        const double ramp = (static_cast<double>(x) / f.width * 0.7 + static_cast<double>(y) / f.lines * 0.3);
        const int noise = static_cast<int>(rng() % 9) - 4;
        const int s = static_cast<int>(ramp * (top - 1)) + noise * static_cast<int>(top / 256 > 0 ? top / 256 : 1);
        v = static_cast<unsigned>(std::min<int>(std::max(s, 0), static_cast<int>(top - 1)));
      }
      const std::size_t i = static_cast<std::size_t>(y) * f.width + x;
      if (f.bits > 8) {
        const std::uint16_t w = static_cast<std::uint16_t>(v);
        std::memcpy(b.src + 2 * i, &w, 2);
      } else {
        b.src[i] = static_cast<std::uint8_t>(v);
      }
    }
  }
}

// One row of the summary: the routine's calls and the memcpy calls of
// RefBytes alternating with them, over all runs of the row.
struct Row {
  std::string frame, routine, level, content;
  std::string key;
  std::size_t refBytes;  // memcpy size the routine is compared with
  bool timeGoal;         // true: t / t(memcpy) <= 4; false: t(memcpy) / t >= 0.8
  Cache cache = Cache::Warm;
  bool readsDst = false;    // the routine works within its destination buffer
  std::size_t readBytes = 0;  // what it reads (evicted before each cold call)
  zq::bench::PairedTimes times{};
  CopyLevel levelValue = CopyLevel::Scalar;
  zq::bench::PairedTimes below{};  // the level below, in the same alternation
  // The limit of the routine's access pattern, in the same alternation (none
  // when empty).
  std::function<void(Buffers&)> limit{};
  std::vector<double> limitTimes{};
  bool Ran() const { return !times.routine.empty(); }
  double Ratio() const {
    const zq::bench::Paired m = times.Medians();
    return timeGoal ? m.routine / m.memcpy : m.Speed();
  }
  bool HasBelow() const { return levelValue != CopyLevel::Scalar; }
  // t(level) / t(level below): above 1, the level is the slower one.
  double VsBelow() const {
    const double b = below.Medians().routine;
    return b > 0 ? times.Medians().routine / b : 0.0;
  }
  bool HasLimit() const { return static_cast<bool>(limit); }
  // t(limit) / t(routine): 1 means as fast as the limit.
  double VsLimit() const {
    const double t = times.Medians().routine;
    return t > 0 ? zq::bench::Median(limitTimes) / t : 0.0;
  }
  // The limit a routine meets instead of its speed goal.
  static constexpr double kOfLimit = 0.95;
};

std::vector<Row>& Rows() {
  static std::vector<Row> r;
  return r;
}

// Runs Body once per iteration at the row's level and, for a vector level,
// once at the level below, each call after a memcpy of the row's reference
// size (so that both levels find the destination as memcpy leaves it), all
// timed, and then the row's limit; cold, what each reads (and the
// destination of a routine that works within it) evicted before each. Sets
// the counters vs_memcpy, vs_below and vs_limit to the row's ratios of
// medians.
template <class Body>
void Timed(benchmark::State& state, std::size_t row, Body body) {
  Row& r = Rows()[row];
  Buffers& b = Shared();
  const bool cold = r.cache == Cache::Cold;
  const std::uint8_t* read = r.readsDst ? b.dst : b.src;
  const auto evict = [&] {
    if (!cold) return;
    Evict(b.src, r.refBytes);
    if (r.readsDst) Evict(b.dst, std::max(r.refBytes, r.readBytes));
    Evict(read, r.readBytes);
  };
  const CopyLevel below = static_cast<CopyLevel>(static_cast<int>(r.levelValue) - 1);
  for (auto _ : state) {
    zq::SetCopyLevel(r.levelValue);
    zq::bench::TimePair(r.times, b.dst, b.src, r.refBytes, evict, body);
    state.SetIterationTime(r.times.routine.back());
    if (r.HasBelow()) {
      zq::SetCopyLevel(below);
      zq::bench::TimePair(r.below, b.dst, b.src, r.refBytes, evict, body);
    }
    if (r.HasLimit()) zq::bench::TimeOne(r.limitTimes, evict, [&] { r.limit(b); });
  }
  zq::SetCopyLevel(r.levelValue);
  state.counters["vs_memcpy"] = r.Ratio();
  if (r.HasBelow()) state.counters["vs_below"] = r.VsBelow();
  if (r.HasLimit()) state.counters["vs_limit"] = r.VsLimit();
}

// Plain memcpy benchmarks of the sizes the rows compare with (for the
// standard output; the ratios use the paired measurement of each row).
void RegisterMemcpy(std::size_t bytes) {
  static std::map<std::size_t, bool> done;
  if (done[bytes]) return;
  done[bytes] = true;
  benchmark::RegisterBenchmark(("memcpy/" + std::to_string(bytes)).c_str(), [bytes](benchmark::State& state) {
    Buffers& b = Shared();
    for (auto _ : state) {
      std::memcpy(b.dst, b.src, bytes);
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  })->Unit(benchmark::kMicrosecond);
}

// Pairs of calls a row runs: enough for steady medians, few for the frames
// whose eviction takes longest.
std::int64_t PairsFor(std::size_t frameBytes) { return frameBytes >= (std::size_t{8} << 20) ? 60 : 300; }

// Adds the row's warm and cold runs and their benchmarks; Run(frame
// buffers) is the timed call.
template <class Run>
void AddRow(Row row, const Frame& f, Content c, CopyLevel level, Run run) {
  RegisterMemcpy(row.refBytes);
  if (row.readBytes == 0) row.readBytes = FrameBytes(f);
  const std::string key = row.key;
  for (Cache cache : {Cache::Warm, Cache::Cold}) {
    if (cache == Cache::Cold && !CanEvict()) break;
    row.cache = cache;
    row.key = key + (cache == Cache::Cold ? "/cold" : "/warm");
    const std::size_t index = Rows().size();
    row.levelValue = level;
    Rows().push_back(row);
    benchmark::RegisterBenchmark(row.key.c_str(), [index, &f, c, level, run](benchmark::State& state) {
      Prepare(f, c);
      zq::SetCopyLevel(level);
      Buffers& b = Shared();
      Timed(state, index, [&] { run(b); });
      zq::SetCopyLevel(zq::BestCopyLevel());
    })->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(PairsFor(FrameBytes(f)));
  }
}

void RegisterAll() {
  std::vector<CopyLevel> levels;
  for (int l = 0; l <= static_cast<int>(zq::BestCopyLevel()); ++l) levels.push_back(static_cast<CopyLevel>(l));

  for (const Frame& f : kFrames) {
    const std::size_t n = static_cast<std::size_t>(f.width) * f.lines;
    const bool deep = f.bits > 8;

    // --- CopyImage: the eight routines that take this frame's depth ---------
    for (int index = deep ? 8 : 0; index < (deep ? 16 : 8); ++index) {
      const bool half = index & 1, hist = index & 2, change = index & 4;
      if (f.histogramsOnly && !hist) continue;
      const int srcBits = f.bits;
      const int dstBits = change ? (deep ? 8 : 10) : f.bits;
      const std::size_t outSamples = half ? static_cast<std::size_t>(f.width / 2) * (f.lines / 2) : n;
      const std::size_t outBytes = outSamples * (dstBits > 8 ? 2 : 1);
      const std::size_t refBytes = hist ? FrameBytes(f) : std::max(FrameBytes(f), outBytes);
      const std::vector<Content> contents =
          hist ? std::vector<Content>{Content::Scene, Content::Dark, Content::Noise} : std::vector<Content>{Content::Scene};
      for (Content c : contents) {
        for (CopyLevel level : levels) {
          // The extra depths compare the vector levels; the reference
          // runs as the level below SSE2.
          if (f.histogramsOnly && level == CopyLevel::Scalar) continue;
          Row row{f.name, zq::CopyImageName(index), zq::CopyLevelName(level), ContentName(c), "", refBytes, hist};
          row.key = std::string("CopyImage/") + row.frame + "/" + row.routine + "/" + row.content + "/" + row.level;
          AddRow(row, f, c, level, [=, &f](Buffers& b) {
            zq::CopyImage(*b.scratch, hist ? b.hist.data() : nullptr, static_cast<int>(b.hist.size()), half ? 1 : 0,
                          dstBits, srcBits, f.lines, f.width, b.dst, b.src);
          });
        }
      }
    }

    if (f.histogramsOnly) continue;

    // --- CopyImageOut: the eight routines that take this frame's depth ------
    for (int index = deep ? 8 : 0; index < (deep ? 16 : 8); ++index) {
      const int flags = index & 3;
      const bool change = index & 4;
      const int srcBits = f.bits;
      // 16 to 16 bits with a shift: 10-bit images staged as 12-bit, deeper
      // ones brought to 10 bits.
      const int dstBits = change ? (deep ? 8 : 10) : (deep ? (f.bits == 10 ? 12 : 10) : 8);
      const std::size_t refBytes = std::max(FrameBytes(f), n * (dstBits > 8 ? 2 : 1));
      for (CopyLevel level : levels) {
        Row row{f.name, zq::CopyImageOutName(index), zq::CopyLevelName(level), "scene", "", refBytes, false};
        row.key = std::string("CopyImageOut/") + row.frame + "/" + row.routine + "/" + row.level;
        AddRow(row, f, Content::Scene, level, [=, &f](Buffers& b) {
          zq::CopyImageOut(flags, 0, dstBits, srcBits, f.lines, f.width, b.dst, b.src);
        });
      }
    }

    // --- DuplicateField: copies Lines div 2 lines -----------------------------
    // Its limit: the same lines (even over odd) copied by memcpy one by one.
    const std::size_t lineBytes = static_cast<std::size_t>(f.width) * (deep ? 2 : 1);
    const std::size_t copied = static_cast<std::size_t>(f.lines / 2) * lineBytes;
    for (CopyLevel level : levels) {
      Row row{f.name, "DuplicateField", zq::CopyLevelName(level), "scene", "", copied, false};
      row.readsDst = true;
      row.limit = [&f, lineBytes](Buffers& b) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(f.lines / 2); ++k)
          std::memcpy(b.dst + (2 * k + 1) * lineBytes, b.dst + 2 * k * lineBytes, lineBytes);
      };
      row.key = std::string("DuplicateField/") + row.frame + "/" + row.level;
      AddRow(row, f, Content::Scene, level,
             [&f](Buffers& b) { zq::DuplicateField(1, 0, f.bits, f.lines, f.width, b.dst); });
    }
  }
}

// Greatest t(level) / t(level below) a histogram routine may take at the
// best level; beyond it a copy level is marked as slower than the one below.
constexpr double kMostVsBelow = 1.1;

void PrintSummary() {
  const std::string best = zq::CopyLevelName(zq::BestCopyLevel());
  std::printf("\nImage copy routines against memcpy in the same run (best level here: %s)\n", best.c_str());
  std::printf("median call of each, routine and memcpy alternating; speed = t(memcpy)/t(routine), goal >= 0.80;\n");
  std::printf("time = t(histogram routine)/t(memcpy of its source), goal <= 4.00;\n");
  std::printf("vs below = t(level)/t(level below) in the same alternation, histograms at the best level <= %.2f;\n",
              kMostVsBelow);
  std::printf("vs limit = t(limit of the access pattern)/t(routine), met instead of the speed goal at >= %.2f\n",
              Row::kOfLimit);
  for (Cache cache : {Cache::Warm, Cache::Cold}) {
    std::printf("\n%s\n", cache == Cache::Warm ? "warm: the frame in the caches"
                                                : "cold: what the routine reads evicted from the caches before each call");
    std::printf("%-13s %-22s %-6s %-6s %11s %11s %12s %9s %9s %s\n", "frame", "routine", "level", "data",
                "routine us", "memcpy us", "ratio", "vs below", "vs limit", "goal");
    int misses = 0, checked = 0, slower = 0;
    int limitRows = 0, limitSpeedMet = 0, limitMet = 0;
    for (const Row& r : Rows()) {
      if (!r.Ran() || r.cache != cache) continue;
      const double ratio = r.Ratio();
      const bool vsBelowChecked = r.timeGoal && r.levelValue > CopyLevel::Sse2;
      const double vsBelow = r.HasBelow() ? r.VsBelow() : 0.0;
      const bool slowerThanBelow = r.HasBelow() && vsBelow > kMostVsBelow;
      const bool speedMet = r.timeGoal ? ratio <= 4.0 : ratio >= 0.8;
      const bool atLimit = r.HasLimit() && r.VsLimit() >= Row::kOfLimit;
      const bool met = (speedMet || atLimit) && !(vsBelowChecked && slowerThanBelow);
      const char* verdict =
          r.level == "scalar" ? "(reference)" : (met ? (speedMet ? "met" : "met at the limit") : "MISSED");
      if (r.level == best) {
        ++checked;
        if (!met) ++misses;
        if (r.HasLimit()) {
          ++limitRows;
          if (speedMet) ++limitSpeedMet;
          if (atLimit) ++limitMet;
        }
      }
      if (slowerThanBelow) ++slower;
      char below[16] = "", limit[16] = "";
      if (r.HasBelow()) std::snprintf(below, sizeof below, "%.2f", vsBelow);
      if (r.HasLimit()) std::snprintf(limit, sizeof limit, "%.2f", r.VsLimit());
      std::printf("%-13s %-22s %-6s %-6s %11.1f %11.1f %6s %5.2f %9s %9s %s%s\n", r.frame.c_str(), r.routine.c_str(),
                  r.level.c_str(), r.content.c_str(), r.times.Medians().routine * 1e6, r.times.Medians().memcpy * 1e6,
                  r.timeGoal ? "time" : "speed", ratio, below, limit, verdict,
                  slowerThanBelow ? " SLOWER THAN THE LEVEL BELOW" : "");
    }
    const char* name = cache == Cache::Warm ? "warm" : "cold";
    if (checked > 0)
      std::printf("%s, best level (%s): %d of %d rows meet their goal; %d rows slower than the level below\n", name,
                  best.c_str(), checked - misses, checked, slower);
    if (limitRows > 0)
      std::printf("%s, best level, rows with a limit: %d of %d at 0.80 x memcpy, %d of %d at %.2f x their limit\n",
                  name, limitSpeedMet, limitRows, limitMet, limitRows, Row::kOfLimit);
  }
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
