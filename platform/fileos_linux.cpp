// The settings-file steps on Linux.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/port.h"
#include "platform/fileos.h"

namespace zq::platform::fileos {

namespace {

// All of Data at the start of Fd: a new file, or one written in place.
bool WriteAll(int fd, const char* data, std::size_t size) {
  off_t at = 0;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The folder of Path, opened to make files in it and to flush it; -1 when
// it cannot be opened.
int OpenFolder(const std::string& path) {
  const std::size_t leaf = LeafStart(path);
  const std::string folder = leaf == 0 ? "." : path.substr(0, leaf);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) return dir;
  // A folder this user may pass but not list: no flush, but files still.
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}


// The save, pending and read locks: one byte each of the file's own
// byte-range locks (of the open file, not the process: threads of one
// process keep out of each other too), far past the end of any settings
// file. A lock for writing needs a file opened for writing: a user who may
// only read the file can take none that holds off a read.
constexpr off_t kSaveLock = off_t{1} << 62;
constexpr off_t kPendingLock = kSaveLock + 1;
constexpr off_t kReadLock = kSaveLock + 2;

enum class TLockTry { Taken, Busy, NoLocks };

struct flock LockByte(short type, off_t at, off_t size = 1) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = size;
  return range;
}

// A lock request; a test's file system may fail every one.
int LockCall(int fd, int command, struct flock* range) {
  if (const int error = emu::port::LockError()) {
    errno = error;
    return -1;
  }
  return ::fcntl(fd, command, range);
}

// Tries once to take one of the locks; a file system without locks (some
// network file systems) gives NoLocks, and the step goes on without it.
TLockTry TryLock(int fd, short type, off_t at) {
  struct flock range = LockByte(type, at);
  if (LockCall(fd, F_OFD_SETLK, &range) == 0) return TLockTry::Taken;
  return errno == EAGAIN || errno == EACCES || errno == EINTR ? TLockTry::Busy : TLockTry::NoLocks;
}

// True while another holds the lock at At for writing.
bool HeldForWriting(int fd, off_t at) {
  struct flock range = LockByte(F_RDLCK, at);
  return LockCall(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// The descriptors that carry the locks. The locks belong to the open file,
// which a child forked meanwhile shares through its copies of the
// descriptors: closing this process's descriptor would leave them to the
// child for as long as it lives. So the locks are dropped before their
// descriptor closes, and a forked child closes its copies at once, in case
// this process ends before it drops them. The table takes no memory (the
// child may not allocate); descriptors past its room rely on the dropping.
constexpr int kTrackedDescriptors = 256;
std::mutex g_trackMutex;
int g_tracked[kTrackedDescriptors];  // descriptor + 1, 0 for none
// Counts forks twice, as each starts and as it ends in this process: odd
// while one runs.
std::atomic<std::uint64_t> g_forks{0};

void BeforeFork() {
  g_trackMutex.lock();
  g_forks.fetch_add(1);
}
void AfterForkParent() {
  g_forks.fetch_add(1);
  g_trackMutex.unlock();
}
// Only close(): the child of a threaded process may call little else.
void AfterForkChild() {
  for (int& slot : g_tracked) {
    if (slot != 0) ::close(slot - 1);
    slot = 0;
  }
  g_trackMutex.unlock();
}

// Opens Name for a step that takes locks, tracked for forks.
int OpenTracked(const char* name, int flags) {
  static const bool handlers = ::pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild) == 0;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t forks = g_forks.load();
    const int fd = ::open(name, flags);
    if (fd < 0) return fd;
    {
      std::lock_guard<std::mutex> lock(g_trackMutex);
      // A fork between the open and here left the child a copy it does not
      // know to close: opened again, unless forks keep coming.
      if ((forks % 2 == 0 && g_forks.load() == forks) || !handlers || attempt == 2) {
        int* slot = std::find(g_tracked, g_tracked + kTrackedDescriptors, 0);
        if (slot != g_tracked + kTrackedDescriptors) *slot = fd + 1;
        return fd;
      }
    }
    ::close(fd);
  }
}

// Drops every lock of Fd, then closes it.
void CloseTracked(int fd) {
  struct flock all = LockByte(F_UNLCK, kSaveLock, kReadLock - kSaveLock + 1);
  const bool dropped = LockCall(fd, F_OFD_SETLK, &all) == 0;
  (void)dropped;  // none were taken where the file system has no locks
  {
    // Before the close: the number may be another open file's after it.
    std::lock_guard<std::mutex> lock(g_trackMutex);
    int* slot = std::find(g_tracked, g_tracked + kTrackedDescriptors, fd + 1);
    if (slot != g_tracked + kTrackedDescriptors) *slot = 0;
  }
  ::close(fd);
}

// Tries this many names for a new file before it gives up: a name is taken
// only by another save's new file, and two draws of a random part all but
// never meet.
constexpr int kNameDraws = 16;


std::string SideLeaf(const std::string& name) {
  const std::string side = SideName(name, RandomBits());
  return side.substr(LeafStart(side));
}

// Gives the unnamed file Fd the name Leaf in Dir.
bool NameUnnamed(int fd, int dir, const std::string& leaf) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A step of a save that failed with Error: a file this user may not make or
// replace in the folder is written in place instead.
TReplaceResult ReplaceFailure(int error) {
  return error == EACCES || error == EPERM || error == ENAMETOOLONG ? TReplaceResult::NotReplaceable
                                                                      : TReplaceResult::Failed;
}

// The new file of a save, made beside Name: unnamed, so that a process
// killed before it is complete leaves nothing behind, or where the file
// system makes none, named at once. It and its folder are closed when it
// goes, and its side name, while it still leads to it, is removed.
struct TNewFile {
  int dir = -1;
  int fd = -1;
  bool named = false;  // the side name is on the disk
  std::string name, leaf, sideLeaf;

