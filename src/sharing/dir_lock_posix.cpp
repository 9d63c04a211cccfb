#include "sharing/dir_lock_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sharing/acl_posix.h"

namespace host {
namespace {

constexpr char kLockFilePrefix[] = "LCK..";

// Rounds of the move into place before giving up on a namespace that keeps
// vanishing under us (another holder's last release removes it).
constexpr int kMoveRounds = 100;

// Tries at a unique name before giving up, as mkdtemp() gives up.
constexpr int kUniqueTries = 100;

// The letters mkdtemp() and mkostemp() put in place of "XXXXXX".
constexpr std::size_t kUniqueLength = 6;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the directory `name` under `at`, never through a symbolic link: a
// link where a directory should be is none (ENOTDIR). The descriptor, or -1
// with errno.
int OpenDirectoryAt(int at, const char* name) {
  const int fd = openat(at, name, kDirectoryFlags);
  if (fd == -1 && errno == ELOOP) errno = ENOTDIR;
  return fd;
}

// This process's id, asked of the kernel once and again after a fork.
pid_t ThisProcess() {
  static pid_t pid = 0;
  static const bool forgotten_at_fork =
      pthread_atfork(nullptr, nullptr, [] { pid = 0; }) == 0;
  if (pid == 0 || !forgotten_at_fork) pid = getpid();
  return pid;
}

void CloseIfOpen(int& fd) {
  if (fd != -1) close(fd);
  fd = -1;
}

// Puts fresh letters in place of the template's last six in `name`.
void FillUnique(std::string* name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long long state = 0;
  if (state == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<unsigned long long>(now.tv_nsec) ^
            (static_cast<unsigned long long>(getpid()) << 32) ^
            0x9E3779B97F4A7C15ULL;
  }
  for (std::size_t i = name->size() - kUniqueLength; i < name->size(); ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    (*name)[i] = kLetters[state % (sizeof kLetters - 1)];
  }
}

// Makes a directory of a unique name under `at` from the template `name`
// (ending in XXXXXX), as mkdtemp() does. 0, or the errno.
int MakeUniqueDirectory(int at, std::string* name) {
  for (int i = 0; i < kUniqueTries; ++i) {
    FillUnique(name);
    if (mkdirat(at, name->c_str(), S_IRWXU) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Creates a file of a unique name under `at` from the template `name`, as
// mkostemp() does. The descriptor, or -1 with errno.
int MakeUniqueFile(int at, std::string* name) {
  for (int i = 0; i < kUniqueTries; ++i) {
    FillUnique(name);
    const int fd =
        openat(at, name->c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd != -1 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The taker's own staging: a fresh directory beside the namespaces, with our
// locked file in it, so that the lock's directory never appears empty.
struct Staging {
  std::string dir;   // <NAME>.XXXXXX, in the root
  std::string file;  // LCK..<pid>_XXXXXX, in `dir`; empty once moved out
  int dir_fd = -1;   // `dir`
  int fd = -1;       // keeps LOCK_EX on the file; the caller closes it
};

void Unstage(int root_fd, Staging& staging) {
  if (!staging.file.empty()) unlinkat(staging.dir_fd, staging.file.c_str(), 0);
  CloseIfOpen(staging.dir_fd);
  unlinkat(root_fd, staging.dir.c_str(), AT_REMOVEDIR);
}

// Lets `helper` (a set-user-ID dosemu2's user; none when -1) into the
// directory `fd` we just made, beside the `mode` it has. Where that cannot
// be done, that dosemu2 is kept out of what we hold until we let go.
void LetHelperIn(int fd, mode_t mode, long helper) {
  if (helper != -1) (void)GrantUser(fd, mode, static_cast<uid_t>(helper));
}

// A namespace we just made and opened as `fd`: ours to write in whatever
// the umask, and the helper's too.
void MadeSpace(int fd, long helper) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  }
  LetHelperIn(fd, 0775, helper);
}

// Returns 0 with `staging` made and its file locked, or the errno with
// nothing left. `staging`'s names are templates, made before anything is
// made under the root: memory that runs out on the way ends the run at once
// (host/memory.h), which must leave nothing of ours there.
int Stage(int root_fd, long helper, Staging& staging) {
  if (const int e = MakeUniqueDirectory(root_fd, &staging.dir)) return e;
  staging.dir_fd = OpenDirectoryAt(root_fd, staging.dir.c_str());
  if (staging.dir_fd == -1) {
    const int e = errno;
    staging.file.clear();
    Unstage(root_fd, staging);
    return e;
  }
  // dosemu2 lets its group in: its sessions may run under a second user.
  (void)fchmod(staging.dir_fd, S_IRWXU | S_IRWXG);
  LetHelperIn(staging.dir_fd, S_IRWXU | S_IRWXG, helper);
  staging.fd = MakeUniqueFile(staging.dir_fd, &staging.file);
  int e = staging.fd == -1 ? errno : 0;
  if (e != 0) staging.file.clear();
  // The helper's collector may look at our file, and remove it once we died.
  if (e == 0 && helper != -1) {
    (void)GrantUser(staging.fd, S_IRUSR | S_IWUSR, static_cast<uid_t>(helper));
  }
  // Locked before anybody can see it, so no collector takes it for dead.
  if (e == 0 && flock(staging.fd, LOCK_EX | LOCK_NB) != 0) e = errno;
  if (e != 0) {
    Unstage(root_fd, staging);
    CloseIfOpen(staging.fd);
  }
  return e;
}

// Gives up a move into place: the staging and the namespace (when empty) go.
int AbandonMove(Staging& staging, DirLockPlace& place, const char* space,
                int e) {
  Unstage(place.root_fd, staging);
  place.space.reset();
  unlinkat(place.root_fd, space, AT_REMOVEDIR);
  return e;
}

// Makes the namespace `space` under the root where it is missing and opens
// it, for `place` and for the takes that share `shared` (when given). 0; or
// -1 where it went again before it could be opened; or the errno.
int MakeSpace(DirLockPlace& place, const char* space, long helper,
              SharedSpace* shared) {
  // Had before anything is made: memory that runs out ends the run at once.
  auto next = std::make_shared<LockSpace>(place.root_fd, space);
  const bool made = mkdirat(place.root_fd, space, 0775) == 0;
  if (!made && errno != EEXIST) return errno;
  next->fd = OpenDirectoryAt(place.root_fd, space);
  if (next->fd == -1) return errno == ENOENT ? -1 : errno;
  next->taken = true;
  if (made) MadeSpace(next->fd, helper);
  place.space = next;
  if (shared != nullptr) *shared = std::move(next);
  return 0;
}

// A namespace that vanished under a take (a rename into it met ENOENT): the
// next round makes it again, and so do the takes that share it.
void SpaceVanished(DirLockPlace& place, SharedSpace* shared) {
  if (shared != nullptr && *shared == place.space) shared->reset();
  place.space.reset();
}

// Puts the staging directory in place as the lock's directory NAME; where
// that is there and not empty, moves only our file into it. Returns the
// lock's directory, open, with our file in it (place.file, place.space
// set), or -1 with the errno in *error and our file and the staging
// removed. *whole says that the staging itself went into place: our file
// is the only one it held then. The namespace is the one `shared` holds
// open, where it is given and holds one.
int MoveIn(Staging& staging, DirLockPlace& place, const char* space,
           long helper, SharedSpace* shared, int* error, bool* whole) {
  const char* name = place.name.c_str();
  *whole = false;
  if (shared != nullptr) place.space = *shared;
  for (int round = 0; round < kMoveRounds; ++round) {
    if (place.space == nullptr) {
      if (const int e = MakeSpace(place, space, helper, shared)) {
        if (e == -1) continue;  // the namespace went meanwhile
        *error = AbandonMove(staging, place, space, e);
        return -1;
      }
    }
    place.space->taken = true;
    const int space_fd = place.space->fd;
    // A rename onto an empty directory replaces it; onto a full one it
    // fails; into a namespace removed meanwhile, ENOENT.
    if (renameat(place.root_fd, staging.dir.c_str(), space_fd, name) == 0) {
      place.file = staging.file;
      *whole = true;
      return std::exchange(staging.dir_fd, -1);
    }
    if (errno == ENOENT) {
      SpaceVanished(place, shared);
      continue;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      *error = AbandonMove(staging, place, space, errno);
      return -1;
    }
    const int dir_fd = OpenDirectoryAt(space_fd, name);
    if (dir_fd == -1) {
      if (errno == ENOENT) continue;  // the lock's directory went meanwhile
      *error = AbandonMove(staging, place, space, errno);
      return -1;
    }
    if (renameat(staging.dir_fd, staging.file.c_str(), dir_fd,
                 staging.file.c_str()) != 0) {
      const int e = errno;
      close(dir_fd);
      if (e == ENOENT) continue;  // the lock's directory went meanwhile
      *error = AbandonMove(staging, place, space, e);
      return -1;
    }
    place.file = std::move(staging.file);
    staging.file.clear();
    CloseIfOpen(staging.dir_fd);
    if (unlinkat(place.root_fd, staging.dir.c_str(), AT_REMOVEDIR) != 0) {
      *error = errno;
      place.Undo(dir_fd);
      return -1;
    }
    return dir_fd;
  }
  *error = AbandonMove(staging, place, space, EBUSY);
  return -1;
}

// Removes the files of holders that are gone from the lock's directory
// `dir_fd`, just opened: a holder's file accepts a shared flock only when
// nobody keeps it locked. Its entries are read from `dir_fd` itself, whose
// position nothing else uses.
void CollectDead(int dir_fd) {
  alignas(dirent64) char entries[4096];
  for (;;) {
    const ssize_t n = getdents64(dir_fd, entries, sizeof entries);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strncmp(entry->d_name, kLockFilePrefix,
                       sizeof kLockFilePrefix - 1) != 0) {
        continue;
      }
      // Never blocks on a FIFO, never follows a link somebody put there.
      const int fd = openat(dir_fd, entry->d_name,
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
      if (fd == -1) continue;
      if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        unlinkat(dir_fd, entry->d_name, 0);
      }
      close(fd);
    }
  }
}

// The longest name the root `root_fd` takes.
long NameMax(int root_fd) {
  const long max = fpathconf(root_fd, _PC_NAME_MAX);
  return max > 0 ? max : 255;
}

}  // namespace

LockSpace::LockSpace(int root, const char* space)
    : root_fd(root), name(space), owner(ThisProcess()) {}

LockSpace::~LockSpace() {
  if (fd != -1) close(fd);
  // Fails while any holder's lock is in it, as it should.
  if (taken && owner == ThisProcess()) {
    unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
  }
}

int OpenLockSpace(int root_fd, const char* space, SharedSpace* shared) {
  auto opened = std::make_shared<LockSpace>(root_fd, space);
  opened->fd = OpenDirectoryAt(root_fd, space);
  if (opened->fd == -1) return errno;
  *shared = std::move(opened);
  return 0;
}

void DirLockPlace::Undo(int dir_fd) {
  if (dir_fd != -1) unlinkat(dir_fd, file.c_str(), 0);
  // Fails while other holders' files are in it, as it should.
  if (space != nullptr) unlinkat(space->fd, name.c_str(), AT_REMOVEDIR);
  if (dir_fd != -1) close(dir_fd);
  space.reset();
  root_fd = -1;
}

DirLock::DirLock(DirLock&& other) noexcept { *this = std::move(other); }

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    Release();
    place_ = std::move(other.place_);
    other.place_.root_fd = -1;
    other.place_.space.reset();
    file_fd_ = std::exchange(other.file_fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    owner_ = std::exchange(other.owner_, -1);
  }
  return *this;
}

int DirLock::Take(int root_fd, const char* space, const std::string& name,
                  bool exclusive, long helper, SharedSpace* shared) {
  Release();
  const pid_t pid = ThisProcess();
  DirLockPlace place;
  place.name = name;
  Staging staging;
  staging.dir = name + ".XXXXXX";
  staging.file = kLockFilePrefix + std::to_string(pid) + "_XXXXXX";
  place.file.reserve(staging.file.size());
  place.root_fd = root_fd;
  if (const int e = Stage(place.root_fd, helper, staging)) return e;
  int e = 0;
  bool whole = false;
  const int dir_fd = MoveIn(staging, place, space, helper, shared, &e, &whole);
  if (dir_fd == -1) {
    close(staging.fd);
    return e;
  }
  // Our file keeps the directory from going away from here on. A staging
  // put in place whole held our file alone: no dead holder's is in it.
  if (!whole) CollectDead(dir_fd);
  if (flock(dir_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    e = errno;
    place.Undo(dir_fd);
    close(staging.fd);
    return e;
  }
  place_ = std::move(place);
  file_fd_ = staging.fd;
  dir_fd_ = dir_fd;
  owner_ = pid;
  return 0;
}

void DirLock::Release() {
  if (dir_fd_ == -1) return;
  if (owner_ != ThisProcess()) {
    close(file_fd_);
    close(dir_fd_);
    place_.space.reset();  // not removed: the namespace is the parent's
  } else {
    place_.Undo(dir_fd_);
    close(file_fd_);
  }
  file_fd_ = -1;
  dir_fd_ = -1;
}

int ProbeDirLock(int root_fd, const char* space, const std::string& name,
                 long helper, SharedSpace* shared) {
  // A lock's directory that is not there is held by nobody, and under the
  // serialising lock nobody can take it meanwhile: nothing to make. One that
  // is there is taken, which collects its dead holders' files. A namespace
  // held open that was removed since was empty then, and under that lock
  // no lock of NAME can have been taken in one made since.
  if (shared != nullptr && *shared != nullptr) {
    struct stat st {};
    if (fstatat((*shared)->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      return 0;
    }
  } else if (const int space_fd = OpenDirectoryAt(root_fd, space);
             space_fd == -1) {
    if (errno == ENOENT) return 0;
  } else {
    struct stat st {};
    const bool missing =
        fstatat(space_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT;
    close(space_fd);
    if (missing) return 0;
  }
  DirLock probe;
  const int e = probe.Take(root_fd, space, name, true, helper, shared);
  return e == ENAMETOOLONG ? EWOULDBLOCK : e;
}

int ReadDirLock(int root_fd, const char* space, const std::string& name) {
  if (!FitsDirLock(root_fd, name)) return EWOULDBLOCK;
  const int space_fd = OpenDirectoryAt(root_fd, space);
  if (space_fd == -1) return errno == ENOENT ? 0 : errno;
  const int fd = OpenDirectoryAt(space_fd, name.c_str());
  int e = fd == -1 ? errno : 0;
  // One we may not open (a set-user-ID session's, its group's alone) is
  // held as far as we can tell while it is there: its holders remove it.
  struct stat st {};
  if (e == EACCES &&
      fstatat(space_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    e = EWOULDBLOCK;
  }
  close(space_fd);
  if (e == ENOENT) return 0;
  if (e == ENAMETOOLONG) return EWOULDBLOCK;
  if (e != 0) return e;
  // Nobody's lock on it stands when ours can be had; it goes with the close.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) e = errno;
  close(fd);
  return e;
}

bool FitsDirLock(int root_fd, const std::string& name) {
  return static_cast<long>(name.size() + 1 + kUniqueLength) <= NameMax(root_fd);
}

}  // namespace host
