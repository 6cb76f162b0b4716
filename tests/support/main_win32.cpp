// The main of the Windows test programs.
//
// GoogleTest's Windows build starts a watcher thread the first time a thread
// uses a trace (SCOPED_TRACE) or reports a failure. A process that ends while
// such a thread is still starting crashes under wine: the signal that ends
// the thread reaches it before its start-up is done, and the whole process
// dies of a segmentation fault after every test has passed. So before it
// returns, main waits (bounded) until every other thread of the process has
// started, which the loader announces to this module's thread callback.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

SRWLOCK gLock = SRWLOCK_INIT;

// Threads that have started and not yet ended.
std::vector<DWORD>& Started() {
  static std::vector<DWORD>* started = new std::vector<DWORD>;
  return *started;
}

void NTAPI OnThread(PVOID, DWORD Reason, PVOID) {
  if (Reason != DLL_THREAD_ATTACH && Reason != DLL_THREAD_DETACH) return;
  const DWORD id = GetCurrentThreadId();
  AcquireSRWLockExclusive(&gLock);
  std::vector<DWORD>& started = Started();
  started.erase(std::remove(started.begin(), started.end(), id), started.end());
  if (Reason == DLL_THREAD_ATTACH) started.push_back(id);
  ReleaseSRWLockExclusive(&gLock);
}

bool HasStarted(DWORD Id) {
  AcquireSRWLockShared(&gLock);
  const std::vector<DWORD>& started = Started();
  const bool found = std::find(started.begin(), started.end(), Id) != started.end();
  ReleaseSRWLockShared(&gLock);
  return found;
}

// True when no other thread of this process is still starting.
bool NoThreadStarting() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  bool none = true;
  for (BOOL more = Thread32First(snapshot, &entry); more && none; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) none = HasStarted(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return none;
}

void WaitForStartingThreads() {
  const ULONGLONG limit = GetTickCount64() + 60000;  // a minute, on a busy machine too
  while (!NoThreadStarting() && GetTickCount64() < limit) Sleep(1);
}

}  // namespace

// Called by the loader for every thread of the process as it starts and ends.
extern "C" {
__attribute__((section(".CRT$XLY"), used)) PIMAGE_TLS_CALLBACK zq_test_thread_callback = OnThread;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  WaitForStartingThreads();
  return result;
}
