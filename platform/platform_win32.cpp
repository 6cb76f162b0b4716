// Windows back end: the kernel driver through its device file, its named
// event, the mapped register window and the system clock.
//
// With ZQ_EMULATOR=1 in the environment the kernel port, the events, the
// register window and the clock are the emulator's instead: it lives in
// zqemu.dll, which a test program links, so the test and every library it
// loads share one emulated machine. The choice is made once per module, at
// its first call here.
#define NOMINMAX
#include <windows.h>
#include <intrin.h>
#undef OpenEvent  // windows.h maps it to OpenEventA; ours is zq::platform::OpenEvent

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emulator/port_table.h"
#include "platform/platform.h"

namespace zq::platform {

namespace {

bool EmulatorRequested() {
  char value[8] = {};
  const DWORD n = GetEnvironmentVariableA("ZQ_EMULATOR", value, sizeof value);
  return n > 0 && n < sizeof value && std::strcmp(value, "0") != 0;
}

const ZqEmuPort* FindEmulator() {
  if (!EmulatorRequested()) return nullptr;
  HMODULE module = GetModuleHandleA("zqemu.dll");
  if (module == nullptr) module = LoadLibraryA("zqemu.dll");  // kept for the life of the process
  if (module == nullptr) return nullptr;
  using TableFn = const ZqEmuPort* (*)();
  const auto table = reinterpret_cast<TableFn>(reinterpret_cast<void*>(GetProcAddress(module, ZQ_EMU_PORT_TABLE_NAME)));
  return table != nullptr ? table() : nullptr;
}

// nullptr: the real system.
const ZqEmuPort* Emu() {
  static const ZqEmuPort* const emu = FindEmulator();
  return emu;
}

HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

volatile std::uint8_t* At(volatile void* window, std::uint32_t offset) {
  return static_cast<volatile std::uint8_t*>(window) + offset;
}

}  // namespace

Handle OpenDevice(const std::string& path) {
  if (const ZqEmuPort* emu = Emu()) {
    const Handle h = emu->OpenDevice(path.c_str());
    return h == 0 ? kInvalidHandle : h;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return kInvalidHandle;
  return reinterpret_cast<Handle>(h);
}

std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize) {
  if (device == kInvalidHandle) return 0;
  if (const ZqEmuPort* emu = Emu()) return emu->DeviceIoControl(device, code, in, inSize, out, outSize);
  // Only the count of bytes returned tells success; the call's result does not.
  DWORD returned = 0;
  ::DeviceIoControl(AsHandle(device), code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
  return returned;
}

void CloseDevice(Handle device) {
  if (device == kInvalidHandle) return;
  if (const ZqEmuPort* emu = Emu()) {
    emu->CloseDevice(device);
    return;
  }
  CloseHandle(AsHandle(device));
}

void NameBoardKind(const std::string& kernelName, const std::string& sensor) {
  if (const ZqEmuPort* emu = Emu()) emu->PreferBoardKind(kernelName.c_str(), sensor.c_str());
}

std::uint64_t CurrentProcessHandle() {
  // The pseudo handle, zero-extended from its 32-bit form.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetCurrentProcess()));
}

Handle OpenEvent(const std::string& name) {
  if (const ZqEmuPort* emu = Emu()) return emu->OpenEvent(name.c_str());
  HANDLE h = OpenEventA(EVENT_ALL_ACCESS, TRUE, name.c_str());
  return reinterpret_cast<Handle>(h);  // 0 when there is none
}

std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs) {
  if (const ZqEmuPort* emu = Emu()) return emu->WaitEvent(event, timeoutMs);
  return static_cast<std::int32_t>(WaitForSingleObject(AsHandle(event), timeoutMs));
}

void SetEvent(Handle event) {
  if (const ZqEmuPort* emu = Emu()) {
    emu->SetEvent(event);
    return;
  }
  ::SetEvent(AsHandle(event));
}

void CloseEvent(Handle event) {
  if (event == 0 || event == kInvalidHandle) return;
  if (const ZqEmuPort* emu = Emu()) {
    emu->CloseEvent(event);
    return;
  }
  CloseHandle(AsHandle(event));
}

std::uint32_t ReadReg(volatile void* window, std::uint32_t offset) {
  if (const ZqEmuPort* emu = Emu()) return emu->ReadReg(window, offset);
  return *reinterpret_cast<volatile std::uint32_t*>(At(window, offset));
}

void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value) {
  if (const ZqEmuPort* emu = Emu()) {
    emu->WriteReg(window, offset, value);
    return;
  }
  *reinterpret_cast<volatile std::uint32_t*>(At(window, offset)) = value;
}

