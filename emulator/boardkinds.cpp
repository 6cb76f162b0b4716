// Registered board kinds, board lists (ZQ_EMULATOR_BOARDS) and the boards a
// process sees by default.
#include "emulator/boardkinds.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "emulator/machine.h"
#include "emulator/models/capture.h"

namespace zq::emu {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::vector<BoardKind>> kinds;  // by upper-case kernel name
};

Registry& TheRegistry() {
  // Never destroyed: kinds register from other files' static initialisers
  // and free-running boards may outlive the others' destruction.
  static Registry* registry = new Registry;
  return *registry;
}

constexpr std::uint32_t kMaxPeriodMs = 60000;
constexpr std::uint64_t kMaxBufferBytes = 256ull << 20;

// Gives the period in whole milliseconds, clamped to 1..60000: 25 fps gives 40, 30 fps gives
// 33.33, rounded to 33, and 3000 fps gives 0, raised to 1. A zero, negative or NaN rate fails the
// test and gives 40.
std::uint32_t PeriodOf(double frameRate) {
  if (!(frameRate > 0)) return 40;
  const double ms = std::round(1000.0 / frameRate);
  return static_cast<std::uint32_t>(std::clamp(ms, 1.0, double(kMaxPeriodMs)));
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Keeps empty parts, so N separators always yield N+1 parts: "a::b" gives {"a", "", "b"} and ""
// gives {""}.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A decimal number, or hexadecimal after "0x"; false on anything else or
// past Max.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value, bool hexOnly = false) {
  std::string s = text;
  // hexOnly reads the digits as hex even without a prefix; the reply code and the PCI ids use it.
  int base = hexOnly ? 16 : 10;
  // The prefix counts only when a digit may follow, so "0x" alone stays as it is and fails on the
  // 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s = s.substr(2);
    base = 16;
  }
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = v * base + static_cast<std::uint64_t>(d);
    // Checked after each digit, so the first digit that carries the value past max ends the parse;
    // with max 4, "10" fails at 10.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

// Switches that Board itself answers; the others go to its model.
std::string ApplyBoardSwitch(Board& board, const std::string& key, const std::string& value) {
  if (key == "failopen") {
    board.SetFailOpen(true);
  } else if (key == "mappedzero") {
    board.SetMappedZero(true);
  } else if (key == "reply") {
    // For example "reply=8000:16" gives code 0x8000 and 16 bytes. The length is decimal unless it
    // has a 0x prefix, and its bound of 0x7FFFFFFF keeps it within int32.
    const std::vector<std::string> parts = Split(value, ':');
    std::uint64_t code = 0, length = 0;
    if (parts.size() != 2 || !ParseNumber(parts[0], 0xFFFFFFFFu, &code, true) ||
        !ParseNumber(parts[1], 0x7FFFFFFF, &length))
      return "reply must be CODE:LEN (code in hex)";
    board.SetReply(static_cast<std::uint32_t>(code), static_cast<std::int32_t>(length));
  } else {
    // Unknown keys go to the model's SetSwitch, and its message is returned as is, so a model must
    // be set before the switches run.
    const std::shared_ptr<BoardModel> model = board.Model();
    if (!model) return "option '" + key + "' has no effect on a board without a model";
    return model->SetSwitch(board, key, value);
  }
  return {};
}

// Options that are fault switches, and whether they take a value.
const std::map<std::string, bool> kSwitches = {
    {"failopen", false}, {"mappedzero", false}, {"reply", true},  {"withhold", false}, {"dmabusy", false},
    {"dmastuck", false}, {"unfinished", false}, {"short", true},  {"caps", true},      {"pixels", true},
    {"fpga", true},      {"flash", true},    {"errors", true},    {"lineperiod", true},
};

