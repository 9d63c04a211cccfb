// The lock-directory rules of an open (lock_dirs_posix.h): which of
// dosemu2's locks an open probes and takes in each root, and the locks each
// handle holds until it is closed. One lock directory is dir_lock_posix.h.
#include "host/lock_dirs_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/dir_lock_posix.h"
#include "host/file.h"

namespace host {
namespace {

constexpr char kSerialSpace[] = "dosemu2_ex";
constexpr char kShareSpace[] = "dosemu2_sh";

std::string& Base() {
  static std::string base = "/tmp";
  return base;
}

// What an open is, in the terms of dosemu2's rules.
struct Intent {
  bool reads;
  bool writes;
  bool denies_read;
  bool denies_write;
};

// The roots to take part in for an open now.
std::vector<std::string> Roots() {
  std::vector<std::string> roots;
  struct stat st {};
  const std::string own = Base() + "/dosemu2_" + std::to_string(getuid());
  if ((mkdir(own.c_str(), 0755) == 0 || errno == EEXIST) &&
      stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    roots.push_back(own);
  }
  const std::string legacy = Base() + "/" + kShareSpace;
  if (stat(legacy.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid()) {
    roots.push_back(Base());
  }
  return roots;
}

// 0 when dosemu2 would let the open in, EACCES when it would refuse it, or
// the errno of a probe that failed.
int Refusal(const std::string& root, const std::string& name, Intent intent) {
  const std::pair<bool, const char*> checks[] = {
      {true, ".compat"},           {intent.reads, ".denyR"},
      {intent.writes, ".denyW"},   {intent.denies_read, ".R"},
      {intent.denies_write, ".W"},
  };
  for (const auto& [applies, suffix] : checks) {
    if (!applies) continue;
    if (const int e = ProbeDirLock(root, kShareSpace, name + suffix)) return e;
  }
  return 0;
}

// dosemu2 lets a reader that does not deny reading in beside compat opens
// when nobody writes, with no mode locks of its own.
bool LetInBesideCompat(const std::string& root, const std::string& name,
                       Intent intent) {
  return !intent.writes && !intent.denies_read &&
         ProbeDirLock(root, kShareSpace, name + ".compat") == EACCES &&
         ProbeDirLock(root, kShareSpace, name + ".W") == 0;
}

// Takes the mode locks of `intent` and the open's own lock. A mode lock too
// long to be taken is passed over, as dosemu2 passes it over: every prober
// reads it as held anyway.
int Hold(const std::string& root, const std::string& name, Intent intent,
         bool mode_locks, std::vector<DirLock>* held) {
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
    const int e = lock.Take(root, kShareSpace, name + suffix, false);
    if (e == ENAMETOOLONG && *suffix != '\0') continue;
    if (e != 0) return e;
    held->push_back(std::move(lock));
  }
  return 0;
}

// One root's part of an open: decided under the serialising lock, which is
// let go on return.
int TakePart(const std::string& root, const std::string& name, Intent intent,
             std::vector<DirLock>* held) {
  DirLock serial;
  int e = serial.Take(root, kSerialSpace, name, true);
  if (e == ENAMETOOLONG) return 0;  // no dosemu2 can open such a file here
  if (e != 0) return e;
  e = Refusal(root, name, intent);
  const bool beside_compat =
      e == EACCES && LetInBesideCompat(root, name, intent);
  if (e != 0 && !beside_compat) return e;
  return Hold(root, name, intent, !beside_compat, held);
}

// The lock name of a file: its real path, one path component.
int LockName(const std::string& host_path, std::string* name) {
  char* real = realpath(host_path.c_str(), nullptr);
  if (real == nullptr) return errno;
  *name = real;
  std::free(real);
  for (char& c : *name) {
    if (c == '/') c = '\\';
  }
  return 0;
}

struct Holding {
  int handle;
  std::vector<DirLock> locks;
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
  const int e = LockName(host_path, &name);
  if (e == ENAMETOOLONG) return 0;  // longer than any lock name can be
  if (e != 0) return e;
  Holding holding{handle, {}};
  for (const std::string& root : Roots()) {
    if (const int failed = TakePart(root, name, intent, &holding.locks)) {
      return failed;  // what the roots before took goes with `holding`
    }
  }
  if (!holding.locks.empty()) holdings.push_back(std::move(holding));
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

std::string SetLockDirsBase(const std::string& base) {
  return std::exchange(Base(), base.empty() ? "/tmp" : base);
}

}  // namespace host
