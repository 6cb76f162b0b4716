// The platform layer's host services: the program's folder, file search,
// starting and watching programs, thread priorities.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programdir.h"

namespace zq::platform {
namespace {

namespace fs = std::filesystem;
using test::ProgramDir;

// Long enough for a program to start and end on a loaded machine.
constexpr std::uint32_t kLongWait = 60000;

TEST(PlatformProgram, PathAndFolderAreThisProgram) {
  const std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::path(path).is_absolute());
#if defined(_WIN32)
  EXPECT_EQ(fs::path(path).filename().string(), "platform_test.exe");
  const char separator = '\\';
#else
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
  const char separator = '/';
#endif
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), separator);
  EXPECT_EQ(folder + fs::path(path).filename().string(), path);
}

TEST(PlatformFiles, NamesMatchPatternsWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"zq587.rbf", "zq587*.rbf", true},
      {"ZQ587.RBF", "zq587*.rbf", true},
      {"Zq587Custom.Rbf", "zq587*.rbf", true},
      {"zq587.rbf.rbf", "zq587*.rbf", true},  // '*' takes ".rbf" once
      {"zq587.rbfx", "zq587*.rbf", false},
      {"zq587rbf", "zq587*.rbf", false},
      {"xzq587.rbf", "zq587*.rbf", false},
      {"zq58.rbf", "zq587*.rbf", false},
      {"a.b", "?.?", true},
      {"ab.b", "?.?", false},
      {"", "*", true},
      {"", "?", false},
      {"abc", "", false},
      {"abc", "a**c", true},
      {"\xD1\xE0.rbf", "*.RBF", true},  // bytes above ASCII are compared as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameMatches(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
  }
}

TEST(PlatformFiles, SearchListsMatchingFilesOnlySorted) {
  ProgramDir folder;
  const fs::path dir = folder.Dir();
  for (const char* name : {"zq587.rbf", "ZQ587A.RBF", "zq587b.Rbf", "zq587c.rbfx", "xzq587.rbf", "zq587.txt"}) {
    std::ofstream(dir / name).put('x');
  }
  fs::create_directory(dir / "zq587d.rbf");  // a folder is not a bitstream
  const std::vector<std::string> expected = {"ZQ587A.RBF", "zq587.rbf", "zq587b.Rbf"};
  const std::string withSeparator = (dir / "").string();
  EXPECT_EQ(FindFiles(dir.string(), "zq587*.rbf"), expected);
  EXPECT_EQ(FindFiles(withSeparator, "zq587*.rbf"), expected);
  EXPECT_EQ(FindFiles(dir.string(), "*.txt"), std::vector<std::string>{"zq587.txt"});
  EXPECT_TRUE(FindFiles((dir / "missing").string(), "*").empty());
  EXPECT_TRUE(FindFiles(dir.string(), "none*").empty());
}

TEST(PlatformPrograms, EndIsSeenOnlyAfterTheProgramEnds) {
  ProgramDir folder;
  const Handle process = folder.Start();
  ASSERT_NE(process, kInvalidHandle);
  EXPECT_EQ(WaitProgram(process, 0), kWaitTimeout);
  EXPECT_EQ(WaitProgram(process, 30), kWaitTimeout);
  folder.Release();
  EXPECT_EQ(WaitProgram(process, kLongWait), kWaitObject0);
  // An ended program stays ended.
  EXPECT_EQ(WaitProgram(process, 0), kWaitObject0);
  CloseProgram(process);

  // It ran in the folder it was started from, without arguments.
  std::ifstream arguments(folder.Dir() / "arguments");
  int count = -1;
  arguments >> count;
  EXPECT_EQ(count, 0);
}

TEST(PlatformPrograms, ProgramThatEndsAtOnce) {
  ProgramDir folder;
  folder.Release();
  const Handle process = folder.Start();
  ASSERT_NE(process, kInvalidHandle);
  EXPECT_EQ(WaitProgram(process, kLongWait), kWaitObject0);
  CloseProgram(process);
#if !defined(_WIN32)
  // A closed handle is no program any more (Windows may hand its value out
  // again, so only here).
  EXPECT_EQ(WaitProgram(process, 0), kWaitFailed);
  CloseProgram(process);
#endif
}

