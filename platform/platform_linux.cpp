// Linux back end: the kernel driver, its events and the board registers are
// the emulator's; the clock is the system's unless a test runs it by hand.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "emulator/port.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zq::platform {

Handle OpenDevice(const std::string& path) {
  const Handle h = emu::port::OpenDevice(path);
  return h == 0 ? kInvalidHandle : h;
}

std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize) {
  if (device == kInvalidHandle) return 0;
  return emu::port::DeviceIoControl(device, code, in, inSize, out, outSize);
}

void CloseDevice(Handle device) {
  if (device != kInvalidHandle) emu::port::CloseDevice(device);
}

void NameBoardKind(const std::string& kernelName, const std::string& sensor) {
  emu::port::PreferBoardKind(kernelName, sensor);
}

// What GetCurrentProcess gives a 32-bit process, zero-extended.
std::uint64_t CurrentProcessHandle() { return 0xFFFFFFFFull; }

Handle OpenEvent(const std::string& name) { return emu::port::OpenEvent(name); }

std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs) { return emu::port::WaitEvent(event, timeoutMs); }

void SetEvent(Handle event) { emu::port::SetEvent(event); }

void CloseEvent(Handle event) { emu::port::CloseEvent(event); }

std::uint32_t ReadReg(volatile void* window, std::uint32_t offset) { return emu::port::ReadReg(window, offset); }

void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value) {
  emu::port::WriteReg(window, offset, value);
}

void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value) {
  emu::port::WriteRegByte(window, offset, value);
}

namespace {

std::uint64_t SteadyNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::uint32_t TickCount() {
  if (emu::port::ManualClock()) return static_cast<std::uint32_t>(emu::port::ManualMs());
  return static_cast<std::uint32_t>(SteadyNs() / 1000000u);
}

std::uint64_t ReadTsc() {
  if (emu::port::ManualClock()) return emu::port::ManualMs() * testing::kManualTscPerMs;
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return SteadyNs();
#endif
}

namespace {
// A thread stepping the manual clock lets the others run now and then, not
// at every step: on a loaded machine each yield hands the processor to every
// other runnable process, and a poll of a few thousand steps would take
// minutes.
void YieldNowAndThen() {
  static std::atomic<std::uint32_t> steps{0};
  if ((steps.fetch_add(1, std::memory_order_relaxed) & 63) == 0) std::this_thread::yield();
}
}  // namespace

void SleepMs(std::uint32_t ms) {
  if (emu::port::ManualClock()) {
    emu::port::AdvanceClock(ms);
    YieldNowAndThen();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// No window system here: nothing waits to be dispatched.
void DispatchMessages() {}

bool ServeSentMessages(std::uint32_t) { return false; }

namespace {
// Its address names the module this copy of the platform layer is linked into.
void ModuleAnchor() {}
}  // namespace

// The library's destructors run on dlclose and at exit, with its threads
// still running and free to end.
TUnload UnloadState() { return TUnload{false, true}; }

std::string ModulePath() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ModuleAnchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) return resolved;
    return map->l_name;
  }
  // The main program has no name in its link map.
  return ProgramPath();
}

std::string ProgramPath() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  return std::string(exe, static_cast<std::size_t>(n));
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  const std::string dir = folder.empty() ? std::string(".") : folder;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (!NameMatches(name, pattern)) continue;
    struct stat st {};
    // Follows links, as a Windows search reports what a link points to.
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Linux modules keep no string resources.
bool LoadStringResource(std::uint32_t, std::string&) { return false; }

// --- Programs ----------------------------------------------------------------
//
// A process handle names a record of the started child. Its end is watched
// through a process file descriptor (poll gives the time-out); where the
// kernel has none, the wait polls waitpid. Children closed while still
// running are reaped by later calls, so they do not stay zombies for long.

namespace {

struct Child {
  pid_t pid = 0;
  int pidfd = -1;
  bool reaped = false;  // guarded by ChildTable::mutex

