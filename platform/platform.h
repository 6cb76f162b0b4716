// The narrow door to the operating system. Board and core code reach the
// kernel driver, events, clocks and the module path only through here, so the
// same code runs on Windows (real driver) and on Linux (the emulator).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zq::platform {

// Handles follow the Windows convention of the board code: -1 means none.
using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1;

// Wait results, as WaitForSingleObject gives them.
constexpr std::int32_t kWaitObject0 = 0;
constexpr std::int32_t kWaitTimeout = 258;
constexpr std::int32_t kWaitFailed = -1;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// --- Kernel port -----------------------------------------------------------
// Opens a device file such as "\\.\ZQ6400DC0". Returns kInvalidHandle on failure.
Handle OpenDevice(const std::string& path);
// Sends one I/O control request; returns the number of bytes the driver wrote
// to Out (0 when the request was refused). The board code judges success by
// this count alone.
std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                              void* out, std::uint32_t outSize);
void CloseDevice(Handle device);
// Handle of the calling process as the mapping request expects it.
std::uint64_t CurrentProcessHandle();

// Names the kind of board this library drives under KernelName where one
// kernel name serves several (Sensor, as the emulator tells them apart), before
// it opens one: an emulated machine that has not plugged its boards yet gives
// that kind. The real driver needs no such word: nothing happens there.
void NameBoardKind(const std::string& kernelName, const std::string& sensor);

// --- Named events ----------------------------------------------------------
// Opens an existing named event; 0 when there is none.
Handle OpenEvent(const std::string& name);
// Waits on an event: kWaitObject0, kWaitTimeout or kWaitFailed.
std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs);
void SetEvent(Handle event);
void CloseEvent(Handle event);

// --- Register window -------------------------------------------------------
// Every register read and write of the board code goes through these two, so
// that an emulated board sees each access in order.
std::uint32_t ReadReg(volatile void* window, std::uint32_t offset);
void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value);
// One 8-bit store to a register address (the FPGA load port).
void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value);

// --- Time ------------------------------------------------------------------
// Millisecond tick count (wraps at 2^32, like GetTickCount).
std::uint32_t TickCount();
// Processor time-stamp counter.
std::uint64_t ReadTsc();
// Sleeps; under the manual test clock it only advances the clock.
void SleepMs(std::uint32_t ms);

// --- Host window messages ----------------------------------------------------
// Dispatches the window messages waiting for the calling thread (the host's
// windows among them) and returns; there are none without a window system.
void DispatchMessages();
// Waits Ms on the tick count while dispatching the calling thread's window
// messages, so that a host's windows stay alive through a long board start.
void WaitDispatchingMessages(std::uint32_t ms);
// On a thread with windows: waits up to Ms while serving the messages other
// threads send to them (none of the thread's own queue) and returns true, so
// that a thread waiting for a lock never blocks a sender that holds it.
// False at once on a thread without windows, or without a window system.
bool ServeSentMessages(std::uint32_t ms);

// --- Module, host program and files ----------------------------------------
// Full path of the library this code is linked into.
std::string ModulePath();
// How this library may end its threads while it is unloaded. Windows runs
// the unload under the loader's lock, which a thread needs to end: the
// threads are then stopped and let go, not waited for; and while the whole
// process ends (Exiting) the system has already ended them.
struct TUnload {
  bool Exiting;
  bool MayJoinThreads;
};
TUnload UnloadState();
// Full path of the process's program file (the host, not this library).
std::string ProgramPath();
// The host program's folder with the path separator appended.
std::string ProgramFolder();
// Names (without folder) of the files in Folder whose names match Pattern,
// '*' standing for any run of characters and '?' for one, compared without
// regard to case as the Windows file system does. Folders are not listed.
// Sorted, so that a caller taking the first few gets the same ones each time.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);
// Pattern matching of FindFiles.
bool NameMatches(const std::string& name, const std::string& pattern);

// --- Settings files ----------------------------------------------------------
// What a guarded read found.
enum class TFileRead {
  Missing,     // nothing at the name
  Read,        // a regular file, read whole
  Unreadable,  // anything else: a FIFO, a device, a folder, a file past the limit
};
// The content of the regular file Name (links followed) of at most Limit
// bytes, in Data; Data is empty unless the result is Read. The file is opened
// first, without blocking, and only then looked at: whatever is swapped in
// at the name meanwhile, no read waits for a writer or runs without end.
TFileRead ReadFileGuarded(const std::string& name, std::uint64_t limit, std::string& data);
// True when Name is a regular file (links followed).
bool IsRegularFile(const std::string& name);

