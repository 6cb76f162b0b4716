// How a settings file is read and saved, the same on every system; the
// steps themselves are each system's (fileos.h).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fileos.h"
#include "platform/platform.h"

namespace zq::platform {

namespace {

// A save waits this long for another one of the same file to end; far more
// than a save of the largest settings file takes on a busy machine.
constexpr std::uint32_t kLockWaitMs = 30000;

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

std::string NextSideName(const std::string& path) {
  static std::atomic<std::uint32_t> counter{0};
  return SideName(path, fileos::ProcessId(), counter.fetch_add(1));
}

bool ParseNumber(const std::string& text, std::size_t from, std::size_t to, std::uint64_t& value) {
  if (from >= to || to - from > 19) return false;
  value = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return true;
}

// Side files of Path left by saving processes that were killed: a name this
// file's saves make, of a process that is gone.
void RemoveDeadSides(const std::string& path) {
  const std::string folder = path.substr(0, fileos::LeafStart(path));
  for (const std::string& leaf : FindFiles(folder, "*.~*-*")) {
    const std::size_t mark = leaf.rfind(".~");
    const std::size_t dash = leaf.rfind('-');
    std::uint64_t process = 0, n = 0;
    if (mark == std::string::npos || dash == std::string::npos || dash < mark ||
        !ParseNumber(leaf, mark + 2, dash, process) || !ParseNumber(leaf, dash + 1, leaf.size(), n) ||
        n > 0xFFFFFFFFu)
      continue;
    const std::string side = folder + leaf;
    if (SideName(path, process, static_cast<std::uint32_t>(n)) == side && fileos::ProcessGone(process))
      fileos::RemoveFile(side);
  }
}

// The file opened and locked, or why not.
struct THeld {
  fileos::TLocked file;
  fileos::TOpen result = fileos::TOpen::Failed;
  ~THeld() { fileos::Release(file); }
};

void OpenLockedWaiting(const std::string& path, THeld& held) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kLockWaitMs);
  std::uint32_t pause = 1;
  for (;;) {
    held.result = fileos::OpenLocked(path, held.file);
    if (held.result != fileos::TOpen::Busy || Clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pause = pause < 8 ? pause * 2 : pause;
  }
}

}  // namespace

std::string SideName(const std::string& path, std::uint64_t process, std::uint32_t n) {
  const std::size_t leafStart = fileos::LeafStart(path);
  const std::string mark = ".~" + std::to_string(process) + "-" + std::to_string(n);
  const std::size_t leaf = path.size() - leafStart;
  const std::size_t keep = leaf > mark.size() ? leaf - mark.size() : leaf;
  return path.substr(0, leafStart + keep) + mark;
}

TFileRead ReadFileGuarded(const std::string& name, std::uint64_t limit, std::string& data) {
  data.clear();
  if (name.empty()) return TFileRead::Unreadable;
  Handle file = kInvalidHandle;
  std::uint64_t size = 0;
  TFileRead result = fileos::OpenForReading(name, file, size);
  if (result != TFileRead::Read) return result;
  if (size > limit) {
    result = TFileRead::Unreadable;
  } else {
    // The size is known: the text takes it in memory once. Up to one byte
    // past the limit: a file that grows meanwhile is still held to it.
    data.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    for (;;) {
      // Past the known size only through a probe: at the end, the text
      // keeps just what it holds.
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
    if (have > limit) result = TFileRead::Unreadable;
  }
  fileos::CloseFile(file);
  if (result != TFileRead::Read) {
    data.clear();
    data.shrink_to_fit();
  }
  return result;
}

bool IsRegularFile(const std::string& name) { return fileos::IsRegular(name); }

bool SaveFile(const std::string& name, const std::string& data) {
  if (name.empty()) return false;
  const std::string path = LinkTarget(name);
  // A missing file taken by another save meanwhile is saved over as an
  // existing one, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    THeld held;
    OpenLockedWaiting(path, held);
    switch (held.result) {
      case fileos::TOpen::Opened:
        break;
      case fileos::TOpen::Missing:
        RemoveDeadSides(path);
        switch (fileos::CreateWhole(path, NextSideName(path), data)) {
          case fileos::TCreate::Created: return true;
          case fileos::TCreate::Failed: return false;
          case fileos::TCreate::Exists: continue;
        }
        return false;
      default:
        return false;
    }
    RemoveDeadSides(path);
    // Another name of the same content keeps seeing it only when it is
    // written where it is.
    if (held.file.singleName) {
      switch (fileos::Replace(held.file, path, NextSideName(path), data)) {
        case fileos::TReplaceResult::Replaced: return true;
        case fileos::TReplaceResult::Failed: return false;
        case fileos::TReplaceResult::NotReplaceable: break;
      }
    }
    return fileos::WriteInPlace(held.file, data);
  }
  return false;
}

bool WriteFileInPlace(const std::string& name, const std::string& data) {
  if (name.empty()) return false;
  THeld held;
  OpenLockedWaiting(LinkTarget(name), held);
  return held.result == fileos::TOpen::Opened && fileos::WriteInPlace(held.file, data);
}

}  // namespace zq::platform
