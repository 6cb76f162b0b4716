// The settings file beside a camera library as hosts meet it, through the
// exports of the six-channel and the 6470 library: a file that cannot be
// read whole is no load, a save never leaves a part of a file (a host killed
// while it saves, a full disk), and no save makes a file too big to load.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "platform/platform.h"
#include "emulator/models/cameraboard.h"
#include "tests/support/cameralibrary.h"
#include "tests/support/foldernames.h"
#include "tests/support/hostsession.h"
#if !defined(_WIN32)
#include "tests/support/idlechildren.h"
#endif
#include "tests/support/library.h"
#include "tests/support/tempdir.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif
// Last: its windows.h would hide names the export header defines.
#include "tests/support/fileidentity.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

constexpr CameraLibrary kLibraries[] = {
    {"zq6470dc", emu::CameraBoardModel::k6470KernelName, ""},
    {"zq6400multi", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::kSensor},
};

std::string Text(const fs::path& file) { return test::FileText(file); }
void PutText(const fs::path& file, const std::string& text) { test::PutFileText(file, text); }

#if !defined(_WIN32)
// Other programs' sections, about Bytes of them.
std::string OtherSections(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (int s = 0; text.size() < bytes; ++s)
    text += "[Program" + std::to_string(s) + "]\r\nEntry=" + std::to_string(s) + ",value\r\n";
  return text;
}
#endif

// The library loaded in this process, on its board.
class SettingsFileTest : public ::testing::TestWithParam<CameraLibrary> {
 protected:
  void Open() {
    PluggedKind plugged = PlugKindOf(GetParam());
    ASSERT_TRUE(plugged.board && plugged.model);
    board_ = plugged.board;
    board_->SetModel(plugged.model);
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
    char list[64][16]{};
    ASSERT_GE(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list), 1);
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(list[0], ""), 0);
  }
  float Shutter() { return ZQ_FN(lib(), ZqxxxDevice_Shutter)(); }
  void SetShutter(float s) { ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(s), 0); }
  fs::path File() const { return session_.Folder() / (std::string(GetParam().library) + ".ini"); }
  const Library& lib() const { return session_.Lib(); }

  HostSession session_{GetParam().library};
  std::shared_ptr<emu::Board> board_;
};

// What stands at the settings file's name: each is no file LoadCfg may
// report as loaded. The settings stay as they were.
TEST_P(SettingsFileTest, LoadOfAFileThatCannotBeReadWholeFails) {
  Open();
  SetShutter(0.02f);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 0);
  const std::string saved = Text(File());
  struct Place {
    const char* what;
    void (*make)(const fs::path& file, const std::string& saved);
  };
  const Place places[] = {
      {"a file of 40 MB",
       [](const fs::path& file, const std::string& saved) {
         PutText(file, saved);
         fs::resize_file(file, std::uintmax_t{40} << 20);
       }},
      {"one byte past the read limit",
       [](const fs::path& file, const std::string& saved) {
         PutText(file, saved);
         fs::resize_file(file, TIniFile::kMaxFileBytes + 1);
       }},
      {"a folder", [](const fs::path& file, const std::string&) { fs::create_directory(file); }},
#if !defined(_WIN32)
      {"a FIFO", [](const fs::path& file, const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
#endif
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    fs::remove_all(File());
    place.make(File(), saved);
    SetShutter(0.03f);
    const float before = Shutter();
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 1);
    EXPECT_EQ(Shutter(), before);
  }
  // The file itself loads.
  fs::remove_all(File());
  PutText(File(), saved);
  SetShutter(0.03f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 0);
  EXPECT_NEAR(Shutter(), 0.02f, 4e-5f);
}

// A file close to the read limit: a save that would carry it past the
// limit fails and leaves it as it was, so the next load still reads it.
TEST_P(SettingsFileTest, SaveThatWouldPassTheReadLimitFailsAndKeepsTheFile) {
  Open();
  // Another program's long value: the file is near the limit in few lines,
  // so the parse it takes is short.
  std::string text = "[OtherProgram]\r\nBlob=";
  text.append(TIniFile::kMaxFileBytes - 200 - text.size(), 'x');
  text += "\r\n";
  PutText(File(), text);
  SetShutter(0.02f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 1);
  EXPECT_TRUE(Text(File()) == text) << "the file changed";
  SetShutter(0.03f);
  const float kept = Shutter();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 0);  // read; the file has no such section
  EXPECT_EQ(Shutter(), kept);
}

