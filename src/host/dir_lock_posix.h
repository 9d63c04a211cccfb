// One lock of the lock-directory protocol that dosemu2 uses to share files
// between its sessions: for a lock NAME in the namespace SPACE of a lock
// root, the directory <root>/<SPACE>/<NAME>/ holds one "LCK..<pid>_XXXXXX"
// file per holder, each kept under flock(LOCK_EX) by its holder while it
// holds; the lock proper is a flock on the directory itself, shared or
// exclusive. A holder that died leaves its file unlocked, and the next taker
// removes it. Internal to the host layer.
#pragma once

#include <string>

namespace host {

class DirLock {
 public:
  DirLock() = default;
  ~DirLock() { Release(); }
  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // Takes NAME in SPACE under `root`, shared or exclusive, never waiting
  // (a lock held already is let go first). Returns 0 when taken; EACCES
  // when another holder's lock stands in the way; otherwise the errno of
  // the failure (ENAMETOOLONG for a name the file system cannot hold). On
  // any failure nothing is held and nothing of ours is left under `root`.
  int Take(const std::string& root, const char* space, const std::string& name,
           bool exclusive);

  // Lets go: our file is removed, then the lock's directory and the
  // namespace's where they are left empty. Nothing when nothing is held.
  // In a child forked meanwhile it only closes its copies of the
  // descriptors: the files are the parent's, which still holds them.
  void Release();

  bool held() const { return dir_fd_ != -1; }

 private:
  std::string lock_file_;  // <root>/<SPACE>/<NAME>/LCK..<pid>_XXXXXX
  std::string dir_;        // <root>/<SPACE>/<NAME>
  std::string space_dir_;  // <root>/<SPACE>
  int file_fd_ = -1;       // keeps LOCK_EX on lock_file_
  int dir_fd_ = -1;        // keeps the lock itself on dir_
  int owner_ = -1;         // the process that took it
};

// Whether anybody holds NAME in SPACE, found as dosemu2 finds it: an
// exclusive take, let go at once. Returns 0 when nobody does, EACCES when
// somebody does, or the errno of a failure; a name too long to be taken
// counts as held, since no prober can take it either.
int ProbeDirLock(const std::string& root, const char* space,
                 const std::string& name);

}  // namespace host
