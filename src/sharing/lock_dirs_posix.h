// The second sharing participant of Open(), beside the byte locks
// (byte_locks_posix.h): dosemu2 (the 2.0pre9 releases of 2024 and their
// devel) records every DOS open of a file on a host-mounted drive as locks
// in lock directories of its own (dir_lock_posix.h) and puts no byte-range
// locks on the file, so a board under it is kept out, and keeps us out, only
// through these. Internal
// to the host layer; file.h gives the whole contract.
#pragma once

#include <string>

namespace host {

// Takes part for the open `handle` of `host_path`, just opened with the DOS
// `access` value, once its byte-range locks are held. Opens without sharing
// bits take no part. Returns 0 when the open may stand (what it holds is
// kept until LeaveLockDirs), EACCES when dosemu2's rules refuse it, or the
// errno of a failure; on a non-zero result nothing is held. Where a lock
// root kept the open out (a root that cannot be trusted: EACCES; one it
// could not record itself in: that failure's errno), LastLockRootTrouble()
// (lock_roots.h) says which and why. A root the open cannot record itself
// in is read all the same: where the locks there refuse the open, it is
// refused as held (EACCES); where they do not and the open holds the file's
// lease, it goes on without that root (NoteRootGoneOnWithout()). Where only
// reading (OnlyReadLockRoots()), every root is read and nothing is held.
//
// The lock name is the real path of the file (realpath) with every '/'
// turned into '\'. The roots are those FindLockRoots() finds at this open
// (lock_roots_posix.h). In each root: the serialising lock dosemu2_ex/NAME,
// exclusive and never waited for, held only while the open decides;
// dosemu2's refusals; then, held until close, dosemu2_sh/NAME.noncompat, .R
// and .W as the open reads and writes, .denyR and .denyW as it denies, and
// dosemu2_sh/NAME itself. A reader that does not deny reading is let in
// beside a compat open that does not write, holding dosemu2_sh/NAME alone,
// as dosemu2 lets it in. A name too long for the root's file system takes
// no part: no dosemu2 can take it.
int JoinLockDirs(int handle, const std::string& host_path, int access);

// Lets go of everything JoinLockDirs took for `handle`; nothing else.
void LeaveLockDirs(int handle);

}  // namespace host
