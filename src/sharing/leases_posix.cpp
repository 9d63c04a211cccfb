// The leases of sharing opens (leases_posix.h) and the state of each.
#include "sharing/leases_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

#include "host/clock.h"
#include "host/file.h"

namespace host {
namespace {

// What is left of the lease-break time for the step in hand once a break is
// seen: the kernel may end the lease any moment after this.
constexpr long long kBreakMarginMs = 1000;

// The lease of one handle, as TakeLease() took it.
struct Taken {
  int handle = -1;
  short type = F_UNLCK;         // F_WRLCK or F_RDLCK
  int error = 0;                // why it could not be had; 0 when held
  long long seen_whole_ms = 0;  // when it was last seen unbroken
  bool released = false;        // let go until TakeLeaseAgain()
};
std::vector<Taken> taken;

int refusal_for_tests = 0;
long break_seconds_for_tests = -1;

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// /proc/sys/fs/lease-break-time: how long the kernel lets a broken lease
// stand before it ends it. 0 when it cannot be read: every break then counts
// as a lease that may be gone.
long BreakSeconds() {
  if (break_seconds_for_tests >= 0) return break_seconds_for_tests;
  std::FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re");
  if (f == nullptr) return 0;
  long seconds = 0;
  if (std::fscanf(f, "%ld", &seconds) != 1 || seconds < 0) seconds = 0;
  (void)std::fclose(f);
  return seconds;
}

// LeaseOf() asks the kernel; the signal of a break only must not end the
// process, as SIGIO's default action would.
void NoteBreak(int) {}

// From the first lease on, SIGIO is caught, unless somebody has already
// ignored it or given it a handler of their own.
void CatchBreakSignal() {
  struct sigaction old {};
  if (sigaction(SIGIO, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = &NoteBreak;
  sigemptyset(&action.sa_mask);
  // Reads and writes that it comes into go on as though it had not come.
  action.sa_flags = SA_RESTART;
  sigaction(SIGIO, &action, nullptr);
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

}  // namespace

int TakeLease(int fd, int access, int mode) {
  const short type = LeaseTypeFor(access, mode);
  if (type == F_UNLCK || refusal_for_tests == -1) return 0;
  CatchBreakSignal();
  const long long now = NowMs();
  int error = refusal_for_tests;
  if (error == 0 && fcntl(fd, F_SETLEASE, type) != 0) error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) return EACCES;
  taken.push_back({fd, type, error, now});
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
  // Seen whole now means whole until now: a break, once come, stays.
  const long long before = NowMs();
  if (fcntl(handle, F_GETLEASE) == entry->type) {
    entry->seen_whole_ms = before;
    return Lease::kHeld;
  }
  // The break came after the lease was last seen whole, and the kernel ends
  // a broken lease only the lease-break time after its break.
  const long long grace = BreakSeconds() * 1000 - kBreakMarginMs;
  return NowMs() - entry->seen_whole_ms < grace ? Lease::kBreaking
                                                : Lease::kLost;
}

int ReleaseLease(int fd) {
  Taken* entry = Find(fd);
  if (entry == nullptr || entry->error != 0 || entry->released) return 0;
  // A lease the kernel has ended already leaves nothing to let go of.
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  entry->released = true;
  // The waiting open is woken by the release; it needs only to be run.
  PauseMoment();
  return 0;
}

int TakeLeaseAgain(int fd) {
  Taken* entry = Find(fd);
  if (entry == nullptr || entry->error != 0 || !entry->released) return 0;
  const long long now = NowMs();
  if (fcntl(fd, F_SETLEASE, entry->type) != 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? EACCES : errno;
  }
  entry->released = false;
  entry->seen_whole_ms = now;
  return 0;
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

}  // namespace host