// A settings file its user may not write (Linux: mode 0444, also for root;
// Windows: the read-only attribute): the save fails and the file stays as
// it was.
TEST_P(SettingsFileTest, SaveOfAReadOnlyFileFailsAndKeepsIt) {
  Open();
  SetShutter(0.02f);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 0);
  const std::string saved = Text(File());
#if defined(_WIN32)
  fs::permissions(File(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#else
  fs::permissions(File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
  SetShutter(0.04f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 1);
  EXPECT_TRUE(Text(File()) == saved) << "the file changed";
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::owner_write, fs::perms::none) << "the file became writable";
  fs::permissions(File(), fs::perms::owner_write, fs::perm_options::add);
}

// Two libraries a host drives two boards with, each with its settings file
// beside it in one folder. Side names alike at every save (the names' first
// letters and a count of each library's saves) made each remove or rename
// the other's new file.
struct LibraryPair {
  CameraLibrary first, second;
};

void PrintTo(const LibraryPair& p, std::ostream* os) { *os << p.first.library << "+" << p.second.library; }

constexpr LibraryPair kPairs[] = {
    {{"zq6470dc", emu::CameraBoardModel::k6470KernelName, ""},
     {"zq6400dc", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor}},
    {{"zq6400r2c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor},
     {"zq6400r3c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor}},
};

// The section names of a settings file.
std::set<std::string> Sections(const fs::path& file) {
  std::set<std::string> names;
  const std::string text = Text(file);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    if (end > at && text[at] == '[') names.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

#if !defined(_WIN32)
// A slow file system: a save's new file keeps its name a while before the
// save goes on.
void SlowNaming(int step, const char*) {
  if (step == platform::testing::kNewFileNamed) std::this_thread::sleep_for(std::chrono::microseconds(300));
}
#endif

class TwoLibrariesTest : public ::testing::TestWithParam<LibraryPair> {
 protected:
  void SetUp() override {
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
    dir_ = MakeTempDir("zq-twolibs-");
    const CameraLibrary* libs[] = {&GetParam().first, &GetParam().second};
    for (int i = 0; i < 2; ++i) {
      const CameraLibrary& c = *libs[i];
      const fs::path copy = dir_ / (std::string(c.library) + kLibrarySuffix);
      fs::copy_file(LibraryFile(ZQ_LIB_DIR, c.library), copy);
      lib_[i] = std::make_unique<Library>(copy.string());
      // Two boards of one kernel name take two digits.
      const int digit = i == 1 && std::string(c.kernelName) == libs[0]->kernelName ? 1 : 0;
      const auto kind = emu::FindBoardKind(c.kernelName, c.sensor);
      ASSERT_TRUE(kind.has_value() && kind->makeModel) << c.library;
      emu::BoardConfig config = kind->config;
      config.kernelName = c.kernelName;
      config.digit = digit;
      boards_[i] = emu::Plug(config);
      ASSERT_TRUE(boards_[i]) << c.library;
      boards_[i]->SetModel(kind->makeModel(boards_[i]));
      ASSERT_EQ(ZQ_FN(*lib_[i], ZqxxxDevice_Create)(), 0);
      char list[64][16]{};
      ASSERT_GT(ZQ_FN(*lib_[i], ZqxxxDevice_GetDevicesList)(list), digit) << c.library;
      ASSERT_EQ(ZQ_FN(*lib_[i], ZqxxxDevice_Open)(list[digit], ""), 0) << c.library;
      file_[i] = dir_ / (std::string(c.library) + ".ini");
    }
  }
  void TearDown() override {
#if !defined(_WIN32)
    platform::testing::UseFileSystem(false, nullptr);
#endif
    platform::testing::UseLockWait(0);
    for (auto& lib : lib_) {
      if (!lib) continue;
      EmptyDeviceTable(*lib);
      lib.reset();
    }
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Both libraries save Saves times, each on a thread of its own; the saves
  // that failed, of both.
  int SaveOnTwoThreads(int saves) {
    std::atomic<int> failed{0};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
      threads[i] = std::thread([&, i] {
        for (int n = 0; n < saves; ++n)
          if (ZQ_FN(*lib_[i], ZqxxxDevice_SaveCfg)() != 0) failed.fetch_add(1);
      });
    for (std::thread& t : threads) t.join();
    return failed.load();
  }

  fs::path dir_;
  std::unique_ptr<Library> lib_[2];
  std::shared_ptr<emu::Board> boards_[2];
  fs::path file_[2];
};

// Each save's new file is its own: no save fails, and each file holds its
// own library's sections only, on the file system's usual way and on a
// slow one without unnamed files.
TEST_P(TwoLibrariesTest, SavesOnTwoThreadsKeepEachFileItsOwn) {
  std::set<std::string> own[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ZQ_FN(*lib_[i], ZqxxxDevice_SaveCfg)(), 0);
    own[i] = Sections(file_[i]);
    ASSERT_FALSE(own[i].empty());
  }
  ASSERT_NE(own[0], own[1]) << "the two boards' sections must tell the files apart";
  struct Way {
    const char* what;
    bool noUnnamedFiles;
    void (*hook)(int, const char*);
    int saves;
  };
  const Way ways[] = {
      {"the file system's usual way", false, nullptr, 500},
#if !defined(_WIN32)
      {"a slow file system without unnamed files", true, SlowNaming, 1500},
#endif
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
#if !defined(_WIN32)
    platform::testing::UseFileSystem(way.noUnnamedFiles, way.hook);
#endif
    EXPECT_EQ(SaveOnTwoThreads(way.saves), 0) << "saves that failed, of " << 2 * way.saves;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Sections(file_[i]), own[i]) << file_[i].filename();
  }
  // Beside the libraries, their two files and nothing else.
  std::set<std::string> left;
  for (const std::string& name : test::SortedNames(dir_))
    if (fs::path(name).extension() != kLibrarySuffix) left.insert(name);
  EXPECT_EQ(left, (std::set<std::string>{file_[0].filename().string(), file_[1].filename().string()}));
}

#if !defined(_WIN32)
// Parts of a file read slowly, as from a network file system.
void SlowReadParts(int step, const char*) {
  if (step == platform::testing::kReadPart) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A host that forks children (which live on, doing nothing) while it loads
// one library's settings on one thread and saves the other's in place on
// another (one file, the two libraries' names for it): a child holds none
// of the locks of the load or save under way as it was made, so no load
// or save fails.
TEST_P(TwoLibrariesTest, HostThatForksWhileItLoadsAndSavesFailsNoCall) {
  ASSERT_EQ(ZQ_FN(*lib_[0], ZqxxxDevice_SaveCfg)(), 0);
  fs::remove(file_[1]);
  fs::create_hard_link(file_[0], file_[1]);
  // Far past what a load or a save takes on a busy machine, far short of
  // the children's lives.
  platform::testing::UseLockWait(3000);
  platform::testing::UseFileSystem(false, SlowReadParts);
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0}, saves{0}, failedLoads{0}, failedSaves{0};
  std::thread loader([&] {
    for (; !stop.load(); loads.fetch_add(1)) failedLoads.fetch_add(ZQ_FN(*lib_[0], ZqxxxDevice_LoadCfg)() != 0);
  });
  std::thread saver([&] {
    for (; !stop.load(); saves.fetch_add(1)) failedSaves.fetch_add(ZQ_FN(*lib_[1], ZqxxxDevice_SaveCfg)() != 0);
  });
  const std::vector<pid_t> children = ForkIdleChildren(std::chrono::milliseconds(2500));
  stop.store(true);
  loader.join();
  saver.join();
  const int lived = EndChildren(children);
  std::cout << loads.load() << " loads, " << saves.load() << " saves beside " << children.size() << " children\n";
  EXPECT_EQ(lived, static_cast<int>(children.size())) << "children that ended before the host's calls";
  EXPECT_EQ(failedLoads.load(), 0) << "loads that failed, of " << loads.load() << ", beside " << children.size()
                                   << " children";
  EXPECT_EQ(failedSaves.load(), 0) << "saves that failed, of " << saves.load() << ", beside " << children.size()
                                   << " children";
  EXPECT_EQ(fs::hard_link_count(file_[0]), 2u) << "not saved in place";
}
#endif

INSTANTIATE_TEST_SUITE_P(Pairs, TwoLibrariesTest, ::testing::ValuesIn(kPairs), [](const auto& info) {
  return std::string(info.param.first.library) + "_" + info.param.second.library;
});

// A library whose settings file's whole path is up to the longest Windows
// opens (259 characters): Open makes the missing file, and saves replace it
// through a new file beside it, whose shorter name a later save knows as
// its own.
TEST(LongPathTest, SettingsFileOfALongPathIsMadeAndReplaced) {
  constexpr CameraLibrary kLibrary = kLibraries[0];
  for (std::size_t length : {240u, 259u}) {
    SCOPED_TRACE("a settings file path of " + std::to_string(length));
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
    const fs::path top = MakeTempDir("zq-longpath-");
    const std::string leaf = std::string(kLibrary.library) + ".ini";
    // Folders of at most 100 characters down to the length.
    fs::path folder = top;
    for (;;) {
      const std::size_t rest = length - (folder.string().size() + 1 + leaf.size());
      if (rest == 0) break;
      ASSERT_GE(rest, 2u) << "no folder of one character fits";
      folder /= std::string(rest > 102 ? 100 : rest - 1, 'd');
    }
    fs::create_directories(folder);
    const fs::path ini = folder / leaf;
    ASSERT_EQ(ini.string().size(), length);
    const fs::path copy = folder / (std::string(kLibrary.library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, kLibrary.library), copy);
    {
      Library lib(copy.string());
      PluggedKind plugged = PlugKindOf(kLibrary);
      ASSERT_TRUE(plugged.board && plugged.model);
      plugged.board->SetModel(plugged.model);
      ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Create)(), 0);
      char list[64][16]{};
      ASSERT_GE(ZQ_FN(lib, ZqxxxDevice_GetDevicesList)(list), 1);
      ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Open)(list[0], ""), 0);
      EXPECT_NE(Text(ini).find("[PCI_Configuration]"), std::string::npos) << "Open made no settings file";
      // A killed save's side file, an hour and more old.
      const std::string stale = platform::SideName(ini.string(), 0x5EED);
      PutText(stale, "part");
      fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::seconds(platform::kStaleSideSeconds + 600));
      const std::uint64_t made = test::FileIdentity(ini);
      EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_SaveCfg)(), 0);
      EXPECT_NE(test::FileIdentity(ini), made) << "written in place: no new file fitted beside it";
      EXPECT_FALSE(fs::exists(stale)) << "the save left a stale side file of its own file";
      EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_LoadCfg)(), 0);
      fs::remove(ini);
      EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_SaveCfg)(), 0);
      EXPECT_TRUE(fs::exists(ini)) << "the save made no file";
      EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_LoadCfg)(), 0);
      EmptyDeviceTable(lib);
    }
    std::set<std::string> left;
    for (const std::string& name : test::SortedNames(folder)) left.insert(name);
    EXPECT_EQ(left, (std::set<std::string>{copy.filename().string(), leaf}));
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
    std::error_code ec;
    fs::remove_all(top, ec);
  }
}