// Applies one option to Entry; an error message, or empty.
std::string ApplyOption(const std::string& option, BoardEntry* entry) {
  // Splits at the first '=' only: "short=3=4" has key "short" and value "3=4".
  const std::size_t eq = option.find('=');
  const std::string key = option.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : option.substr(eq + 1);
  // Tells "key" apart from "key=": the second has a value, but an empty one.
  const bool hasValue = eq != std::string::npos;
  std::uint64_t n = 0;
  // Kept on the entry, not as a switch, because PlugEntries gives it to a frame-driven model
  // before any switch is applied.
  if (key == "nosignal") {
    if (hasValue) return "nosignal takes no value";
    entry->noSignal = true;
    return {};
  }
  if (const auto it = kSwitches.find(key); it != kSwitches.end()) {
    // For example "failopen=1" is rejected because it takes no value, and "short=" because it
    // needs one.
    if (it->second != hasValue || (hasValue && value.empty()))
      return it->second ? "option '" + key + "' needs a value" : "option '" + key + "' takes no value";
    // Only recorded here. Whether the board or its model accepts the switch shows once it is
    // plugged, in ApplyBoardSwitch.
    entry->switches.emplace_back(key, value);
    return {};
  }
  // Every option past this point needs a non-empty value.
  if (!hasValue || value.empty()) return "option '" + key + "' needs a value";
  if (key == "buffers") {
    if (!ParseNumber(value, kMaxBuffers, &n)) return "buffers must be 0..4";
    entry->config.bufferCount = static_cast<std::uint32_t>(n);
  } else if (key == "size") {
    // Example "2m": unit 1048576, digits "2", bound 268435456 / 1048576 = 256, so the size becomes
    // 2097152. "257m" fails.
    std::string digits = value;
    std::uint64_t unit = 1;
    const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(digits.back())));
    // With a 0x prefix a trailing k or m is not taken as a unit, so "0x10k" fails on the 'k'.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (!hex && (last == 'k' || last == 'm')) {
      unit = last == 'k' ? 1024 : 1024 * 1024;
      digits.pop_back();
    }
    if (!ParseNumber(digits, kMaxBufferBytes / unit, &n)) return "size must be a byte count up to 256m";
    // n * unit stays within 256 MiB, so it fits the uint32.
    entry->config.bufferSize = static_cast<std::uint32_t>(n * unit);
  } else if (key == "version") {
    if (!ParseNumber(value, 0xFFFFFFFFu, &n)) return "version must be a number";
    entry->config.driverVersion = static_cast<std::uint32_t>(n);
  } else if (key == "form") {
    if (value != "32" && value != "64") return "form must be 32 or 64";
    entry->config.use64 = value == "64";
  } else if (key == "period") {
    // Zero is refused separately because ParseNumber accepts it. periodSet makes PlugEntries hold
    // this period rather than only set it.
    if (!ParseNumber(value, kMaxPeriodMs, &n) || n == 0) return "period must be 1..60000 ms";
    entry->periodMs = static_cast<std::uint32_t>(n);
    entry->periodSet = true;
  } else if (key == "present") {
    if (!ParseNumber(value, 0xFFFFFFFFu, &n)) return "present must be a number";
    entry->config.boardPresent = static_cast<std::uint32_t>(n);
  } else if (key == "event") {
    static const std::map<std::string, EventNaming> kNamings = {{"byversion", EventNaming::ByVersion},
                                                                {"local", EventNaming::Local},
                                                                {"global", EventNaming::Global},
                                                                {"both", EventNaming::Both},
                                                                {"none", EventNaming::None}};
    const auto it = kNamings.find(value);
    if (it == kNamings.end()) return "event must be byversion, local, global, both or none";
    entry->config.eventNaming = it->second;
  } else if (key == "pci") {
    const std::vector<std::string> ids = Split(value, ':');
    // Without a third part the kind's revision is kept. All three parts are read as hex even
    // without 0x.
    std::uint64_t vendor = 0, device = 0, revision = entry->config.revision;
    if (ids.size() < 2 || ids.size() > 3 || !ParseNumber(ids[0], 0xFFFF, &vendor, true) ||
        !ParseNumber(ids[1], 0xFFFF, &device, true) ||
        (ids.size() == 3 && !ParseNumber(ids[2], 0xFF, &revision, true)))
      return "pci must be VVVV:DDDD or VVVV:DDDD:RR in hex";
    entry->config.vendorId = static_cast<std::uint16_t>(vendor);
    entry->config.deviceId = static_cast<std::uint16_t>(device);
    entry->config.revision = static_cast<std::uint8_t>(revision);
  } else {
    return "unknown option '" + key + "'";
  }
  return {};
}

// Copies the kind's config, then sets the name and digit from the entry. The period comes from the
// frame rate with periodSet false, so PlugEntries only sets it rather than holding it.
BoardEntry EntryOf(const BoardKind& kind, unsigned digit) {
  BoardEntry entry;
  entry.config = kind.config;
  entry.config.kernelName = kind.kernelName;
  entry.config.digit = digit;
  entry.sensor = kind.sensor;
  entry.periodMs = PeriodOf(kind.frameRate);
  return entry;
}

