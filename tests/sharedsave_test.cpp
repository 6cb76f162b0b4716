// One settings file used by several savers and readers at once: threads of
// one host with a file object each, and other processes. A save's changes
// go onto the file as it is under the save's lock, so no saver loses
// another's; a read never sees a file half written in place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/inifile.h"
#include "platform/platform.h"
#include "tests/support/tempdir.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// A sanitizer's allocator ends the process on a request it cannot meet
// instead of failing it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQ_ALLOCATOR_ENDS_ON_FAILURE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQ_ALLOCATOR_ENDS_ON_FAILURE 1
#endif
#endif

namespace zq {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& file) { return test::FileText(file); }
void Put(const fs::path& file, const std::string& text) { test::PutFileText(file, text); }

class SharedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("zq-shared-");
    file_ = dir_ / "settings.ini";
  }
  void TearDown() override {
#if !defined(_WIN32)
    platform::testing::UseFileSystem(false, nullptr);
#endif
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  fs::path file_;
};

// Saver Board saves Rounds times its own section's value, each save an
// update scope as a settings save is, and reads the file right after.
struct TRounds {
  int failed = 0;  // saves that reported a failure
  int lost = 0;    // saves whose value the file did not hold right after
};
TRounds SaveRounds(const fs::path& file, int board, int rounds) {
  TIniFile ini(file.string());
  const std::string section = "Board" + std::to_string(board);
  TRounds result;
  for (int round = 1; round <= rounds; ++round) {
    TIniFile::TUpdate update(ini);
    const bool wrote = ini.WriteInteger(section, "Brightness", round);
    if (!update.Commit() || !wrote)
      ++result.failed;
    else if (ini.ReadInteger(section, "Brightness", -1) != round)
      ++result.lost;
  }
  return result;
}

// Two savers of one file, each its own section: threads of one host, each
// with a file object of its own. None loses a save to the other.
TEST_F(SharedSaveTest, TwoThreadsSavingOneFileLoseNoSave) {
  Put(file_, "[Other]\r\nKept=1\r\n");
  constexpr int kRounds = 300;
  TRounds rounds[2];
  std::thread savers[2];
  for (int board = 0; board < 2; ++board)
    savers[board] = std::thread([&, board] { rounds[board] = SaveRounds(file_, board, kRounds); });
  for (std::thread& t : savers) t.join();
  EXPECT_EQ(rounds[0].failed + rounds[1].failed, 0) << "saves that failed, of " << 2 * kRounds;
  EXPECT_EQ(rounds[0].lost + rounds[1].lost, 0) << "saves lost, of " << 2 * kRounds;
  TIniFile ini(file_.string());
  EXPECT_EQ(ini.ReadInteger("Board0", "Brightness", -1), kRounds);
  EXPECT_EQ(ini.ReadInteger("Board1", "Brightness", -1), kRounds);
  EXPECT_EQ(ini.ReadInteger("Other", "Kept", -1), 1) << "another program's section was lost";
}

#if !defined(_WIN32)

// The same by two processes, the file made by whichever saves first.
TEST_F(SharedSaveTest, TwoProcessesSavingOneFileLoseNoSave) {
  constexpr int kRounds = 1000;
  pid_t pids[2];
  for (int board = 0; board < 2; ++board) {
    pids[board] = ::fork();
    if (pids[board] == 0) {
      const TRounds r = SaveRounds(file_, board, kRounds);
      ::_exit(std::min(r.failed, 15) * 16 + std::min(r.lost, 15));
    }
    ASSERT_GT(pids[board], 0);
  }
  int failed = 0, lost = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "a saver did not end normally";
    failed += WEXITSTATUS(status) / 16;
    lost += WEXITSTATUS(status) % 16;
  }
  EXPECT_EQ(failed, 0) << "saves that failed (15 at most counted a process), of " << 2 * kRounds;
  EXPECT_EQ(lost, 0) << "saves lost (15 at most counted a process), of " << 2 * kRounds;
  TIniFile ini(file_.string());
  EXPECT_EQ(ini.ReadInteger("Board0", "Brightness", -1), kRounds);
  EXPECT_EQ(ini.ReadInteger("Board1", "Brightness", -1), kRounds);
}