// Saves Data as the file Name (through a symbolic link, its target), so that
// a crash or a full disk leaves the old content or the new one: the new one
// goes into a new file beside it, flushed, which takes the old one's place
// with its owner, mode, extended attributes and ACLs (Windows: attributes,
// ACLs and streams). Where that cannot be, the file is written in place
// (WriteFileInPlace): another's file this user may only write, a folder that
// takes no new files, a file with more than one name (hard links), a file
// whose attributes cannot all be carried over. A missing file is made whole
// or not at all. A file this user may not write (Windows: the read-only
// attribute; Linux: its mode, also for root, which the mode bits do not
// stop: a file no one may write is left alone) is refused and left as it is.
// A save holds a lock on the file, so saves of one file by several
// processes follow one another; false when the lock stays taken for long.
// A guarded read waits only for a save that writes in place (or waits to);
// a thread whose read waited the whole bound in vain reads without waiting
// until one of its reads finds the file free: the reads of one host call
// wait the bound out once at most.
// The new file of a save is its own: named by SideName with a random part
// no other save draws, made only where no file is. Side files that killed
// saves left are removed by a later save of the same file once they are
// older than kStaleSideSeconds.
bool SaveFile(const std::string& name, const std::string& data);

// A save's view of the file as it found it under the save's lock.
class TSaveSource {
 public:
  // Missing, Read (a regular file within the limit) or Unreadable.
  virtual TFileRead Found() const = 0;
  // True when the file read holds exactly Text; compared a part at a time.
  virtual bool Holds(const std::string& text) = 0;
  // The whole file read, in Data; false when it cannot be read.
  virtual bool Read(std::string& data) = 0;

 protected:
  ~TSaveSource() = default;
};
// Gives the content a save writes, made from the file as the save found it
// under its lock; nullptr drops the save. May be called again when another
// process made the missing file meanwhile.
using TSaveMaker = std::function<const std::string*(TSaveSource& found)>;
// A save as SaveFile's whose content is made from the file as it is under
// the save's lock: its read and its write are one step, so saves of one
// file by several processes, each changing a part of it, lose none of the
// others' changes. Limit: the largest file the source reads.
bool UpdateFile(const std::string& name, std::uint64_t limit, const TSaveMaker& make);
// Writes Data over the existing file Name itself, under the save lock: room
// for Data is reserved before the first byte changes (a full disk fails and
// leaves the file whole), the file is cut to the new length last and
// flushed. A process killed while it writes leaves a mixed file.
bool WriteFileInPlace(const std::string& name, const std::string& data);
// Name of a new file of a save beside Path, Random its random part: in
// Path's folder, no longer than Path's own name when that is longer than the
// mark the name ends in, and no longer as a whole than the system lets a
// path be (a shorter mark there), so it fits wherever Path fits; the mark
// carries a hash of Path's whole name, by which a save knows its own file's
// leftovers. One path always gives names of one layout.
std::string SideName(const std::string& path, std::uint64_t random);
// A side file older than this, measured against its file's last save, is
// no save's that still runs anywhere: far longer than any save takes.
constexpr std::uint32_t kStaleSideSeconds = 3600;

// Windows keeps string resources in each module; elsewhere there are none and
// callers carry their own copy of the texts.
#if defined(_WIN32)
constexpr bool kModuleStringResources = true;
#else
constexpr bool kModuleStringResources = false;
#endif
// String resource Id of this module as UTF-8; false when it has none.
bool LoadStringResource(std::uint32_t id, std::string& utf8);

// --- Programs --------------------------------------------------------------
// Starts the program File with an empty command line (no arguments), in the
// host's current directory and environment, inheriting no handles. A name
// without a folder is taken from the current directory, never searched for.
// Returns the process handle, kInvalidHandle when it cannot start.
Handle StartProgram(const std::string& file);
// Waits for the process to end: kWaitObject0 once it has ended, kWaitTimeout,
// or kWaitFailed for a handle that is not an open process handle.
std::int32_t WaitProgram(Handle process, std::uint32_t timeoutMs);
// Releases the handle; a process still running goes on unwatched.
void CloseProgram(Handle process);

