// The Windows half of tests/support/library.h: LoadLibraryA, GetProcAddress,
// the module's own export directory and its string resources.
// First: the export declarations use names that windows.h defines as macros.
#include "tests/support/library.h"

#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>

namespace zq::test {

// Failure throws with the GetLastError code, so a Library object always holds a loaded module.
Library::Library(const std::string& path) : path_(path) {
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr) throw std::runtime_error("LoadLibraryA " + path + ": error " + std::to_string(GetLastError()));
}

Library::~Library() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

// The unchanged-refcount flag means the lookup adds no reference, so checking never keeps the
// module mapped.
bool LibraryMapped(const std::string& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) != FALSE;
}

void* Library::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// Reads the export directory from the mapped module itself: the handle is the module's base
// address, and every RVA of the directory is added to it.
std::set<std::string> Library::ExportedSymbols() const {
  std::set<std::string> names;
  const auto* base = static_cast<const std::uint8_t*>(handle_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A module without an export directory yields an empty set.
  if (dir.VirtualAddress == 0 || dir.Size == 0) return names;
  const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exp->AddressOfFunctions);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  const auto* nameIndex = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
  std::set<DWORD> named;
  for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
    // AddressOfNameOrdinals gives each name's index into the function table, which marks that
    // function as named.
    named.insert(nameIndex[i]);
  }
  // An entry of 0 is a gap in the ordinal range; other unnamed entries get their ordinal, Base +
  // index, e.g. Base 1 and index 4 give "#5".
  for (DWORD i = 0; i < exp->NumberOfFunctions; ++i) {
    if (functions[i] != 0 && named.count(i) == 0) names.insert("#" + std::to_string(exp->Base + i));
  }
  return names;
}

std::string Library::StringResource(unsigned id) const {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a read-only pointer to the resource's text and
  // returns its length; the text need not end in a null, so the length is passed on explicitly.
  const int length = LoadStringW(static_cast<HMODULE>(handle_), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  // The first call only measures the UTF-8 size; the second converts into the string of that size.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace zq::test

// --- tests/support/threadwatch.h ---------------------------------------------------

#include "tests/support/threadwatch.h"

namespace zq::test {

// GetCurrentThread yields a pseudo-handle that means the caller on every thread, so it is
// duplicated into a real handle with SYNCHRONIZE access that others can wait on; the last copy of
// the watch closes it. If duplication fails, the handle stays empty.
ThreadWatch WatchCurrentThread() {
  ThreadWatch w;
  w.id = GetCurrentThreadId();
  HANDLE h = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0))
    w.handle = std::shared_ptr<void>(h, [](void* p) { CloseHandle(static_cast<HANDLE>(p)); });
  return w;
}

// False both on timeout and for a watch without a handle.
bool WaitThreadEnded(const ThreadWatch& watch, std::uint32_t ms) {
  if (!watch.handle) return false;
  return WaitForSingleObject(static_cast<HANDLE>(watch.handle.get()), ms) == WAIT_OBJECT_0;
}

}  // namespace zq::test

namespace zq::test {

// The snapshot lists the threads of every process; only this process's are kept.
std::vector<std::uint64_t> ProcessThreadIds() {
  std::vector<std::uint64_t> ids;
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  }
  CloseHandle(snap);
  return ids;
}

std::vector<ThreadWatch> ThreadsNotAmong(const std::vector<std::uint64_t>& before) {
  std::vector<ThreadWatch> made;
  for (const std::uint64_t id : ProcessThreadIds()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    // A thread that ended between the snapshot and this call cannot be opened and is skipped.
    const HANDLE h = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (h == nullptr) continue;
    ThreadWatch w;
    w.id = id;
    w.handle = std::shared_ptr<void>(h, [](void* p) { CloseHandle(static_cast<HANDLE>(p)); });
    made.push_back(std::move(w));
  }
  return made;
}

namespace {
using LockLoaderFn = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockLoaderFn = LONG(WINAPI*)(ULONG, ULONG_PTR);
template <class F>
F NtdllEntry(const char* name) {
  // Looked up at run time from ntdll; null when the entry is missing, which callers check.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}
}  // namespace

LoaderLockHold::LoaderLockHold() {
  const auto lock = NtdllEntry<LockLoaderFn>("LdrLockLoaderLock");
  ULONG result = 0;
  ULONG_PTR cookie = 0;
  // Held only when the entry exists and returns status 0; the cookie is needed later to unlock.
  held_ = lock != nullptr && lock(0, &result, &cookie) == 0;
  cookie_ = cookie;
}

void LoaderLockHold::Release() {
  if (!held_) return;
  if (const auto unlock = NtdllEntry<UnlockLoaderFn>("LdrUnlockLoaderLock")) unlock(0, cookie_);
  // Cleared so a second Release does nothing.
  held_ = false;
}

}  // namespace zq::test
