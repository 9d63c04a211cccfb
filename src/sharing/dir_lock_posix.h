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

#include <sys/types.h>

#include <memory>
#include <string>

namespace host {

// A namespace SPACE of a root, open: the locks one open takes there share
// it, so that it is made and opened once for all of them. Where a take went
// through it, its removal (where it is left empty) is tried once, when the
// last of them lets go of it, and only by the process that opened it.
struct LockSpace {
  LockSpace(int root, const char* space);
  ~LockSpace();
  LockSpace(const LockSpace&) = delete;
  LockSpace& operator=(const LockSpace&) = delete;

  int root_fd;         // the root, open while the namespace is
  std::string name;    // SPACE
  int fd = -1;         // <root>/<SPACE>
  bool taken = false;  // a take went through it
  pid_t owner;         // the process that opened it
};
using SharedSpace = std::shared_ptr<LockSpace>;

// Opens the namespace SPACE of the root `root_fd` for the locks of one open
// to share, making nothing: 0 with *shared set, ENOENT where it is missing,
// or the errno of the failure (ENOTDIR for a symbolic link or a file).
int OpenLockSpace(int root_fd, const char* space, SharedSpace* shared);

// Where a taker's file stands in a lock's directory, and how it goes. Every
// step is taken relative to the root's descriptor, never through a link: a
// namespace or a lock's directory that is a symbolic link is not a directory
// to us (ENOTDIR).
struct DirLockPlace {
  int root_fd = -1;   // the root, open while the lock is held
  SharedSpace space;  // <root>/<SPACE>
  std::string name;   // NAME: the lock's directory in the namespace
  std::string file;   // LCK..<pid>_XXXXXX: our file in it

  // The one undoing of a place: our file is removed from the lock's
  // directory `dir_fd`, then that directory where it is left empty (another
  // holder's file keeps it), and the namespace where this was the last lock
  // through it and it is left empty; `dir_fd`, the lock on the directory,
  // is closed in between, so that the lock lasts as long as its directory.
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
  // and nothing of ours is left under the root, but for a namespace that
  // `shared` still keeps. Where `shared` is given, the take goes through
  // the namespace it holds, and one made or opened again (where the one it
  // held vanished) is put in it for the next takes.
  int Take(int root_fd, const char* space, const std::string& name,
           bool exclusive, long helper = -1, SharedSpace* shared = nullptr);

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
// Where `shared` holds SPACE open, it is looked in and taken through.
int ProbeDirLock(int root_fd, const char* space, const std::string& name,
                 long helper = -1, SharedSpace* shared = nullptr);

// Whether anybody holds NAME in SPACE, read from what is there and making
// nothing: a lock's directory that is missing is held by nobody, one that is
// there is held while its holder's lock on it stands (one we may not open,
// while it is there). Answers as ProbeDirLock() does, a name too long for a
// take counting as held.
int ReadDirLock(int root_fd, const char* space, const std::string& name);

// Whether the root `root_fd` can hold a lock's directory for NAME beside
// its staging (NAME.XXXXXX): false where no dosemu2 can take NAME there.
bool FitsDirLock(int root_fd, const std::string& name);

}  // namespace host