#if !defined(_WIN32)

// The library run by a host program of its own (tests/support/savehost.cpp),
// so that the host can die while it saves.
class SavingHostTest : public ::testing::TestWithParam<CameraLibrary> {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zq-savehost-");
    library_ = dir_ / (std::string(GetParam().library) + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, GetParam().library), library_);
    file_ = dir_ / (std::string(GetParam().library) + ".ini");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  pid_t Start(const std::vector<std::string>& mode, float shutter, int* out = nullptr) {
    std::vector<std::string> args = {ZQ_SAVE_HOST, library_.string(), GetParam().kernelName, GetParam().sensor,
                                     std::to_string(shutter)};
    args.insert(args.end(), mode.begin(), mode.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe[2] = {-1, -1};
    if (out != nullptr) {
      EXPECT_EQ(::pipe(pipe), 0);
      posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipe[0]);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, ZQ_SAVE_HOST, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
      ::close(pipe[1]);
      *out = pipe[0];
    }
    EXPECT_EQ(error, 0);
    return error == 0 ? pid : -1;
  }
  // How the host ended; it has a generous time to end.
  int Wait(pid_t pid) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the host did not end";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
  }
  // One save with the file size limited to Limit bytes; Ignore: the write
  // past it fails instead of ending the host.
  int SaveOnce(float shutter, long long limit = -1, bool ignore = false) {
    const pid_t pid = Start({"once", std::to_string(limit), ignore ? "1" : "0"}, shutter);
    return pid < 0 ? -1 : Wait(pid);
  }
  // The file before (Old, shutter 0.02) and after (New, 0.04) a save, over
  // other programs' sections of about Bytes.
  void MakeFiles(std::size_t bytes) {
    PutText(file_, OtherSections(bytes));
    ASSERT_EQ(SaveOnce(0.02f), 10 << 8) << "the first save";
    old_ = Text(file_);
    ASSERT_EQ(SaveOnce(0.04f), 10 << 8) << "the second save";
    new_ = Text(file_);
    ASSERT_NE(old_, new_);
    PutText(file_, old_);
  }
  std::vector<std::string> Names() const { return test::SortedNames(dir_); }

  fs::path dir_;
  fs::path library_;
  fs::path file_;
  std::string old_;
  std::string new_;
};

