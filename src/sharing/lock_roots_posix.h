// The lock roots (lock_roots.h) as the lock directories use them. Internal
// to the host layer.
//
// They are dosemu2's: it keeps its locks in one root a session,
// /tmp/dosemu2_<uid>, or /tmp/dosemu2_<uid>_<suid> when it runs set-user-ID
// (<suid> the user it runs as: the system's user `dosemu2`, or one that
// MORVEN_DOSEMU2_USER names), both made by the user <uid> who started it.
// Of the states: kUnusable with ELOOP is a symbolic link that leads nowhere
// this user's dosemu2 could write; kNotEmulatorUser a set-user-ID root whose
// <suid> is no user a set-user-ID dosemu2 runs as (anybody may make one);
// kUnrecordedKeptOut a root an open could not record itself in while it holds
// the file's lease, which a dosemu2 open meets anyway; kOpenToOthers allows
// the set-user-ID user to write; kLink is a link to a directory this user
// could write in: dosemu2 follows it, we do not.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "host/lock_roots.h"

namespace host {

// A root to take part in, open.
struct LockRoot {
  LockRoot(std::string root_path, long root_helper, int root_fd)
      : path(std::move(root_path)), helper(root_helper), fd(root_fd) {}
  ~LockRoot();
  LockRoot(LockRoot&& other) noexcept;
  LockRoot& operator=(LockRoot&& other) noexcept;
  LockRoot(const LockRoot&) = delete;
  LockRoot& operator=(const LockRoot&) = delete;

  std::string path;
  // The user a set-user-ID dosemu2 runs as there, let into whatever we make
  // in it; -1 for a root of dosemu2 running as the user.
  long helper = -1;
  // The root's directory, opened without following a link: every lock of
  // it is taken relative to this.
  int fd = -1;
};

// The roots of this user under `base` (/tmp) now, in the order taken:
//   <base>/dosemu2_<uid>: made 0755 when missing, whatever the umask, and
//     given back 0755 where its owner (we) cannot write and search it
//     (neither where only reading, OnlyReadLockRoots());
//   <base> itself, for the 2024 releases, while <base>/dosemu2_sh is a
//     directory of this user's;
//   every <base>/dosemu2_<uid>_<suid> that a set-user-ID dosemu2 may have
//     made, by name order: <suid> the system's user dosemu2, or a user that
//     MORVEN_DOSEMU2_USER names (its name or uid; several apart by commas).
//     Those of other users are passed over (kNotEmulatorUser).
// <uid> and <suid> are written as dosemu2 writes them (%i). A root is
// opened without following a symbolic link, and judged by the directory
// opened: used when it is ours and nobody but us (and a set-user-ID root's
// user) may write in it; passed over when no dosemu2 of this user can write
// in it (a set-user-ID root of another user's, silently); otherwise it
// stops every sharing open. A symbolic link stops them too where dosemu2,
// which follows it, could write where it leads (kLink), and is passed over
// otherwise. Returns that trouble, or kUsable with the roots, open, in
// *roots; those passed over are added to *passed_over when it is given.
LockRootTrouble FindLockRoots(const std::string& base,
                              std::vector<LockRoot>* roots,
                              std::vector<LockRootTrouble>* passed_over);

// What LastLockRootTrouble() answers until the next Open().
void SetLastLockRootTrouble(const LockRootTrouble& trouble);

// An open went on without `trouble.root` (kUnrecordedKeptOut): kept for
// TakeRootsGoneOnWithout().
void NoteRootGoneOnWithout(const LockRootTrouble& trouble);

// Whether OnlyReadLockRoots() is in force.
bool OnlyReadingLockRoots();

// The directory that stands in for /tmp.
const std::string& LockDirsBase();

// SetLockDirsBase() and SetOnlyReadingLockRoots() are test seams
// (host/testing.h).

}  // namespace host