void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value) {
  if (const ZqEmuPort* emu = Emu()) {
    emu->WriteRegByte(window, offset, value);
    return;
  }
  *At(window, offset) = value;
}

std::uint32_t TickCount() {
  const ZqEmuPort* emu = Emu();
  if (emu != nullptr && emu->ManualClock()) return static_cast<std::uint32_t>(emu->ManualMs());
  return GetTickCount();
}

std::uint64_t ReadTsc() {
  const ZqEmuPort* emu = Emu();
  if (emu != nullptr && emu->ManualClock()) return emu->ManualMs() * testing::kManualTscPerMs;
  return __rdtsc();
}

namespace {
// A thread stepping the manual clock lets the others run now and then, not
// at every step: on a loaded machine each switch hands the processor to every
// other runnable thread, and a poll of a few thousand steps would take
// minutes.
void SwitchNowAndThen() {
  static std::atomic<std::uint32_t> steps{0};
  if ((steps.fetch_add(1, std::memory_order_relaxed) & 63) == 0) SwitchToThread();
}
}  // namespace

void SleepMs(std::uint32_t ms) {
  const ZqEmuPort* emu = Emu();
  if (emu != nullptr && emu->ManualClock()) {
    emu->AdvanceClock(ms);
    SwitchNowAndThen();
    return;
  }
  Sleep(ms);
}

void DispatchMessages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    // The host's own loop ends on WM_QUIT: leave it for that loop to see.
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

bool ServeSentMessages(std::uint32_t ms) {
  if (!IsGUIThread(FALSE)) return false;
  MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_SENDMESSAGE, 0);
  // Delivers the messages sent from other threads; posted ones stay queued.
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  return true;
}

namespace {
// Its address names the module this copy of the platform layer is linked into.
void ModuleAnchor() {}

HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleAnchor), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace

std::string ModulePath() {
  HMODULE module = ThisModule();
  if (module == nullptr) return {};
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(path, n);
}

