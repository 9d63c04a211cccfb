#include "sharing/dir_lock_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The taker's own staging: a fresh directory beside the namespaces, with our
// locked file in it, so that the lock's directory never appears empty.
struct Staging {
  std::string dir;   // <root>/<NAME>.XXXXXX
  std::string file;  // <dir>/LCK..<pid>_XXXXXX; empty once moved out
  int fd = -1;       // keeps LOCK_EX on the file; the caller closes it
};

void Unstage(const Staging& staging) {
  if (!staging.file.empty()) unlink(staging.file.c_str());
  rmdir(staging.dir.c_str());
}

// Lets `helper` (a set-user-ID dosemu2's user; none when -1) into the
// directory `path` we just made, beside the `mode` it has. Where that cannot
// be done, that dosemu2 is kept out of what we hold until we let go.
void LetHelperIn(const std::string& path, mode_t mode, long helper) {
  if (helper == -1) return;
  const int fd =
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) return;
  (void)GrantUser(fd, mode, static_cast<uid_t>(helper));
  close(fd);
}

// A namespace we just made: ours to write in whatever the umask, and the
// helper's too.
void MadeSpace(const std::string& path, long helper) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  }
  LetHelperIn(path, 0775, helper);
}

// The letters mkdtemp() and mkostemp() put in place of "XXXXXX".
constexpr std::size_t kUniqueLength = 6;

// `name`'s last letters, those a template's XXXXXX became, into the same
// place of `into`, which ends in a template of its own: nothing allocated.
void CopyUnique(const std::string& name, std::string* into) {
  std::copy(name.end() - kUniqueLength, name.end(),
            into->end() - kUniqueLength);
}

// Returns 0 with `staging` made and its file locked, or the errno with
// nothing left. `file_name` is the taker's file's template
// (LCK..<pid>_XXXXXX). Every name is made before anything is made under
// `root`: memory that runs out on the way ends the run at once
// (host/memory.h), which must leave nothing of ours there.
int Stage(const std::string& root, const std::string& name,
          const std::string& file_name, long helper, Staging& staging) {
  staging.dir = root + "/" + name + ".XXXXXX";
  staging.file = staging.dir + "/" + file_name;
  if (mkdtemp(staging.dir.data()) == nullptr) return errno;
  std::copy(staging.dir.begin(), staging.dir.end(), staging.file.begin());
  // dosemu2 lets its group in: its sessions may run under a second user.
  (void)chmod(staging.dir.c_str(), S_IRWXU | S_IRWXG);
  LetHelperIn(staging.dir, S_IRWXU | S_IRWXG, helper);
  staging.fd = mkostemp(staging.file.data(), O_CLOEXEC);
  int e = staging.fd == -1 ? errno : 0;
  if (e != 0) staging.file.clear();
  // The helper's collector may look at our file, and remove it once we died.
  if (e == 0 && helper != -1) {
    (void)GrantUser(staging.fd, S_IRUSR | S_IWUSR, static_cast<uid_t>(helper));
  }
  // Locked before anybody can see it, so no collector takes it for dead.
  if (e == 0 && flock(staging.fd, LOCK_EX | LOCK_NB) != 0) e = errno;
  if (e != 0) {
    Unstage(staging);
    if (staging.fd != -1) close(staging.fd);
    staging.fd = -1;
  }
  return e;
}

// Gives up a move into place: the staging and the namespace (when empty) go.
int AbandonMove(const Staging& staging, const std::string& space_dir, int e) {
  Unstage(staging);
  rmdir(space_dir.c_str());
  return e;
}

