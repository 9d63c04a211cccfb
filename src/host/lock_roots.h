// The lock roots of dosemu2 that a sharing open takes part in (lock
// directories, lock_dirs_posix.h), as a run finds them: which can be used,
// which are passed over, and which stop the run. dosemu2 keeps its locks in
// one root a session: /tmp/dosemu2_<uid>, or /tmp/dosemu2_<uid>_<suid> when
// it runs set-user-ID (<suid> the user it runs as: the system's user
// `dosemu2`, or one that MORVEN_DOSEMU2_USER names), both made by the user
// <uid> who started it. Windows has none: there every answer is kUsable.
#pragma once

#include <string>
#include <vector>

namespace host {

// What a root is to a run.
enum class LockRootState {
  kUsable,
  // Passed over: no dosemu2 of this user can lock a file there, so nothing
  // held there can stand in the way.
  kNotMade,         // missing, and it could not be made (`error`)
  kUnusable,        // no directory this user's dosemu2 can write in (`error`
                    // when it cannot be opened, ELOOP for a symbolic link that
                    // leads nowhere it could, else `owner` is not the user)
  kNotDosemu2User,  // a set-user-ID root whose <suid> (`owner`) is no user
                    // a set-user-ID dosemu2 runs as: anybody may make one
  // An open went on without it: it could not record itself there (`error`),
  // but it holds the file's lease, which a dosemu2 open meets anyway.
  kUnrecordedLeased,
  // A dosemu2 of this user may hold locks there, but they cannot be trusted,
  // nor can ours: every sharing open is refused.
  kForeign,       // another user (`owner`) owns it
  kOpenToOthers,  // users other than its owner (and the set-user-ID user)
                  // may write in it (`mode`)
  kLink,          // a symbolic link (of `owner`) to a directory this user could
                  // write in: dosemu2 follows it, we do not
  // An open could not record itself there (`error`), so it is refused.
  kUnrecorded,
};

struct LockRootTrouble {
  LockRootState state = LockRootState::kUsable;
  std::string root;
  int error = 0;       // errno
  unsigned owner = 0;  // uid
  unsigned mode = 0;   // permission bits
};

// Whether `state` ends a run: a root whose locks cannot be trusted, or one
// an open could not record itself in.
inline bool StopsRun(LockRootState state) {
  return state == LockRootState::kForeign ||
         state == LockRootState::kOpenToOthers ||
         state == LockRootState::kLink || state == LockRootState::kUnrecorded;
}

// Finds the roots of this user now, as an open would (the user's own root is
// made, 0755 whatever the umask, where it is missing). Returns the first
// root that stops a run, or kUsable; the roots passed over are added to
// *passed_over.
LockRootTrouble CheckLockRoots(std::vector<LockRootTrouble>* passed_over);

// From here on this process makes nothing in the lock roots, as a dry run
// must: a missing root is not made, and an open takes part only by reading
// the locks that are there, holding none.
void OnlyReadLockRoots();

// Why the last Open() (file.h) was refused, where a lock root kept it out
// (kUsable where none did, or where it stood).
LockRootTrouble LastLockRootTrouble();

// The roots that opens went on without (kUnrecordedLeased) since the last
// call, each root once a process.
std::vector<LockRootTrouble> TakeRootsGoneOnWithout();

}  // namespace host
