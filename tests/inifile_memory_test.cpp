// What settings files cost in memory, counted by this program's own
// allocation functions: a 16 MB file loaded and saved as a camera library's
// LoadCfg and SaveCfg do it; and writes in an update scope that meet a failed
// allocation at each point where they allocate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/zqxxxdcclass.h"
#include "core/inifile.h"
#include "core/settingsmap.h"
#include "tests/support/tempdir.h"

namespace {

// Bytes the program holds through operator new, their peak, and the
// allocations left until one fails (negative: none fails).
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<long> g_failIn{-1};
// Only the test's own thread counts down to a failure: a thread the system
// starts meanwhile (Windows announces each one to every module, which may
// allocate there) must not meet a failure that the test meant for itself.
std::atomic<std::thread::id> g_failThread{};

constexpr std::size_t kHeader = 16;  // keeps the blocks' alignment

void* Allocate(std::size_t n) {
  if (g_failIn.load(std::memory_order_relaxed) >= 0 && std::this_thread::get_id() == g_failThread.load() &&
      g_failIn.fetch_sub(1, std::memory_order_relaxed) == 0)
    throw std::bad_alloc();
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace zq {
namespace {

namespace fs = std::filesystem;

class IniMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_failThread.store(std::this_thread::get_id());
    dir_ = test::MakeTempDir("zq_ini_memory_");
    file_ = (dir_ / "settings.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Put(const std::string& text) const { std::ofstream(file_, std::ios::binary | std::ios::trunc) << text; }
  std::string Get() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The most memory Run held above what was held before it.
  static std::size_t PeakOf(const std::function<void()>& run) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    run();
    return g_peak.load() - base;
  }

  fs::path dir_;
  std::string file_;
};

// Large files in the shapes settings files take, with the device's section
// first: loaded, saved into that section and saved as a new one, each costs
// less than 8 times the file's size. The usual shape at 16 MB; the others,
// whose figure does not grow with the size, at 2 MB.
TEST_F(IniMemoryTest, LoadAndSaveOfA16MBFileTakeLessThanEightTimesItsSize) {
  constexpr std::size_t kMB = std::size_t{1} << 20;
  struct Shape {
    const char* name;
    std::size_t bytes;
    std::function<std::string(int)> section;  // the text of the I-th other section
  };
  const Shape shapes[] = {
      {"a short key per section", 2 * kMB,
       [](int i) { return "[Other" + std::to_string(1000000 + i) + "]\r\nK=1\r\n"; }},
      {"sixteen keys per section", 16 * kMB,
       [](int i) {
         std::string s = "[Program" + std::to_string(i) + "]\r\n";
         for (int k = 0; k < 16; ++k)
           s += "Entry" + std::to_string(k) + "=" + std::to_string(i) + ",value of entry " + std::to_string(k) + "\r\n";
         return s;
       }},
      {"one section of short keys", 2 * kMB,
       [](int i) { return i == 0 ? std::string("[Keys]\r\n") : "k" + std::to_string(i) + "=\r\n"; }},
      {"lines that are no entries", 2 * kMB, [](int i) { return "; " + std::to_string(i) + "\r\n\r\n"; }},
      {"empty lines of one byte", 2 * kMB, [](int) { return std::string("\n"); }},
      {"keys of one letter", 2 * kMB, [](int i) { return i == 0 ? std::string("[Keys]\n") : std::string("k=\n"); }},
  };
  TDcSettings rec{};
  rec.Contrast = 5;
  rec.Shutter = 0.02f;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    rec.Contrast = 5;
    fs::remove(file_);
    ASSERT_EQ(WriteSettingsIni(file_, rec, "ZQ6470DC0"), 0);
    {
      std::ofstream out(file_, std::ios::binary | std::ios::app);
      std::size_t size = fs::file_size(file_);
      for (int i = 0; size < shape.bytes; ++i) {
        const std::string text = shape.section(i);
        out << text;
        size += text.size();
      }
    }
    const double size = static_cast<double>(fs::file_size(file_));
    TDcSettings back{};
    std::int32_t loaded = -1;
    const std::size_t load = PeakOf([&] { loaded = ReadSettingsIni(file_, back, "ZQ6470DC0"); });
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(back.Contrast, 5);
    rec.Contrast = 6;
    std::int32_t saved = -1;
    const std::size_t save = PeakOf([&] { saved = WriteSettingsIni(file_, rec, "ZQ6470DC0"); });
    EXPECT_EQ(saved, 0);
    const std::size_t added = PeakOf([&] { saved = WriteSettingsIni(file_, rec, "ZQ6470DC1"); });
    EXPECT_EQ(saved, 0);
    std::printf("%s: load %.2f, save %.2f, new section %.2f times the file's %.0f bytes\n", shape.name, load / size,
                save / size, added / size, size);
    EXPECT_LT(load / size, 8.0);
    EXPECT_LT(save / size, 8.0);
    EXPECT_LT(added / size, 8.0);
  }
}

// A write in an update scope whose allocation fails at any point leaves the
// scope as it was: the key reads as before, and the file written at the end
// is the file of the same scope without that write, with no line of it and
// none twice when the write is made again.
TEST_F(IniMemoryTest, WriteWhoseAllocationFailsLeavesTheScopeAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
  };
  std::string many = "[S]\r\n";
  for (int i = 0; i < 11; ++i) many += "K" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"a key of the file", "[S]\r\nK=1\r\n[T]\r\nJ=2\r\n", "s", "k"},
      {"a new key in a section", "[S]\r\nK=1\r\n[T]\r\nJ=2\r\n", "S", "New"},
      {"a new section", "[S]\r\nK=1\r\n", "U", "K"},
      {"a new section after a lone carriage return", "[S]\nA=1\r", "T", "K"},
      {"a new key after empty lines of lone carriage returns", "[S]\rK=1\r\r\r[T]\rJ=2\r", "S", "New"},
      {"a new key where the entries outgrow their table", many, "S", "New"},
      {"a new section where the sections outgrow their table", "[A]\n[B]\n[C]\n[D]\n[E]\n[F]\n", "G", "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scope with the writes Writes, the first made to fail at
    // allocation FailAt (negative: none).
    const auto run = [&](long failAt, int times, bool& failed) {
      Put(c.text);
      TIniFile ini(file_);
      TIniFile::TUpdate update(ini);
      const std::string before = ini.ReadString(c.section, c.key, "<none>");  // parsed by now
      g_failIn.store(failAt);
      failed = !ini.WriteString(c.section, c.key, "written");
      g_failIn.store(-1);
      if (failed) {
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<none>"), before);
        for (int i = 0; i < times; ++i) EXPECT_TRUE(ini.WriteString(c.section, c.key, "written"));
      }
      EXPECT_TRUE(ini.WriteString("Other", "After", "1"));
      EXPECT_TRUE(update.Commit());
      return Get();
    };
    bool failed = false;
    const std::string with = run(-1, 0, failed);
    ASSERT_FALSE(failed);
    long failAt = 0;
    for (; failAt < 500; ++failAt) {
      SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
      const std::string once = run(failAt, 1, failed);
      if (!failed) break;
      EXPECT_EQ(once, with) << "the write made again after a failed one";
      const std::string none = run(failAt, 0, failed);
      // Expected: the same scope without the write.
      Put(c.text);
      {
        TIniFile ini(file_);
        TIniFile::TUpdate update(ini);
        EXPECT_TRUE(ini.WriteString("Other", "After", "1"));
        EXPECT_TRUE(update.Commit());
      }
      EXPECT_EQ(none, Get()) << "the file of a scope whose write failed";
    }
    EXPECT_GT(failAt, 0) << "the write allocates nothing";
    EXPECT_LT(failAt, 500) << "the write never succeeded";
  }
}

