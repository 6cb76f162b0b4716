// The driver's event trace: one text line per event, appended to a file.
#include "emulator/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/shared_word.h"
#include "emulator/emulator.h"
#include "emulator/machine.h"

namespace zq::emu {

namespace {

// A snapshot holds the program table followed by the DMA lists. Event compares kSlots slots in the
// first part and kChannels lists in the second.
constexpr std::uint32_t kSlots = 16;
constexpr std::uint32_t kChannels = 4;
constexpr std::uint32_t kSeenBytes = kProgramTableBytes + kDmaListBytes;

// mu guards file and seen. For each board, seen keeps the last snapshot that Event compared
// against.
struct Tracer {
  std::mutex mu;
  std::FILE* file = nullptr;
  std::map<const Board*, std::vector<std::uint8_t>> seen;  // areas as last traced
};

Tracer& TheTracer() {
  static Tracer* tracer = new Tracer;  // never destroyed, as the machine
  return *tracer;
}

// On reads g_on without the mutex. g_environment ensures the environment variable is consulted at
// most once, and StartTrace and StopTrace use up that one chance.
std::atomic<bool> g_on{false};
std::once_flag g_environment;

bool OpenTrace(const std::string& path);

// An unset or empty variable opens nothing. A file that cannot be opened is reported on stderr,
// and tracing stays off.
void ReadEnvironment() {
  std::call_once(g_environment, [] {
    const auto path = EnvironmentVariable("ZQ_EMULATOR_TRACE");
    if (path && !path->empty() && !OpenTrace(*path))
      std::fprintf(stderr, "ZQ_EMULATOR_TRACE: cannot open '%s'\n", path->c_str());
  });
}

// Program table and DMA lists, word by word (the library writes them meanwhile).
std::vector<std::uint8_t> Snapshot(const std::uint8_t* shared) {
  // The program table is copied to offset 0 and the DMA lists right after it, one word at a time
  // through LoadWordAt.
  std::vector<std::uint8_t> bytes(kSeenBytes);
  for (std::uint32_t i = 0; i < kProgramTableBytes; i += 4) {
    const std::uint32_t w = LoadWordAt(shared, kProgramTableOffset + i);
    std::memcpy(bytes.data() + i, &w, 4);
  }
  for (std::uint32_t i = 0; i < kDmaListBytes; i += 4) {
    const std::uint32_t w = LoadWordAt(shared, kDmaListOffset + i);
    std::memcpy(bytes.data() + kProgramTableBytes + i, &w, 4);
  }
  return bytes;
}

// Writes two uppercase digits per byte, high nibble first, so 0x3A becomes "3A".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 15];
  }
  return s;
}

void WriteLine(std::FILE* f, std::uint64_t ms, const std::string& text) {
  std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(ms), text.c_str());
}

bool OpenTrace(const std::string& path) {
  // Append mode keeps earlier traces in the file. Reopening closes the previous file and clears
  // seen, so each board's next event is compared against zeros again.
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return false;
  Tracer& t = TheTracer();
  std::lock_guard lk(t.mu);
  if (t.file != nullptr) std::fclose(t.file);
  t.file = f;
  t.seen.clear();
  g_on = true;
  return true;
}

}  // namespace

bool StartTrace(const std::string& path) {
  // The empty call_once marks the environment as handled, so a later On cannot open the variable's
  // file over this one.
  std::call_once(g_environment, [] {});  // an explicit trace wins over the variable
  return OpenTrace(path);
}

void StopTrace() {
  // Marks the environment as handled for the same reason, so a stopped trace stays stopped.
  std::call_once(g_environment, [] {});
  Tracer& t = TheTracer();
  std::lock_guard lk(t.mu);
  g_on = false;
  if (t.file != nullptr) std::fclose(t.file);
  t.file = nullptr;
  t.seen.clear();
}