  ~Child() {
    if (pidfd >= 0) close(pidfd);
  }
};

struct ChildTable {
  std::mutex mutex;
  std::map<Handle, std::shared_ptr<Child>> open;
  std::vector<std::shared_ptr<Child>> closedRunning;
  // Process handles are counted from here, apart from other handle kinds.
  Handle next = 0x70000000;
};

ChildTable& Children() {
  static ChildTable* const table = new ChildTable;  // outlives late callers
  return *table;
}

// Collects the child's exit status when it has ended; true when it has.
// Called with the table's lock held.
bool Reap(Child& c) {
  if (c.reaped) return true;
  const pid_t r = waitpid(c.pid, nullptr, WNOHANG);
  // ECHILD: someone else in the process collected it already.
  if (r == c.pid || (r < 0 && errno == ECHILD)) c.reaped = true;
  return c.reaped;
}

void ReapClosed(ChildTable& t) {
  auto& list = t.closedRunning;
  list.erase(std::remove_if(list.begin(), list.end(), [](const std::shared_ptr<Child>& c) { return Reap(*c); }),
             list.end());
}

}  // namespace

Handle StartProgram(const std::string& file) {
  if (file.empty()) return kInvalidHandle;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return kInvalidHandle;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kInvalidHandle;
  }
  // No inherited handles beyond the standard three, and signals as a freshly
  // started program expects them.
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char* const argv[] = {const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the name is not looked up on the PATH.
  const int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kInvalidHandle;

  auto child = std::make_shared<Child>();
  child->pid = pid;
  child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ChildTable& t = Children();
  std::lock_guard<std::mutex> lock(t.mutex);
  ReapClosed(t);
  const Handle h = t.next++;
  t.open.emplace(h, std::move(child));
  return h;
}

std::int32_t WaitProgram(Handle process, std::uint32_t timeoutMs) {
  ChildTable& t = Children();
  std::shared_ptr<Child> child;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.open.find(process);
    if (it == t.open.end()) return kWaitFailed;
    child = it->second;
    if (Reap(*child)) return kWaitObject0;
  }
  const auto start = std::chrono::steady_clock::now();
  auto remainingMs = [&]() -> int {
    if (timeoutMs == kInfinite) return -1;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(timeoutMs) - spent, 0, INT_MAX));
  };
  for (;;) {
    const int left = remainingMs();
    if (child->pidfd >= 0) {
      pollfd p{child->pidfd, POLLIN, 0};
      const int r = poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return kWaitFailed;
      if (r == 0) return kWaitTimeout;
    } else if (left != 0) {
      // No process descriptor: look again every few milliseconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 5 : std::min(left, 5)));
    }
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      if (Reap(*child)) return kWaitObject0;
    }
    if (left == 0) return kWaitTimeout;
  }
}

void CloseProgram(Handle process) {
  ChildTable& t = Children();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.open.find(process);
  if (it == t.open.end()) return;
  if (!Reap(*it->second)) t.closedRunning.push_back(it->second);
  t.open.erase(it);
  ReapClosed(t);
}

// --- Threads -----------------------------------------------------------------

namespace {

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int NiceFor(int priorityClass, int base) {
  int nice = base;
  switch (priorityClass) {
    case kPriorityIdle: return 19;
    case kPriorityLowest: nice = base + 10; break;
    case kPriorityBelowNormal: nice = base + 5; break;
    case kPriorityAboveNormal: nice = base - 5; break;
    case kPriorityHighest: nice = base - 10; break;
    case kPriorityTimeCritical: return -20;
    default: break;
  }
  return std::clamp(nice, -20, 19);
}

}  // namespace

bool ThreadPriority::Set(int priorityClass) {
  if (priorityClass < kPriorityIdle || priorityClass > kPriorityTimeCritical) return false;
  const pid_t tid = ThreadId();
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return false;
  if (!baseKnown_) {
    baseNice_ = now;
    baseKnown_ = true;
  }
  const int want = NiceFor(priorityClass, baseNice_);
  if (want == now) return true;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), want) == 0) return true;
  if (want > now) return false;
  // A raise beyond what the process may do: as far as its limit allows.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  const int ceiling = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  if (ceiling >= now) return false;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::max(want, ceiling)) == 0;
}