// Allocations Run makes.
long AllocationsOf(const std::function<void()>& run) {
  constexpr long kMany = 1L << 30;
  g_failIn.store(kMany);
  run();
  const long used = kMany - g_failIn.load();
  g_failIn.store(-1);
  return used;
}

// A record's write that meets a failed allocation anywhere returns 1 and
// leaves the file as it was or, when the allocation failed after the new
// file took the old one's place (the save's last steps), whole: never part
// of the record. One that returns 0 wrote all of it.
TEST_F(IniMemoryTest, RecordWriteWhoseAllocationFailsLeavesTheFileAsItWas) {
  TDcSettings old{};
  old.Contrast = 5;
  ASSERT_EQ(WriteSettingsIni(file_, old, "ZQ6470DC0"), 0);
  const std::string before = Get() + "[Other]\r\nK=1\r\n";
  TDcSettings rec{};
  rec.Contrast = 6;
  rec.Brightness = 9;
  rec.Shutter = 0.25f;
  // The record over its old section and as a new one.
  const TIniSection sections[] = {{"ZQ6470DC0", kDcSettingsFields}, {"ZQ6470DC1", kDcSettingsFields}};
  Put(before);
  ASSERT_EQ(WriteRecordIni(file_, sections, &rec), 0);
  const std::string whole = Get();
  long failAt = 0;
  std::vector<long> failedWhole;
  for (; failAt < 20000; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    Put(before);
    g_failIn.store(failAt);
    const std::int32_t result = WriteRecordIni(file_, sections, &rec);
    g_failIn.store(-1);
    if (result == 0) {
      EXPECT_EQ(Get(), whole);
      break;
    }
    EXPECT_EQ(result, 1);
    if (Get() == before) continue;
    ASSERT_EQ(Get(), whole) << "a write that failed left part of the record";
    failedWhole.push_back(failAt);
  }
  EXPECT_GT(failAt, 0) << "the write allocates nothing";
  EXPECT_LT(failAt, 20000) << "the write never succeeded";
  // Only the save's last steps may fail once the file is in place.
  EXPECT_LE(failedWhole.size(), 4u);
  for (long at : failedWhole) EXPECT_GT(at, failAt - 16) << "the file was in place long before the end";
  std::printf("%zu of %ld failed allocations reported a file already in place\n", failedWhole.size(), failAt);
}

// A load whose read or parse of the file meets a failed allocation fails
// and leaves the record alone, rather than reading every key's default.
TEST_F(IniMemoryTest, LoadWhoseParseFailsFails) {
  TDcSettings saved{};
  saved.Contrast = 66;
  saved.Brightness = 3;
  ASSERT_EQ(WriteSettingsIni(file_, saved, "ZQ6470DC0"), 0);
  const TIniSection sections[] = {{"ZQ6470DC0", kDcSettingsFields}};
  // The allocations of the read and the parse, which start the load.
  const long parse = AllocationsOf([&] {
    TIniFile ini(file_);
    TIniFile::TUpdate scope(ini);
  });
  ASSERT_GT(parse, 0);
  for (long failAt = 0; failAt < parse; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    TDcSettings rec{};
    rec.Contrast = 12;
    g_failIn.store(failAt);
    const std::int32_t result = ReadRecordIni(file_, sections, &rec);
    g_failIn.store(-1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rec.Contrast, 12);
  }
  TDcSettings rec{};
  EXPECT_EQ(ReadRecordIni(file_, sections, &rec), 0);
  EXPECT_EQ(rec.Contrast, 66);
}

}  // namespace
}  // namespace zq
