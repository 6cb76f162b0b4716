// The emulated machine: board table, handles, named events, the register
// accessor and the manual clock, behind the calls the platform layer makes.
#include "emulator/machine.h"

#if defined(_WIN32)
#include <windows.h>
#undef OpenEvent
#undef SetEvent
#endif

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"
#include "emulator/port.h"
#include "emulator/trace.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zq::emu {

namespace {

// When set, ClockMs, ClockTsc and WaitEvent time-outs follow g_manualMs instead of the steady
// clock.
std::atomic<bool> g_manualClock{false};
// The manual clock's reading in milliseconds: UseManualClock sets it and AdvanceClock adds to it.
std::atomic<std::uint64_t> g_manualMs{0};
// This and the next three are only stored and read back by the port setters and getters at the end
// of this file.
std::atomic<bool> g_noUnnamedFiles{false};
std::atomic<port::FileStepHook> g_fileStepHook{nullptr};
std::atomic<std::uint32_t> g_lockWaitMs{0};
std::atomic<int> g_lockError{0};

const std::string kDevicePrefix = "\\\\.\\";

// Notifies while holding eventMu, so a waiter that has checked the clock but not yet blocked
// cannot miss the wake-up. Every event in waiting is woken because its time-out may now have
// passed.
void WakeWaiters() {
  Machine& m = TheMachine();
  std::lock_guard lk(m.eventMu);
  m.clockCv.notify_all();
  for (Board::Event* e : m.waiting) e->cv.notify_all();
}

std::uint64_t SteadyNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Listeners are copied out under clockMu and called after it is released. Expired entries are
// pruned on each step.
void TellClockListeners() {
  Machine& m = TheMachine();
  std::vector<std::shared_ptr<ClockListener>> live;
  {
    std::lock_guard lk(m.clockMu);
    std::erase_if(m.clockListeners, [](const auto& w) { return w.expired(); });
    for (const auto& w : m.clockListeners)
      if (auto l = w.lock()) live.push_back(std::move(l));
  }
  for (const auto& l : live) l->OnClockStep();
}

// Linear search: with a window at 0x1000, address 0x1010 gives base 0x1000. An unplugged board
// that has not yet been pruned returns null even though base was set.
std::shared_ptr<Board> BoardOfWindow(std::uintptr_t address, std::uintptr_t* base) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.windowMu);
  for (const auto& [start, weak] : m.windows) {
    if (address >= start && address < start + kRegWindowBytes) {
      *base = start;
      return weak.lock();
    }
  }
  return nullptr;
}

}  // namespace

std::uint64_t ClockMs() {
  if (g_manualClock.load()) return g_manualMs.load();
  // Steady-clock nanoseconds divided down to whole milliseconds.
  return SteadyNs() / 1000000u;
}

// Units depend on the clock: manual milliseconds scaled by kManualTscPerMs, the CPU timestamp
// counter on x86, and steady nanoseconds elsewhere.
std::uint64_t ClockTsc() {
  if (g_manualClock.load()) return g_manualMs.load() * port::kManualTscPerMs;
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return SteadyNs();
#endif
}

void WakeClockWaiters() { WakeWaiters(); }

bool WaitForClock(std::uint64_t dueMs, const std::function<bool()>& stop) {
  Machine& m = TheMachine();
  std::unique_lock lk(m.eventMu);
  for (;;) {
    // Stop is checked before the clock, so it wins when both hold.
    if (stop()) return false;
    const std::uint64_t now = ClockMs();
    if (now >= dueMs) return true;
    // The manual clock's steps wake us; the bound notices a switch of clocks.
    const std::uint64_t waitMs = g_manualClock.load() ? 20 : std::min<std::uint64_t>(dueMs - now, 20);
    m.clockCv.wait_for(lk, std::chrono::milliseconds(waitMs));
  }
}

// Held weakly: the machine does not keep a listener alive, and expired ones are dropped on the
// next step.
void AddClockListener(const std::weak_ptr<ClockListener>& listener) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.clockMu);
  m.clockListeners.push_back(listener);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
#if defined(_WIN32)
  std::vector<char> value(32768);
  const DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
  // A set but empty variable also gives n == 0; it falls through and returns an empty string.
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // A value that does not fit the buffer reads as an empty string.
  if (n >= value.size()) return std::string();
  return std::string(value.data(), n);
#else
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

Machine& TheMachine() {
  // Never destroyed: board libraries may still touch it while the process ends.
  static Machine* machine = new Machine;
  return *machine;
}