// The host dies in the middle of its save at a chosen byte: in its first
// write, within the first block, halfway, one byte short of the end. The
// file is still the old one, whole.
TEST_P(SavingHostTest, HostKilledWhileItSavesLeavesTheOldFile) {
  MakeFiles(std::size_t{2} << 20);
  const long long limits[] = {0, 1, 4096, static_cast<long long>(new_.size() / 2),
                              static_cast<long long>(new_.size() - 1)};
  for (long long limit : limits) {
    SCOPED_TRACE("killed at byte " + std::to_string(limit));
    PutText(file_, old_);
    const int status = SaveOnce(0.04f, limit);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    const std::string left = Text(file_);
    EXPECT_EQ(left.size(), old_.size());
    EXPECT_TRUE(left == old_) << "the file is no longer the old one";
  }
}

// Every write fails once the file reaches a limit, as on a full disk: the
// save reports the failure, the old file stays, the new one goes.
TEST_P(SavingHostTest, SaveOnAFullDiskFailsAndKeepsTheOldFile) {
  MakeFiles(std::size_t{1} << 20);
  const std::vector<std::string> names = Names();
  for (long long limit : {0LL, static_cast<long long>(new_.size() / 2)}) {
    SCOPED_TRACE("writes fail from byte " + std::to_string(limit));
    EXPECT_EQ(SaveOnce(0.04f, limit, true), 11 << 8);
    EXPECT_TRUE(Text(file_) == old_) << "the file is no longer the old one";
    EXPECT_EQ(Names(), names);
  }
}