// Puts the staging directory in place as `place.dir`; where that is there and
// not empty, moves only our file into it, as `place.lock_file`. Returns 0
// with our file in place, or the errno with our file and the staging
// removed.
int MoveIn(Staging& staging, const DirLockPlace& place, long helper) {
  for (int round = 0; round < kMoveRounds; ++round) {
    if (mkdir(place.space_dir.c_str(), 0775) == 0) {
      MadeSpace(place.space_dir, helper);
    } else if (errno != EEXIST) {
      return AbandonMove(staging, place.space_dir, errno);
    }
    // A rename onto an empty directory replaces it; onto a full one it fails.
    if (rename(staging.dir.c_str(), place.dir.c_str()) == 0) return 0;
    if (errno == ENOENT) continue;  // the namespace went meanwhile
    if (errno != EEXIST && errno != ENOTEMPTY) {
      return AbandonMove(staging, place.space_dir, errno);
    }
    if (rename(staging.file.c_str(), place.lock_file.c_str()) != 0) {
      if (errno == ENOENT) continue;  // the lock's directory went meanwhile
      return AbandonMove(staging, place.space_dir, errno);
    }
    staging.file.clear();
    if (rmdir(staging.dir.c_str()) != 0) {
      const int e = errno;
      place.Undo();
      return e;
    }
    return 0;
  }
  return AbandonMove(staging, place.space_dir, EBUSY);
}

// Removes the files of holders that are gone: a holder's file accepts a
// shared flock only when nobody keeps it locked.
void CollectDead(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, kLockFilePrefix,
                     sizeof kLockFilePrefix - 1) != 0) {
      continue;
    }
    const std::string path = dir + "/" + entry->d_name;
    // Never blocks on a FIFO, never follows a link somebody put there.
    const int fd =
        open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd == -1) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) unlink(path.c_str());
    close(fd);
  }
  closedir(listing);
}

}  // namespace

void DirLockPlace::Undo(int dir_fd) const {
  unlink(lock_file.c_str());
  // Fails while other holders' files are in it, as it should.
  rmdir(dir.c_str());
  if (dir_fd != -1) close(dir_fd);
  rmdir(space_dir.c_str());
}

DirLock::DirLock(DirLock&& other) noexcept { *this = std::move(other); }

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    Release();
    place_ = std::move(other.place_);
    file_fd_ = std::exchange(other.file_fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    owner_ = std::exchange(other.owner_, -1);
  }
  return *this;
}

int DirLock::Take(const std::string& root, const char* space,
                  const std::string& name, bool exclusive, long helper) {
  Release();
  DirLockPlace place;
  place.space_dir = root + "/" + space;
  place.dir = place.space_dir + "/" + name;
  const std::string file_name =
      kLockFilePrefix + std::to_string(getpid()) + "_XXXXXX";
  place.lock_file = place.dir + "/" + file_name;
  Staging staging;
  if (const int e = Stage(root, name, file_name, helper, staging)) return e;
  CopyUnique(staging.file, &place.lock_file);
  if (const int e = MoveIn(staging, place, helper)) {
    close(staging.fd);
    return e;
  }
  // Our file keeps the directory from going away from here on.
  CollectDead(place.dir);
  const int dir_fd =
      open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int e = dir_fd == -1 ? errno : 0;
  if (e == 0 && flock(dir_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) {
    e = errno;
  }
  if (e != 0) {
    place.Undo(dir_fd);
    close(staging.fd);
    return e;
  }
  place_ = std::move(place);
  file_fd_ = staging.fd;
  dir_fd_ = dir_fd;
  owner_ = getpid();
  return 0;
}

void DirLock::Release() {
  if (dir_fd_ == -1) return;
  if (owner_ != getpid()) {
    close(file_fd_);
    close(dir_fd_);
  } else {
    place_.Undo(dir_fd_);
    close(file_fd_);
  }
  file_fd_ = -1;
  dir_fd_ = -1;
}

int ProbeDirLock(const std::string& root, const char* space,
                 const std::string& name, long helper) {
  DirLock probe;
  const int e = probe.Take(root, space, name, true, helper);
  return e == ENAMETOOLONG ? EWOULDBLOCK : e;
}

}  // namespace host
