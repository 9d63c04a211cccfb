// One lock of the lock-directory protocol that dosemu2 uses to share files
// between its sessions: for a lock NAME in the namespace SPACE of a lock
// root, the directory <root>/<SPACE>/<NAME>/ holds one "LCK..<pid>_XXXXXX"
// file per holder, each kept under flock(LOCK_EX) by its holder while it
// holds; the lock proper is a flock on the directory itself, shared or
// exclusive. A holder that died leaves its file unlocked, and the next taker
// removes it. In the root of a set-user-ID dosemu2, which runs as a user of
// its own (the helper), every directory and file we make there lets that
// user in as dosemu2's own let us in. Internal to the host layer.
#pragma once

#include <string>

namespace host {

// Where a taker's file stands in a lock's directory, and how it goes. Every
// step is taken relative to the root's descriptor, never through a link: a
// namespace or a lock's directory that is a symbolic link is not a directory
// to us (ENOTDIR).
struct DirLockPlace {
  int root_fd = -1;   // the root, open while the lock is held
  int space_fd = -1;  // <root>/<SPACE>
  std::string space;  // SPACE
  std::string name;   // NAME: the lock's directory in the namespace
  std::string file;   // LCK..<pid>_XXXXXX: our file in it

  // The one undoing of a place: our file is removed from the lock's
  // directory `dir_fd`, then that directory and the namespace where they are
  // left empty (another holder's file keeps them); `dir_fd`, the lock on the
  // directory, is closed in between, so that the lock lasts as long as its
  // directory. Every descriptor of the place but the root's is closed.
  void Undo(int dir_fd);
};

class DirLock {
 public:
  DirLock() = default;
  ~DirLock() { Release(); }
  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // Takes NAME in SPACE under the root open as `root_fd`, which must stay
  // open while the lock is held, shared or exclusive, never waiting (a lock
  // held already is let go first); `helper`
  // is the user a set-user-ID dosemu2 runs as in that root, or -1. Returns 0
  // when taken; EWOULDBLOCK when another holder's lock stands in the way;
  // otherwise the errno of the failure (ENAMETOOLONG for a name the file
  // system cannot hold, EACCES where we may not write, ENOTDIR where a
  // symbolic link stands for a directory). On any failure nothing is held
  // and nothing of ours is left under the root.
  int Take(int root_fd, const char* space, const std::string& name,
           bool exclusive, long helper = -1);

  // Lets go: our file is removed, then the lock's directory and the
  // namespace's where they are left empty. Nothing when nothing is held.
  // In a child forked meanwhile it only closes its copies of the
  // descriptors: the files are the parent's, which still holds them.
  void Release();

  bool held() const { return dir_fd_ != -1; }

 private:
  DirLockPlace place_;
  int file_fd_ = -1;  // keeps LOCK_EX on place_.file
  int dir_fd_ = -1;   // keeps the lock itself on place_.dir
  int owner_ = -1;    // the process that took it
};

// Whether anybody holds NAME in SPACE, found as dosemu2 finds it: an
// exclusive take, let go at once. Asked under the serialising lock of NAME,
// so a lock's directory that is not there is held by nobody and nothing is
// made for it. Returns 0 when nobody does, EWOULDBLOCK when somebody does,
// or the errno of a failure; a name too long to be taken counts as held,
// since no prober can take it either.
int ProbeDirLock(int root_fd, const char* space, const std::string& name,
                 long helper = -1);

// Whether anybody holds NAME in SPACE, read from what is there and making
// nothing: a lock's directory that is missing is held by nobody, one that is
// there is held while its holder's lock on it stands (one we may not open,
// while it is there). Answers as ProbeDirLock() does, a name too long for a
// take counting as held.
int ReadDirLock(int root_fd, const char* space, const std::string& name);

// Whether the namespace SPACE is missing from the root `root_fd`: under the
// serialising lock of NAME, nobody holds a lock of NAME in it then, and
// nobody can take one meanwhile.
bool SpaceMissing(int root_fd, const char* space);

// Whether the root `root_fd` can hold a lock's directory for NAME beside
// its staging (NAME.XXXXXX): false where no dosemu2 can take NAME there.
bool FitsDirLock(int root_fd, const std::string& name);

}  // namespace host
