// The lock roots of dosemu2 that a sharing open takes part in (lock
// directories, lock_dirs_posix.h), as a run finds them: which can be used,
// which are passed over, and which stop the run. dosemu2 keeps its locks in
// one root a session: /tmp/dosemu2_<uid>, or /tmp/dosemu2_<uid>_<suid> when
// it runs set-user-ID (<suid> the user it runs as), both made by the user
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
  kNotMade,   // missing, and it could not be made (`error`)
  kUnusable,  // no directory this user's dosemu2 can write in (`error`
              // when it cannot be opened, else `owner` is not the user)
  // A dosemu2 of this user may hold locks there, but they cannot be trusted,
  // nor can ours: every sharing open is refused.
  kForeign,       // another user (`owner`) owns it
  kOpenToOthers,  // users other than its owner (and the set-user-ID user)
                  // may write in it (`mode`)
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
         state == LockRootState::kUnrecorded;
}

// Finds the roots of this user now, as an open would (the user's own root is
// made, 0755 whatever the umask, where it is missing). Returns the first
// root that stops a run, or kUsable; the roots passed over are added to
// *passed_over.
LockRootTrouble CheckLockRoots(std::vector<LockRootTrouble>* passed_over);

// Why the last Open() (file.h) was refused, where a lock root kept it out
// (kUsable where none did, or where it stood).
LockRootTrouble LastLockRootTrouble();

}  // namespace host
