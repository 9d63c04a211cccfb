// The lock-directory rules of an open (lock_dirs_posix.h): which of
// dosemu2's locks an open probes and takes in each root, and the locks each
// handle holds until it is closed. One lock directory is dir_lock_posix.h.
#include "sharing/lock_dirs_posix.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/file.h"
#include "sharing/dir_lock_posix.h"
#include "sharing/leases_posix.h"
#include "sharing/lock_roots_posix.h"

namespace host {
namespace {

constexpr char kSerialSpace[] = "dosemu2_ex";
constexpr char kShareSpace[] = "dosemu2_sh";

// Whether anybody holds NAME in the share namespace of `root`: probed as
// dosemu2 probes, through the namespace `share` holds open where it holds
// one, or only read from what is there where `reading`.
int Probe(const LockRoot& root, const std::string& name, bool reading,
          SharedSpace* share) {
  return reading ? ReadDirLock(root.fd, kShareSpace, name)
                 : ProbeDirLock(root.fd, kShareSpace, name, root.helper, share);
}

// What an open is, in the terms of dosemu2's rules.
struct Intent {
  bool reads;
  bool writes;
  bool denies_read;
  bool denies_write;
};

// 0 when dosemu2 would let the open in, EWOULDBLOCK when it would refuse
// it, or the errno of a probe that failed.
int Refusal(const LockRoot& root, const std::string& name, Intent intent,
            bool reading, SharedSpace* share = nullptr) {
  const std::pair<bool, const char*> checks[] = {
      {true, ".compat"},           {intent.reads, ".denyR"},
      {intent.writes, ".denyW"},   {intent.denies_read, ".R"},
      {intent.denies_write, ".W"},
  };
  for (const auto& [applies, suffix] : checks) {
    if (!applies) continue;
    if (const int e = Probe(root, name + suffix, reading, share)) return e;
  }
  return 0;
}

// dosemu2 lets a reader that does not deny reading in beside compat opens
// when nobody writes, with no mode locks of its own.
bool LetInBesideCompat(const LockRoot& root, const std::string& name,
                       Intent intent, bool reading,
                       SharedSpace* share = nullptr) {
  return !intent.writes && !intent.denies_read &&
         Probe(root, name + ".compat", reading, share) == EWOULDBLOCK &&
         Probe(root, name + ".W", reading, share) == 0;
}

// Whether dosemu2's rules refuse the open, read from the locks that are
// there: 0 or EWOULDBLOCK, or the errno of a failure.
int ReadRefusal(const LockRoot& root, const std::string& name, Intent intent) {
  const int e = Refusal(root, name, intent, /*reading=*/true);
  if (e == EWOULDBLOCK && LetInBesideCompat(root, name, intent, true)) return 0;
  return e;
}

// Takes the mode locks of `intent` and the open's own lock, all through the
// one namespace `share` holds or comes to hold. A mode lock too long to be
// taken is passed over, as dosemu2 passes it over: every prober reads it as
// held anyway.
int Hold(const LockRoot& root, const std::string& name, Intent intent,
         bool mode_locks, SharedSpace* share, std::vector<DirLock>* held) {
  const std::pair<bool, const char*> modes[] = {
      {mode_locks, ".noncompat"},
      {mode_locks && intent.reads, ".R"},
      {mode_locks && intent.writes, ".W"},
      {mode_locks && intent.denies_read, ".denyR"},
      {mode_locks && intent.denies_write, ".denyW"},
      {true, ""},
  };
  for (const auto& [applies, suffix] : modes) {
    if (!applies) continue;
    DirLock lock;
    const int e = lock.Take(root.fd, kShareSpace, name + suffix, false,
                            root.helper, share);
    if (e == ENAMETOOLONG && *suffix != '\0') continue;
    if (e != 0) return e;
    held->push_back(std::move(lock));
  }
  return 0;
}

// One root's part of an open: decided under the serialising lock, which is
// let go on return; what it holds is added to *held only when the whole of
// it is had. Where only reading, the locks there are read and nothing is
// held. Where the part cannot be taken (a namespace we may not write in),
// the locks there are read all the same: EWOULDBLOCK where they refuse the
// open, else the failure's errno.
int TakePart(const LockRoot& root, const std::string& name, Intent intent,
             std::vector<DirLock>* held) {
  if (!FitsDirLock(root.fd, name)) return 0;  // no dosemu2 can open it here
  if (OnlyReadingLockRoots()) return ReadRefusal(root, name, intent);
  DirLock serial;
  int e = serial.Take(root.fd, kSerialSpace, name, true, root.helper);
  if (e == ENAMETOOLONG) return 0;
  std::vector<DirLock> part;
  if (e == 0) {
    // The share namespace, opened once for the probes and the takes; it goes
    // (where left empty) with the last of them, before the serialising lock.
    SharedSpace share;
    // Nothing to probe where nobody holds anything in the root.
    e = OpenLockSpace(root.fd, kShareSpace, &share) == ENOENT
            ? 0
            : Refusal(root, name, intent, /*reading=*/false, &share);
    const bool beside_compat =
        e == EWOULDBLOCK &&
        LetInBesideCompat(root, name, intent, false, &share);
    if (e == EWOULDBLOCK && !beside_compat) return e;
    if (e == 0 || beside_compat) {
      e = Hold(root, name, intent, !beside_compat, &share, &part);
    }
    if (e != 0) part.clear();  // before the namespace `share` goes
  }
  if (e != 0) {
    serial.Release();
    const int read = ReadRefusal(root, name, intent);
    return read == EWOULDBLOCK ? read : e;
  }
  for (DirLock& lock : part) held->push_back(std::move(lock));
  return 0;
}

// The real path of the open `fd` as the kernel keeps it, in one call where
// realpath() looks at every component of the path; false where /proc does
// not show a path that is surely the file's.
bool PathOfDescriptor(int fd, std::string* path) {
  char link[32];
  (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || target[0] != '/') {
    return false;
  }
  path->assign(target, static_cast<std::size_t>(n));
  // A file removed since it was opened, or one whose name only looks so.
  constexpr char kDeleted[] = " (deleted)";
  constexpr std::size_t kDeletedLength = sizeof kDeleted - 1;
  return path->size() < kDeletedLength ||
         path->compare(path->size() - kDeletedLength, kDeletedLength,
                       kDeleted) != 0;
}

// The lock name of the file `host_path`, open as `fd`: its real path, one
// path component.
int LockName(int fd, const std::string& host_path, std::string* name) {
  if (!PathOfDescriptor(fd, name)) {
    char* real = realpath(host_path.c_str(), nullptr);
    if (real == nullptr) return errno;
    *name = real;
    std::free(real);
  }
  for (char& c : *name) {
    if (c == '/') c = '\\';
  }
  return 0;
}

struct Holding {
  int handle;
  std::vector<LockRoot> roots;  // open for as long as their locks are held
  std::vector<DirLock> locks;   // let go before the roots close
};
std::vector<Holding> holdings;

}  // namespace

int JoinLockDirs(int handle, const std::string& host_path, int access) {
  LeaveLockDirs(handle);  // a descriptor closed behind our back
  const int share = access & (kShareDenyAll | kShareDenyWrite);
  if (share == 0) return 0;
  const Intent intent{
      (access & (kAccessRead | kAccessReadWrite)) != 0,
      (access & (kAccessWrite | kAccessReadWrite)) != 0,
      (share & kShareDenyAll) != 0,
      true,
  };
  std::string name;
  const int e = LockName(handle, host_path, &name);
  if (e == ENAMETOOLONG) return 0;  // longer than any lock name can be
  if (e != 0) return e;
  std::vector<LockRoot> roots;
  LockRootTrouble trouble = FindLockRoots(LockDirsBase(), &roots, nullptr);
  if (StopsRun(trouble.state)) {
    SetLastLockRootTrouble(trouble);
    return EACCES;
  }
  Holding holding{handle, {}, {}};
  for (const LockRoot& root : roots) {
    // What the roots before took goes with `holding`.
    const int failed = TakePart(root, name, intent, &holding.locks);
    if (failed == EWOULDBLOCK) return EACCES;
    if (failed != 0) {
      trouble.root = root.path;
      trouble.error = failed;
      // A dosemu2 open of the file meets the lease before its lock
      // directories: the open goes on without the root.
      if (HoldsLease(handle)) {
        trouble.state = LockRootState::kUnrecordedKeptOut;
        NoteRootGoneOnWithout(trouble);
        continue;
      }
      trouble.state = LockRootState::kUnrecorded;
      SetLastLockRootTrouble(trouble);
      return failed;
    }
  }
  if (!holding.locks.empty()) {
    holding.roots = std::move(roots);
    holdings.push_back(std::move(holding));
  }
  return 0;
}

void LeaveLockDirs(int handle) {
  for (auto it = holdings.begin(); it != holdings.end(); ++it) {
    if (it->handle == handle) {
      // The open's own lock first, then its mode locks, as dosemu2 closes.
      for (auto lock = it->locks.rbegin(); lock != it->locks.rend(); ++lock) {
        lock->Release();
      }
      holdings.erase(it);
      return;
    }
  }
}

}  // namespace host
