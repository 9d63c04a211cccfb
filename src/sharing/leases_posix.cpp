// The leases of sharing opens (leases_posix.h) and the state of each.
#include "sharing/leases_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/bodies.h"
#include "host/file.h"
#include "host/testing.h"
#include "sharing/byte_locks_posix.h"

namespace host {
namespace {

// What is kept of the lease-break time for the step in hand once a break is
// seen (at most a second, and half of a short break time): the kernel may
// end the lease any moment after the rest.
constexpr long long kBreakMarginMs = 1000;

// The lease of one handle, as TakeLease() took it.
struct Taken {
  int handle = -1;
  short type = F_UNLCK;         // F_WRLCK or F_RDLCK
  int error = 0;                // why it could not be had; 0 when held
  long long seen_whole_ms = 0;  // when the kernel last showed it unbroken
  unsigned breaks_seen = 0;     // the break signals counted by then
  long long grace_ms = 0;       // how long after that it surely holds
  bool released = false;        // let go until TakeLeaseAgain()
  // The break signals counted when the kernel last showed the lease broken;
  // a break stays, so it is breaking still while no other signal has come.
  // Meaningful only with `breaking`.
  unsigned breaks_at_breaking = 0;
  long long breaking_grace_ms = 0;  // the grace reckoned at that break
  bool breaking = false;
  long long breaking_since_ms = 0;  // when it was first seen broken
};
std::vector<Taken> taken;

int refusal_for_tests = 0;
long break_seconds_for_tests = -1;
LockListing lock_listing_for_tests = nullptr;
long long clock_shift_for_tests_ms = 0;

// The break signals that have come (NoteBreak()), and whether they come to
// us at all: SIGIO caught by NoteBreak() and not blocked. Without them every
// look asks the kernel.
std::atomic<unsigned> breaks_signalled{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
bool watching = false;

// The clock a stop shows on: monotonic, counting a suspended machine too,
// and read without a system call.
long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000 +
         clock_shift_for_tests_ms;
}

// /proc/sys/fs/lease-break-time: how long the kernel lets a broken lease
// stand before it ends it (0: never). -1 when it cannot be read.
long BreakSeconds() {
  if (break_seconds_for_tests >= 0) return break_seconds_for_tests;
  std::FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re");
  if (f == nullptr) return -1;
  long seconds = -1;
  if (std::fscanf(f, "%ld", &seconds) != 1 || seconds < 0) seconds = -1;
  (void)std::fclose(f);
  return seconds;
}

// How long after a look that found the lease whole it surely holds, break
// or no break: the break time less the margin. With a break time of 0 the
// kernel never ends a lease; one that cannot be read leaves no time at all,
// so that every break counts as a lease that may be gone.
long long GraceMs() {
  const long seconds = BreakSeconds();
  if (seconds == 0) return std::numeric_limits<long long>::max();
  if (seconds < 0) return 0;
  const long long break_ms = static_cast<long long>(seconds) * 1000;
  return break_ms - std::min(kBreakMarginMs, break_ms / 2);
}

// The kernel signals a break as it begins (to the lease's owner, the
// process that took it); a stopped process has it the moment it goes on.
void NoteBreak(int) {
  breaks_signalled.fetch_add(1, std::memory_order_relaxed);
}

// From the first lease on, SIGIO is caught, unless somebody has already
// ignored it or given it a handler of their own; the signals are then
// watched only where NoteBreak() has them, and SIGIO is not blocked. Asked
// at every lease taken.
void CatchBreakSignal() {
  watching = false;
  struct sigaction old {};
  if (sigaction(SIGIO, nullptr, &old) != 0) return;
  const bool ours =
      (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == &NoteBreak;
  if (!ours) {
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = &NoteBreak;
    sigemptyset(&action.sa_mask);
    // Reads and writes that it comes into go on as though it had not come.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGIO, &action, nullptr) != 0) return;
  }
  sigset_t blocked;
  watching = sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
             sigismember(&blocked, SIGIO) == 0;
}

// The lease an open of `access` with `mode` calls for, or F_UNLCK.
short LeaseTypeFor(int access, int mode) {
  if ((access & kShareDenyAll) != 0) return F_WRLCK;
  if ((access & kShareDenyWrite) != 0 && mode == O_RDONLY) return F_RDLCK;
  return F_UNLCK;
}

Taken* Find(int handle) {
  for (Taken& entry : taken) {
    if (entry.handle == handle) return &entry;
  }
  return nullptr;
}

// The lease seen whole by the kernel at `at`, with the signals counted
// before the look.
void SeenWhole(Taken* entry, long long at, unsigned breaks) {
  entry->seen_whole_ms = at;
  entry->breaks_seen = breaks;
  entry->breaking = false;
}

}  // namespace

int TakeLease(int fd, int access, int mode) {
  const short type = LeaseTypeFor(access, mode);
  if (type == F_UNLCK || refusal_for_tests == -1) return 0;
  CatchBreakSignal();
  const unsigned breaks = breaks_signalled.load();
  const long long now = NowMs();
  int error = refusal_for_tests;
  if (error == 0 && fcntl(fd, F_SETLEASE, type) != 0) error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) return EACCES;
  taken.push_back({fd, type, error, now, breaks, GraceMs()});
  return 0;
}

void DropLease(int handle) {
  for (auto it = taken.begin(); it != taken.end(); ++it) {
    if (it->handle == handle) {
      taken.erase(it);
      return;
    }
  }
}

bool HoldsLease(int handle) {
  const Taken* entry = Find(handle);
  return entry != nullptr && entry->error == 0 && !entry->released;
}

Lease LeaseOf(int handle) {
  Taken* entry = Find(handle);
  if (entry == nullptr || entry->released) return Lease::kNone;
  if (entry->error != 0) return Lease::kUnavailable;
  // No break signalled since the kernel last showed the lease whole, and
  // not long enough since for a stop to matter: whole still, without asking.
  const long long before = NowMs();
  const bool in_time = before - entry->seen_whole_ms < entry->grace_ms;
  if (watching && in_time) {
    const unsigned now = breaks_signalled.load(std::memory_order_relaxed);
    if (now == entry->breaks_seen) return Lease::kHeld;
    // Broken when last asked and no break signalled since: breaking still,
    // without asking, until the clock above says it may be gone.
    if (entry->breaking && now == entry->breaks_at_breaking &&
        before - entry->seen_whole_ms < entry->breaking_grace_ms) {
      return Lease::kBreaking;
    }
  }
  // Seen whole now means whole until now: a break, once come, stays.
  const unsigned breaks = breaks_signalled.load();
  if (fcntl(handle, F_GETLEASE) == entry->type) {
    SeenWhole(entry, before, breaks);
    return Lease::kHeld;
  }
  // The break came after the lease was last seen whole, and the kernel ends
  // a broken lease only the lease-break time after its break: the time in
  // force when the break began, which may have been lowered since the
  // lease was taken, so it is read again here (breaks are rare).
  const long long grace = std::min(entry->grace_ms, GraceMs());
  if (before - entry->seen_whole_ms >= grace) return Lease::kLost;
  if (!entry->breaking) entry->breaking_since_ms = before;
  entry->breaking = true;
  entry->breaks_at_breaking = breaks;
  entry->breaking_grace_ms = grace;
  return Lease::kBreaking;
}

bool WriterWaits(int handle) {
  const Taken* entry = Find(handle);
  if (entry == nullptr || entry->error != 0 || entry->released) return false;
  // The kernel breaks a write lease to a read lease for a reader, and
  // wholly for a writer (or has ended it).
  return entry->type == F_WRLCK && fcntl(handle, F_GETLEASE) == F_UNLCK;
}

int ReleaseLease(int fd) {
  Taken* entry = Find(fd);
  if (entry == nullptr || entry->error != 0 || entry->released) return 0;
  // A break signalled since the lease was last seen whole is an open that
  // waits; without the signals one may wait unseen.
  const bool waited_for =
      !watching ||
      breaks_signalled.load(std::memory_order_relaxed) != entry->breaks_seen;
  // A lease the kernel has ended already leaves nothing to let go of.
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  entry->released = true;
  entry->breaking = false;
  // The waiting open is woken by the release; it needs only to be run.
  if (waited_for) PauseMoment();
  return 0;
}

int TakeLeaseAgain(int fd) {
  Taken* entry = Find(fd);
  if (entry == nullptr || entry->error != 0 || !entry->released) return 0;
  const unsigned breaks = breaks_signalled.load();
  const long long now = NowMs();
  if (fcntl(fd, F_SETLEASE, entry->type) != 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? EACCES : errno;
  }
  entry->released = false;
  SeenWhole(entry, now, breaks);
  return 0;
}

namespace {

// What /proc/locks says of one lock: "46: POSIX  ADVISORY  READ 20618
// fe:00:10953249 4294967296 4294967296", a waiter on lock 47 as
// "47: -> LEASE  BREAKER  READ 20618 <none>:0 0 EOF".
struct LockLine {
  long id = -1;
  bool waiter = false;  // "->": an open or a lock that waits for lock `id`
  std::string kind;     // POSIX, FLOCK, OFDLCK, LEASE, ...
  std::string mode;     // ADVISORY, ...; a lease's ACTIVE, BREAKING, ...
  std::string type;     // READ, WRITE, UNLCK
  long pid = 0;
  std::string file;  // major:minor:inode, as the kernel prints them
  std::string start, end;
};

bool ParseLockLine(const std::string& text, LockLine* line) {
  std::istringstream in(text);
  std::string id;
  if (!(in >> id) || id.empty() || id.back() != ':') return false;
  line->id = std::strtol(id.c_str(), nullptr, 10);
  line->waiter = false;
  if (!(in >> line->kind)) return false;
  if (line->kind == "->") {
    line->waiter = true;
    if (!(in >> line->kind)) return false;
  }
  return static_cast<bool>(in >> line->mode >> line->type >> line->pid >>
                           line->file >> line->start >> line->end);
}

// The file of `fd` as /proc/locks names it.
std::string LockedFileOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  char text[64];
  (void)std::snprintf(text, sizeof text, "%02x:%02x:%lu", major(st.st_dev),
                      minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
  return text;
}

// How many reads of /proc/locks one answer takes at most.
constexpr int kLockLooks = 3;

// How long after a break was first seen the open that broke the lease may
// still be on its way into the queue behind it. One that never queues (an
// open that does not wait: it failed at once) leaves a broken lease that is
// let go after this, and taken whole again.
constexpr long long kQueueingMs = 50;

// Whether one read of /proc/locks shows our lease of `file` broken, every
// open that waits for it refused anyway once let in (an emulator's reader),
// or, with `queueing`, none yet.
bool LooksRefused(const std::string& file, bool queueing) {
  std::stringstream locks;
  if (lock_listing_for_tests != nullptr) {
    locks << lock_listing_for_tests();
  } else {
    std::ifstream listing("/proc/locks");
    if (!listing || !(locks << listing.rdbuf())) return false;
  }
  std::vector<LockLine> lines;
  for (std::string text; std::getline(locks, text);) {
    LockLine line;
    if (ParseLockLine(text, &line)) lines.push_back(std::move(line));
  }
  const long self = static_cast<long>(getpid());
  long lease = -1;
  bool broken = false;
  for (const LockLine& line : lines) {
    if (!line.waiter && line.kind == "LEASE" && line.pid == self &&
        line.file == file) {
      lease = line.id;
      broken = line.mode == "BREAKING";
    }
  }
  if (lease == -1) return false;
  // The sharing byte as an emulator locks it, on a file of its own.
  const std::string byte = std::to_string(kShareBase);
  // A process of another pid namespace shows as 0: nothing to go by.
  const auto locks_the_byte = [&](long pid) {
    return pid > 0 &&
           std::any_of(lines.begin(), lines.end(), [&](const LockLine& line) {
             return !line.waiter && line.kind == "POSIX" && line.pid == pid &&
                    line.start == byte && line.end == byte;
           });
  };
  bool any = false;
  for (const LockLine& line : lines) {
    if (!line.waiter || line.id != lease) continue;
    // A waiter that may write may be a write-only open, which an
    // emulator's rules let in beside our lock on the byte.
    if (line.type != "READ" || !locks_the_byte(line.pid)) return false;
    any = true;
  }
  // A broken lease that nobody waits for yet: the open that broke it
  // queues only after the kernel signalled the break.
  return any || (broken && queueing);
}

}  // namespace

bool WaitersRefusedAnyway(int handle) {
  const Taken* entry = Find(handle);
  // Only a deny-all open that may write holds the write lock on the byte;
  // one that only reads holds a read lock there beside its lease, which an
  // emulator's reader gets past.
  if (entry == nullptr || entry->error != 0 || entry->released ||
      entry->type != F_WRLCK) {
    return false;
  }
  const int flags = fcntl(handle, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return false;
  const std::string file = LockedFileOf(handle);
  if (file.empty()) return false;
  // /proc/locks is read a page at a time, each page as the locks stood
  // when it was read: locks taken and let go meanwhile (other programs'
  // byte and lock-directory locks) shift the lines, so that one read may
  // lack our lease, a waiter or the waiter's lock on its own file. Only a
  // read that finds the waiters refused is taken at its word; one that
  // finds one that might get in, or not our lease, is read again.
  const bool queueing =
      entry->breaking && NowMs() - entry->breaking_since_ms < kQueueingMs;
  for (int look = 0; look < kLockLooks; ++look) {
    if (LooksRefused(file, queueing)) return true;
  }
  return false;
}

int LeaseError(int handle) {
  const Taken* entry = Find(handle);
  return entry == nullptr ? 0 : entry->error;
}

int SetLeaseRefusal(int error) {
  const int previous = refusal_for_tests;
  refusal_for_tests = error;
  return previous;
}

long SetLeaseBreakSeconds(long seconds) {
  const long previous = break_seconds_for_tests;
  break_seconds_for_tests = seconds;
  return previous;
}

void ShiftLeaseClock(long long ms) { clock_shift_for_tests_ms += ms; }

LockListing SetLockListing(LockListing listing) {
  return std::exchange(lock_listing_for_tests, listing);
}

bool LeaseReleased(int handle) {
  const Taken* entry = Find(handle);
  return entry != nullptr && entry->error == 0 && entry->released;
}

}  // namespace host