// --- Threads ---------------------------------------------------------------
// Priority classes of a thread, as the board code names them.
constexpr int kPriorityIdle = 0;
constexpr int kPriorityLowest = 1;
constexpr int kPriorityBelowNormal = 2;
constexpr int kPriorityNormal = 3;
constexpr int kPriorityAboveNormal = 4;
constexpr int kPriorityHighest = 5;
constexpr int kPriorityTimeCritical = 6;
// The priority of the thread that keeps it: the thread's own record, made and
// used on that thread only, so the library needs no thread-local storage.
class ThreadPriority {
 public:
  // Gives the calling thread the system priority of a class (the Windows
  // thread priorities; on Linux a nice value around the thread's value before
  // the first Set of this record), or the nearest the process may set. False
  // when the system kept the old one.
  bool Set(int priorityClass);

 private:
  // Linux: the nice value before the first change; the classes around normal
  // are taken relative to it, as Windows takes them relative to the process.
  bool baseKnown_ = false;
  int baseNice_ = 0;
};

// A thread of the library. Its owner joins it, but a thread that ends its
// own owner (a device destroyed from its callback) is let go instead, and the
// library stays mapped until that thread has left the library's code. Where an
// unload may not join threads (Windows, under the loader's lock), threads
// whose body returns from then on park at their end, and the unload ends them
// there: no thread runs on in unmapped code.
class LibraryThread {
 public:
  LibraryThread() = default;
  // Lets go a thread that was neither joined nor let go.
  ~LibraryThread();
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  // Runs Body on a new thread; false when no thread could be made.
  bool Start(std::function<void()> body);
  // Started, and neither joined nor let go.
  bool Running() const { return run_ != nullptr; }
  void Join();
  void LetGo();
  // For an unload that may not join: waits up to Ms milliseconds for the
  // thread to park at its end, then ends it there.
  void EndAtUnload(std::uint32_t ms);

  // The unload has begun: threads whose body returns park at their end.
  // Nothing where the unload may join threads.
  static void ParkAtEnd();
  // Joins the threads let go, but the caller's own (an unload that may join).
  static void JoinLetGo();

  struct Run;

 private:
  Run* run_ = nullptr;
};

// --- Test hooks ------------------------------------------------------------
// A manual clock lets tests step time instead of waiting for it. While it is
// on, TickCount and ReadTsc derive from a counter that only AdvanceClock and
// SleepMs move; ReadTsc runs at kManualTscPerMs ticks per millisecond.
namespace testing {
constexpr std::uint64_t kManualTscPerMs = 1000000;  // a 1 GHz processor
void UseManualClock(bool on, std::uint32_t startTick = 0);
void AdvanceClock(std::uint32_t ms);
bool ManualClock();
// The system's priority value of the calling thread: the Windows thread
// priority, or the Linux nice value.
int CurrentThreadSystemPriority();
// The longest a settings save waits for another save, and a read for a save
// that writes in place: Ms when shorter than the library's own bound, 0
// for the library's own. Linux: for the process and every library in it.
void UseLockWait(std::uint32_t ms);
std::uint32_t LockWait();
#if defined(_WIN32)
// What puts a save's new file Side in place of the file Name, for this
// module's saves: Replace instead of the system's ReplaceFile (null), giving
// 0 or the system's error code, so that a test may make it fail or slow.
void UseReplace(unsigned long (*replace)(const char* name, const char* side));
// Called as a save of this module holds the file Name to write it in place,
// before its first byte changes (null: nothing), so that a test may read it
// meanwhile.
void UseInPlaceStep(void (*step)(const char* name));
// Called as a read of this module looks at the pending lock, its look held
// (null: nothing), so that a test may read meanwhile.
void UsePendingLookStep(void (*step)(const char* name));
#else
// The file system that saves meet, for this process and every library in
// it: one without unnamed files, and Hook called at these steps of a save
// with the file's name (a slow file system, a file changed at that moment).
enum TFileStep : int {
  kOpenedForSave,    // the file is open for a save, not yet locked
  kNewFileNamed,     // the save's new file has its name beside the file
  kWritingInPlace,   // a save holds the file to write it in place, unchanged yet
  kReadPart,         // a part of a file is read (no name given)
};
void UseFileSystem(bool noUnnamedFiles, void (*hook)(int step, const char* name));
#endif
// A file system whose byte-range locks fail, every request with Error (0:
// as the system gives them). Linux: an errno value, for this process and
// every library in it; Windows: a system error code, for this module.
void UseLockError(int error);
}  // namespace testing

}  // namespace zq::platform
