// One settings file used by several savers and readers at once: threads of
// one host with a file object each, and other processes. A save's changes
// go onto the file as it is under the save's lock, so no saver loses
// another's; a read never sees a file half written in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/inifile.h"
#include "platform/fileos.h"
#include "platform/platform.h"
#include "tests/support/foldernames.h"
#if !defined(_WIN32)
#include "tests/support/idlechildren.h"
#endif
#include "tests/support/tempdir.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Requests of this many bytes or more fail here, before the system is asked
// (0: none): a read that cannot get its buffer, on any machine.
static std::atomic<std::size_t> g_refuseFrom{0};
static std::atomic<int> g_refused{0};

// The replacements are malloc's and free's own pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  const std::size_t refuse = g_refuseFrom.load(std::memory_order_relaxed);
  if (refuse != 0 && size >= refuse) {
    g_refused.fetch_add(1);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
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
    platform::testing::UseLockError(0);
    platform::testing::UseLockWait(0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  fs::path file_;
};

// Saver Board saves Rounds times its own section's value, each save an
// update scope as a settings save is, and reads the file right after and
// again as its next save begins: another saver's save meanwhile goes onto
// the file as it finds it, so the value stays.
struct TRounds {
  int failed = 0;  // saves that reported a failure
  int lost = 0;    // saves whose value the file did not hold right after, or at the next save
};
TRounds SaveRounds(const fs::path& file, int board, int rounds) {
  TIniFile ini(file.string());
  const std::string section = "Board" + std::to_string(board);
  TRounds result;
  int saved = 0;  // the last value saved
  for (int round = 1; round <= rounds; ++round) {
    TIniFile::TUpdate update(ini);
    if (saved != 0 && ini.ReadInteger(section, "Brightness", -1) != saved) ++result.lost;
    const bool wrote = ini.WriteInteger(section, "Brightness", round);
    if (!update.Commit() || !wrote)
      ++result.failed;
    else if (ini.ReadInteger(section, "Brightness", -1) != round)
      ++result.lost;
    else
      saved = round;
  }
  return result;
}

// Two savers of one file, each its own section: threads of one host, each
// with a file object of its own. None loses a save to the other.
TEST_F(SharedSaveTest, TwoThreadsSavingOneFileLoseNoSave) {
  Put(file_, "[Other]\r\nKept=1\r\n");
#if defined(_WIN32)
  // Saves are far slower under wine; a hundred rounds still lose saves to
  // a save without its lock, or one that writes what its scope read.
  constexpr int kRounds = 100;
#else
  constexpr int kRounds = 300;
#endif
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

// Waits for Done with a bound far past what it takes on a busy machine;
// false when it passed.
template <class F>
bool WaitUntil(F done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
// replaced or written in place (the other save's file has a second name).
std::string g_other;      // the other save's file
fs::path g_replaceAt;     // the name it goes to once
fs::path g_otherLink;     // the second name of the other save's file, if any
void ReplaceOnOpen(int step, const char* name) {
  if (step != platform::testing::kOpenedForSave || g_replaceAt.empty() || g_replaceAt != name) return;
  const fs::path other = g_replaceAt.string() + ".other";
  Put(other, g_other);
  if (!g_otherLink.empty()) fs::create_hard_link(other, g_otherLink);
  fs::rename(other, g_replaceAt);
  g_replaceAt.clear();
}

TEST_F(SharedSaveTest, FileReplacedAsTheSaveOpensItKeepsTheOthersChange) {
  for (bool secondName : {false, true}) {
    SCOPED_TRACE(secondName ? "a file with a second name" : "a file of one name");
    Put(file_, "[A]\r\nK=1\r\n");
    g_otherLink = secondName ? dir_ / "link.ini" : fs::path();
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
    if (secondName) {
      EXPECT_EQ(Text(g_otherLink), expected) << "the second name does not show the save";
    }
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

// A read whose buffer cannot be had (here: refused from 16 MB on, a file of
// 24 MB, on a read without a limit) fails, and leaves no descriptor open.
TEST_F(SharedSaveTest, ReadThatCannotGetItsBufferLeavesNoDescriptorOpen) {
  const fs::path big = dir_ / "big.ini";
  Put(big, "[S]\r\n");
  fs::resize_file(big, std::uintmax_t{24} << 20);
  const int before = OpenDescriptors();
  int failed = 0;
  g_refused.store(0);
  g_refuseFrom.store(std::size_t{16} << 20);
  for (int i = 0; i < 20; ++i) {
    std::string data;
    try {
      failed += platform::ReadFileGuarded(big.string(), UINT64_MAX, data) == platform::TFileRead::Unreadable;
    } catch (const std::exception&) {
      ++failed;
    }
  }
  g_refuseFrom.store(0);
  EXPECT_EQ(g_refused.load(), 20) << "requests for the file's buffer";
  EXPECT_EQ(failed, 20) << "reads that got a buffer";
  EXPECT_EQ(OpenDescriptors() - before, 0) << "descriptors left open by 20 reads";
}

// A save or read stopped at a step of the test file system until let go:
// the first to reach the armed step stops there.
std::atomic<int> g_haltStep{-1};
std::atomic<bool> g_halted{false};
std::atomic<bool> g_letGo{false};
void HaltAtStep(int step, const char*) {
  int armed = step;
  if (!g_haltStep.compare_exchange_strong(armed, -1)) return;
  g_halted.store(true);
  while (!g_letGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Work (a save or a read) on a thread of its own, stopped at Step until let
// go.
class THalted {
 public:
  template <class F>
  THalted(int step, F work) {
    g_halted.store(false);
    g_letGo.store(false);
    g_haltStep.store(step);
    platform::testing::UseFileSystem(false, HaltAtStep);
    thread_ = std::thread([this, work] { result_.store(work() ? 1 : 0); });
    halted_ = WaitUntil([] { return g_halted.load(); });
    EXPECT_TRUE(halted_) << "the work never reached the step it stops at";
  }
  ~THalted() { LetGo(); }
  // Lets it go on; its result (1 true, 0 false).
  int LetGo() {
    g_letGo.store(true);
    if (thread_.joinable()) thread_.join();
    g_haltStep.store(-1);
    return result_.load();
  }
  // Its result so far: -1 while it runs.
  int Result() const { return result_.load(); }
  bool Halted() const { return halted_; }

 private:
  std::thread thread_;
  std::atomic<int> result_{-1};
  bool halted_ = false;
};

// What may hold a lock on the file but writes nothing in place: a save
// stopped half way through replacing the file, a program that may only
// read the file holding every lock it can take on it. A read goes on beside
// each, without a wait (the bound made short, where the wait would fail).
TEST_F(SharedSaveTest, ReadsGoOnBesideALockNoInPlaceWriteHolds) {
  const std::string old = "[S]\r\nK=1\r\n", saved = "[S]\r\nK=2\r\n";
  platform::testing::UseLockWait(2000);
  auto read = [&](const char* what) {
    std::string data;
    EXPECT_EQ(platform::ReadFileGuarded(file_.string(), 1 << 20, data), platform::TFileRead::Read) << what;
    EXPECT_EQ(data, old) << what;
  };
  {
    Put(file_, old);
    THalted save(platform::testing::kNewFileNamed, [&] { return platform::SaveFile(file_.string(), saved); });
    read("beside a save stopped half way through a replacement");
    EXPECT_EQ(save.LetGo(), 1) << "the stopped save failed";
    EXPECT_EQ(Text(file_), saved);
  }
  {
    Put(file_, old);
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock all {};
    all.l_type = F_RDLCK;
    all.l_whence = SEEK_SET;  // from the start, without end
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &all), 0);
    read("beside a reader holding flock and a read lock on the whole file");
    ::close(fd);
  }
}

// Parts of a file read slowly, as from a network file system.
void SlowParts(int step, const char*) {
  if (step == platform::testing::kReadPart) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads on four threads, slow ones, following one another without a pause,
// beside saves in place (the file has a second name): a save waits only for
// the reads under way, the reads that start after it wait for it, so no
// save gives up and no read sees a mix.
TEST_F(SharedSaveTest, ReadsThatStartAfterAnInPlaceSaveWaitForIt) {
  std::string contents[2] = {std::string(48 << 10, 'a'), std::string(40 << 10, 'b')};
  Put(file_, contents[0]);
  fs::create_hard_link(file_, dir_ / "link.ini");
  platform::testing::UseLockWait(10000);
  platform::testing::UseFileSystem(false, SlowParts);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, mixed{0}, unreadable{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      std::string data;
      while (!stop.load()) {
        const platform::TFileRead read = platform::ReadFileGuarded(file_.string(), 1 << 20, data);
        if (read != platform::TFileRead::Read)
          unreadable.fetch_add(1);
        else if (data != contents[0] && data != contents[1])
          mixed.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  // The reads run before the first save.
  EXPECT_TRUE(WaitUntil([&] { return reads.load() >= 8; }));
  constexpr int kSaves = 20;
  int saves = 0;
  while (saves < kSaves && platform::SaveFile(file_.string(), contents[(saves + 1) % 2])) ++saves;
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(saves, kSaves) << "a save gave up waiting for reads";
  EXPECT_EQ(mixed.load(), 0) << "reads that saw neither content whole, of " << reads.load();
  EXPECT_EQ(unreadable.load(), 0);
  EXPECT_EQ(Text(dir_ / "link.ini"), Text(file_)) << "not written in place";
}

// A thread whose read waited the whole bound for an in-place save reads
// without waiting from then on, until a read of it finds the file free;
// other threads' reads still wait.
TEST_F(SharedSaveTest, AThreadWaitsTheBoundOutOnce) {
  const std::string first = "[S]\r\nK=1\r\n", second = "[S]\r\nK=2\r\n";
  Put(file_, first);
  fs::create_hard_link(file_, dir_ / "link.ini");
  constexpr std::uint32_t kBoundMs = 3000;
  platform::testing::UseLockWait(kBoundMs);
  std::string data;
  auto read = [&] { return platform::ReadFileGuarded(file_.string(), 1 << 20, data); };
  {
    THalted save(platform::testing::kWritingInPlace, [&] { return platform::SaveFile(file_.string(), second); });
    ASSERT_TRUE(save.Halted());
    // Reads that wait without end fail here rather than hang: the save is
    // let go after far longer than the bound.
    std::atomic<bool> readsDone{false};
    std::thread watchdog([&] {
      if (!WaitUntil([&] { return readsDone.load(); }, std::chrono::seconds(15))) {
        ADD_FAILURE() << "a read waited on past its bound";
        g_letGo.store(true);
      }
    });
    EXPECT_EQ(read(), platform::TFileRead::Unreadable) << "a read went past a save writing in place";
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < 10; ++i) failed += read() == platform::TFileRead::Unreadable;
    EXPECT_EQ(failed, 10) << "reads that went past a save writing in place";
    const auto took = std::chrono::steady_clock::now() - start;
    readsDone.store(true);
    watchdog.join();
    EXPECT_LT(took, std::chrono::milliseconds(kBoundMs)) << "the thread's later reads waited again";
    // Another thread's read waits, and sees the save once it is let go.
    std::string seen;
    std::atomic<int> other{-1};
    std::thread reader([&] { other.store(static_cast<int>(platform::ReadFileGuarded(file_.string(), 1 << 20, seen))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(save.LetGo(), 1) << "the save failed";
    reader.join();
    EXPECT_EQ(other.load(), static_cast<int>(platform::TFileRead::Read)) << "another thread's read did not wait";
    EXPECT_EQ(seen, second);
  }
  // The file free again: the thread's reads wait again from the next on.
  EXPECT_EQ(read(), platform::TFileRead::Read);
  THalted save(platform::testing::kWritingInPlace, [&] { return platform::SaveFile(file_.string(), first); });
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_letGo.store(true);
  });
  EXPECT_EQ(read(), platform::TFileRead::Read) << "the thread's reads no longer wait after one found the file free";
  EXPECT_EQ(data, first);
  letGo.join();
  EXPECT_EQ(save.LetGo(), 1);
}

// A save whose wait for a lock passes the bound fails and leaves the file as
// it was: held by another save, stopped half way, or (a save in place) by a
// read stopped half way.
TEST_F(SharedSaveTest, SaveThatWaitsPastTheBoundFailsAndLeavesTheFile) {
  const std::string old = "[S]\r\nK=1\r\n";
  platform::testing::UseLockWait(300);
  struct Holder {
    const char* what;
    bool secondName;
    int step;
    bool reads;
  };
  const Holder holders[] = {
      {"another save", false, platform::testing::kNewFileNamed, false},
      {"a read, of a file saved in place", true, platform::testing::kReadPart, true},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.what);
    Put(file_, old);
    if (h.secondName) fs::create_hard_link(file_, dir_ / "link.ini");
    std::string seen;
    THalted holder(h.step, [&] {
      if (!h.reads) return platform::SaveFile(file_.string(), "[S]\r\nK=2\r\n");
      return platform::ReadFileGuarded(file_.string(), 1 << 20, seen) == platform::TFileRead::Read;
    });
    std::atomic<int> result{-1};
    std::thread saver([&] { result.store(platform::SaveFile(file_.string(), "[S]\r\nK=3\r\n") ? 1 : 0); });
    const bool ended = WaitUntil([&] { return result.load() >= 0; }, std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the save waited on past its bound";
    const std::string left = Text(file_);
    holder.LetGo();
    saver.join();
    EXPECT_EQ(result.load(), 0) << "the save went through";
    if (h.reads) {
      EXPECT_EQ(left, old) << "the file changed";
      EXPECT_EQ(seen, old) << "the read saw a change";
    }
    fs::remove(dir_ / "link.ini");
  }
}

// The side files beside the file as saves name their new files.
std::vector<std::string> g_sidesSeen;
void SeeSides(int step, const char* name) {
  if (step != platform::testing::kNewFileNamed) return;
  const fs::path file(name);
  for (const std::string& leaf : test::SortedNames(file.parent_path()))
    if (leaf != file.filename().string()) g_sidesSeen.push_back(leaf);
}

// Two threads make one missing file at once, round after round, with the
// file system's unnamed files and without: each save's new file has a name
// of its own, so both saves go through.
TEST_F(SharedSaveTest, TwoThreadsMakingOneMissingFileBothSave) {
  const std::string contents[2] = {"[S]\r\nK=1\r\n", "[S]\r\nK=2\r\n"};
  // A side name of its own at each save, also of one thread.
  g_sidesSeen.clear();
  platform::testing::UseFileSystem(true, SeeSides);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(platform::SaveFile(file_.string(), contents[i % 2]));
  std::sort(g_sidesSeen.begin(), g_sidesSeen.end());
  EXPECT_EQ(g_sidesSeen.size(), 8u);
  EXPECT_TRUE(std::adjacent_find(g_sidesSeen.begin(), g_sidesSeen.end()) == g_sidesSeen.end())
      << "two saves drew one side name";
  for (bool noUnnamedFiles : {false, true}) {
    SCOPED_TRACE(noUnnamedFiles ? "without unnamed files" : "with unnamed files");
    platform::testing::UseFileSystem(noUnnamedFiles, nullptr);
    constexpr int kRounds = 60;
    int failed = 0, wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
      fs::remove(file_);
      std::atomic<int> ready{0};
      bool saved[2] = {false, false};
      std::thread savers[2];
      for (int i = 0; i < 2; ++i)
        savers[i] = std::thread([&, i] {
          ready.fetch_add(1);
          while (ready.load() < 2) std::this_thread::yield();
          saved[i] = platform::SaveFile(file_.string(), contents[i]);
        });
      for (std::thread& t : savers) t.join();
      failed += !saved[0] + !saved[1];
      const std::string left = Text(file_);
      wrong += left != contents[0] && left != contents[1];
    }
    EXPECT_EQ(failed, 0) << "saves that failed, of " << 2 * kRounds;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(test::SortedNames(dir_), std::vector<std::string>{"settings.ini"});
  }
}

// Another save's file put at the name as this save makes the missing file.
std::atomic<bool> g_makeOther{false};
fs::path g_makeAt;
void MakeOtherOnNaming(int step, const char*) {
  if (step == platform::testing::kNewFileNamed && g_makeOther.exchange(false)) Put(g_makeAt, "[B]\r\nK=2\r\n");
}

// The file changed between an update's read and its save: the save goes
// onto the file as it is then, or fails and leaves it.
TEST_F(SharedSaveTest, FileChangedSinceTheUpdateReadIt) {
  const std::string start = "[A]\r\nK=1\r\n[B]\r\nK=2\r\n";
  struct Change {
    const char* what;
    bool exists;                           // the file is there as the update reads it
    void (*change)(const fs::path& file);  // then this happens
    bool saves;
    const char* under;  // what the save's write goes onto; nullptr: the file stays as the change left it
  };
  const Change changes[] = {
      {"the file removed", true, [](const fs::path& file) { fs::remove(file); }, true,
       "[A]\r\nK=1\r\n[B]\r\nK=2\r\n"},
      {"the file grown past the read limit", true,
       [](const fs::path& file) { fs::resize_file(file, TIniFile::kMaxFileBytes + 1); }, false, nullptr},
      {"the missing file made by another save as this one makes it", false,
       [](const fs::path& file) {
         g_makeAt = file;
         g_makeOther.store(true);
         platform::testing::UseFileSystem(true, MakeOtherOnNaming);
       },
       true, "[B]\r\nK=2\r\n"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    fs::remove(file_);
    if (c.exists) Put(file_, start);
    TIniFile ini(file_.string());
    bool saved = false;
    std::uintmax_t size = 0;
    {
      TIniFile::TUpdate update(ini);
      ASSERT_TRUE(ini.WriteInteger("C", "K", 3));
      c.change(file_);
      size = fs::exists(file_) ? fs::file_size(file_) : 0;
      saved = update.Commit();
    }
    platform::testing::UseFileSystem(false, nullptr);
    EXPECT_EQ(saved, c.saves) << (c.saves ? "the save failed" : "the save went through");
    if (c.under != nullptr) {
      std::string expected = c.under;
      TIniFile(&expected).WriteInteger("C", "K", 3);
      EXPECT_EQ(Text(file_), expected);
    } else {
      EXPECT_EQ(fs::file_size(file_), size) << "the file changed";
    }
  }
}


// A host that forks children (which live on long, doing nothing) while its
// threads read the file and save it in place: a child holds none of the
// locks its parent's threads held as it was made, so no read or save meets
// one, neither the host's own nor another process's.
TEST_F(SharedSaveTest, ForkedChildrenHoldNoneOfTheirParentsLocks) {
  struct Host {
    const char* what;
    bool saves;  // the host saves in place too; else another process does
  };
  const Host hosts[] = {{"a host reading and saving in place", true},
                        {"a host that only reads, another process saving in place", false}};
  const std::string contents[2] = {"[S]\r\nK=1\r\n", "[S]\r\nK=22\r\n"};
  // Far past what a read or a save takes on a busy machine, far short of
  // the children's lives.
  constexpr std::uint32_t kBoundMs = 3000;
  constexpr auto kRun = std::chrono::milliseconds(2500);
  platform::testing::UseLockWait(kBoundMs);
  // Reads that hold their lock a while, as on a network file system.
  platform::testing::UseFileSystem(false, SlowParts);
  Put(file_, contents[0]);
  fs::create_hard_link(file_, dir_ / "link.ini");  // saves write in place
  for (const Host& host : hosts) {
    SCOPED_TRACE(host.what);
    Put(file_, contents[0]);
    const auto end = std::chrono::steady_clock::now() + kRun;
    // Counts of the calls, then of those that failed.
    std::atomic<int> reads{0}, saves{0}, failedReads{0}, failedSaves{0};
    const auto save = [&](int n) {
      failedSaves.fetch_add(platform::SaveFile(file_.string(), contents[n % 2]) ? 0 : 1);
      saves.fetch_add(1);
    };
    const auto read = [&] {
      std::string data;
      failedReads.fetch_add(platform::ReadFileGuarded(file_.string(), 1 << 20, data) == platform::TFileRead::Read ? 0 : 1);
      reads.fetch_add(1);
    };
    pid_t other = -1;
    if (!host.saves) {
      other = ::fork();
      ASSERT_GE(other, 0);
      if (other == 0) {
        for (int n = 1; std::chrono::steady_clock::now() < end; ++n) {
          save(n);
          read();
        }
        ::_exit(std::min(failedSaves.load() + failedReads.load(), 200));
      }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!stop.load()) read();
    });
    if (host.saves)
      threads.emplace_back([&] {
        for (int n = 1; !stop.load(); ++n) save(n);
      });
    const std::vector<pid_t> children = test::ForkIdleChildren(kRun);
    stop.store(true);
    for (std::thread& t : threads) t.join();
    int status = 0;
    const bool otherEnded = other < 0 || ::waitpid(other, &status, 0) == other;
    const int lived = test::EndChildren(children);
    EXPECT_EQ(lived, static_cast<int>(children.size())) << "children that ended before the host's calls";
    EXPECT_GE(children.size(), 20u) << "children made";
    EXPECT_EQ(failedReads.load(), 0) << "reads that failed, of " << reads.load() << ", beside " << children.size()
                                     << " children";
    if (host.saves) {
      EXPECT_EQ(failedSaves.load(), 0) << "saves that failed, of " << saves.load() << ", beside " << children.size()
                                       << " children";
    } else {
      ASSERT_TRUE(otherEnded);
      ASSERT_TRUE(WIFEXITED(status)) << "the other process did not end normally";
      EXPECT_EQ(WEXITSTATUS(status), 0) << "another process's saves and reads that failed (200 at most counted), beside "
                                        << children.size() << " children";
    }
  }
}

// A host whose child lives on is killed while a read of it holds its lock
// (stopped at the read's step): the child, made while the read held it,
// holds none of it, and a save in place goes through.
TEST_F(SharedSaveTest, ChildOfAHostKilledDuringARead) {
  const std::string now = "[S]\r\nK=2\r\n";
  Put(file_, "[S]\r\nK=1\r\n");
  fs::create_hard_link(file_, dir_ / "link.ini");  // saves write in place
  platform::testing::UseLockWait(2000);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ::close(report[0]);
    g_halted.store(false);
    g_letGo.store(false);
    g_haltStep.store(platform::testing::kReadPart);
    platform::testing::UseFileSystem(false, HaltAtStep);
    std::thread reader([&] {
      std::string data;
      platform::ReadFileGuarded(file_.string(), 1 << 20, data);
    });
    while (!g_halted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = test::ForkIdleChild();
    const bool told = ::write(report[1], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
    (void)told;
    for (;;) ::pause();  // killed
  }
  ::close(report[1]);
  pid_t child = -1;
  const bool told = ::read(report[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
  ::close(report[0]);
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_TRUE(told && child > 0) << "the host made no child";
  EXPECT_EQ(::kill(child, 0), 0) << "the child ended early";
  EXPECT_TRUE(platform::SaveFile(file_.string(), now))
      << "a save in place failed: the child of the killed host held its read's lock";
  EXPECT_EQ(Text(dir_ / "link.ini"), now);
  ::kill(child, SIGKILL);
}

#endif  // !_WIN32

// A file system whose byte-range locks fail (the system gives no locks
// there): saves, by replacement and in place, and reads go on without them,
// and none waits for a lock.
TEST_F(SharedSaveTest, SavesAndReadsGoOnWhereByteRangeLocksFail) {
  constexpr std::uint32_t kBoundMs = 2000;
  platform::testing::UseLockWait(kBoundMs);
  const fs::path link = dir_ / "link.ini";
  struct Failure {
    const char* what;
    int error;
  };
#if defined(_WIN32)
  const Failure failures[] = {{"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
                              {"ERROR_INVALID_FUNCTION", ERROR_INVALID_FUNCTION}};
#else
  const Failure failures[] = {{"ENOLCK", ENOLCK}, {"EINVAL", EINVAL}};
#endif
  for (const Failure& failure : failures) {
    SCOPED_TRACE(std::string("locks fail with ") + failure.what);
    fs::remove(link);
    Put(file_, "[S]\r\nK=1\r\n");
    platform::testing::UseLockError(failure.error);
    struct Step {
      const char* what;
      std::function<bool()> run;
    };
    std::string data;
    const Step steps[] = {
        {"a save that replaces the file", [&] { return platform::SaveFile(file_.string(), "[S]\r\nK=2\r\n"); }},
        {"a read",
         [&] {
           return platform::ReadFileGuarded(file_.string(), 1 << 20, data) == platform::TFileRead::Read &&
                  data == "[S]\r\nK=2\r\n";
         }},
        {"a save in place",
         [&] {
           fs::create_hard_link(file_, link);
           return platform::SaveFile(file_.string(), "[S]\r\nK=3\r\n") && Text(link) == "[S]\r\nK=3\r\n";
         }},
        {"a settings update in place",
         [&] {
           TIniFile ini(file_.string());
           TIniFile::TUpdate update(ini);
           return ini.WriteInteger("S", "K", 4) && update.Commit() && Text(link) == "[S]\r\nK=4\r\n";
         }},
        {"a read after them",
         [&] {
           return platform::ReadFileGuarded(link.string(), 1 << 20, data) == platform::TFileRead::Read &&
                  data == "[S]\r\nK=4\r\n";
         }},
    };
    for (const Step& step : steps) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(step.run()) << step.what << " failed where the locks fail";
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBoundMs))
          << step.what << " waited for a lock the file system does not give";
    }
    platform::testing::UseLockError(0);
  }
}

// A save writing the file in place (it has a second name), stopped before
// its first byte changes until let go: the file held against reads.
std::atomic<bool> g_stopArmed{false}, g_stopped{false}, g_stopLetGo{false};
void StopThisSave() {
  bool armed = true;
  if (!g_stopArmed.compare_exchange_strong(armed, false)) return;
  g_stopped.store(true);
  while (!g_stopLetGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#if defined(_WIN32)
void StopInPlace(const char*) { StopThisSave(); }
void StopSavesInPlace(bool on) { platform::testing::UseInPlaceStep(on ? StopInPlace : nullptr); }
#else
void StopInPlace(int step, const char*) {
  if (step == platform::testing::kWritingInPlace) StopThisSave();
}
void StopSavesInPlace(bool on) { platform::testing::UseFileSystem(false, on ? StopInPlace : nullptr); }
#endif
class TStoppedInPlaceSave {
 public:
  TStoppedInPlaceSave(const fs::path& file, const std::string& data) {
    if (!fs::exists(file.string() + ".link")) fs::create_hard_link(file, file.string() + ".link");
    g_stopped.store(false);
    g_stopLetGo.store(false);
    g_stopArmed.store(true);
    StopSavesInPlace(true);
    thread_ = std::thread([this, file, data] { saved_.store(platform::SaveFile(file.string(), data) ? 1 : 0); });
    stopped_ = WaitUntil([] { return g_stopped.load(); });
    EXPECT_TRUE(stopped_) << "the save never came to write in place";
  }
  ~TStoppedInPlaceSave() { LetGo(); }
  bool Stopped() const { return stopped_; }
  // Lets it go on; its result (1 saved, 0 failed).
  int LetGo() {
    g_stopLetGo.store(true);
    if (thread_.joinable()) thread_.join();
    g_stopArmed.store(false);
    StopSavesInPlace(false);
    return saved_.load();
  }

 private:
  std::thread thread_;
  std::atomic<int> saved_{-1};
  bool stopped_ = false;
};

// Many threads (more than any fixed record of them would keep) whose reads
// each wait the whole bound for an in-place save in vain: each of them
// waits it once, and its next read fails at once while the file is still
// held, whichever thread's wait ended first or last.
TEST_F(SharedSaveTest, EachOfManyThreadsWaitsTheBoundOutOnce) {
  constexpr int kThreads = 80;
  constexpr std::uint32_t kBoundMs = 2000;
  Put(file_, "[S]\r\nK=1\r\n");
  platform::testing::UseLockWait(kBoundMs);
  TStoppedInPlaceSave save(file_, "[S]\r\nK=2\r\n");
  ASSERT_TRUE(save.Stopped());
  std::atomic<int> waitedOut{0}, passed{0};
  std::vector<int> order(kThreads, -1);       // as each thread's wait ended
  std::vector<char> waitedAgain(kThreads, 0);  // its second read waited the bound
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string data;
      const auto read = [&] { return platform::ReadFileGuarded(file_.string(), 1 << 20, data); };
      passed.fetch_add(read() == platform::TFileRead::Read);
      order[t] = waitedOut.fetch_add(1);
      // Every thread's first wait over before any reads again.
      WaitUntil([&] { return waitedOut.load() == kThreads; });
      const auto start = std::chrono::steady_clock::now();
      passed.fetch_add(read() == platform::TFileRead::Read);
      waitedAgain[t] = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kBoundMs);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(passed.load(), 0) << "reads that went past a save writing in place";
  std::vector<int> again;
  for (int t = 0; t < kThreads; ++t)
    if (waitedAgain[t]) again.push_back(order[t] + 1);
  std::sort(again.begin(), again.end());
  std::string which;
  for (int n : again) which += " " + std::to_string(n);
  EXPECT_EQ(again.size(), 0u) << "threads that waited the bound a second time, of " << kThreads
                      << "; their first waits ended as number" << which;
  EXPECT_EQ(save.LetGo(), 1) << "the save failed";
}

// A thread whose read waited the bound out ends; a new thread (the system
// may give it the ended one's id) reads while the file is still held: it
// waits as any other, and reads the save once it is let go.
TEST_F(SharedSaveTest, ANewThreadWaitsThoughAnEndedOneWaitedTheBoundOut) {
  constexpr std::uint32_t kBoundMs = 3000;
  const std::string now = "[S]\r\nK=2\r\n";
  Put(file_, "[S]\r\nK=1\r\n");
  platform::testing::UseLockWait(kBoundMs);
  TStoppedInPlaceSave save(file_, now);
  ASSERT_TRUE(save.Stopped());
  std::thread::id ended;
  std::atomic<int> first{-1};
  std::thread old([&] {
    std::string data;
    first.store(static_cast<int>(platform::ReadFileGuarded(file_.string(), 1 << 20, data)));
    ended = std::this_thread::get_id();
  });
  old.join();
  ASSERT_EQ(first.load(), static_cast<int>(platform::TFileRead::Unreadable)) << "a read went past the save";
  std::thread::id id;
  std::string seen;
  std::atomic<int> read{-1};
  std::thread fresh([&] {
    id = std::this_thread::get_id();
    read.store(static_cast<int>(platform::ReadFileGuarded(file_.string(), 1 << 20, seen)));
  });
  // Time enough for a read that does not wait to end.
  WaitUntil([&] { return read.load() >= 0; }, std::chrono::seconds(1));
  const int early = read.load();
  EXPECT_EQ(save.LetGo(), 1) << "the save failed";
  fresh.join();
  EXPECT_EQ(early, -1) << "the new thread's read failed at once, taken for the ended thread"
                       << (id == ended ? " whose id it has" : "");
  EXPECT_EQ(read.load(), static_cast<int>(platform::TFileRead::Read));
  EXPECT_EQ(seen, now);
}

// Reads while another thread saves the file in place (it has a second
// name), over 40 saves: each read gives one whole content, never a part of
// each, and no save gives up waiting for the reads.
TEST_F(SharedSaveTest, ReadsDuringInPlaceSavesSeeNoMix) {
  std::string contents[2] = {std::string(256 << 10, 'a'), std::string(160 << 10, 'b')};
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
  constexpr int kSaves = 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int reads = 0, mixed = 0, unreadable = 0;
  std::string data;
  for (; saves.load() < kSaves && std::chrono::steady_clock::now() < deadline; ++reads) {
    // Through either name: the save holds the file, whatever it is called.
    const fs::path name = reads % 2 == 0 ? file_ : dir_ / "link.ini";
    const platform::TFileRead read = platform::ReadFileGuarded(name.string(), std::uint64_t{1} << 24, data);
    if (read != platform::TFileRead::Read)
      ++unreadable;
    else if (data != contents[0] && data != contents[1])
      ++mixed;
  }
  stop.store(true);
  saver.join();
  std::cout << reads << " reads during " << saves.load() << " saves\n";
  EXPECT_GE(saves.load(), kSaves) << "the saves stopped";
  EXPECT_EQ(mixed, 0) << "reads that saw neither content whole, of " << reads;
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(failedSaves.load(), 0) << "saves that failed";
  EXPECT_EQ(Text(dir_ / "link.ini"), Text(file_)) << "the second name lost the content";
}

// A read under way (held open here at the library's own read step) holds
// off a save that writes in place (the file has a second name). Reads that
// start while the save waits, through either name, wait behind it rather
// than go on beside the read under way, and then read the saved content;
// the read under way still reads the old one whole.
TEST_F(SharedSaveTest, ReadsThatStartWhileAnInPlaceSaveWaitsQueueBehindIt) {
  namespace os = platform::fileos;
  const std::string old = "[S]\r\nK=1\r\n", now = "[S]\r\nK=2\r\n";
  Put(file_, old);
  const fs::path link = dir_ / "link.ini";
  fs::create_hard_link(file_, link);
  os::TReading underWay;
  ASSERT_EQ(os::OpenForReading(file_.string(), underWay), os::TOpenRead::Read);
  std::atomic<int> saved{-1};
  std::thread saver([&] { saved.store(platform::SaveFile(file_.string(), now) ? 1 : 0); });
  // A read's first step, tried once.
  const auto tryRead = [](const fs::path& name) {
    os::TReading reading;
    const os::TOpenRead result = os::OpenForReading(name.string(), reading);
    os::CloseReading(reading);
    return result;
  };
  const bool queued = WaitUntil([&] { return tryRead(file_) == os::TOpenRead::Busy; }, std::chrono::seconds(10));
  EXPECT_TRUE(queued) << "reads that started while a save waited to write in place went ahead of it";
  if (queued) {
    EXPECT_EQ(tryRead(link), os::TOpenRead::Busy) << "a read through the second name went ahead of the save";
  }
  std::string seen;
  std::atomic<int> read{-1};
  std::thread reader([&] { read.store(static_cast<int>(platform::ReadFileGuarded(link.string(), 1 << 20, seen))); });
  // Time enough for a read that does not wait to end.
  WaitUntil([&] { return read.load() >= 0; }, std::chrono::seconds(1));
  EXPECT_EQ(read.load(), -1) << "a read that started while the save waited did not wait for it";
  EXPECT_EQ(saved.load(), -1) << "the save did not wait for the read under way";
  std::string first(64, '\0');
  const std::int64_t got = os::ReadSome(underWay.file, &first[0], first.size());
  first.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(first, old) << "the read under way saw the save";
  os::CloseReading(underWay);
  saver.join();
  reader.join();
  EXPECT_EQ(saved.load(), 1) << "the save failed";
  EXPECT_EQ(read.load(), static_cast<int>(platform::TFileRead::Read));
  EXPECT_EQ(seen, now) << "the read that waited behind the save did not read what it saved";
  EXPECT_EQ(Text(link), now) << "not written in place";
}

#if defined(_WIN32)

// Replacements that take their time, as the system's may on a slow disk:
// the old file leaves the name and the new one takes it a moment later, or
// the old file is held whole (no other open shares it) a moment first.
unsigned long SlowReplace(const char* name, const char* side) {
  const std::string away = std::string(side) + ".old";
  if (!MoveFileExA(name, away.c_str(), 0)) return GetLastError();
  Sleep(2);
  const DWORD result = MoveFileExA(side, name, 0) ? 0 : GetLastError();
  DeleteFileA(away.c_str());
  return result;
}
unsigned long HeldReplace(const char* name, const char* side) {
  const HANDLE whole = CreateFileA(name, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  Sleep(2);
  if (whole != INVALID_HANDLE_VALUE) CloseHandle(whole);
  return ReplaceFileA(name, side, nullptr, 0, nullptr, nullptr) ? 0 : GetLastError();
}

// Reads through another spelling of the name (its capitals) while saves
// replace the file: a read that comes while the name has no file, or while
// the replacement holds it, waits for the replacement and reads the file.
TEST_F(SharedSaveTest, ReadsOfTheNameInCapitalsDuringReplacementsFindTheFile) {
  struct Way {
    const char* what;
    unsigned long (*replace)(const char*, const char*);
  };
  const Way ways[] = {{"the name left without a file", SlowReplace}, {"the file held whole", HeldReplace}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    Put(file_, "[S]\r\nK=0\r\n");
    platform::testing::UseReplace(way.replace);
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
    EXPECT_EQ(unreadable, 0) << "reads that could not read the file, of " << kReads;
    EXPECT_EQ(failedSaves.load(), 0) << "saves that failed";
  }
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

// A read that starts while a save writes the file in place, through either
// of its names: it waits for the write and reads the new content whole.
fs::path g_readName;
std::atomic<bool> g_readDone{false};
platform::TFileRead g_readResult = platform::TFileRead::Missing;
std::string g_readData;
std::thread g_reader;
void ReadAsTheSaveWrites(const char*) {
  g_reader = std::thread([] {
    g_readResult = platform::ReadFileGuarded(g_readName.string(), 1 << 20, g_readData);
    g_readDone.store(true);
  });
  // Time enough for a read that does not wait to end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!g_readDone.load() && std::chrono::steady_clock::now() < end) Sleep(1);
}

TEST_F(SharedSaveTest, ReadThatStartsDuringAnInPlaceWriteWaitsForIt) {
  const std::string old = "[S]\r\nK=1\r\n", now = "[S]\r\nK=2\r\n";
  Put(file_, old);
  fs::create_hard_link(file_, dir_ / "link.ini");
  for (const fs::path& name : {file_, dir_ / "link.ini"}) {
    SCOPED_TRACE("read through " + name.filename().string());
    Put(file_, old);
    g_readName = name;
    g_readDone.store(false);
    platform::testing::UseInPlaceStep(ReadAsTheSaveWrites);
    EXPECT_TRUE(platform::SaveFile(file_.string(), now));
    platform::testing::UseInPlaceStep(nullptr);
    ASSERT_TRUE(g_reader.joinable()) << "the save did not write in place";
    g_reader.join();
    EXPECT_EQ(g_readResult, platform::TFileRead::Read);
    EXPECT_EQ(g_readData, now) << "the read did not wait for the in-place write";
  }
}

// Two reads of one file at once, the first stopped as it looks at the
// pending lock: the second goes on beside it, as reads never wait for
// reads (a look that took the lock whole would hold it off).
std::atomic<bool> g_lookArmed{false}, g_lookStopped{false}, g_lookLetGo{false};
void StopAtPendingLook(const char*) {
  bool armed = true;
  if (!g_lookArmed.compare_exchange_strong(armed, false)) return;
  g_lookStopped.store(true);
  while (!g_lookLetGo.load()) Sleep(1);
}

TEST_F(SharedSaveTest, ReadsLookingAtThePendingLockAtOnceGoOn) {
  constexpr std::uint32_t kBoundMs = 3000;
  const std::string text = "[S]\r\nK=1\r\n";
  Put(file_, text);
  platform::testing::UseLockWait(kBoundMs);
  g_lookStopped.store(false);
  g_lookLetGo.store(false);
  g_lookArmed.store(true);
  platform::testing::UsePendingLookStep(StopAtPendingLook);
  std::atomic<int> first{-1};
  std::thread reader([&] {
    std::string data;
    first.store(platform::ReadFileGuarded(file_.string(), 1 << 20, data) == platform::TFileRead::Read && data == text);
  });
  const bool stopped = WaitUntil([] { return g_lookStopped.load(); });
  EXPECT_TRUE(stopped) << "the read never looked at the pending lock";
  std::string data;
  const auto start = std::chrono::steady_clock::now();
  const platform::TFileRead second = platform::ReadFileGuarded(file_.string(), 1 << 20, data);
  const auto took = std::chrono::steady_clock::now() - start;
  g_lookLetGo.store(true);
  reader.join();
  platform::testing::UsePendingLookStep(nullptr);
  g_lookArmed.store(false);
  EXPECT_EQ(second, platform::TFileRead::Read) << "a read failed beside another read's look at the pending lock";
  EXPECT_EQ(data, text);
  EXPECT_LT(took, std::chrono::milliseconds(kBoundMs)) << "a read waited for another read's look at the pending lock";
  EXPECT_EQ(first.load(), 1) << "the stopped read failed";
}

#endif  // _WIN32

}  // namespace
}  // namespace zq
