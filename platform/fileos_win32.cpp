// The settings-file steps on Windows.
#define NOMINMAX
#include <windows.h>
// After windows.h: the random source needs its types.
#include <ntsecapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fileos.h"

namespace zq::platform::fileos {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The pending and read locks of a save that writes in place: a byte each of
// the file's own byte-range locks, far past the end of any settings file
// (the system holds off every read and write of a locked byte, so none may
// lie where the file's bytes are). Locks of the file, not of its name: a
// read through another name (a hard link) meets them too.
constexpr std::uint64_t kPendingLock = (std::uint64_t{1} << 62) + 1;
constexpr std::uint64_t kReadLock = kPendingLock + 1;

enum class TLockTry { Taken, Busy, NoLocks };

// Tests' error for every lock request, as on a file system without locks.
std::atomic<DWORD> g_lockError{0};

OVERLAPPED LockAt(std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return where;
}

// Tries once to take one of the locks; a file system without locks gives
// NoLocks, and the step goes on without it.
TLockTry TryLock(HANDLE file, std::uint64_t at, bool exclusive) {
  OVERLAPPED where = LockAt(at);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  const DWORD failure = g_lockError.load();
  if (failure == 0 && LockFileEx(file, flags, 0, 1, 0, &where)) return TLockTry::Taken;
  const DWORD error = failure != 0 ? failure : GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION || error == ERROR_IO_PENDING
             ? TLockTry::Busy
             : TLockTry::NoLocks;
}

// Dropped at once, not left to the handle's closing: the system may take
// its time to drop the locks of a closed handle.
void Unlock(HANDLE file, std::uint64_t at) {
  OVERLAPPED where = LockAt(at);
  UnlockFileEx(file, 0, 1, 0, &where);
}

// Tests' stand-in for the system's replacement.
std::atomic<unsigned long (*)(const char*, const char*)> g_replace{nullptr};

// Tests' step as a save holds the file to write it in place.
std::atomic<void (*)(const char*)> g_inPlaceStep{nullptr};

// Tests' step as a read looks at the pending lock.
std::atomic<void (*)(const char*)> g_pendingLookStep{nullptr};

// Side in place of Name: 0, or the system's error code.
DWORD ReplaceWith(const std::string& name, const std::string& side) {
  if (const auto replace = g_replace.load()) return replace(name.c_str(), side.c_str());
  return ReplaceFileA(name.c_str(), side.c_str(), nullptr, 0, nullptr, nullptr) ? 0 : GetLastError();
}

bool WriteAll(HANDLE file, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + at, chunk, &written, nullptr) || written == 0) return false;
    at += written;
  }
  return true;
}

bool Identity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