std::string ProgramPath() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(path, n);
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const std::size_t sep = path.find_last_of("\\/:");
  if (sep == std::string::npos) return {};
  std::string folder = path.substr(0, sep + 1);
  if (folder.back() == ':') folder += '\\';
  return folder;
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::string query = folder;
  if (!query.empty() && query.back() != '\\' && query.back() != '/' && query.back() != ':') query += '\\';
  // Every name, matched here: the system's own matching also looks at short
  // names, so that "*.rbf" would find "a.rbfx".
  query += '*';
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(query.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (NameMatches(data.cFileName, pattern)) names.emplace_back(data.cFileName);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool LoadStringResource(std::uint32_t id, std::string& utf8) {
  HMODULE module = ThisModule();
  if (module == nullptr || id > 0xFFFF) return false;
  // Read with the loader's own calls rather than LoadString, which lives in
  // the window library and must not be called while this library loads.
  // Strings lie in blocks of sixteen, each a length word and as many UTF-16
  // units.
  HRSRC block = FindResourceA(module, MAKEINTRESOURCEA(id / 16 + 1), MAKEINTRESOURCEA(6));  // a string block
  if (block == nullptr) return false;
  HGLOBAL data = LoadResource(module, block);
  const auto* p = static_cast<const WORD*>(data != nullptr ? LockResource(data) : nullptr);
  if (p == nullptr) return false;
  const WORD* const end = p + SizeofResource(module, block) / sizeof(WORD);
  for (std::uint32_t i = 0; i < id % 16; ++i) {
    if (p >= end) return false;
    p += 1 + *p;
  }
  if (p >= end || *p == 0 || p + 1 + *p > end) return false;
  const auto* text = reinterpret_cast<const wchar_t*>(p + 1);
  const int length = *p;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  utf8.assign(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return true;
}

// --- Programs ----------------------------------------------------------------

Handle StartProgram(const std::string& file) {
  if (file.empty()) return kInvalidHandle;
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  char commandLine[1] = {0};  // writable, as the call requires
  if (!CreateProcessA(file.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return kInvalidHandle;
  }
  // Only the process is watched; its first thread's handle is not needed.
  CloseHandle(info.hThread);
  return reinterpret_cast<Handle>(info.hProcess);
}

std::int32_t WaitProgram(Handle process, std::uint32_t timeoutMs) {
  if (process == 0 || process == kInvalidHandle) return kWaitFailed;
  return static_cast<std::int32_t>(WaitForSingleObject(AsHandle(process), timeoutMs));
}

void CloseProgram(Handle process) {
  if (process == 0 || process == kInvalidHandle) return;
  CloseHandle(AsHandle(process));
}

// --- Threads -----------------------------------------------------------------

namespace {

int SystemPriorityOf(int priorityClass) {
  switch (priorityClass) {
    case kPriorityIdle: return THREAD_PRIORITY_IDLE;
    case kPriorityLowest: return THREAD_PRIORITY_LOWEST;
    case kPriorityBelowNormal: return THREAD_PRIORITY_BELOW_NORMAL;
    case kPriorityAboveNormal: return THREAD_PRIORITY_ABOVE_NORMAL;
    case kPriorityHighest: return THREAD_PRIORITY_HIGHEST;
    case kPriorityTimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
    default: return THREAD_PRIORITY_NORMAL;
  }
}

}  // namespace

TUnload UnloadState() {
  // ntdll's own answer to "does the process end": set from the loader's
  // shutdown on, when every other thread has been ended.
  using TShutdown = BOOLEAN(NTAPI*)();
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto shutdown =
      ntdll != nullptr ? reinterpret_cast<TShutdown>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")) : nullptr;
  return TUnload{shutdown != nullptr && shutdown() != FALSE, false};
}

bool ThreadPriority::Set(int priorityClass) {
  if (priorityClass < kPriorityIdle || priorityClass > kPriorityTimeCritical) return false;
  return ::SetThreadPriority(GetCurrentThread(), SystemPriorityOf(priorityClass)) != FALSE;
}

// --- Library threads -----------------------------------------------------
//
// The unload runs under the loader's lock, which a thread needs to end, so
// it cannot wait for a thread to end. A thread let go holds a reference to
// the library and leaves through FreeLibraryAndExitThread, so the library
// cannot be unmapped before the thread is out of its code. From the unload
// on, a thread whose body returns parks in a wait it never leaves, holding no
// lock, and the unload ends it there.

struct LibraryThread::Run {
  // kStarting until the thread enters its body: a thread the system has made
  // but not yet run (it waits for the loader's lock, which an unload holds)
  // has run none of the library's code, and an unload ends it there.
  enum : int { kStarting, kRunning, kLetGo, kParked, kEnding, kCancelled };
  std::function<void()> body;
  std::atomic<int> state{kStarting};
  HANDLE thread = nullptr;
  HMODULE module = nullptr;  // the let-go thread's reference
};

namespace {

std::atomic<bool> gParkAtEnd{false};

[[noreturn]] void ParkForever() {
  for (;;) Sleep(INFINITE);
}

DWORD WINAPI LibraryThreadMain(void* param) {
  auto* run = static_cast<LibraryThread::Run*>(param);
  int starting = LibraryThread::Run::kStarting;
  if (!run->state.compare_exchange_strong(starting, LibraryThread::Run::kRunning) &&
      starting == LibraryThread::Run::kCancelled) {
    // The unload came first and ends this thread; it touches nothing more.
    ParkForever();
  }
  run->body();
  run->body = nullptr;
  int running = LibraryThread::Run::kRunning;
  const int next = gParkAtEnd.load() ? LibraryThread::Run::kParked : LibraryThread::Run::kEnding;
  if (run->state.compare_exchange_strong(running, next)) {
    if (next == LibraryThread::Run::kEnding) return 0;
    ParkForever();
  }
  // Let go: the record is this thread's, and so is a reference to the library.
  const HMODULE module = run->module;
  delete run;
  FreeLibraryAndExitThread(module, 0);
}

// Ends a thread that runs none of the library's code any more, or only the
// few instructions from its last mark to the system's exit, before the
// library is unmapped under it. It holds no lock of ours there, and the
// loader's lock, which its exit needs, is the unload's.
void EndThreadAtUnload(LibraryThread::Run* run) {
  TerminateThread(run->thread, 0);
  WaitForSingleObject(run->thread, 1000);
  CloseHandle(run->thread);
  delete run;
}

}  // namespace

LibraryThread::~LibraryThread() {
  if (run_ != nullptr) LetGo();
}

bool LibraryThread::Start(std::function<void()> body) {
  auto run = std::make_unique<Run>();
  run->body = std::move(body);
  run->thread = CreateThread(nullptr, 0, LibraryThreadMain, run.get(), 0, nullptr);
  if (run->thread == nullptr) return false;
  run_ = run.release();
  return true;
}

void LibraryThread::Join() {
  if (run_ == nullptr) return;
  WaitForSingleObject(run_->thread, INFINITE);
  CloseHandle(run_->thread);
  delete run_;
  run_ = nullptr;
}

void LibraryThread::LetGo() {
  if (run_ == nullptr) return;
  Run* run = run_;
  run_ = nullptr;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LibraryThreadMain),
                          &module)) {
    // No reference to hold: the thread ends as a joined one would.
    CloseHandle(run->thread);
    return;
  }
  run->module = module;
  CloseHandle(run->thread);
  run->thread = nullptr;
  // A thread not yet in its body is let go as well: it enters, runs and
  // leaves through the reference.
  int state = run->state.load();
  while (state == Run::kStarting || state == Run::kRunning) {
    if (run->state.compare_exchange_weak(state, Run::kLetGo)) return;
  }
  // Its body had returned already: it ends without the reference.
  FreeLibrary(module);
  if (state == Run::kEnding) delete run;
}

