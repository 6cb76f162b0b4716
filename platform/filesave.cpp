// How a settings file is read and saved, the same on every system; the
// steps themselves are each system's (fileos.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fileos.h"
#include "platform/platform.h"

namespace zq::platform {

namespace {

// A save waits this long for another one of the same file to end, and a
// read for a save that writes in place; far more than a save of the largest
// settings file takes on a busy machine.
constexpr std::uint32_t kLockWaitMs = 30000;

// The bound of a wait: the library's own, or a shorter one a test set.
std::uint32_t LockWaitMs() {
  const std::uint32_t test = testing::LockWait();
  return test != 0 && test < kLockWaitMs ? test : kLockWaitMs;
}

// A side file's mark: ".~", the hash of its file's name, the random part.
constexpr std::size_t kNameHashDigits = 8;
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kMarkSize = 2 + kNameHashDigits + kRandomDigits;
// Fewer random digits than this leave too few names to draw from.
constexpr std::size_t kFewestRandomDigits = 4;

// The longest whole path the system opens: Windows' ANSI calls take no more
// than MAX_PATH less the closing zero; Linux, PATH_MAX less it.
#if defined(_WIN32)
constexpr std::size_t kPathLimit = 259;
#else
constexpr std::size_t kPathLimit = 4095;
#endif

// How a side name of Path is cut: Keep of the file's name, then the mark
// with Hash digits of its hash and Random digits of the random part. The
// full mark where it fits; else the file's name goes first, then the hash,
// and the random part keeps as many digits as are left.
struct TSideLayout {
  std::size_t keep, hash, random;
};

TSideLayout SideLayout(const std::string& path) {
  const std::size_t folder = fileos::LeafStart(path);
  const std::size_t leaf = path.size() - folder;
  // No longer than the file's own name, or than the mark beside a shorter
  // one, and no longer than the whole path may be.
  std::size_t room = leaf > kMarkSize ? leaf : leaf + kMarkSize;
  room = std::min(room, kPathLimit > folder ? kPathLimit - folder : 0);
  if (room >= kMarkSize) return {room - kMarkSize, kNameHashDigits, kRandomDigits};
  const std::size_t digits = room > 2 ? room - 2 : 0;
  const std::size_t random = std::max(std::min(digits, kRandomDigits), kFewestRandomDigits);
  return {0, digits > random ? digits - random : 0, random};
}

// The file a save writes: a symbolic link's target (a link to a link
// followed to its end), so that the link stays.
std::string LinkTarget(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(name);
  for (int depth = 0; depth < 40; ++depth) {
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path.string();
}

void Hex(std::string& out, std::uint64_t value, std::size_t digits) {
  for (std::size_t i = digits; i-- > 0;) out += "0123456789abcdef"[(value >> (4 * i)) & 0xF];
}

bool ParseHex(const std::string& text, std::size_t from, std::size_t digits, std::uint64_t& value) {
  value = 0;
  for (std::size_t i = from; i < from + digits; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  return true;
}

// Side files of Path that killed saves left: this file's mark, and older
// than any running save's side file can be when the file was last saved.
// The file's own time is the clock, so another machine's clock on a shared
// folder does not count.
void RemoveStaleSides(const std::string& path) {
  std::int64_t saved = 0;
  if (!fileos::WrittenAt(path, saved)) return;
  const std::int64_t stale = std::int64_t{kStaleSideSeconds} * fileos::TimeUnitsPerSecond();
  const std::string folder = path.substr(0, fileos::LeafStart(path));
  const TSideLayout layout = SideLayout(path);
  const std::size_t mark = 2 + layout.hash + layout.random;
  for (const std::string& leaf : FindFiles(folder, "*.~*")) {
    std::uint64_t random = 0;
    if (leaf.size() < mark || leaf.compare(leaf.size() - mark, 2, ".~") != 0 ||
        !ParseHex(leaf, leaf.size() - layout.random, layout.random, random))
      continue;
    const std::string side = folder + leaf;
    std::int64_t written = 0;
    if (SideName(path, random) == side && fileos::WrittenAt(side, written) && written < saved - stale)
      fileos::RemoveFile(side);
  }
}

// Waits for a step that finds the lock taken (Busy) to get it, up to the
// lock's wait; the last result.
template <class R, class F>
R Waiting(R busy, F step) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(LockWaitMs());
  std::uint32_t pause = 1;
  for (;;) {
    const R result = step();
    if (result != busy || Clock::now() >= end) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pause = pause < 8 ? pause * 2 : pause;
  }
}

// Threads whose last guarded read waited the whole bound for an in-place
// save in vain: their reads try once, until one finds the file free, so
// that a host call reading many files or lines waits once at most. Kept by
// thread mark (the libraries keep no thread-local data), which a new thread
// given an ended one's id never matches; ended threads' marks go as the
// record grows, so it keeps every live thread however many there are.
class TWaitedOut {
 public:
  ~TWaitedOut() {
    for (fileos::TThreadMark& mark : marks_) fileos::DropThreadMark(mark);
  }
  // Whether the calling thread is kept.
  bool Has() {
    if (count_.load() == 0) return false;
    const std::uint64_t id = fileos::ThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = Find(id);
    return at != marks_.end() && fileos::IsCallingThread(*at);
  }
  void Set(bool on) {
    if (!on && count_.load() == 0) return;
    const std::uint64_t id = fileos::ThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    auto at = Find(id);
    // Another thread's of the same id: one that ended.
    if (at != marks_.end() && !fileos::IsCallingThread(*at)) {
      Erase(at);
      at = marks_.end();
    }
    if (!on && at != marks_.end()) Erase(at);
    if (on && at == marks_.end()) {
      if (marks_.size() >= sweepAt_) Sweep();
      fileos::TThreadMark mark = fileos::MarkThread();
      try {
        marks_.push_back(mark);
      } catch (const std::bad_alloc&) {
        fileos::DropThreadMark(mark);  // kept out: it waits the bound again
      }
    }
    count_.store(marks_.size());
  }

 private:
  std::vector<fileos::TThreadMark>::iterator Find(std::uint64_t id) {
    return std::find_if(marks_.begin(), marks_.end(), [id](const fileos::TThreadMark& m) { return m.id == id; });
  }
  void Erase(std::vector<fileos::TThreadMark>::iterator at) {
    fileos::DropThreadMark(*at);
    *at = marks_.back();
    marks_.pop_back();
  }
  // The marks of ended threads go; the next look once as many again are
  // kept, so that each costs its share once.
  void Sweep() {
    for (std::size_t i = marks_.size(); i-- > 0;)
      if (!fileos::ThreadLives(marks_[i])) Erase(marks_.begin() + static_cast<std::ptrdiff_t>(i));
    sweepAt_ = std::max<std::size_t>(kFirstSweep, 2 * marks_.size());
  }

  static constexpr std::size_t kFirstSweep = 64;
  std::mutex mutex_;
  std::vector<fileos::TThreadMark> marks_;  // in no order
  std::size_t sweepAt_ = kFirstSweep;
  std::atomic<std::size_t> count_{0};
};

TWaitedOut& WaitedOut() {
  static TWaitedOut threads;
  return threads;
}

// The file opened and locked, or why not.
struct THeld {
  fileos::TLocked file;
  fileos::TOpen result = fileos::TOpen::Failed;
  ~THeld() { fileos::Release(file); }
};

void OpenLockedWaiting(const std::string& path, THeld& held) {
  held.result = Waiting(fileos::TOpen::Busy, [&] { return fileos::OpenLocked(path, held.file); });
}

// Writes the held file in place once the reads under way have ended; new
// reads wait for it meanwhile. A file still read past the bound is left as
// it is.
bool WriteHeldInPlace(THeld& held, const std::string& data) {
  const fileos::TInPlace hold =
      Waiting(fileos::TInPlace::Busy, [&] { return fileos::HoldForInPlace(held.file); });
  return hold == fileos::TInPlace::Held && fileos::WriteInPlace(held.file, data);
}

// The rest of an open file of Size bytes, at most Limit of them, in Data.
TFileRead ReadOpen(Handle file, std::uint64_t size, std::uint64_t limit, std::string& data) {
  if (size > limit || size > data.max_size()) return TFileRead::Unreadable;
  // The size is known: the text takes it in memory once. Up to one byte
  // past the limit: a file that grows meanwhile is still held to it.
  data.resize(static_cast<std::size_t>(size));
  std::size_t have = 0;
  TFileRead result = TFileRead::Read;
  for (;;) {
    // Past the known size only through a probe: at the end, the text keeps
    // just what it holds.
    char probe[4096];
    const bool past = have == data.size();
    if (past && have > limit) break;
    const std::int64_t n =
        past ? fileos::ReadSome(file, probe, sizeof probe) : fileos::ReadSome(file, &data[have], data.size() - have);
    if (n < 0) result = TFileRead::Unreadable;
    if (n <= 0) break;
    if (past) data.append(probe, static_cast<std::size_t>(n));
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return have > limit ? TFileRead::Unreadable : result;
}

// The held file as a save's maker sees it.
class THeldSource final : public TSaveSource {
 public:
  THeldSource(fileos::TLocked* held, std::uint64_t limit) : held_(held), limit_(limit) {}
  TFileRead Found() const override {
    if (held_ == nullptr) return TFileRead::Missing;
    return held_->size > limit_ ? TFileRead::Unreadable : TFileRead::Read;
  }
  bool Holds(const std::string& text) override {
    if (Found() != TFileRead::Read || held_->size != text.size() || !fileos::Rewind(held_->file)) return false;
    char part[65536];
    for (std::size_t at = 0;;) {
      const std::int64_t n = fileos::ReadSome(held_->file, part, sizeof part);
      if (n < 0) return false;
      if (n == 0) return at == text.size();
      const std::size_t got = static_cast<std::size_t>(n);
      if (got > text.size() - at || std::memcmp(part, text.data() + at, got) != 0) return false;
      at += got;
    }
  }
  bool Read(std::string& data) override {
    data.clear();
    if (Found() == TFileRead::Missing) return true;
    return Found() == TFileRead::Read && fileos::Rewind(held_->file) &&
           ReadOpen(held_->file, held_->size, limit_, data) == TFileRead::Read;
  }

 private:
  fileos::TLocked* held_;
  std::uint64_t limit_;
};

// A guarded read's file, closed on every way out.
struct TReadingFile {
  fileos::TReading reading;
  ~TReadingFile() { fileos::CloseReading(reading); }
};

}  // namespace

namespace fileos {

std::uint64_t RandomBits() {
  // What differs between draws anyway, should the random source fail: the
  // process, a count of this copy's draws, the time.
  static std::atomic<std::uint64_t> draws{0};
  std::uint64_t x = (ProcessId() << 32) ^ draws.fetch_add(1) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t random = 0;
  if (SystemRandom(random)) x ^= random;
  // SplitMix64's finish: every input bit moves the whole word.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace fileos

std::string SideName(const std::string& path, std::uint64_t random) {
  const std::size_t leafStart = fileos::LeafStart(path);
  // FNV-1a of the whole name, without regard to ASCII case (Windows names
  // one file so in any case).
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = leafStart; i < path.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  const TSideLayout layout = SideLayout(path);
  std::string side = path.substr(0, leafStart + layout.keep) + ".~";
  Hex(side, std::uint64_t{hash} >> 4 * (kNameHashDigits - layout.hash), layout.hash);
  Hex(side, random, layout.random);
  return side;
}

TFileRead ReadFileGuarded(const std::string& name, std::uint64_t limit, std::string& data) {
  data.clear();
  if (name.empty()) return TFileRead::Unreadable;
  TReadingFile file;
  // A save that writes the file in place holds it: the read waits for it
  // rather than see a part of each content.
  const auto tryOpen = [&] {
    fileos::CloseReading(file.reading);
    return fileos::OpenForReading(name, file.reading);
  };
  const fileos::TOpenRead open = WaitedOut().Has() ? tryOpen() : Waiting(fileos::TOpenRead::Busy, tryOpen);
  WaitedOut().Set(open == fileos::TOpenRead::Busy);
  if (open == fileos::TOpenRead::Missing) return TFileRead::Missing;
  if (open != fileos::TOpenRead::Read) return TFileRead::Unreadable;
  const TFileRead result = ReadOpen(file.reading.file, file.reading.size, limit, data);
  if (result != TFileRead::Read) {
    data.clear();
    data.shrink_to_fit();
  }
  return result;
}

bool IsRegularFile(const std::string& name) { return fileos::IsRegular(name); }

bool UpdateFile(const std::string& name, std::uint64_t limit, const TSaveMaker& make) {
  if (name.empty() || !make) return false;
  const std::string path = LinkTarget(name);
  // A missing file taken by another save meanwhile is saved over as an
  // existing one, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    THeld held;
    OpenLockedWaiting(path, held);
    if (held.result != fileos::TOpen::Opened && held.result != fileos::TOpen::Missing) return false;
    const bool missing = held.result == fileos::TOpen::Missing;
    THeldSource source(missing ? nullptr : &held.file, limit);
    const std::string* data = make(source);
    if (data == nullptr) return false;
    bool saved = false;
    if (missing) {
      const fileos::TCreate created = fileos::CreateWhole(path, *data);
      if (created == fileos::TCreate::Exists) continue;
      saved = created == fileos::TCreate::Created;
    } else {
      fileos::TReplaceResult replaced = fileos::TReplaceResult::NotReplaceable;
      // Another name of the same content keeps seeing it only when it is
      // written where it is.
      if (held.file.singleName) replaced = fileos::Replace(held.file, path, *data);
      saved = replaced == fileos::TReplaceResult::Replaced ||
              (replaced == fileos::TReplaceResult::NotReplaceable && WriteHeldInPlace(held, *data));
    }
    // The locks go first: the reads and saves waiting for them need not
    // wait for the look through the folder too.
    fileos::Release(held.file);
    if (saved) RemoveStaleSides(path);
    return saved;
  }
  return false;
}

bool SaveFile(const std::string& name, const std::string& data) {
  return UpdateFile(name, std::numeric_limits<std::uint64_t>::max(), [&](TSaveSource&) { return &data; });
}

bool WriteFileInPlace(const std::string& name, const std::string& data) {
  if (name.empty()) return false;
  THeld held;
  OpenLockedWaiting(LinkTarget(name), held);
  return held.result == fileos::TOpen::Opened && WriteHeldInPlace(held, data);
}

}  // namespace zq::platform