// The access list of the file Like, to make a new file with: a private file's
// replacement is never open to others, not even before ReplaceFile gives it
// the old one's. Empty when there is none to read (a new file).
std::vector<char> AccessOf(const std::string& like) {
  std::vector<char> sd;
  if (like.empty()) return sd;
  DWORD need = 0;
  GetFileSecurityA(like.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  if (need == 0) return sd;
  sd.resize(need);
  if (!GetFileSecurityA(like.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need)) sd.clear();
  return sd;
}

// Tries this many names for a new file before it gives up: a name is taken
// only by another save's new file, and two draws of a random part all but
// never meet.
constexpr int kNameDraws = 16;

// A new side file of Name, made with Like's access list where no file is:
// a taken name is another save's, and another is drawn. Side is its name.
HANDLE CreateSide(const std::string& name, const std::string& like, std::string& side) {
  std::vector<char> sd = AccessOf(like);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.empty() ? nullptr : sd.data(), FALSE};
  SECURITY_ATTRIBUTES* access = sd.empty() ? nullptr : &sa;
  for (int draw = 0; draw < kNameDraws; ++draw) {
    side = SideName(name, RandomBits());
    const HANDLE file = CreateFileA(side.c_str(), GENERIC_WRITE, 0, access, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// The new file of Name's save, made with Like's access list and holding
// Data, flushed and closed, Side its name; on failure none is left, and
// Error is why it could not be made (0 when the write failed).
bool WriteSide(const std::string& name, const std::string& like, const std::string& data, std::string& side,
               DWORD& error) {
  error = 0;
  const HANDLE file = CreateSide(name, like, side);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  bool ok = WriteAll(file, data) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFileA(side.c_str());
  return ok;
}

// A mutex taken without waiting: held when the result is not null; Busy
// when another holds it. Abandoned: its holder was killed; it is this one's
// now.
HANDLE TakeMutex(const char* lockName, bool& busy) {
  busy = false;
  const HANDLE lock = CreateMutexA(nullptr, FALSE, lockName);
  if (lock == nullptr) return nullptr;
  const DWORD wait = WaitForSingleObject(lock, 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return lock;
  CloseHandle(lock);
  busy = wait == WAIT_TIMEOUT;
  return nullptr;
}

// The save lock of the file Info describes: a mutex named after the file's
// identity, not a lock on its bytes (those go with the handle, which a save
// closes for the file's replacement).
HANDLE TakeLock(const BY_HANDLE_FILE_INFORMATION& info, bool& busy) {
  char lockName[96];
  std::snprintf(lockName, sizeof lockName, "Local\\zq-settings-save-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return TakeMutex(lockName, busy);
}

// The lock of the name itself: the system's replacement removes the old
// file before the new one takes its name, so a read or a save that came
// then would find no file. Named after the full path in capitals, as the
// system compares names.
HANDLE TakeNameLock(const std::string& name, bool& busy) {
  busy = false;
  std::string full(MAX_PATH, '\0');
  DWORD size = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size >= full.size()) {
    full.resize(size);
    size = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (size == 0 || size >= full.size()) return nullptr;
  full.resize(size);
  CharUpperBuffA(full.data(), size);
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : full) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char lockName[64];
  std::snprintf(lockName, sizeof lockName, "Local\\zq-settings-name-%016llx", static_cast<unsigned long long>(hash));
  return TakeMutex(lockName, busy);
}

void DropLock(Handle lock) {
  if (lock == kInvalidHandle) return;
  ReleaseMutex(AsHandle(lock));
  CloseHandle(AsHandle(lock));
}

// OpenLocked's file and its identity's lock, in a fresh Held.
TOpen OpenFileLocked(const std::string& name, TLocked& held) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return NotFound(GetLastError()) ? TOpen::Missing : TOpen::Failed;
  // The read-only attribute is checked here, not left to the open: under
  // wine a user the mode bits do not stop would open it for writing.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)) != 0)
    return TOpen::Refused;
  // Opened for writing now, so that a file this user may not write is
  // refused before anything is made.
  const HANDLE file =
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return NotFound(error) ? TOpen::Missing : error == ERROR_ACCESS_DENIED ? TOpen::Refused : TOpen::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    CloseHandle(file);
    return TOpen::Refused;
  }
  bool busy = false;
  const HANDLE lock = TakeLock(info, busy);
  if (lock == nullptr) {
    CloseHandle(file);
    return busy ? TOpen::Busy : TOpen::Failed;
  }
  held.name = name;
  held.file = reinterpret_cast<Handle>(file);
  held.lock = reinterpret_cast<Handle>(lock);
  // A save that replaced the file meanwhile left this one nameless: look again.
  BY_HANDLE_FILE_INFORMATION now{};
  if (!Identity(name, now) || now.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
      now.nFileIndexHigh != info.nFileIndexHigh || now.nFileIndexLow != info.nFileIndexLow) {
    Release(held);
    return TOpen::Busy;
  }
  held.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  held.singleName = info.nNumberOfLinks <= 1;
  return TOpen::Opened;
}

// Name opened for reading; Error is why not.
HANDLE OpenToRead(const std::string& name, DWORD& error) {
  const HANDLE h =
      CreateFileA(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return h;
}

// OpenForReading's file, with its share of the read lock.
TOpenRead OpenFileForReading(const std::string& name, TReading& reading) {
  // Opened first and only then looked at: a pipe opens at once or not at all.
  DWORD error = 0;
  HANDLE h = OpenToRead(name, error);
  if (h == INVALID_HANDLE_VALUE && (NotFound(error) || error == ERROR_SHARING_VIOLATION)) {
    // A save's replacement leaves the name without a file for a moment (or
    // holds it whole), and holds the name's lock meanwhile: looked at again
    // under it.
    bool busy = false;
    const HANDLE nameLock = TakeNameLock(name, busy);
    if (busy) return TOpenRead::Busy;
    h = OpenToRead(name, error);
    if (nameLock != nullptr) DropLock(reinterpret_cast<Handle>(nameLock));
  }
  if (h == INVALID_HANDLE_VALUE) return NotFound(error) ? TOpenRead::Missing : TOpenRead::Unreadable;
  reading.file = reinterpret_cast<Handle>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return TOpenRead::Unreadable;
  // Behind a save that writes in place or waits to: the pending lock is
  // only looked at (a share of it taken and dropped), the read lock shared.
  const TLockTry pending = TryLock(h, kPendingLock, false);
  if (pending == TLockTry::Busy) return TOpenRead::Busy;
  if (const auto step = g_pendingLookStep.load()) step(name.c_str());
  if (pending == TLockTry::Taken) Unlock(h, kPendingLock);
  if (TryLock(h, kReadLock, false) == TLockTry::Busy) return TOpenRead::Busy;
  reading.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return TOpenRead::Read;
}

}  // namespace

TOpen OpenLocked(const std::string& name, TLocked& held) {
  Release(held);
  bool busy = false;
  const HANDLE nameLock = TakeNameLock(name, busy);
  if (nameLock == nullptr) return busy ? TOpen::Busy : TOpen::Failed;
  const TOpen result = OpenFileLocked(name, held);
  // Held for a missing file too: its making follows other saves of the name.
  held.nameLock = reinterpret_cast<Handle>(nameLock);
  if (result != TOpen::Opened && result != TOpen::Missing) Release(held);
  return result;
}

void Release(TLocked& held) {
  if (held.file != kInvalidHandle) {
    if (held.pending) {
      Unlock(AsHandle(held.file), kReadLock);
      Unlock(AsHandle(held.file), kPendingLock);
    }
    CloseHandle(AsHandle(held.file));
  }
  DropLock(held.lock);
  DropLock(held.nameLock);
  held = TLocked{};
}

TReplaceResult Replace(TLocked& held, const std::string& name, const std::string& data) {
  DWORD made = 0;
  std::string side;
  if (!WriteSide(name, name, data, side, made))
    return made == ERROR_ACCESS_DENIED || made == ERROR_FILENAME_EXCED_RANGE || made == ERROR_PATH_NOT_FOUND
               ? TReplaceResult::NotReplaceable
               : TReplaceResult::Failed;
  // The replacement keeps the old file's attributes, ACLs and streams; the
  // save's own handle would stand in its way.
  CloseHandle(AsHandle(held.file));
  held.file = kInvalidHandle;
  const DWORD error = ReplaceWith(name, side);
  if (error == 0) return TReplaceResult::Replaced;
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file may be gone already, the new one still at its side name:
    // it takes the name where none is. Only a file at the name (the old one,
    // whole) lets the new one go; else it stays rather than be lost.
    if (MoveFileExA(side.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return TReplaceResult::Replaced;
    const DWORD moved = GetLastError();
    if (moved != ERROR_ALREADY_EXISTS && moved != ERROR_FILE_EXISTS) return TReplaceResult::Failed;
    DeleteFileA(side.c_str());
    return TReplaceResult::NotReplaceable;
  }
  DeleteFileA(side.c_str());
  // Another program holds the file open: it may still take a write.
  return error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
             ? TReplaceResult::NotReplaceable
             : TReplaceResult::Failed;
}

TInPlace HoldForInPlace(TLocked& held) {
  if (held.file == kInvalidHandle) {
    // Closed for a replacement that did not take place: the file is still
    // the one at the name, which this save's locks keep.
    const HANDLE reopened = CreateFileA(held.name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reopened == INVALID_HANDLE_VALUE) return TInPlace::Failed;
    held.file = reinterpret_cast<Handle>(reopened);
  }
  const HANDLE file = AsHandle(held.file);
  if (!held.pending) {
    const TLockTry pending = TryLock(file, kPendingLock, true);
    if (pending == TLockTry::Busy) return TInPlace::Busy;
    if (pending == TLockTry::NoLocks) return TInPlace::Held;
    held.pending = true;
  }
  const TLockTry read = TryLock(file, kReadLock, true);
  return read == TLockTry::Busy ? TInPlace::Busy : TInPlace::Held;
}

bool WriteInPlace(TLocked& held, const std::string& data) {
  if (held.file == kInvalidHandle) return false;
  if (const auto step = g_inPlaceStep.load()) step(held.name.c_str());
  const HANDLE file = AsHandle(held.file);
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>(data.size());
  // The room first, and only when it grows (a smaller allocation would cut
  // the file at once): a full disk fails here, before any byte changes.
  if (data.size() > held.size) {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize = size;
    if (!SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room)) {
      const DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
      // No reservation here: the length itself, taken back on failure.
      LARGE_INTEGER old{};
      old.QuadPart = static_cast<LONGLONG>(held.size);
      if (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        if (SetFilePointerEx(file, old, nullptr, FILE_BEGIN)) SetEndOfFile(file);
        return false;
      }
    }
  }
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !WriteAll(file, data) ||
      !SetFilePointerEx(file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
    return false;
  held.size = data.size();
  return FlushFileBuffers(file) != 0;
}

TCreate CreateWhole(const std::string& name, const std::string& data) {
  DWORD made = 0;
  std::string side;
  if (!WriteSide(name, std::string(), data, side, made)) return TCreate::Failed;
  // No replacing: a file that took the name meanwhile stays.
  if (MoveFileExA(side.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return TCreate::Created;
  const DWORD error = GetLastError();
  DeleteFileA(side.c_str());
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? TCreate::Exists : TCreate::Failed;
}

TOpenRead OpenForReading(const std::string& name, TReading& reading) {
  const TOpenRead result = OpenFileForReading(name, reading);
  if (result != TOpenRead::Read) CloseReading(reading);
  return result;
}

void CloseReading(TReading& reading) {
  if (reading.file != kInvalidHandle) {
    Unlock(AsHandle(reading.file), kReadLock);  // its share, where it took one
    CloseHandle(AsHandle(reading.file));
  }
  reading = TReading{};
}

std::int64_t ReadSome(Handle file, char* to, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  return ReadFile(AsHandle(file), to, want, &got, nullptr) ? std::int64_t{got} : -1;
}

bool Rewind(Handle file) {
  const LARGE_INTEGER start{};
  return SetFilePointerEx(AsHandle(file), start, nullptr, FILE_BEGIN) != 0;
}

std::uint64_t ThreadId() { return GetCurrentThreadId(); }

// The handle keeps the thread's object, and with it its id, from going to
// another thread.
TThreadMark MarkThread() {
  TThreadMark mark;
  mark.id = GetCurrentThreadId();
  HANDLE hold = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hold, SYNCHRONIZE, FALSE, 0))
    mark.hold = reinterpret_cast<Handle>(hold);
  // Without a handle, its start tells most others of the id apart.
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
    mark.start = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  return mark;
}

void DropThreadMark(TThreadMark& mark) {
  if (mark.hold != kInvalidHandle) CloseHandle(AsHandle(mark.hold));
  mark = TThreadMark{};
}

bool IsCallingThread(const TThreadMark& mark) {
  if (mark.id != GetCurrentThreadId()) return false;
  if (mark.hold != kInvalidHandle) return true;
  FILETIME created{}, exited{}, kernel{}, user{};
  return GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) &&
         mark.start == ((std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime);
}

bool ThreadLives(const TThreadMark& mark) {
  if (mark.hold != kInvalidHandle) return WaitForSingleObject(AsHandle(mark.hold), 0) == WAIT_TIMEOUT;
  const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(mark.id));
  if (thread == nullptr) return false;
  const bool lives = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
  CloseHandle(thread);
  return lives;
}

bool IsRegular(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool WrittenAt(const std::string& name, std::int64_t& when) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return false;
  when = static_cast<std::int64_t>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                   data.ftLastWriteTime.dwLowDateTime);
  return true;
}

std::int64_t TimeUnitsPerSecond() { return 10000000; }

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

bool SystemRandom(std::uint64_t& random) { return RtlGenRandom(&random, sizeof random) != 0; }

void RemoveFile(const std::string& name) { DeleteFileA(name.c_str()); }

}  // namespace zq::platform::fileos

namespace zq::platform::testing {

void UseReplace(unsigned long (*replace)(const char* name, const char* side)) { fileos::g_replace.store(replace); }

void UseInPlaceStep(void (*step)(const char* name)) { fileos::g_inPlaceStep.store(step); }

void UsePendingLookStep(void (*step)(const char* name)) { fileos::g_pendingLookStep.store(step); }

void UseLockError(int error) { fileos::g_lockError.store(static_cast<DWORD>(error)); }

}  // namespace zq::platform::testing
