// The lock roots of a run: the directories where a board's emulator keeps
// the locks it takes on the board's files, which a sharing open takes part in
// (lock_roots_posix.h says whose and where). Which can be used, which are
// passed over, and which stop the run. A host whose sharing is its own has
// none: there every answer is kUsable.
#pragma once

#include <string>
#include <vector>

namespace host {

// What a root is to a run.
enum class LockRootState {
  kUsable,
  // Passed over: no emulator of this user can lock a file there, so nothing
  // held there can stand in the way.
  kNotMade,          // missing, and it could not be made (`error`)
  kUnusable,         // no directory this user's emulator can write in
                     // (`error`; else `owner` is not the user)
  kNotEmulatorUser,  // one whose user (`owner`) the emulator never runs as
  // An open went on without it (`error`): the file is held another way that
  // the emulator's open meets anyway.
  kUnrecordedKeptOut,
  // An emulator of this user may hold locks there, but they cannot be
  // trusted, nor can ours: every sharing open is refused.
  kForeign,       // another user (`owner`) owns it
  kOpenToOthers,  // users other than its owner may write in it (`mode`)
  kLink,          // a symbolic link (of `owner`) the emulator would follow
  // An open could not record itself there (`error`), so it is refused.
  kUnrecorded,
};

struct LockRootTrouble {
  LockRootState state = LockRootState::kUsable;
  std::string root;
  int error = 0;       // errno
  unsigned owner = 0;  // the user's number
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
// made where it is missing). Returns the first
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

// The roots that opens went on without (kUnrecordedKeptOut) since the last
// call, each root once a process.
std::vector<LockRootTrouble> TakeRootsGoneOnWithout();

// Why a root is passed over or stops the run, as the end of a sentence
// ("it belongs to another user (uid 1001, mode 0755)").
std::string LockRootReason(const LockRootTrouble& trouble);

}  // namespace host