// The file as the save's lock finds it is what the save changes. The file
// is replaced by another save's just as this save opens it, before its lock:
// the save still goes onto that one, and onto the name, whether the file is
// replaced or written in place (it has a second name).
std::string g_other;      // the other save's file
fs::path g_replaceAt;     // the name it goes to once
void ReplaceOnOpen(int step, const char* name) {
  if (step != platform::testing::kOpenedForSave || g_replaceAt.empty() || g_replaceAt != name) return;
  const fs::path other = g_replaceAt.string() + ".other";
  Put(other, g_other);
  fs::rename(other, g_replaceAt);
  g_replaceAt.clear();
}

TEST_F(SharedSaveTest, FileReplacedAsTheSaveOpensItKeepsTheOthersChange) {
  for (bool secondName : {false, true}) {
    SCOPED_TRACE(secondName ? "a file with a second name" : "a file of one name");
    Put(file_, "[A]\r\nK=1\r\n");
    if (secondName) fs::create_hard_link(file_, dir_ / "link.ini");
    g_other = "[A]\r\nK=1\r\n[B]\r\nK=2\r\n";
    TIniFile ini(file_.string());
    {
      TIniFile::TUpdate update(ini);
      ASSERT_TRUE(ini.WriteInteger("C", "K", 3));
      g_replaceAt = file_;
      platform::testing::UseFileSystem(false, ReplaceOnOpen);
      EXPECT_TRUE(update.Commit());
      platform::testing::UseFileSystem(false, nullptr);
    }
    EXPECT_TRUE(g_replaceAt.empty()) << "the save never opened the file";
    // The other save's file with this save's write.
    std::string expected = g_other;
    TIniFile(&expected).WriteInteger("C", "K", 3);
    EXPECT_EQ(Text(file_), expected);
    fs::remove(dir_ / "link.ini");
  }
}

// Descriptors this process has open.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// A read whose buffer cannot be had (a file far larger than memory, on a
// read without a limit) fails, and leaves no descriptor open.
TEST_F(SharedSaveTest, ReadThatCannotGetItsBufferLeavesNoDescriptorOpen) {
#if defined(ZQ_ALLOCATOR_ENDS_ON_FAILURE)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed request";
#endif
  const fs::path huge = dir_ / "huge.ini";
  Put(huge, "[S]\r\n");
  std::error_code ec;
  fs::resize_file(huge, std::uintmax_t{1} << 46, ec);
  if (ec) fs::resize_file(huge, std::uintmax_t{1} << 43, ec);
  if (ec) GTEST_SKIP() << "no sparse file of terabytes here: " << ec.message();
  const int before = OpenDescriptors();
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    std::string data;
    try {
      failed += platform::ReadFileGuarded(huge.string(), UINT64_MAX, data) == platform::TFileRead::Unreadable;
    } catch (const std::exception&) {
      ++failed;
    }
  }
  EXPECT_EQ(failed, 20) << "reads that got a buffer of terabytes";
  EXPECT_EQ(OpenDescriptors() - before, 0) << "descriptors left open by 20 reads";
}

#endif  // !_WIN32

