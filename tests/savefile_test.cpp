// Saving and reading a settings file as the platform layer does: what a save
// refuses, what the saved file keeps, the in-place writer on its own, and
// saves against other saving processes, killed ones among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/foldernames.h"
#include "tests/support/fileidentity.h"
#include "tests/support/tempdir.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

extern char** environ;
#endif

namespace zq::platform {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& file) { return test::FileText(file); }
void Put(const fs::path& file, const std::string& text) { test::PutFileText(file, text); }

class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("zq-save-");
    file_ = dir_ / "settings.ini";
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
#if defined(_WIN32)
      SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> Names() const { return test::SortedNames(dir_); }

  fs::path dir_;
  fs::path file_;
};

// A file its user may not write: neither a save nor the in-place writer
// touches it, also for a user the system's rights do not stop.
TEST_F(SaveFileTest, ReadOnlyFileIsRefusedAndLeftAsItIs) {
  const std::string old = "[S]\r\nK=1\r\n";
  Put(file_, old);
#if defined(_WIN32)
  ASSERT_TRUE(SetFileAttributesA(file_.string().c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
#endif
  EXPECT_FALSE(SaveFile(file_.string(), "[S]\r\nK=2\r\n")) << "the save went through";
  EXPECT_FALSE(WriteFileInPlace(file_.string(), "[S]\r\nK=3\r\n")) << "the in-place write went through";
  EXPECT_EQ(Text(file_), old);
#if defined(_WIN32)
  EXPECT_EQ(GetFileAttributesA(file_.string().c_str()) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
#else
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
#endif
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"});
}

// Every name of a hard-linked file shows the saved content.
TEST_F(SaveFileTest, HardLinkedFileKeepsOneContent) {
  Put(file_, "[S]\r\nK=1\r\n");
  fs::create_hard_link(file_, dir_ / "other.ini");
  ASSERT_TRUE(SaveFile(file_.string(), "[S]\r\nK=2\r\n"));
  EXPECT_EQ(Text(file_), "[S]\r\nK=2\r\n");
  EXPECT_EQ(Text(dir_ / "other.ini"), "[S]\r\nK=2\r\n") << "the other name kept the old content";
#if !defined(_WIN32)  // MinGW's library counts one name for every file
  EXPECT_EQ(fs::hard_link_count(file_), 2u);
#endif
}

// A name as long as the system allows (Linux: 250 and 255 bytes; Windows: a
// path of 255 characters) saves as any other: made, then replaced through a
// new file beside it.
TEST_F(SaveFileTest, LongNamesSaveAndAreReplaced) {
#if defined(_WIN32)
  const std::size_t folder = (dir_ / "").string().size();
  const std::size_t lengths[] = {255 - folder};
#else
  const std::size_t lengths[] = {250, 255};
#endif
  for (std::size_t length : lengths) {
    SCOPED_TRACE("a name of " + std::to_string(length));
    const fs::path file = dir_ / (std::string(length - 4, 'n') + ".ini");
    ASSERT_TRUE(SaveFile(file.string(), "[S]\r\nK=1\r\n")) << "not made";
    const std::uint64_t made = test::FileIdentity(file);
    ASSERT_TRUE(SaveFile(file.string(), "[S]\r\nK=2\r\n")) << "not saved";
    EXPECT_EQ(Text(file), "[S]\r\nK=2\r\n");
    EXPECT_NE(test::FileIdentity(file), made) << "written in place: no new file fitted beside it";
    fs::remove(file);
  }
  EXPECT_TRUE(Names().empty());
}

// The in-place writer where it is: the same file (its identity stays),
// holding exactly the new content whether that is longer, shorter or empty.
TEST_F(SaveFileTest, InPlaceWriterLeavesExactlyTheNewContent) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {std::string(5000, 'o'), "[S]\r\nK=1\r\n"},
      {"[S]\r\nK=1\r\n", std::string(70000, 'n')},
      {"[S]\r\nK=1\r\n", "[S]\r\nK=2\r\n"},
      {"[S]\r\nK=1\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before.size()) + " bytes to " + std::to_string(c.after.size()));
    Put(file_, c.before);
    const std::uint64_t id = test::FileIdentity(file_);
    ASSERT_TRUE(WriteFileInPlace(file_.string(), c.after));
    EXPECT_EQ(test::FileIdentity(file_), id) << "the file was replaced";
    const std::string left = Text(file_);
    EXPECT_EQ(left.size(), c.after.size());
    EXPECT_TRUE(left == c.after) << "the file holds other bytes";
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"});
  EXPECT_FALSE(WriteFileInPlace((dir_ / "missing.ini").string(), "x")) << "a missing file was made";
  EXPECT_FALSE(fs::exists(dir_ / "missing.ini"));
}

// Side files that killed saves left: a later save of the same file removes
// those older than any running save's can be at that save, and leaves young
// ones (another process may be saving through them), other files' and
// files that only look like side files.
TEST_F(SaveFileTest, SaveRemovesOnlyItsFilesStaleSideFiles) {
  Put(file_, "[S]\r\nK=1\r\n");
  const auto now = fs::file_time_type::clock::now();
  const auto stale = now - std::chrono::seconds(kStaleSideSeconds + 120);
  const auto young = now - std::chrono::seconds(kStaleSideSeconds - 120);
  struct Side {
    const char* what;
    std::string name;
    fs::file_time_type written;
    bool stays;
  };
  std::string lookalike = SideName(file_.string(), 0x1234);
  lookalike.back() = 'x';
  const Side sides[] = {
      {"a stale side file", SideName(file_.string(), 0xFEDCBA9876543210ull), stale, false},
      {"another stale side file", SideName(file_.string(), 7), stale, false},
      {"a young side file", SideName(file_.string(), 0x0123456789ABCDEFull), young, true},
      {"another file's stale side file", SideName((dir_ / "other.ini").string(), 7), stale, true},
      {"a stale file that only looks like a side file", lookalike, stale, true},
  };
  for (const Side& side : sides) {
    Put(side.name, "part");
    fs::last_write_time(side.name, side.written);
  }
  ASSERT_TRUE(SaveFile(file_.string(), "[S]\r\nK=2\r\n"));
  for (const Side& side : sides) EXPECT_EQ(fs::exists(side.name), side.stays) << side.what;
  EXPECT_EQ(Text(file_), "[S]\r\nK=2\r\n");
}

// A side name fits wherever its file's name fits, tells its file by the
// whole name (names alike up to their last letters too), and is new with
// each random part.
TEST_F(SaveFileTest, SideNamesFitAndTellTheirFile) {
  const std::string folder = (dir_ / "").string();
  const std::string names[] = {"zq6470dc.ini", "zq6400dc.ini", std::string(246, 'n') + ".ini", "a.ini"};
  std::vector<std::string> made;
  for (const std::string& name : names) {
    for (std::uint64_t random : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
      const std::string side = SideName(folder + name, random);
      SCOPED_TRACE(side);
      EXPECT_EQ(side.compare(0, folder.size(), folder), 0) << "not in the file's folder";
      // A name longer than the mark: no longer; a shorter one: short anyway.
      EXPECT_LE(side.size() - folder.size(), name.size() > 26 ? name.size() : name.size() + 26)
          << "longer than its file's name";
      made.push_back(side);
    }
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end()) << "two saves would share a side name";
}

// The longest path the system opens (Windows' ANSI calls: MAX_PATH less the
// closing zero).
#if defined(_WIN32)
constexpr std::size_t kLongestPath = 259;
#else
constexpr std::size_t kLongestPath = 4095;
#endif

// Side names of paths up to the longest: today's name wherever it fits;
// else the file's name is cut first, then the hash digits, then the random
// ones, so that the whole side path is never longer than the longest path.
TEST_F(SaveFileTest, SideNamesOfLongPathsKeepWithinThePathLimit) {
  struct Case {
    std::size_t path;         // the whole path's length
    std::size_t leaf;         // of which the file's name
    std::size_t keep, hash, random;  // the side name's parts
  };
  constexpr std::size_t L = kLongestPath;
  const Case cases[] = {
      {60, 12, 12, 8, 16},         // a short path: the file's whole name and the full mark
      {L - 26, 12, 12, 8, 16},     // the full mark just fits
      {L - 20, 12, 6, 8, 16},      // the name cut by what the mark lacks
      {L - 14, 12, 0, 8, 16},      // no name left
      {L - 8, 12, 0, 2, 16},       // the hash cut
      {L, 12, 0, 0, 10},           // no hash; the random part cut
      {L, 100, 74, 8, 16},         // a long name: as long as the file's, as today
      {L - 10, 20, 4, 8, 16},      // a name shorter than the mark, cut
  };
  for (const Case& c : cases) {
    const std::string leaf = std::string(c.leaf - 4, 'x') + ".ini";
    // The file's name's hash in full, from a short path.
    const std::string shortSide = SideName(leaf, 0);
    const std::string hash = shortSide.substr(shortSide.size() - 24, c.hash);
#if defined(_WIN32)
    std::string folder = "C:\\";
#else
    std::string folder = "/";
#endif
    const char separator = folder.back();
    while (folder.size() + leaf.size() < c.path) folder += folder.size() % 100 == 99 ? separator : 'd';
    folder.back() = separator;
    const std::string path = folder + leaf;
    ASSERT_EQ(path.size(), c.path);
    for (std::uint64_t random : {0ull, 0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull}) {
      const std::string side = SideName(path, random);
      SCOPED_TRACE("a path of " + std::to_string(c.path) + " with a name of " + std::to_string(c.leaf));
      char digits[17];
      std::snprintf(digits, sizeof digits, "%016" PRIx64, random);
      ASSERT_EQ(side.compare(0, folder.size(), folder), 0) << "not in the file's folder";
      EXPECT_EQ(side.substr(folder.size()), leaf.substr(0, c.keep) + ".~" + hash + (digits + 16 - c.random));
      EXPECT_LE(side.size(), L) << "longer than a path may be";
    }
  }
}

#if defined(_WIN32)

// A replacement that fails as the system's may: Error given after Act.
DWORD g_replaceError = 0;
void (*g_replaceAct)(const char* name, const char* side) = nullptr;
unsigned long FailingReplace(const char* name, const char* side) {
  if (g_replaceAct != nullptr) g_replaceAct(name, side);
  return g_replaceError;
}

// Each way the system's replacement can fail: the save still ends with the
// new content where the system left a way to it (the new file put at the
// name, or the old one written in place), else it fails and keeps the old
// one; no side file stays.
TEST_F(SaveFileTest, FailedReplacementKeepsTheNewOrTheOldContent) {
  struct Case {
    const char* what;
    DWORD error;
    void (*act)(const char* name, const char* side);
    bool saved;
  };
  const Case cases[] = {
      {"the old file gone, the new one left at its side name", ERROR_UNABLE_TO_MOVE_REPLACEMENT,
       [](const char* name, const char*) { DeleteFileA(name); }, true},
      {"both files left at their names", ERROR_UNABLE_TO_MOVE_REPLACEMENT, nullptr, true},
      {"the old file could not be removed", ERROR_UNABLE_TO_REMOVE_REPLACED, nullptr, true},
      {"the replacement refused", ERROR_INVALID_PARAMETER, nullptr, false},
  };
  const std::string old = "[S]\r\nK=1\r\n", now = "[S]\r\nK=2\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(file_, old);
    g_replaceError = c.error;
    g_replaceAct = c.act;
    testing::UseReplace(FailingReplace);
    const bool saved = SaveFile(file_.string(), now);
    testing::UseReplace(nullptr);
    EXPECT_EQ(saved, c.saved) << (c.saved ? "the save failed" : "the save reported success");
    EXPECT_EQ(fs::exists(file_) ? Text(file_) : "(no file)", c.saved ? now : old)
        << (c.saved ? "the new content was lost" : "the old content was lost");
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"}) << "a side file stayed, or the file is gone";
  }
}

#else

// An ACL in the kernel's form: the owner, user 54321 and the group with
// these rights, the mask as the owner's, no rights for others.
std::string Acl(std::uint16_t owner, std::uint16_t user, std::uint16_t group) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const Entry entries[] = {{0x01, owner, kNone}, {0x02, user, 54321}, {0x04, group, kNone}, {0x10, owner, kNone},
                           {0x20, 0, kNone}};
  std::string acl(4, '\0');
  acl[0] = 2;  // version
  for (const Entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
  return acl;
}

// The file's extended attributes and ACL, and no others: a user the ACL lets
// write the file may still write it after a save.
TEST_F(SaveFileTest, AttributesAndAclsStayWithTheFile) {
  Put(file_, "[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  // user::rw-, user:54321:rw-, group::r--, mask::rw-, other::---.
  const std::string acl = Acl(6, 6, 4);
  const bool user = ::setxattr(file_.c_str(), "user.zq.note", "kept", 4, 0) == 0;
  const bool access = ::setxattr(file_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  if (!user && !access) GTEST_SKIP() << "no extended attributes on this file system";

  ASSERT_TRUE(SaveFile(file_.string(), "[S]\r\nK=2\r\n"));
  EXPECT_EQ(Text(file_), "[S]\r\nK=2\r\n");
  char value[256];
  if (user) {
    const ssize_t n = ::getxattr(file_.c_str(), "user.zq.note", value, sizeof value);
    EXPECT_EQ(std::string(value, n > 0 ? n : 0), "kept") << "the user attribute was lost";
  }
  if (access) {
    const ssize_t n = ::getxattr(file_.c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_TRUE(n > 0 && std::string(value, n) == acl) << "the ACL was lost";
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);  // the ACL's mask in the group bits, as before
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"});
}

// A folder whose default ACL new files take: a file that had no ACL has
// none after a save either, so its mode alone says who may use it.
TEST_F(SaveFileTest, AclTheOldFileLackedIsNotAddedBySave) {
  Put(file_, "[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  // user::rwx, user:54321:rwx, group::r-x, mask::rwx, other::---.
  const std::string acl = Acl(7, 7, 5);
  if (::setxattr(dir_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs on this file system";
  char value[256];
  ASSERT_LT(::getxattr(file_.c_str(), "system.posix_acl_access", value, sizeof value), 0) << "the old file has an ACL";
  ASSERT_TRUE(SaveFile(file_.string(), "[S]\r\nK=2\r\n"));
  EXPECT_EQ(Text(file_), "[S]\r\nK=2\r\n");
  EXPECT_LT(::getxattr(file_.c_str(), "system.posix_acl_access", value, sizeof value), 0)
      << "the saved file took the folder's ACL: another user may now open it";
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A FIFO put at the name between reads: no read blocks on it, and every read
// that reports a file read gives the file's content.
TEST_F(SaveFileTest, FifoSwappedInAtTheNameNeverBlocksARead) {
  const fs::path regular = dir_ / "regular", fifo = dir_ / "fifo";
  const std::string content = "[S]\r\nK=1\r\n";
  Put(regular, content);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      ::rename(regular.c_str(), file_.c_str());
      ::rename(file_.c_str(), regular.c_str());
      ::rename(fifo.c_str(), file_.c_str());
      ::rename(file_.c_str(), fifo.c_str());
    }
  });
  // Reads until the FIFO has been met many times at the name.
  constexpr int kFifosMet = 300;
  std::atomic<bool> done{false};
  std::atomic<int> fifos{0}, wrong{0};
  std::thread reader([&] {
    std::string data;
    for (int i = 0; i < 1000000 && fifos.load() < kFifosMet; ++i) {
      const TFileRead read = ReadFileGuarded(file_.string(), 1 << 20, data);
      if (read == TFileRead::Unreadable) fifos.fetch_add(1);
      if (read == TFileRead::Read && data != content) wrong.fetch_add(1);
    }
    done.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool finished = done.load();
  stop.store(true);
  swapper.join();
  // A read blocked in its open is let go by a writer of the FIFO.
  while (!done.load()) {
    for (const fs::path& name : {file_, fifo}) {
      const int w = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  EXPECT_TRUE(finished) << "a read blocked on the FIFO after meeting it " << fifos.load() << " times";
  EXPECT_EQ(fifos.load(), kFifosMet) << "the FIFO was not met often enough";
  EXPECT_EQ(wrong.load(), 0);
}

// Runs Body in a child process of its own (a mount namespace, a file size
// limit) and gives its exit code; -1 when it did not end normally.
template <class F>
int InChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The in-place writer on a full disk: a real full file system where one may
// be mounted, and a file size limit. It fails before any byte changes.
TEST_F(SaveFileTest, InPlaceWriterOnAFullDiskFailsAndLeavesTheFileWhole) {
  const std::string old = std::string(40000, 'o');
  const std::string bigger = std::string(120000, 'n');
  const fs::path mount = dir_ / "mnt";
  fs::create_directory(mount);
  const fs::path file = mount / "settings.ini";
  // 10 the file is whole and the write failed, 11 it reported success, 12
  // the file changed, 20 nothing could be mounted.
  auto check = [&] {
    if (WriteFileInPlace(file.string(), bigger)) return 11;
    return Text(file) == old ? 10 : 12;
  };
  const int tmpfs = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
      return 20;
    Put(file, old);
    return check();
  });
  if (tmpfs != 20) EXPECT_EQ(tmpfs, 10) << "on a full file system";
  const int limited = InChild([&] {
    Put(file, old);
    ::signal(SIGXFSZ, SIG_IGN);
    const ::rlimit size{60000, 60000};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 21;
    return check();
  });
  EXPECT_EQ(limited, 10) << "past the file size limit";
  if (tmpfs == 20) GTEST_SKIP() << "no file system may be mounted here: the full disk itself was not tried";
}

// Two processes saving one file at the same moment, round after round, where
// the file is written in place (it has a second name): each round leaves one
// of the two contents whole.
TEST_F(SaveFileTest, TwoProcessesSavingInPlaceNeverMixTheirFiles) {
  std::string contents[2] = {std::string(1 << 20, 'a'), std::string(600 << 10, 'b')};
  for (std::size_t i = 0; i < contents[0].size(); i += 64) contents[0][i] = '\n';
  for (std::size_t i = 0; i < contents[1].size(); i += 50) contents[1][i] = '\n';
  Put(file_, "[S]\r\n");
  fs::create_hard_link(file_, dir_ / "other.ini");
  constexpr int kRounds = 100;
  int broken = 0, failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
      pids[p] = ::fork();
      if (pids[p] == 0) {
        char c;
        ::close(go[1]);
        if (::read(go[0], &c, 1) != 1) ::_exit(3);
        ::_exit(SaveFile(file_.string(), contents[p]) ? 0 : 1);
      }
      ASSERT_GT(pids[p], 0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    const std::string left = Text(file_);
    if (left != contents[0] && left != contents[1]) ++broken;
  }
  EXPECT_EQ(broken, 0) << "rounds that left a mixed file, of " << kRounds;
  EXPECT_EQ(failed, 0) << "saves that failed";
  EXPECT_EQ(fs::hard_link_count(file_), 2u);
}

// A process saving one file after another is killed at a random moment of a
// save, 100 times: the file is one of the two contents, whole, each time;
// side files the kills left are this file's, and go once they are stale.
TEST_F(SaveFileTest, KilledSaversLeaveAWholeFileAndNoSideFile) {
  constexpr std::size_t kBytes = 256 << 10;
  const std::string contents[2] = {std::string(kBytes, 'a'), std::string(kBytes + 1000, 'b')};
  Put(file_, contents[0]);
  auto start = [&](int& out) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::string args[] = {ZQ_FILE_SAVE_HOST, file_.string(), std::to_string(kBytes)};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, ZQ_FILE_SAVE_HOST, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    out = pipe[0];
    return pid;
  };
  // Files beside the settings file; Foreign counts those no save of it makes.
  int foreign = 0;
  auto sides = [&] {
    int n = 0;
    for (const std::string& name : Names()) {
      if (name == "settings.ini") continue;
      ++n;
      const std::size_t mark = name.rfind(".~");
      std::uint64_t random = 0;
      const bool ours = mark != std::string::npos && name.size() - mark == 26 &&
                        std::sscanf(name.c_str() + mark + 10, "%16" SCNx64, &random) == 1 &&
                        SideName(file_.string(), random) == (dir_ / name).string();
      foreign += !ours;
    }
    return n;
  };
  using Clock = std::chrono::steady_clock;
  Clock::duration period{};
  std::mt19937 random(12345);
  int leftAtKill = 0, broken = 0;
  constexpr int kKills = 100;
  for (int kill = 0; kill < kKills; ++kill) {
    int out = -1;
    const pid_t pid = start(out);
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(::read(out, &c, 1), 1) << "the host did not save";
    Clock::time_point saved = Clock::now();
    if (kill == 0) {
      ASSERT_EQ(::read(out, &c, 1), 1) << "the host stopped saving";
      period = Clock::now() - saved;
      saved = Clock::now();
    }
    std::this_thread::sleep_until(saved + period * std::uniform_real_distribution<double>(0, 1)(random));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
    const std::string left = Text(file_);
    if (left != contents[0] && left != contents[1]) ++broken;
    leftAtKill = sides();
  }
  std::cout << "side files left by " << kKills << " kills: " << leftAtKill << "\n";
  EXPECT_EQ(foreign, 0) << "files beside the settings file that are no side file of its saves";
  // Once stale, the next save removes them all.
  const auto stale = fs::file_time_type::clock::now() - std::chrono::seconds(kStaleSideSeconds + 120);
  for (const std::string& name : Names())
    if (name != "settings.ini") fs::last_write_time(dir_ / name, stale);
  ASSERT_TRUE(SaveFile(file_.string(), contents[0]));
  EXPECT_EQ(sides(), 0) << "stale side files that outlived the next save";
  EXPECT_EQ(broken, 0) << "kills that left a broken file";
}

#endif  // !_WIN32

}  // namespace
}  // namespace zq::platform
