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

// A settings file held for a save: its handle and the lock that keeps other
// saves out. Handles are -1 when none.
struct TLocked {
  std::string name;
  Handle file = kInvalidHandle;
  Handle lock = kInvalidHandle;
  std::uint64_t size = 0;
  bool singleName = true;  // no other name (hard link) leads to its content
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
// Puts Data in place of the held file through the new file Side (a name in
// its folder, made of Name's), which takes the old one's owner, mode and
// extended attributes (ACLs) before it takes its place.
TReplaceResult Replace(TLocked& held, const std::string& name, const std::string& side, const std::string& data);
// Writes Data over the held file itself: the room first, then the bytes,
// then the new length, flushed.
bool WriteInPlace(TLocked& held, const std::string& data);

enum class TCreate { Created, Exists, Failed };
// Makes the missing file Name holding Data, whole or not at all, through
// Side; Exists when another file took the name meanwhile.
TCreate CreateWhole(const std::string& name, const std::string& side, const std::string& data);

// The guarded read's steps: Name opened without blocking and looked at
// (Read: a regular file, open, of that Size; Missing; else Unreadable), read
// a part at a time (-1 on failure, 0 at its end), and closed.
TFileRead OpenForReading(const std::string& name, Handle& file, std::uint64_t& size);
std::int64_t ReadSome(Handle file, char* to, std::size_t size);
void CloseFile(Handle file);

bool IsRegular(const std::string& name);
std::uint64_t ProcessId();
// True only when no process of that id runs.
bool ProcessGone(std::uint64_t id);
void RemoveFile(const std::string& name);

}  // namespace zq::platform::fileos
