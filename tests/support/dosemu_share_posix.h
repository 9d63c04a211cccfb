// A stand-in for dosemu2 in the sharing tests: what dosemu2 (the 2.0pre9
// releases of April 2024 and its devel of October 2024) does when a DOS
// program opens or closes a file on a host-mounted drive, call for call:
// its lock library (shlock_open, shlock_close) and its share decision
// (do_mfs_open, mfs_close). It blocks where dosemu2 blocks. Written from
// dosemu2's public source, independently of the host layer's participant,
// so that one checks the other. One side runs in the test process, the
// other in a child (OtherProcess); a child forked while the test process
// holds locks shares them until it ends.
#pragma once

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

// The lock root of this user's dosemu2 under `base` (its /tmp):
// <base>/dosemu2_<uid>, made 0755 when missing as dosemu2 makes it at start.
std::string UserLockRoot(const std::string& base = "/tmp");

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
// O_RDWR, `share` one of Share. True when let in, with *file open.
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