// EnsureDefaultBoards moves Pending to Plugging to Applied. UseDefaultBoards(false) or
// NoteExplicitPlug moves Pending to Off, and ResetDefaultBoards returns to Pending.
enum DefaultsState { kPending, kOff, kPlugging, kApplied };
// Atomic so EnsureDefaultBoards can skip the mutex once the state is Off or Applied.
std::atomic<int> g_defaults{kPending};
// Held while the defaults are plugged, so an open on another thread waits for them.
std::mutex g_defaultsMu;

// The kinds libraries named, by upper-case kernel name, while the defaults
// were pending.
std::mutex g_preferredMu;
// Keys are upper-case kernel names; values are the sensor names as the library gave them.
std::map<std::string, std::string> g_preferred;

// Empty when no library named a kind for that kernel name.
std::string PreferredSensor(const std::string& kernelName) {
  std::lock_guard lk(g_preferredMu);
  const auto it = g_preferred.find(UpperName(kernelName));
  return it == g_preferred.end() ? std::string() : it->second;
}

// Default boards whose frames wait for their first open: the driver serves
// no interrupt of a device before it is open, so nothing of a board reaches
// the trace or the event ahead of its open.
std::mutex g_waitingMu;
// Weak pointers, so this list keeps no unplugged board alive; an expired entry simply never
// matches in NoteDeviceOpened.
std::vector<std::weak_ptr<Board>> g_waitingForOpen;

// For each entry: plug the config, build the model from the kind, set up its frames, attach the
// model, apply the switches in order, then optionally start the frames. A board that cannot be
// plugged is skipped, while a failed switch is reported but the board is kept.
std::vector<std::shared_ptr<Board>> PlugEntries(const std::vector<BoardEntry>& entries,
                                                std::vector<std::string>* errors, bool runFree) {
  std::vector<std::shared_ptr<Board>> boards;
  for (const BoardEntry& entry : entries) {
    // For example kernel name "ZQ6400DC" with digit 0 gives "ZQ6400DC0" in messages.
    const std::string name = entry.config.kernelName + static_cast<char>('0' + entry.config.digit);
    auto board = Plug(entry.config);
    if (!board) {
      if (errors != nullptr) errors->push_back("'" + name + "': the board cannot be plugged");
      continue;
    }
    // An empty entry sensor finds the first kind registered under the name.
    const auto kind = FindBoardKind(entry.config.kernelName, entry.sensor);
    std::shared_ptr<BoardModel> model;
    if (kind && kind->makeModel) model = kind->makeModel(board);
    // Only frame-driven models take nosignal and a period; other models ignore both.
    if (auto* framed = dynamic_cast<FrameDriven*>(model.get())) {
      framed->SetNoSignal(entry.noSignal);
      if (entry.periodSet)
        framed->HoldPeriod(entry.periodMs);
      else
        framed->Source().SetPeriod(entry.periodMs);
    } else if (entry.noSignal && errors != nullptr) {
      errors->push_back("'" + name + "': nosignal has no effect on a board without frames");
    }
    // Set before the switches, since ApplyBoardSwitch hands unknown keys to board.Model().
    board->SetModel(model);
    for (const auto& [key, value] : entry.switches) {
      const std::string why = ApplyBoardSwitch(*board, key, value);
      if (!why.empty() && errors != nullptr) errors->push_back("'" + name + "': " + why);
    }
    // Started last, after the switches. The default boards pass runFree false, and their frames
    // start at the first open in NoteDeviceOpened.
    if (auto* framed = dynamic_cast<FrameDriven*>(model.get()); framed != nullptr && runFree)
      framed->Source().RunFree();
    boards.push_back(std::move(board));
  }
  return boards;
}

// A null setting uses the default list. Parse and plug messages share one list, each printed with
// the variable's name.
std::vector<std::shared_ptr<Board>> PlugSetting(const char* setting, bool runFree) {
  std::vector<std::string> errors;
  const std::vector<BoardEntry> entries =
      setting == nullptr ? DefaultBoardList() : ParseBoardList(setting, &errors);
  auto boards = PlugEntries(entries, &errors, runFree);
  for (const std::string& e : errors) std::fprintf(stderr, "ZQ_EMULATOR_BOARDS: %s\n", e.c_str());
  return boards;
}

}  // namespace

// --- Kinds ---------------------------------------------------------------------------