std::string UpperName(const std::string& name) {
  std::string s = name;
  // Cast through unsigned char so that bytes above 0x7F do not reach toupper as negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void WithdrawEventNames(Board& board) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  const auto event = board.EventObject();
  // Open event handles keep their own shared_ptr and still work; only lookup by name stops.
  std::erase_if(m.events, [&](const auto& e) { return e.second == event; });
}

void PublishEventNames(Board& board) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  const auto event = board.EventObject();
  // Old names are cleared first so a changed name list leaves nothing stale. An unplugged board
  // ends with no names, and a name another board already uses now points to this board's event.
  std::erase_if(m.events, [&](const auto& e) { return e.second == event; });
  if (!board.Plugged()) return;
  for (const std::string& name : board.EventNames()) m.events[name] = event;
}

void SignalEvent(Board::Event& event) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.eventMu);
  // The signal stays pending until a WaitEvent takes it. notify_all wakes every waiter, but only
  // one clears signaled.
  event.signaled = true;
  ++event.signals;
  event.cv.notify_all();
}

bool EventIsPending(const Board::Event& event) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.eventMu);
  return event.signaled;
}

std::uint32_t EventWaiterCount(const Board::Event& event) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.eventMu);
  return event.waiters;
}

std::uint64_t EventWakeupCount(const Board::Event& event) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.eventMu);
  return event.wakeups;
}

std::uint32_t EventSignalCount(const Board::Event& event) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.eventMu);
  return event.signals;
}

// --- Plugging boards ---------------------------------------------------------

std::shared_ptr<Board> Plug(const BoardConfig& config) {
  NoteExplicitPlug();
  // Refuses an empty kernel name, a digit above 9 and more than kMaxBuffers buffers before
  // building the board.
  if (config.kernelName.empty() || config.digit > 9 || config.bufferCount > kMaxBuffers) return nullptr;
  auto board = std::make_shared<Board>(config);
  if (!board->Valid()) return nullptr;
  Machine& m = TheMachine();
  {
    std::lock_guard lk(m.mu);
    const std::string key = UpperName(board->Name());
    // Names are unique regardless of case: a second board whose name differs only in case is
    // refused.
    if (m.boards.count(key) != 0) return nullptr;
    m.boards[key] = board;
  }
  // Records the register window so ReadReg and WriteReg can route accesses at that address to this
  // board.
  const auto window = reinterpret_cast<std::uintptr_t>(board->RegWindow());
  {
    std::lock_guard lk(m.windowMu);
    m.windows.emplace_back(window, board);
  }
  // Published only after the board is in the table, taking mu again.
  PublishEventNames(*board);
  return board;
}

bool Unplug(const std::string& name) {
  Machine& m = TheMachine();
  std::shared_ptr<Board> board;
  {
    std::lock_guard lk(m.mu);
    auto it = m.boards.find(UpperName(name));
    if (it == m.boards.end()) return false;
    board = it->second;
    m.boards.erase(it);
    // Open device handles still hold the board, so a later CloseDevice reaches HandleClosed on the
    // unplugged board.
    board->MarkUnplugged();
    const auto event = board->EventObject();
    std::erase_if(m.events, [&](const auto& e) { return e.second == event; });
  }
  {
    std::lock_guard lk(m.windowMu);
    // Also drops windows of boards that are already gone.
    std::erase_if(m.windows, [&](const auto& w) { return w.second.lock() == board || w.second.expired(); });
  }
  return true;
}

void UnplugAll() {
  std::vector<std::string> names;
  {
    Machine& m = TheMachine();
    std::lock_guard lk(m.mu);
    // Names are copied first because Unplug takes mu itself.
    for (const auto& [key, board] : m.boards) names.push_back(key);
  }
  for (const auto& name : names) Unplug(name);
}

std::shared_ptr<Board> Find(const std::string& name) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  auto it = m.boards.find(UpperName(name));
  return it == m.boards.end() ? nullptr : it->second;
}

std::uint32_t OpenDeviceHandles() {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  return static_cast<std::uint32_t>(
      std::count_if(m.handles.begin(), m.handles.end(), [](const auto& h) { return h.second.kind == HandleRecord::kDevice; }));
}

std::uint32_t OpenEventHandles() {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  return static_cast<std::uint32_t>(
      std::count_if(m.handles.begin(), m.handles.end(), [](const auto& h) { return h.second.kind == HandleRecord::kEvent; }));
}

// --- The platform's calls ------------------------------------------------------