void LibraryThread::EndAtUnload(std::uint32_t ms) {
  if (run_ == nullptr) return;
  Run* run = run_;
  run_ = nullptr;
  int starting = Run::kStarting;
  if (run->state.compare_exchange_strong(starting, Run::kCancelled)) {
    EndThreadAtUnload(run);
    return;
  }
  for (std::uint32_t waited = 0; run->state.load() == Run::kRunning && waited < ms; ++waited) {
    if (WaitForSingleObject(run->thread, 1) == WAIT_OBJECT_0) break;
  }
  switch (run->state.load()) {
    case Run::kParked:
    case Run::kEnding:
      // Ending may have marked itself while the unload began and still be
      // on its way out of the library's code.
      EndThreadAtUnload(run);
      return;
    default:
      // Still in its body (a callback that does not return): nothing safe is
      // left to do but to let it be.
      CloseHandle(run->thread);
      return;
  }
}

void LibraryThread::ParkAtEnd() { gParkAtEnd.store(true); }

void LibraryThread::JoinLetGo() {}

namespace testing {

void UseManualClock(bool on, std::uint32_t startTick) {
  if (const ZqEmuPort* emu = Emu()) emu->UseManualClock(on, startTick);
}

void AdvanceClock(std::uint32_t ms) {
  if (const ZqEmuPort* emu = Emu()) emu->AdvanceClock(ms);
}

bool ManualClock() {
  const ZqEmuPort* emu = Emu();
  return emu != nullptr && emu->ManualClock();
}

int CurrentThreadSystemPriority() { return GetThreadPriority(GetCurrentThread()); }

namespace {
std::atomic<std::uint32_t> gLockWaitMs{0};  // this module's own
}  // namespace

void UseLockWait(std::uint32_t ms) { gLockWaitMs.store(ms); }

std::uint32_t LockWait() { return gLockWaitMs.load(); }

}  // namespace testing

}  // namespace zq::platform