bool RegisterBoardKind(BoardKind kind) {
  if (kind.kernelName.empty()) return false;
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  // Groups are keyed by upper-case name, so "zq1" and "ZQ1" share one vector, and its order is
  // registration order.
  std::vector<BoardKind>& same = r.kinds[UpperName(kind.kernelName)];
  for (const BoardKind& k : same)
    if (kind.sensor.empty() || k.sensor.empty() || UpperName(k.sensor) == UpperName(kind.sensor)) return false;
  same.push_back(std::move(kind));
  return true;
}

std::vector<BoardKind> BoardKinds() {
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  std::vector<BoardKind> kinds;
  // Sorted by upper-case kernel name, since the map is. Each result is the first kind registered
  // under that name, copied while the lock is held.
  for (const auto& [key, same] : r.kinds)
    if (!same.empty()) kinds.push_back(same.front());
  return kinds;
}

std::optional<BoardKind> FindBoardKind(const std::string& kernelName, const std::string& sensor) {
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  auto it = r.kinds.find(UpperName(kernelName));
  if (it == r.kinds.end() || it->second.empty()) return std::nullopt;
  // An empty sensor gives the first registered kind, even when that kind has a sensor name.
  if (sensor.empty()) return it->second.front();
  for (const BoardKind& k : it->second)
    if (UpperName(k.sensor) == UpperName(sensor)) return k;
  return std::nullopt;
}

// --- Lists -------------------------------------------------------------------------------