// --- Library threads -----------------------------------------------------
//
// An unload here may join threads, so none ever parks. Threads let go are
// kept, to be joined once their body has returned, or at the unload.

struct LibraryThread::Run {
  std::thread thread;
  std::function<void()> body;
  std::atomic<bool> ended{false};
  Run* next = nullptr;  // in the list of threads let go
};

namespace {

// The threads let go, linked through their records. The list and its lock
// live in the library's own data and are never destroyed: nothing of them is
// left on the heap when the library is unloaded.
LibraryThread::Run* gLetGo = nullptr;

std::mutex& LetGoMutex() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* mutex = new (storage) std::mutex;
  return *mutex;
}

// Joins the threads let go that Take picks, outside the list's lock.
template <class Take>
void JoinLetGoWhere(Take take) {
  LibraryThread::Run* done = nullptr;
  {
    std::lock_guard<std::mutex> lock(LetGoMutex());
    for (LibraryThread::Run** p = &gLetGo; *p != nullptr;) {
      LibraryThread::Run* r = *p;
      if (!take(*r)) {
        p = &r->next;
        continue;
      }
      *p = r->next;
      r->next = done;
      done = r;
    }
  }
  while (done != nullptr) {
    LibraryThread::Run* r = done;
    done = r->next;
    r->thread.join();
    delete r;
  }
}

bool OnOtherThread(const LibraryThread::Run& r) { return r.thread.get_id() != std::this_thread::get_id(); }

void JoinEndedLetGo() {
  JoinLetGoWhere([](const LibraryThread::Run& r) { return r.ended.load() && OnOtherThread(r); });
}

// At the end of the program (or of the library, after its unload joined
// them all): threads let go whose body has returned are joined, and any still
// in a host's callback are left to the system.
struct LetGoAtEnd {
  ~LetGoAtEnd() {
    JoinEndedLetGo();
    std::lock_guard<std::mutex> lock(LetGoMutex());
    for (LibraryThread::Run* r = gLetGo; r != nullptr; r = r->next) {
      if (OnOtherThread(*r)) r->thread.detach();
    }
  }
} letGoAtEnd;

}  // namespace

LibraryThread::~LibraryThread() {
  if (run_ != nullptr) LetGo();
}

bool LibraryThread::Start(std::function<void()> body) {
  JoinEndedLetGo();
  auto run = std::make_unique<Run>();
  run->body = std::move(body);
  Run* r = run.get();
  try {
    run->thread = std::thread([r] {
      r->body();
      r->body = nullptr;
      r->ended.store(true);
    });
  } catch (...) {
    return false;
  }
  run_ = run.release();
  return true;
}

void LibraryThread::Join() {
  if (run_ == nullptr) return;
  run_->thread.join();
  delete run_;
  run_ = nullptr;
}

void LibraryThread::LetGo() {
  if (run_ == nullptr) return;
  Run* r = run_;
  run_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(LetGoMutex());
    r->next = gLetGo;
    gLetGo = r;
  }
  JoinEndedLetGo();
}

void LibraryThread::EndAtUnload(std::uint32_t) { Join(); }

void LibraryThread::ParkAtEnd() {}

void LibraryThread::JoinLetGo() { JoinLetGoWhere(OnOtherThread); }

namespace testing {

void UseManualClock(bool on, std::uint32_t startTick) { emu::port::UseManualClock(on, startTick); }

void AdvanceClock(std::uint32_t ms) { emu::port::AdvanceClock(ms); }

bool ManualClock() { return emu::port::ManualClock(); }

void UseFileSystem(bool noUnnamedFiles, void (*hook)(int step, const char* name)) {
  emu::port::SetFileSystem(noUnnamedFiles, hook);
}

int CurrentThreadSystemPriority() { return getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId())); }

void UseLockWait(std::uint32_t ms) { emu::port::SetLockWait(ms); }

void UseLockError(int error) { emu::port::SetLockError(error); }

std::uint32_t LockWait() { return emu::port::LockWait(); }

}  // namespace testing

}  // namespace zq::platform