TEST(PlatformPrograms, ProgramsThatCannotStart) {
  ProgramDir folder;
  std::ofstream(folder.Dir() / "plain.txt") << "not a program\n";
  fs::create_directory(folder.Dir() / "sub");
#if defined(_WIN32)
  const char* onSearchPath = "cmd.exe";
#else
  const char* onSearchPath = "sh";
#endif
  for (const char* name : {"", "missing", "missing.exe", "plain.txt", "sub", onSearchPath}) {
    const Handle process = folder.Start(name);
    EXPECT_EQ(process, kInvalidHandle) << name;
    if (process != kInvalidHandle) CloseProgram(process);
  }
}

TEST(PlatformPrograms, HandlesThatAreNoProgram) {
  for (const Handle h : {kInvalidHandle, Handle{0}}) {
    EXPECT_EQ(WaitProgram(h, 0), kWaitFailed) << h;
    CloseProgram(h);  // harmless
  }
}

TEST(PlatformPrograms, ClosingARunningProgramLeavesItRunningAndTheNextStarts) {
  ProgramDir folder;
  const Handle first = folder.Start();
  ASSERT_NE(first, kInvalidHandle);
  CloseProgram(first);
  const Handle second = folder.Start();
  ASSERT_NE(second, kInvalidHandle);
  EXPECT_EQ(WaitProgram(second, 0), kWaitTimeout);
  folder.Release();
  EXPECT_EQ(WaitProgram(second, kLongWait), kWaitObject0);
  CloseProgram(second);
}

// --- Thread priorities ------------------------------------------------------------

// The system value each priority class stands for on a thread whose value
// started at Base.
int SystemValue(int priorityClass, int base) {
#if defined(_WIN32)
  (void)base;
  const int values[] = {-15, -2, -1, 0, 1, 2, 15};
  return values[priorityClass];
#else
  const int offsets[] = {0, 10, 5, 0, -5, -10, 0};
  if (priorityClass == kPriorityIdle) return 19;
  if (priorityClass == kPriorityTimeCritical) return -20;
  return std::clamp(base + offsets[priorityClass], -20, 19);
#endif
}

TEST(PlatformThreads, PriorityClassesReachTheSystemThread) {
  const int sequence[] = {kPriorityLowest,      kPriorityBelowNormal, kPriorityIdle,    kPriorityNormal,
                          kPriorityAboveNormal, kPriorityHighest,     kPriorityTimeCritical, kPriorityNormal};
  std::vector<std::string> faults;
  // A thread of its own, so that the test's thread keeps its priority.
  std::thread([&] {
    const int base = testing::CurrentThreadSystemPriority();
    int previous = base;
    ThreadPriority priority;
    for (const int c : sequence) {
      const bool exact = priority.Set(c);
      const int want = SystemValue(c, base);
      const int now = testing::CurrentThreadSystemPriority();
      const std::string what = "class " + std::to_string(c) + ": want " + std::to_string(want) + ", got " +
                               std::to_string(now) + (exact ? " (exact)" : " (refused)");
      if (exact && now != want) faults.push_back(what);
#if defined(_WIN32)
      if (!exact) faults.push_back(what);
#else
      // Lowering is always allowed; a raise the process may not make goes as
      // far as it may, never beyond what was asked.
      const bool raise = want < previous;
      if (!exact && (!raise || now < want || now > previous)) faults.push_back(what);
#endif
      previous = now;
    }
    for (const int bad : {-1, 7}) {
      if (priority.Set(bad)) faults.push_back("class " + std::to_string(bad) + " accepted");
      if (testing::CurrentThreadSystemPriority() != previous) faults.push_back("class out of range changed it");
    }
  }).join();
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace zq::platform