// Reads while another thread saves the file in place (it has a second
// name), round after round: each read gives one whole content, never a
// part of each, and no save gives up waiting for the reads.
TEST_F(SharedSaveTest, ReadsDuringInPlaceSavesSeeNoMix) {
  std::string contents[2] = {std::string(1 << 20, 'a'), std::string(600 << 10, 'b')};
  for (std::size_t i = 0; i < contents[0].size(); i += 64) contents[0][i] = '\n';
  for (std::size_t i = 0; i < contents[1].size(); i += 50) contents[1][i] = '\n';
  Put(file_, contents[0]);
  fs::create_hard_link(file_, dir_ / "link.ini");
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0}, failedSaves{0};
  std::thread saver([&] {
    for (int n = 1; !stop.load(); ++n) {
      if (!platform::SaveFile(file_.string(), contents[n % 2])) failedSaves.fetch_add(1);
      saves.fetch_add(1);
      // Saves as often as reads, not one after another without end.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  constexpr int kReads = 2000;
  int mixed = 0, unreadable = 0;
  std::string data;
  for (int i = 0; i < kReads; ++i) {
    // Through either name: the save holds the file, whatever it is called.
    const fs::path name = i % 2 == 0 ? file_ : dir_ / "link.ini";
    const platform::TFileRead read = platform::ReadFileGuarded(name.string(), std::uint64_t{1} << 24, data);
    if (read != platform::TFileRead::Read)
      ++unreadable;
    else if (data != contents[0] && data != contents[1])
      ++mixed;
  }
  stop.store(true);
  saver.join();
  std::cout << kReads << " reads during " << saves.load() << " saves\n";
  EXPECT_EQ(mixed, 0) << "reads that saw neither content whole, of " << kReads;
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(failedSaves.load(), 0) << "saves that failed";
  EXPECT_EQ(Text(dir_ / "link.ini"), Text(file_)) << "the second name lost the content";
}

#if defined(_WIN32)

// A replacement that takes its time: the old file leaves the name, and the
// new one takes it a moment later, as the system's may on a slow disk.
unsigned long SlowReplace(const char* name, const char* side) {
  const std::string away = std::string(side) + ".old";
  if (!MoveFileExA(name, away.c_str(), 0)) return GetLastError();
  Sleep(2);
  const DWORD result = MoveFileExA(side, name, 0) ? 0 : GetLastError();
  DeleteFileA(away.c_str());
  return result;
}

// Reads through another spelling of the name (its capitals) while saves
// replace the file: a read that comes while the name has no file waits for
// the replacement and finds the file.
TEST_F(SharedSaveTest, ReadsOfTheNameInCapitalsDuringReplacementsFindTheFile) {
  Put(file_, "[S]\r\nK=0\r\n");
  platform::testing::UseReplace(SlowReplace);
  std::atomic<bool> stop{false};
  std::atomic<int> failedSaves{0};
  std::thread saver([&] {
    for (int n = 1; !stop.load(); ++n)
      if (!platform::SaveFile(file_.string(), "[S]\r\nK=" + std::to_string(n) + "\r\n")) failedSaves.fetch_add(1);
  });
  constexpr int kReads = 500;
  int missing = 0, unreadable = 0;
  std::string data;
  for (int i = 0; i < kReads; ++i) {
    const platform::TFileRead read = platform::ReadFileGuarded((dir_ / "SETTINGS.INI").string(), 1 << 20, data);
    missing += read == platform::TFileRead::Missing;
    unreadable += read == platform::TFileRead::Unreadable;
  }
  stop.store(true);
  saver.join();
  platform::testing::UseReplace(nullptr);
  EXPECT_EQ(missing, 0) << "reads that found no file, of " << kReads;
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(failedSaves.load(), 0) << "saves that failed";
}

// A save stopped as it replaces the file (it holds the save's locks) holds
// off no read of the file: each gives the old content at once.
std::atomic<int> g_stoppedSaves{0};
std::atomic<bool> g_letGo{false};
unsigned long StoppedReplace(const char* name, const char* side) {
  g_stoppedSaves.fetch_add(1);
  for (int waited = 0; !g_letGo.load() && waited < 60000; ++waited) Sleep(1);
  return ReplaceFileA(name, side, nullptr, 0, nullptr, nullptr) ? 0 : GetLastError();
}

TEST_F(SharedSaveTest, ReadsGoOnWhileASaveThatReplacesTheFileIsStopped) {
  const std::string old = "[S]\r\nK=1\r\n", now = "[S]\r\nK=2\r\n";
  Put(file_, old);
  // A read held off fails within this, not the library's own bound.
  platform::testing::UseLockWait(3000);
  g_stoppedSaves.store(0);
  g_letGo.store(false);
  platform::testing::UseReplace(StoppedReplace);
  bool saved = false;
  std::thread saver([&] { saved = platform::SaveFile(file_.string(), now); });
  for (int waited = 0; g_stoppedSaves.load() == 0 && waited < 60000; ++waited) Sleep(1);
  ASSERT_EQ(g_stoppedSaves.load(), 1) << "the save never came to its replacement";
  int read = 0;
  std::string data;
  for (int i = 0; i < 20; ++i)
    read += platform::ReadFileGuarded(file_.string(), 1 << 20, data) == platform::TFileRead::Read && data == old;
  g_letGo.store(true);
  saver.join();
  platform::testing::UseReplace(nullptr);
  platform::testing::UseLockWait(0);
  EXPECT_EQ(read, 20) << "reads of 20 that a save replacing the file held off";
  EXPECT_TRUE(saved);
  EXPECT_EQ(Text(file_), now);
}

#endif  // _WIN32

}  // namespace
}  // namespace zq
