// A stand-in for dosemu2 in the sharing tests: what dosemu2 (the 2.0pre9
// releases of April 2024 and its devel of October 2024, 50ee2fd11d1f) does
// when a DOS program opens or closes a file on a host-mounted drive, call
// for call: its lock library (shlock_open, shlock_close) and its share
// decision (do_mfs_open, mfs_close), and where a session keeps its locks
// (its lock root). It blocks where dosemu2 blocks. Written from
// dosemu2's public source, independently of the host layer's participant,
// so that one checks the other. One side runs in the test process, the
// other in a child (OtherProcess); a child forked while the test process
// holds locks shares them until it ends.
#pragma once

#include <fcntl.h>

#include <functional>
#include <string>

namespace dosemu {

// DOS share modes, as dosemu2 takes them from bits 4-6 of the open mode.
enum Share {
  kCompat = 0,
  kDenyAll = 1,
  kDenyWrite = 2,
  kDenyRead = 3,
  kDenyNone = 4
};

// A DOS program's open under dosemu2: a share mode and open flags.
struct DosOpen {
  int share;
  int flags;
  const char* name;
};
// Every one of them, in the order the tests' tables give them.
inline constexpr DosOpen kDosOpens[] = {
    {kCompat, O_RDONLY, "compat R"},
    {kCompat, O_WRONLY, "compat W"},
    {kCompat, O_RDWR, "compat RW"},
    {kDenyAll, O_RDONLY, "deny-all R"},
    {kDenyAll, O_WRONLY, "deny-all W"},
    {kDenyAll, O_RDWR, "deny-all RW"},
    {kDenyWrite, O_RDONLY, "deny-write R"},
    {kDenyWrite, O_WRONLY, "deny-write W"},
    {kDenyWrite, O_RDWR, "deny-write RW"},
    {kDenyRead, O_RDONLY, "deny-read R"},
    {kDenyRead, O_WRONLY, "deny-read W"},
    {kDenyRead, O_RDWR, "deny-read RW"},
    {kDenyNone, O_RDONLY, "deny-none R"},
    {kDenyNone, O_WRONLY, "deny-none W"},
    {kDenyNone, O_RDWR, "deny-none RW"},
};

// The lock root of this user's dosemu2 under `base` (its /tmp):
// <base>/dosemu2_<uid>, made 0755 when missing as dosemu2 makes it at start.
std::string UserLockRoot(const std::string& base);

// The lock root of a set-user-ID dosemu2 that this user started and that
// runs as the user `suid`: <base>/dosemu2_<uid>_<suid> (config_init), made
// as a session makes it at start (mkdir_under): 0755 less the umask when
// missing, then, missing or not, the ACL user::rwx, group::r-x,
// other::---, user:<suid>:rwx with its mask (set_dir_acl).
std::string SetUserIdLockRoot(int suid, const std::string& base);

// `body` as a set-user-ID session runs it once started (priv_drop_total):
// as the user `suid` and the group `sgid` alone, with the umask `mask`.
// Its result, or 'S' where that identity cannot be had (not the superuser).
std::function<char()> AsSetUserIdSession(int suid, int sgid, int mask,
                                         const std::function<char()>& body);

// shlock_open's handle.
struct ShLock {
  std::string tspec;  // our LCK file inside the lock's directory
  std::string fspec;  // the lock's directory
  std::string dir;    // the namespace
  int fd = -1;
  int tmp_fd = -1;
};

// shlock_open(dir, name, excl, block) under `root`: true when taken.
bool ShlockOpen(const std::string& root, const char* dir,
                const std::string& name, bool excl, bool block, ShLock* lock);
// shlock_close: lets go; *lock is emptied.
void ShlockClose(ShLock* lock);

// An open file of the emulator's.
struct File {
  int fd = -1;
  ShLock shlock;    // dosemu2_sh/NAME, for the handle's life
  ShLock locks[6];  // the mode locks it holds: compat, noncompat, denyR,
                    // denyW, R, W (fd -1 where it holds none)
};

// do_mfs_open for the host path `fname` (as dosemu2 builds it: the drive's
// real root, then the names as on disk), `flags` O_RDONLY, O_WRONLY or
// O_RDWR (O_NONBLOCK beside them: an open that would wait for another's
// lease is refused instead), `share` one of Share. True when let in, with
// *file open.
bool Open(const std::string& root, const std::string& fname, int flags,
          int share, File* file);
// mfs_close.
void Close(File* file);

// is_locked_shlock: whether NAME is held in dosemu2_sh (a non-blocking
// exclusive take, let go at once; a failure counts as held).
bool IsLocked(const std::string& root, const std::string& name);

// prepare_shlock_name: the lock name of a host path.
std::string LockName(const std::string& fname);

// A body for OtherProcess: opens as Open does and keeps the file open until
// the process ends; '1' let in, '0' refused.
std::function<char()> Holds(const std::string& root, const std::string& fname,
                            int flags, int share);

}  // namespace dosemu
