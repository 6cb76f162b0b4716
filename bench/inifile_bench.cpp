// Camera settings in a large settings file: the record's section first, then
// 16 MB of other sections (many boards' and programs' entries in one file).
//   SaveRecord / LoadRecord: the settings record written into its existing
//     section and read back (WriteSettingsIni / ReadSettingsIni).
//   SaveNewSection: the record written as a section the file lacks (appended).
//   DeviceSaveCfg / DeviceLoadCfg: a 6470 device opened on the emulated board
//     saving and loading its settings, setters and panel included.
//   ParseOrdinaryNames / ParseCraftedNames: a file of 100,000 sections parsed
//     in memory, their names random, or made (under a seed fixed for the run)
//     to share the low 32 bits of their hash, as a file aimed at a table placed
//     by those bits would. Goal: crafted within twice the ordinary time.
// Goal: about a second or less per save or load of the 16 MB file (the work
// must grow with the file's size, not with its size times the keys written).
//
// Run a Release build: build-rel/bench/inifile_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <vector>

#include "camera/zq6470.h"
#include "core/inidocument.h"
#include "camera/zqxxxdcclass.h"
#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "tests/support/craftednames.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = std::size_t{16} << 20;
constexpr const char* kSection = "ZQ6470DC0";

fs::path TempFile(const char* name) {
  std::random_device rd;
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(rd()) + ".ini");
}

// The record's section, then other sections up to kFileBytes.
void MakeFile(const fs::path& path, const zq::TDcSettings& rec) {
  fs::remove(path);
  zq::WriteSettingsIni(path.string(), rec, kSection);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::size_t written = fs::file_size(path);
  char line[96];
  for (int s = 0; written < kFileBytes; ++s) {
    int n = std::snprintf(line, sizeof line, "\r\n[Program%06d]\r\n", s);
    out.write(line, n);
    written += static_cast<std::size_t>(n);
    for (int k = 0; k < 16; ++k) {
      n = std::snprintf(line, sizeof line, "Entry%02d=%d,%d,value of entry %d\r\n", k, s, k, s * 16 + k);
      out.write(line, n);
      written += static_cast<std::size_t>(n);
    }
  }
}

zq::TDcSettings SampleRecord(int i) {
  zq::TDcSettings r{};
  r.Contrast = 100 + i % 50;
  r.Brightness = 7 + i % 3;
  r.Shutter = 0.0125f;
  r.AccumValue = i % 60;
  return r;
}

void SaveRecord(benchmark::State& state) {
  const fs::path path = TempFile("zqbench-save");
  MakeFile(path, SampleRecord(0));
  int i = 0;
  for (auto _ : state) {
    if (zq::WriteSettingsIni(path.string(), SampleRecord(++i), kSection) != 0) state.SkipWithError("save failed");
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  fs::remove(path);
}
BENCHMARK(SaveRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void LoadRecord(benchmark::State& state) {
  const fs::path path = TempFile("zqbench-load");
  MakeFile(path, SampleRecord(3));
  for (auto _ : state) {
    zq::TDcSettings r{};
    if (zq::ReadSettingsIni(path.string(), r, kSection) != 0 || r.AccumValue != 3) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r);
  }
  fs::remove(path);
}
BENCHMARK(LoadRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void SaveNewSection(benchmark::State& state) {
  const fs::path path = TempFile("zqbench-new");
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeFile(path, SampleRecord(0));
    state.ResumeTiming();
    if (zq::WriteSettingsIni(path.string(), SampleRecord(++i), "ZQ6470DC1") != 0) state.SkipWithError("save failed");
  }
  fs::remove(path);
}
BENCHMARK(SaveNewSection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A 6470 device opened on the emulated board, its settings in a 16 MB file.
struct Rig {
  std::shared_ptr<zq::emu::Board> board;
  std::unique_ptr<zq::TZq6470Device> dev;
  fs::path path = TempFile("zqbench-dev");
  bool ok = false;

  Rig() {
    zq::emu::UnplugAll();
    zq::emu::BoardConfig config;
    config.kernelName = "ZQ6470DC";
    config.bufferSize = 0x200000;
    board = zq::emu::Plug(config);
    if (!board) return;
    zq::emu::CameraBoardModel::Attach(board, zq::emu::CameraBoardModel::k6470Geometry);
    dev = std::make_unique<zq::TZq6470Device>(zq::kZq6470Build);
    dev->SetSettingsFileName(path.string());
    if (dev->Open("ZQ6470DC0", "") != zq::orOpened) return;
    MakeFile(path, SampleRecord(0));
    ok = dev->SaveCfg() == 0;
  }
  ~Rig() {
    dev.reset();
    zq::emu::UnplugAll();
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void DeviceSaveCfg(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) state.SkipWithError("no device");
  int i = 0;
  for (auto _ : state) {
    rig.dev->SetBrightness(++i % 200);
    if (rig.dev->SaveCfg() != 0) state.SkipWithError("save failed");
  }
}
BENCHMARK(DeviceSaveCfg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void DeviceLoadCfg(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) state.SkipWithError("no device");
  for (auto _ : state) {
    if (rig.dev->LoadCfg() != 0) state.SkipWithError("load failed");
  }
}
BENCHMARK(DeviceLoadCfg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

constexpr std::size_t kNames = 100000;
constexpr int kBlocks = 17;  // 2^17 names, the first kNames taken

std::string SectionsText(const std::vector<std::u16string>& names) {
  std::string text;
  for (const std::u16string& n : names) text += "[" + std::string(n.begin(), n.end()) + "]\r\nK=1\r\n";
  return text;
}

void ParseNames(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const zq::ini::TIniDocument doc(text);
    benchmark::DoNotOptimize(doc.Find(u"none", u"K"));
  }
  state.counters["sections"] = static_cast<double>(kNames);
}

constexpr std::uint64_t kSeed = 0x243F6A8885A308D3ull;

void ParseOrdinaryNames(benchmark::State& state) {
  zq::ini::FixHashSeed(kSeed);
  ParseNames(state, SectionsText(zq::test::OrdinaryNames(kBlocks, kNames)));
}
BENCHMARK(ParseOrdinaryNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void ParseCraftedNames(benchmark::State& state) {
  zq::ini::FixHashSeed(kSeed);
  ParseNames(state, SectionsText(zq::test::CraftedNames(kSeed, kBlocks, kNames)));
}
BENCHMARK(ParseCraftedNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