std::vector<BoardEntry> ParseBoardList(const std::string& text, std::vector<std::string>* errors) {
  std::vector<BoardEntry> entries;
  const auto fail = [errors](const std::string& item, const std::string& why) {
    if (errors != nullptr) errors->push_back("'" + item + "': " + why);
  };
  // Every white-space character becomes ';', so "A0 B1;C2" lists three entries, and a space inside
  // an entry's options splits it in two.
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ';' || std::isspace(static_cast<unsigned char>(c))) c = ';';
  const std::vector<std::string> items = Split(spaced, ';');
  std::vector<std::string> nonEmpty;
  for (const std::string& item : items)
    if (!Trim(item).empty()) nonEmpty.push_back(Trim(item));
  // "none" is special only when alone: in "none;A0" it is an entry, and it fails the name check.
  if (nonEmpty.size() == 1 && UpperName(nonEmpty[0]) == "NONE") return entries;

  for (const std::string& item : nonEmpty) {
    const std::size_t colon = item.find(':');
    const std::string name = item.substr(0, colon);
    // Only the last character is the digit: "ZQ12" is kernel "ZQ1" at digit 2, while "0" alone is
    // too short.
    if (name.size() < 2 || !std::isdigit(static_cast<unsigned char>(name.back()))) {
      fail(item, "a board is a kernel name followed by one digit");
      continue;
    }
    std::vector<std::string> options;
    if (colon != std::string::npos)
      for (const std::string& option : Split(item.substr(colon + 1), ',')) options.push_back(Trim(option));
    // The sensor chooses the kind, whose settings the other options change.
    std::string sensor;
    // When sensor= appears more than once, the last one wins.
    for (const std::string& option : options)
      if (option.rfind("sensor=", 0) == 0) sensor = option.substr(7);
    const std::string kernelName = name.substr(0, name.size() - 1);
    // Without sensor=, the kind a library named through PreferBoardKind is used, if one was named.
    if (sensor.empty()) sensor = PreferredSensor(kernelName);
    const auto kind = FindBoardKind(kernelName, sensor);
    if (!kind) {
      fail(item, sensor.empty() ? "no board kind " + kernelName : "no board kind " + kernelName + " with sensor " + sensor);
      continue;
    }
    BoardEntry entry = EntryOf(*kind, static_cast<unsigned>(name.back() - '0'));
    std::string why;
    // Stops at the first bad option, so an entry gets one message and is dropped whole.
    for (const std::string& option : options) {
      if (option.rfind("sensor=", 0) == 0) continue;
      why = ApplyOption(option, &entry);
      if (!why.empty()) break;
    }
    if (why.empty()) {
      // Compared without regard to case against the entries already kept, so "zq0;ZQ0" keeps the
      // first and reports the second.
      const bool repeated = std::any_of(entries.begin(), entries.end(), [&](const BoardEntry& e) {
        return UpperName(e.config.kernelName) == UpperName(entry.config.kernelName) &&
               e.config.digit == entry.config.digit;
      });
      if (repeated) why = "the board is listed twice";
    }
    if (!why.empty()) {
      fail(item, why);
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool ParseOptionNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  return ParseNumber(text, max, value);
}

// One entry per kernel name at digit 0, using the named kind when it exists and otherwise the
// first registered.
std::vector<BoardEntry> DefaultBoardList() {
  std::vector<BoardEntry> entries;
  for (const BoardKind& first : BoardKinds()) {
    const std::string sensor = PreferredSensor(first.kernelName);
    const std::optional<BoardKind> named = sensor.empty() ? std::nullopt : FindBoardKind(first.kernelName, sensor);
    entries.push_back(EntryOf(named ? *named : first, 0));
  }
  return entries;
}

bool PreferBoardKind(const std::string& kernelName, const std::string& sensor) {
  // Refused once the state has left Pending, or when no such kind exists.
  if (g_defaults.load() != kPending || !FindBoardKind(kernelName, sensor)) return false;
  std::lock_guard lk(g_preferredMu);
  const auto [it, added] = g_preferred.emplace(UpperName(kernelName), sensor);
  // emplace never replaces the first name. Naming the same sensor again, in any case, still
  // returns true.
  return added || UpperName(it->second) == UpperName(sensor);
}

std::vector<std::shared_ptr<Board>> PlugBoards(const std::vector<BoardEntry>& entries,
                                               std::vector<std::string>* errors) {
  return PlugEntries(entries, errors, true);
}

std::vector<std::shared_ptr<Board>> PlugBoardsFor(const char* setting) { return PlugSetting(setting, true); }

// --- Defaults ----------------------------------------------------------------------------

void UseDefaultBoards(bool on) {
  // Moves only between Off and Pending. Once the defaults are Plugging or Applied the call changes
  // nothing.
  int expected = on ? kOff : kPending;
  g_defaults.compare_exchange_strong(expected, on ? kPending : kOff);
}

// Only a Pending state is switched off, so a Plug made during or after default plugging leaves the
// state alone.
void NoteExplicitPlug() {
  int expected = kPending;
  g_defaults.compare_exchange_strong(expected, kOff);
}

void EnsureDefaultBoards() {
  // Fast path without the mutex, for every open after the first.
  const int state = g_defaults.load();
  if (state == kOff || state == kApplied) return;
  std::lock_guard plugging(g_defaultsMu);
  // Plugging marks the state first: the plugs are not a test's own.
  int expected = kPending;
  // Rechecked under the mutex: a thread that waited behind the plugging finds Applied and returns
  // with the boards in place.
  if (!g_defaults.compare_exchange_strong(expected, kPlugging)) return;
  constexpr const char* kVar = "ZQ_EMULATOR_BOARDS";
  const std::optional<std::string> setting = EnvironmentVariable(kVar);
  // runFree is false, so each board's frames start at its first open rather than now.
  const auto boards = PlugSetting(setting ? setting->c_str() : nullptr, false);
  {
    std::lock_guard lk(g_waitingMu);
    g_waitingForOpen.assign(boards.begin(), boards.end());
  }
  // Stored only after the waiting list is filled, so an open that sees Applied also finds its
  // board on the list.
  g_defaults.store(kApplied);
}

void ResetDefaultBoards() {
  // Held so a reset cannot interleave with a plugging under way on another thread.
  std::lock_guard plugging(g_defaultsMu);
  {
    std::lock_guard lk(g_preferredMu);
    g_preferred.clear();
  }
  {
    std::lock_guard lk(g_waitingMu);
    g_waitingForOpen.clear();
  }
  g_defaults.store(kPending);
}

void NoteDeviceOpened(const std::shared_ptr<Board>& board) {
  {
    std::lock_guard lk(g_waitingMu);
    // Returns early when no default board is waiting, which covers every open in test programs
    // that switch the defaults off.
    if (g_waitingForOpen.empty()) return;
    const auto it = std::find_if(g_waitingForOpen.begin(), g_waitingForOpen.end(),
                                 [&board](const std::weak_ptr<Board>& w) { return w.lock() == board; });
    if (it == g_waitingForOpen.end()) return;
    // Removed, so only the board's first open can start its frames.
    g_waitingForOpen.erase(it);
  }
  // Unless a test has chosen how its frames come meanwhile.
  auto* framed = dynamic_cast<FrameDriven*>(board->Model().get());
  if (framed != nullptr && !framed->Source().Running()) framed->Source().RunFree();
}

}  // namespace zq::emu