namespace port {

namespace {

// The shared_ptr keeps the board alive through Request even if it is unplugged meanwhile.
std::shared_ptr<Board> DeviceOf(Handle h) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  auto it = m.handles.find(h);
  if (it == m.handles.end() || it->second.kind != HandleRecord::kDevice) return nullptr;
  return it->second.board;
}

std::shared_ptr<Board::Event> EventOf(Handle h) {
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  auto it = m.handles.find(h);
  if (it == m.handles.end() || it->second.kind != HandleRecord::kEvent) return nullptr;
  return it->second.event;
}

// Caller holds mu. Handles run 0x100, 0x104, 0x108 and so on and are not reused.
Handle NewHandleLocked(Machine& m) {
  const Handle h = m.nextHandle;
  m.nextHandle += 4;
  return h;
}

}  // namespace

Handle OpenDevice(const std::string& path) {
  EnsureDefaultBoards();
  // Needs the prefix plus at least one character. A path without the prefix never opens and yields
  // -1.
  const bool prefixed = path.size() > kDevicePrefix.size() && path.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0;
  const std::string name = prefixed ? path.substr(kDevicePrefix.size()) : path;
  std::shared_ptr<Board> board;
  Handle h = -1;
  if (prefixed) {
    Machine& m = TheMachine();
    std::lock_guard lk(m.mu);
    auto it = m.boards.find(UpperName(name));
    if (it != m.boards.end()) {
      board = it->second;
      // The handle number is consumed even when TryOpen refuses.
      const Handle candidate = NewHandleLocked(m);
      if (board->TryOpen(candidate)) {
        h = candidate;
        m.handles[h] = HandleRecord{HandleRecord::kDevice, board, nullptr};
      }
    }
  }
  if (trace::On()) {
    if (h == -1)
      trace::Event(board.get(), trace::Format("open %s failed", board ? board->Name().c_str() : name.c_str()));
    else
      trace::Event(board.get(), trace::Format("open %s handle=0x%llX", board->Name().c_str(),
                                              static_cast<unsigned long long>(h)));
  }
  // Runs after mu is released.
  if (h != -1) NoteDeviceOpened(board);
  return h;
}

std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize) {
  auto board = DeviceOf(device);
  // Unknown handles and event handles return 0 without reaching a board.
  if (!board) return 0;
  return board->Request(device, code, in, inSize, out, outSize);
}

void CloseDevice(Handle device) {
  Machine& m = TheMachine();
  std::shared_ptr<Board> board;
  {
    std::lock_guard lk(m.mu);
    auto it = m.handles.find(device);
    if (it == m.handles.end() || it->second.kind != HandleRecord::kDevice) return;
    board = std::move(it->second.board);
    m.handles.erase(it);
  }
  // HandleClosed runs after mu is released and the handle is already gone from the table.
  board->HandleClosed(device);
  if (trace::On())
    trace::Event(board.get(), trace::Format("close %s handle=0x%llX", board->Name().c_str(),
                                            static_cast<unsigned long long>(device)));
}

Handle OpenEvent(const std::string& name) {
  EnsureDefaultBoards();
  Machine& m = TheMachine();
  std::lock_guard lk(m.mu);
  // Unlike board names, event names match exactly, case included. Failure returns 0 rather than
  // -1, and each open gets a new handle to the same event.
  auto it = m.events.find(name);
  if (it == m.events.end()) return 0;
  const Handle h = NewHandleLocked(m);
  m.handles[h] = HandleRecord{HandleRecord::kEvent, nullptr, it->second};
  return h;
}

std::int32_t WaitEvent(Handle handle, std::uint32_t timeoutMs) {
  auto event = EventOf(handle);
  if (!event) return kWaitFailed;
  Machine& m = TheMachine();
  std::unique_lock lk(m.eventMu);
  // A real-clock deadline is fixed at entry and not pushed back by wake-ups.
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::uint64_t manualStart = g_manualMs.load();
  // Listed while it waits, so that a move of the clock reaches it.
  struct Waiting {
    Machine& m;
    Board::Event& e;
    Waiting(Machine& machine, Board::Event& event) : m(machine), e(event) {
      if (e.waiters++ == 0) m.waiting.insert(&e);
    }
    ~Waiting() {
      if (--e.waiters == 0) m.waiting.erase(&e);
    }
  } waiting(m, *event);
  for (;;) {
    if (event->signaled) {
      event->signaled = false;  // auto-reset: one waiter takes it
      return kWaitObject0;
    }
    // A zero time-out only polls the current state.
    if (timeoutMs == 0) return kWaitTimeout;
    if (timeoutMs == kInfinite) {
      event->cv.wait(lk);
      ++event->wakeups;
    } else if (g_manualClock.load()) {
      // Manual time-outs count from the reading at entry: starting at 100 with 50 ms, the wait
      // times out once the clock reaches 150.
      if (g_manualMs.load() - manualStart >= timeoutMs) return kWaitTimeout;
      // The clock's owner wakes us; the period only notices a switch back
      // to the real clock.
      event->cv.wait_for(lk, std::chrono::milliseconds(20));
      ++event->wakeups;
    } else {
      if (std::chrono::steady_clock::now() >= realDeadline) return kWaitTimeout;
      event->cv.wait_until(lk, realDeadline);
      ++event->wakeups;
    }
  }
}