// A real full file system, where one may be mounted: the settings file, a
// link to a file on a file system with no room for a second copy.
TEST_P(SavingHostTest, SaveOnAFullFileSystemFailsAndKeepsTheOldFile) {
  MakeFiles(std::size_t{512} << 10);
  const fs::path mount = dir_ / "mnt";
  fs::create_directory(mount);
  PutText(dir_ / "old.ini", old_);
  fs::remove(file_);
  fs::create_symlink(mount / "settings.ini", file_);
  const std::string size = std::to_string(old_.size() + (64 << 10));
  const pid_t pid = Start({"tmpfs", mount.string(), size, (dir_ / "old.ini").string(), (dir_ / "after.ini").string()},
                          0.04f);
  ASSERT_GT(pid, 0);
  const int status = Wait(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 20) GTEST_SKIP() << "no file system may be mounted here";
  EXPECT_EQ(status, 11 << 8) << "the save did not report the full disk";
  EXPECT_TRUE(Text(dir_ / "after.ini") == old_) << "the file is no longer the old one";
}

// Killed at any moment of saving one file after another: the file is one
// of the two, whole, each time, and no side file, once stale, outlives the
// next save.
// Each host is killed after its first save, within the time a save takes
// (measured once), spread over it round by round.
TEST_P(SavingHostTest, HostKilledAtAnyMomentLeavesAWholeFile) {
  MakeFiles(std::size_t{1} << 20);
  const std::vector<std::string> names = Names();
  using Clock = std::chrono::steady_clock;
  Clock::duration period{};
  int olds = 0, news = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out = -1;
    const pid_t pid = Start({"loop"}, 0.02f, &out);
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(::read(out, &c, 1), 1) << "the host did not save";
    Clock::time_point ended = Clock::now();
    if (round == 0) {
      ASSERT_EQ(::read(out, &c, 1), 1) << "the host stopped saving";
      period = Clock::now() - ended;
      ended = Clock::now();
    }
    std::this_thread::sleep_until(ended + period * (round + 0.5) / kRounds);
    ::kill(pid, SIGKILL);
    Wait(pid);
    ::close(out);
    const std::string left = Text(file_);
    if (left == old_) {
      ++olds;
    } else if (left == new_) {
      ++news;
    } else {
      ADD_FAILURE() << "a file of " << left.size() << " bytes is neither the old (" << old_.size() << ") nor the new ("
                    << new_.size() << ")";
    }
  }
  std::cout << "whole old files " << olds << ", whole new files " << news << "\n";
  const auto stale = fs::file_time_type::clock::now() - std::chrono::seconds(platform::kStaleSideSeconds + 120);
  for (const std::string& name : Names())
    if (std::find(names.begin(), names.end(), name) == names.end()) fs::last_write_time(dir_ / name, stale);
  ASSERT_EQ(SaveOnce(0.04f), 10 << 8);
  EXPECT_EQ(Names(), names) << "a stale side file outlived the next save";
}

INSTANTIATE_TEST_SUITE_P(Libraries, SavingHostTest, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.library); });

#endif  // !_WIN32

INSTANTIATE_TEST_SUITE_P(Libraries, SettingsFileTest, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