namespace trace {

bool On() {
  ReadEnvironment();
  return g_on.load(std::memory_order_relaxed);
}

std::string Format(const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the untruncated length. Text longer than 255 characters is cut to what fits
  // in buf, and an encoding error gives an empty string.
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

void Event(const Board* board, const std::string& text) {
  if (!On()) return;
  const std::uint64_t ms = ClockMs();
  std::string name;
  const std::uint8_t* shared = nullptr;
  bool form64 = false;
  // The board's name, area and form are read before t.mu is taken.
  if (board != nullptr) {
    name = board->Name();
    shared = board->Shared();
    form64 = board->Use64();
  }
  Tracer& t = TheTracer();
  std::lock_guard lk(t.mu);
  if (t.file == nullptr) return;
  WriteLine(t.file, ms, text);
  if (shared != nullptr) {
    const std::vector<std::uint8_t> now = Snapshot(shared);
    // A board's first event compares against all-zero bytes, so every slot or channel holding any
    // nonzero byte gets a line.
    auto [it, fresh] = t.seen.try_emplace(board, std::vector<std::uint8_t>(kSeenBytes, 0));
    const std::vector<std::uint8_t>& before = it->second;
    // Slot and list sizes follow the board's form. For example, in the 64-bit form, slot 2 starts
    // at byte 2208 and channel 1 starts 1024 bytes into the DMA-list part.
    const std::uint32_t slotBytes = form64 ? 1104 : 576;
    const std::uint32_t listBytes = form64 ? 1024 : 800;
    for (std::uint32_t s = 0; s < kSlots; ++s) {
      const std::size_t at = s * slotBytes;
      if (std::memcmp(now.data() + at, before.data() + at, slotBytes) != 0)
        WriteLine(t.file, ms, "slot " + name + " " + std::to_string(s) + " " + Hex(now.data() + at, slotBytes));
    }
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      const std::size_t at = kProgramTableBytes + c * listBytes;
      if (std::memcmp(now.data() + at, before.data() + at, listBytes) != 0)
        WriteLine(t.file, ms, "channel " + name + " " + std::to_string(c) + " " + Hex(now.data() + at, listBytes));
    }
    // Keeping this snapshot means the next event writes only slots and channels that change after
    // this one.
    it->second = now;
  }
  // The file is flushed after every event, so the lines are already written if the process ends
  // abruptly.
  std::fflush(t.file);
}

// Each area line goes through Event with no board, so it carries the time but no slot or channel
// lines. The user address is the area's pointer in this process.
void Mapping(const Board& board) {
  if (!On()) return;
  const std::string name = board.Name();
  const auto addr = [](const void* p) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p));
  };
  const auto line = [&](const char* area, std::uint64_t bus, const void* user, std::uint32_t bytes) {
    Event(nullptr, Format("map %s area=%s bus=0x%llX user=0x%llX bytes=0x%X", name.c_str(), area,
                          static_cast<unsigned long long>(bus), addr(user), bytes));
  };
  const std::uint64_t sharedBus = board.SharedBus();
  std::uint8_t* shared = board.Shared();
  line("registers", board.RegBus(), board.RegWindow(), kRegWindowBytes);
  line("shared", sharedBus, shared, kSharedBytes);
  line("shadow", sharedBus + kShadowOffset, shared + kShadowOffset, kShadowBytes);
  line("vars", sharedBus + kVarOffset, shared + kVarOffset, kVarBytes);
  line("flags", sharedBus + kFlagOffset, shared + kFlagOffset, kFlagBytes);
  line("hist", sharedBus + kHistOffset, shared + kHistOffset, kHistBytes);
  line("programs", sharedBus + kProgramTableOffset, shared + kProgramTableOffset, kProgramTableBytes);
  line("dmalists", sharedBus + kDmaListOffset, shared + kDmaListOffset, kDmaListBytes);
  // Writes one line per DMA buffer, each of BufferSize bytes.
  for (std::uint32_t i = 0; i < board.BufferCount(); ++i) {
    const std::string area = "buffer" + std::to_string(i);
    line(area.c_str(), board.BufferBus(i), board.Buffer(i), board.BufferSize());
  }
}

// Works whether or not tracing is on. Without it, a later board at the same address would be
// compared against this board's old bytes.
void Forget(const Board* board) {
  Tracer& t = TheTracer();
  std::lock_guard lk(t.mu);
  t.seen.erase(board);
}

}  // namespace trace
}  // namespace zq::emu
