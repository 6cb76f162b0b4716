// Process-wide state of the emulated machine: plugged boards, open handles,
// named events, register windows and the manual clock. Internal to zqemu.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace zq::emu {

// An auto-reset event; its state is guarded by Machine::eventMu. Its own
// waiters wait on its own condition variable: a signal wakes no other.
struct Board::Event {
  bool signaled = false;
  std::uint32_t signals = 0;
  std::uint32_t waiters = 0;
  std::uint64_t wakeups = 0;  // returns of a waiter from its condition variable
  std::condition_variable cv;
};

struct HandleRecord {
  enum Kind { kDevice, kEvent } kind;
  std::shared_ptr<Board> board;          // kDevice
  std::shared_ptr<Board::Event> event;   // kEvent
};

// Told after every step of the manual clock, on the thread that steps it.
class ClockListener {
 public:
  virtual ~ClockListener() = default;
  virtual void OnClockStep() = 0;
};

struct Machine {
  // Lock order: mu before a board's state lock; a board's register lock
  // before its state lock; windowMu and eventMu last (nothing is taken
  // while holding them).
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Board>> boards;  // by upper-case name
  std::map<std::intptr_t, HandleRecord> handles;
  std::intptr_t nextHandle = 0x100;
  std::map<std::string, std::shared_ptr<Board::Event>> events;  // by exact name

  // Register windows of plugged boards, for the register accessor.
  std::mutex windowMu;
  std::vector<std::pair<std::uintptr_t, std::weak_ptr<Board>>> windows;

  // Events' states and waits. Each event wakes its own waiters; a move or
  // switch of the clock wakes the clock's waiters and every event waiter
  // (whose time-out may have come).
  std::mutex eventMu;
  std::condition_variable clockCv;
  std::set<Board::Event*> waiting;  // events with a waiter

  // Listeners of the manual clock; nothing else is taken while holding it.
  std::mutex clockMu;
  std::vector<std::weak_ptr<ClockListener>> clockListeners;
};

Machine& TheMachine();
std::string UpperName(const std::string& name);
// Re-registers a board's event under the names its configuration asks for.
void PublishEventNames(Board& board);
void WithdrawEventNames(Board& board);
// Signals an event and wakes its waiters.
void SignalEvent(Board::Event& event);
bool EventIsPending(const Board::Event& event);
std::uint32_t EventSignalCount(const Board::Event& event);
std::uint32_t EventWaiterCount(const Board::Event& event);
std::uint64_t EventWakeupCount(const Board::Event& event);

// Waits until the emulator clock reads DueMs or later (true) or Stop()
// holds (false). Whoever makes Stop() hold calls WakeClockWaiters.
bool WaitForClock(std::uint64_t dueMs, const std::function<bool()>& stop);
void WakeClockWaiters();
void AddClockListener(const std::weak_ptr<ClockListener>& listener);

// A variable of the process's environment; nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace zq::emu
