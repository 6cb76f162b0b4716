// What each system gives the settings-file policy of filesave.cpp: the
// steps of a guarded read and of a save, one system's way each. The policy
// itself (which step when) is written once, in filesave.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zq::platform::fileos {

// Characters that end a folder in a path.
#if defined(_WIN32)
constexpr const char* kSeparators = "\\/:";
#else
constexpr const char* kSeparators = "/";
#endif

// Where the last part of a path (the file's own name) starts.
inline std::size_t LeafStart(const std::string& path) {
  const std::size_t sep = path.find_last_of(kSeparators);
  return sep == std::string::npos ? 0 : sep + 1;
}

// How saves and reads of one file keep out of each other: a save holds the
// save lock, so saves follow one another. A read never waits for the save
// lock: a save that replaces the file leaves a reader the old file or the
// new one, whole. Only a save that writes in place changes what a reader
// sees: it first takes the pending lock, behind which every read that starts
// from then on waits, then the whole of the read lock, once the reads under
// way (each holding a share of it) have ended.

// A settings file held for a save: its handle and the lock that keeps other
// saves out. Handles are -1 when none.
struct TLocked {
  std::string name;
  Handle file = kInvalidHandle;
  Handle lock = kInvalidHandle;
  Handle nameLock = kInvalidHandle;  // where the system keeps one for the name
  std::uint64_t size = 0;
  bool singleName = true;  // no other name (hard link) leads to its content
  bool pending = false;    // holds the pending lock (Windows: dropped by Release)
};

enum class TOpen {
  Opened,    // held and locked, still the file at the name
  Busy,      // another save holds the lock
  Missing,   // nothing at the name
  Refused,   // a file this user may not write, or no regular file
  Failed,
};
// Opens Name's file for a save without blocking (a FIFO swapped in at the
// name is no file) and tries once to lock it against other saves.
TOpen OpenLocked(const std::string& name, TLocked& held);
// Unlocks and closes.
void Release(TLocked& held);

// How the new file of a save could end.
enum class TReplaceResult {
  Replaced,
  NotReplaceable,  // the old file is untouched: it may be written in place
  Failed,          // the old file is untouched
};
// Puts Data in place of the held file Name through a new file beside it,
// which takes the old one's owner, mode and extended attributes (ACLs)
// before it takes its place. The new file's name is SideName's with a fresh
// random part; a name taken is another save's, never removed: another is
// drawn.
TReplaceResult Replace(TLocked& held, const std::string& name, const std::string& data);
// Makes ready to write the held file in place, trying once: takes the
// pending lock, kept from then on (also when Busy), so that new reads wait,
// then the read lock whole. Busy while reads under way still hold it. Where
// the file system has no locks, Held at once. Release drops both.
enum class TInPlace { Held, Busy, Failed };
TInPlace HoldForInPlace(TLocked& held);
// Writes Data over the held file itself (held for it by HoldForInPlace):
// the room first, then the bytes from the file's start, then the new
// length, flushed.
bool WriteInPlace(TLocked& held, const std::string& data);

enum class TCreate { Created, Exists, Failed };
// Makes the missing file Name holding Data, whole or not at all, through a
// new file as Replace's; Exists when another file took the name meanwhile.
TCreate CreateWhole(const std::string& name, const std::string& data);

// A file open for a guarded read, with its share of the read lock.
struct TReading {
  Handle file = kInvalidHandle;
  Handle lock = kInvalidHandle;
  Handle nameLock = kInvalidHandle;
  std::uint64_t size = 0;
};
enum class TOpenRead { Read, Missing, Unreadable, Busy };
// Opens Name without blocking and looks at it (Read: a regular file, open,
// of that Size), and tries once to take a share of the read lock: Busy
// while a save writes the file in place or waits to (it holds the pending
// lock; Windows: also while a save's replacement leaves the name without a
// file for a moment). Where the file system has no locks, read without one.
TOpenRead OpenForReading(const std::string& name, TReading& reading);
void CloseReading(TReading& reading);
// A part of an open file from where the last one ended: -1 on failure, 0 at
// its end.
std::int64_t ReadSome(Handle file, char* to, std::size_t size);
// The next ReadSome reads from the file's start.
bool Rewind(Handle file);

// A thread as the wait-once record of filesave.cpp keeps it: never taken
// for a thread that ended before, whose id the system may give again (Linux:
// the thread's start time beside its id; Windows: a handle to the thread,
// which keeps its id from being given again).
struct TThreadMark {
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  Handle hold = kInvalidHandle;
};
// The calling thread's id, as the mark's.
std::uint64_t ThreadId();
// A mark of the calling thread; DropThreadMark lets it go.
TThreadMark MarkThread();
void DropThreadMark(TThreadMark& mark);
// Whether Mark, whose id is the calling thread's, is the calling thread.
bool IsCallingThread(const TThreadMark& mark);
// False once Mark's thread has ended.
bool ThreadLives(const TThreadMark& mark);

bool IsRegular(const std::string& name);
// When Name was last written, in the system's units since its epoch
// (nanoseconds: Linux; 100 ns: Windows).
bool WrittenAt(const std::string& name, std::int64_t& when);
// The system's units in a second, for WrittenAt.
std::int64_t TimeUnitsPerSecond();
std::uint64_t ProcessId();
// 64 bits from the system's random source; false when it has none to give.
bool SystemRandom(std::uint64_t& random);
// 64 random bits, mixed with what else differs between saves, so that two
// saves of any processes never draw the same.
std::uint64_t RandomBits();
void RemoveFile(const std::string& name);

}  // namespace zq::platform::fileos