void SetEvent(Handle handle) {
  // Unknown or device handles are ignored.
  if (auto event = EventOf(handle)) SignalEvent(*event);
}

void CloseEvent(Handle handle) {
  Machine& m = TheMachine();
  // Declared before the lock, so a last reference to the event is released after mu is unlocked.
  std::shared_ptr<Board::Event> event;
  std::lock_guard lk(m.mu);
  auto it = m.handles.find(handle);
  if (it == m.handles.end() || it->second.kind != HandleRecord::kEvent) return;
  event = std::move(it->second.event);
  m.handles.erase(it);
}

std::uint32_t ReadReg(volatile void* window, std::uint32_t offset) {
  const auto at = reinterpret_cast<std::uintptr_t>(window);
  std::uintptr_t base = 0;
  // The board sees the offset from its window start: a pointer 8 bytes into the window with offset
  // 4 reads board offset 12.
  if (auto board = BoardOfWindow(at, &base)) return board->BoardRead(static_cast<std::uint32_t>(at - base) + offset);
  // Not a board's window: plain memory (a test's own array).
  if ((at + offset) % 4 != 0) return 0xFFFFFFFFu;
  return LoadWordAt(window, offset);
}

namespace {
// A store of Width bytes into a board's register window; false when Window
// belongs to no board.
bool WriteBoardReg(volatile void* window, std::uint32_t offset, std::uint32_t value, std::uint8_t width) {
  const auto at = reinterpret_cast<std::uintptr_t>(window);
  std::uintptr_t base = 0;
  auto board = BoardOfWindow(at, &base);
  if (!board) return false;
  // Same offset rule as ReadReg; Width tells the board a word or a byte store.
  board->BoardWrite(static_cast<std::uint32_t>(at - base) + offset, value, width);
  return true;
}
}  // namespace

void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value) {
  if (WriteBoardReg(window, offset, value, 4)) return;
  // Not a board's window: plain memory (a test's own array).
  if ((reinterpret_cast<std::uintptr_t>(window) + offset) % 4 != 0) return;
  StoreWordAt(window, offset, value);
}

void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value) {
  if (WriteBoardReg(window, offset, value, 1)) return;
  // Byte stores to plain memory have no alignment rule and are relaxed atomic stores.
  auto* p = const_cast<std::uint8_t*>(static_cast<volatile std::uint8_t*>(window)) + offset;
  std::atomic_ref<std::uint8_t>(*p).store(value, std::memory_order_relaxed);
}

void UseManualClock(bool on, std::uint32_t startTick) {
  // The tick is stored before the flag, so a reader that sees the flag set reads the new tick. The
  // wake-up makes waiters recheck under the new clock.
  g_manualMs.store(startTick);
  g_manualClock.store(on);
  WakeWaiters();
}

void AdvanceClock(std::uint32_t ms) {
  // The reading moves even when the manual clock is off, but listeners are told only when it is
  // on, on this thread and after waiters are woken.
  g_manualMs.fetch_add(ms);
  WakeWaiters();
  if (g_manualClock.load()) TellClockListeners();
}

bool ManualClock() { return g_manualClock.load(); }

std::uint64_t ManualMs() { return g_manualMs.load(); }

bool PreferBoardKind(const std::string& kernelName, const std::string& sensor) {
  return emu::PreferBoardKind(kernelName, sensor);
}

void SetFileSystem(bool noUnnamedFiles, FileStepHook hook) {
  g_noUnnamedFiles.store(noUnnamedFiles);
  g_fileStepHook.store(hook);
}

bool NoUnnamedFiles() { return g_noUnnamedFiles.load(); }

void FileStep(int step, const std::string& name) {
  // With no hook set, steps are ignored.
  if (const FileStepHook hook = g_fileStepHook.load()) hook(step, name.c_str());
}

void SetLockError(int error) { g_lockError.store(error); }

int LockError() { return g_lockError.load(); }

void SetLockWait(std::uint32_t ms) { g_lockWaitMs.store(ms); }

std::uint32_t LockWait() { return g_lockWaitMs.load(); }

}  // namespace port

}  // namespace zq::emu