  explicit TNewFile(const std::string& file) : dir(OpenFolder(file)), name(file), leaf(file.substr(LeafStart(file))) {}
  ~TNewFile() {
    if (fd >= 0) ::close(fd);
    if (named) ::unlinkat(dir, sideLeaf.c_str(), 0);
    if (dir >= 0) ::close(dir);
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  bool Open(mode_t mode) {
    // An unnamed file is named through /proc; without it, only the right
    // to find files by handle would name it.
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    if (canName && !emu::port::NoUnnamedFiles()) {
      fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)) return fd >= 0;
    }
    // Made only where no file is: a taken name is another save's.
    for (int draw = 0; draw < kNameDraws; ++draw) {
      sideLeaf = SideLeaf(name);
      fd = ::openat(dir, sideLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        named = true;
        emu::port::FileStep(testing::kNewFileNamed, name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  bool Fill(const std::string& data) const { return WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0; }
  // The side name for an unnamed file.
  bool Name() {
    for (int draw = 0; draw < kNameDraws && !named; ++draw) {
      sideLeaf = SideLeaf(name);
      if (NameUnnamed(fd, dir, sideLeaf)) {
        named = true;
        emu::port::FileStep(testing::kNewFileNamed, name);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    return named;
  }
  // The folder's new name reaches the disk with it.
  void SyncFolder() const {
    const bool synced = ::fsync(dir) == 0;
    (void)synced;
  }
};

bool ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // none on this file system
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::string name(list.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names.push_back(name);
    }
    return true;
  }
  return false;
}

// The extended attributes of From (its ACLs among them) on To, and no
// others: To may have taken the folder's default ACL.
bool CarryAttributes(int from, int to) {
  std::vector<std::string> names, made;
  if (!ListAttributes(from, names) || !ListAttributes(to, made)) return false;
  std::vector<char> value;
  for (const std::string& name : names) {
    ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    size = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (size < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) return false;
  }
  for (const std::string& name : made) {
    if (std::find(names.begin(), names.end(), name) == names.end() && ::fremovexattr(to, name.c_str()) != 0)
      return false;
  }
  return true;
}

}  // namespace

TOpen OpenLocked(const std::string& name, TLocked& held) {
  Release(held);
  held.name = name;  // first: a copy that fails leaves no file open
  // Without blocking: a FIFO opens at once and is then seen for what it is.
  const int fd = OpenTracked(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) emu::port::FileStep(testing::kOpenedForSave, name);
  if (fd < 0) {
    if (errno == ENOENT) return TOpen::Missing;
    return errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR || errno == ETXTBSY
               ? TOpen::Refused
               : TOpen::Failed;
  }
  struct stat st {};
  // Root may open any file for writing: a file whose mode gives no one the
  // right to write it is refused for root as well, as its owner meant it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) {
    CloseTracked(fd);
    return TOpen::Refused;
  }
  if (TryLock(fd, F_WRLCK, kSaveLock) == TLockTry::Busy) {
    CloseTracked(fd);
    return TOpen::Busy;
  }
  // The lock is on what was at the name when it was opened; a save that
  // replaced it meanwhile leaves it nameless: look again.
  struct stat now {};
  if (::stat(name.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    CloseTracked(fd);
    return TOpen::Busy;
  }
  held.file = fd;
  held.size = static_cast<std::uint64_t>(st.st_size);
  held.singleName = st.st_nlink <= 1;
  return TOpen::Opened;
}

void Release(TLocked& held) {
  if (held.file != kInvalidHandle) CloseTracked(static_cast<int>(held.file));
  held = TLocked{};
}

TReplaceResult Replace(TLocked& held, const std::string& name, const std::string& data) {
  const int old = static_cast<int>(held.file);
  struct stat st {};
  if (::fstat(old, &st) != 0) return TReplaceResult::Failed;
  TNewFile file(name);
  if (file.dir < 0) return TReplaceResult::NotReplaceable;
  // Private until it has the old file's owner and mode: it never lets
  // another user read what the old file did not.
  if (!file.Open(0600)) return ReplaceFailure(errno);
  // The owner first (a change of owner clears the set-id bits). A file of
  // another owner that this user may only write is written in place, so
  // that it stays theirs.
  struct stat made {};
  if (::fchown(file.fd, st.st_uid, st.st_gid) != 0 &&
      (::fstat(file.fd, &made) != 0 || made.st_uid != st.st_uid || made.st_gid != st.st_gid))
    return TReplaceResult::NotReplaceable;
  if (::fchmod(file.fd, st.st_mode & 07777) != 0 || !CarryAttributes(old, file.fd)) return TReplaceResult::NotReplaceable;
  if (!file.Fill(data)) return TReplaceResult::Failed;
  if (!file.Name()) return ReplaceFailure(errno);
  // A folder where this user may add files but not replace this one (the
  // sticky bit, another's file) refuses the rename.
  if (::renameat(file.dir, file.sideLeaf.c_str(), file.dir, file.leaf.c_str()) != 0) return ReplaceFailure(errno);
  file.named = false;  // the side name is the file's name now
  file.SyncFolder();
  return TReplaceResult::Replaced;
}

TInPlace HoldForInPlace(TLocked& held) {
  const int fd = static_cast<int>(held.file);
  if (fd < 0) return TInPlace::Failed;
  // Taken again on each try: a no-op while this save holds it.
  const TLockTry pending = TryLock(fd, F_WRLCK, kPendingLock);
  if (pending == TLockTry::Busy) return TInPlace::Busy;
  if (pending == TLockTry::NoLocks) return TInPlace::Held;
  return TryLock(fd, F_WRLCK, kReadLock) == TLockTry::Busy ? TInPlace::Busy : TInPlace::Held;
}

bool WriteInPlace(TLocked& held, const std::string& data) {
  const int fd = static_cast<int>(held.file);
  emu::port::FileStep(testing::kWritingInPlace, held.name);
  const std::size_t size = data.size();
  // A write past the process's file size limit would stop half way.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) return false;
  // The room first: a full disk fails here, before any byte changes.
  if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    if (size > held.size) {
      const off_t from = static_cast<off_t>(held.size);
      if (::posix_fallocate(fd, from, static_cast<off_t>(size) - from) != 0) {
        const bool cut = ::ftruncate(fd, from) == 0;
        (void)cut;
        return false;
      }
    }
  }
  if (!WriteAll(fd, data.data(), size) || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  held.size = size;
  return ::fsync(fd) == 0;
}

TCreate CreateWhole(const std::string& name, const std::string& data) {
  TNewFile file(name);
  // The mode the umask leaves, as any new file.
  if (file.dir < 0 || !file.Open(0666) || !file.Fill(data)) return TCreate::Failed;
  // Neither way replaces a file that took the name meanwhile.
  const bool linked = file.named ? ::linkat(file.dir, file.sideLeaf.c_str(), file.dir, file.leaf.c_str(), 0) == 0
                                 : NameUnnamed(file.fd, file.dir, file.leaf);
  if (!linked) return errno == EEXIST ? TCreate::Exists : TCreate::Failed;
  file.SyncFolder();
  return TCreate::Created;
}

TOpenRead OpenForReading(const std::string& name, TReading& reading) {
  // Opened first, without blocking, and only then looked at.
  const int fd = OpenTracked(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? TOpenRead::Missing : TOpenRead::Unreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseTracked(fd);
    return TOpenRead::Unreadable;
  }
  // Behind a save that writes in place or waits to; a file system without
  // locks reads without one.
  if (HeldForWriting(fd, kPendingLock) || TryLock(fd, F_RDLCK, kReadLock) == TLockTry::Busy) {
    CloseTracked(fd);
    return TOpenRead::Busy;
  }
  reading.file = fd;
  reading.size = static_cast<std::uint64_t>(st.st_size);
  return TOpenRead::Read;
}

void CloseReading(TReading& reading) {
  if (reading.file != kInvalidHandle) CloseTracked(static_cast<int>(reading.file));
  reading = TReading{};
}

std::int64_t ReadSome(Handle file, char* to, std::size_t size) {
  emu::port::FileStep(testing::kReadPart, std::string());
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file), to, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool Rewind(Handle file) { return ::lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

namespace {

// When thread Id of this process started (clock ticks since the system
// started), 0 when it is not to be had (no such thread, no /proc).
std::uint64_t ThreadStart(std::uint64_t id) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%llu/stat", static_cast<unsigned long long>(id));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t size;
  do {
    size = ::read(fd, text, sizeof text - 1);
  } while (size < 0 && errno == EINTR);
  ::close(fd);
  if (size <= 0) return 0;
  text[size] = '\0';
  // The fields after the name (which may hold any character) from the
  // state on: the start time is the twentieth.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return 0;
  ++at;
  for (int field = 0; field < 19 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
  return at == nullptr ? 0 : std::strtoull(at + 1, nullptr, 10);
}

}  // namespace

std::uint64_t ThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

TThreadMark MarkThread() {
  TThreadMark mark;
  mark.id = ThreadId();
  mark.start = ThreadStart(mark.id);
  return mark;
}

void DropThreadMark(TThreadMark& mark) { mark = TThreadMark{}; }

// An id comes back only after the system has given out all others; the
// start time tells even that one apart.
bool IsCallingThread(const TThreadMark& mark) {
  return mark.id == ThreadId() && ThreadStart(mark.id) == mark.start;
}

bool ThreadLives(const TThreadMark& mark) {
  if (mark.start != 0) return ThreadStart(mark.id) == mark.start;
  // No /proc: only whether a thread of the id is there.
  return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(mark.id), 0) == 0 || errno == EPERM;
}

bool IsRegular(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WrittenAt(const std::string& name, std::int64_t& when) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  when = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::int64_t TimeUnitsPerSecond() { return 1000000000; }

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool SystemRandom(std::uint64_t& random) {
  return ::getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random);
}

void RemoveFile(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace zq::platform::fileos
