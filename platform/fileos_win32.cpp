// The settings-file steps on Windows.
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fileos.h"

namespace zq::platform::fileos {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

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

// The side file, made anew with Like's access list: a leftover of the same
// name is of a process that had this id and is gone.
HANDLE CreateSide(const std::string& side, const std::string& like) {
  std::vector<char> sd = AccessOf(like);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.empty() ? nullptr : sd.data(), FALSE};
  SECURITY_ATTRIBUTES* access = sd.empty() ? nullptr : &sa;
  HANDLE file = CreateFileA(side.c_str(), GENERIC_WRITE, 0, access, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileA(side.c_str()))
    file = CreateFileA(side.c_str(), GENERIC_WRITE, 0, access, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file;
}

// The side file made with Like's access list and holding Data, flushed and
// closed; on failure none is left, and Error is why it could not be made
// (0 when the write failed).
bool WriteSide(const std::string& side, const std::string& like, const std::string& data, DWORD& error) {
  error = 0;
  const HANDLE file = CreateSide(side, like);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  bool ok = WriteAll(file, data) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFileA(side.c_str());
  return ok;
}

}  // namespace

TOpen OpenLocked(const std::string& name, TLocked& held) {
  Release(held);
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
  // The lock is a mutex named after the file's identity, not a lock on its
  // bytes: those would stop other programs' reads, and an open handle would
  // stop the file's replacement.
  char lockName[96];
  std::snprintf(lockName, sizeof lockName, "Local\\zq-settings-save-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  const HANDLE lock = CreateMutexA(nullptr, FALSE, lockName);
  if (lock == nullptr) {
    CloseHandle(file);
    return TOpen::Failed;
  }
  // Abandoned: its holder was killed; the lock is this save's now.
  const DWORD wait = WaitForSingleObject(lock, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    CloseHandle(lock);
    CloseHandle(file);
    return wait == WAIT_TIMEOUT ? TOpen::Busy : TOpen::Failed;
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

void Release(TLocked& held) {
  if (held.file != kInvalidHandle) CloseHandle(AsHandle(held.file));
  if (held.lock != kInvalidHandle) {
    ReleaseMutex(AsHandle(held.lock));
    CloseHandle(AsHandle(held.lock));
  }
  held = TLocked{};
}

TReplaceResult Replace(TLocked& held, const std::string& name, const std::string& side, const std::string& data) {
  DWORD made = 0;
  if (!WriteSide(side, name, data, made))
    return made == ERROR_ACCESS_DENIED || made == ERROR_FILENAME_EXCED_RANGE || made == ERROR_PATH_NOT_FOUND
               ? TReplaceResult::NotReplaceable
               : TReplaceResult::Failed;
  // The replacement keeps the old file's attributes, ACLs and streams; the
  // save's own handle would stand in its way.
  CloseHandle(AsHandle(held.file));
  held.file = kInvalidHandle;
  if (ReplaceFileA(name.c_str(), side.c_str(), nullptr, 0, nullptr, nullptr)) return TReplaceResult::Replaced;
  const DWORD error = GetLastError();
  // The old file may be gone already, the new one still at its side name:
  // it takes the name now, or stays where it is rather than be lost.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
      NotFound(GetLastError()))
    return MoveFileExA(side.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH) ? TReplaceResult::Replaced
                                                                            : TReplaceResult::Failed;
  DeleteFileA(side.c_str());
  // Another program holds the file open: it may still take a write.
  return error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_SHARING_VIOLATION ||
                 error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT
             ? TReplaceResult::NotReplaceable
             : TReplaceResult::Failed;
}

bool WriteInPlace(TLocked& held, const std::string& data) {
  if (held.file == kInvalidHandle) {
    const HANDLE reopened =
        CreateFileA(held.name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reopened == INVALID_HANDLE_VALUE) return false;
    held.file = reinterpret_cast<Handle>(reopened);
  }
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

TCreate CreateWhole(const std::string& name, const std::string& side, const std::string& data) {
  DWORD made = 0;
  if (!WriteSide(side, std::string(), data, made)) return TCreate::Failed;
  // No replacing: a file that took the name meanwhile stays.
  if (MoveFileExA(side.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return TCreate::Created;
  const DWORD error = GetLastError();
  DeleteFileA(side.c_str());
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? TCreate::Exists : TCreate::Failed;
}

TFileRead OpenForReading(const std::string& name, Handle& file, std::uint64_t& size) {
  // Opened first and only then looked at: a pipe opens at once or not at all.
  const HANDLE h =
      CreateFileA(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return NotFound(GetLastError()) ? TFileRead::Missing : TFileRead::Unreadable;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return TFileRead::Unreadable;
  }
  file = reinterpret_cast<Handle>(h);
  size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return TFileRead::Read;
}

std::int64_t ReadSome(Handle file, char* to, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  return ReadFile(AsHandle(file), to, want, &got, nullptr) ? std::int64_t{got} : -1;
}

void CloseFile(Handle file) { CloseHandle(AsHandle(file)); }

bool IsRegular(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

bool ProcessGone(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFu) return id != 0;
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void RemoveFile(const std::string& name) { DeleteFileA(name.c_str()); }

}  // namespace zq::platform::fileos
