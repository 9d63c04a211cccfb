/*
 * Opens files under DOS-style share modes, kept as flock() locks on directories below a lock root.
 * Each lock name has a directory there, in which a holder keeps an flocked LCK file for as long as
 * it uses the lock. Open() holds an exclusive lock on the file's name while it probes the mode
 * locks of other openers and takes its own; Close() gives them back. The root must exist first,
 * since ShlockOpen() stages its files in it.
 */
#include "support/dosemu_share_posix.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dosemu {
namespace {

constexpr char kShDir[] = "dosemu2_sh";
constexpr char kExDir[] = "dosemu2_ex";
constexpr char kLockPrefix[] = "LCK..";

// do_gc: removes the LCK files that accept a shared flock (dead holders').
void CollectGarbage(const std::string& fspec) {
  const std::string pattern = fspec + "/" + kLockPrefix + "*";
  glob_t found{};
  // GLOB_NOESCAPE because lock names contain backslashes from LockName(), which glob() would
  // otherwise take as escapes.
  if (glob(pattern.c_str(), GLOB_ERR | GLOB_NOSORT | GLOB_NOESCAPE, nullptr,
           &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      const int fd = open(found.gl_pathv[i], O_RDONLY);
      if (fd == -1) continue;
      // A live holder has an exclusive flock on its LCK file, so this fails for it, the caller's
      // own included; the kernel drops the lock when a holder dies.
      if (flock(fd, LOCK_SH | LOCK_NB) == 0) unlink(found.gl_pathv[i]);
      close(fd);
    }
    globfree(&found);
  }
}

// The creation loop of shlock_open: the lock's directory never appears
// empty, since it comes into being by a rename of a full one. Returns false
// with the staging removed.
bool PutInPlace(const std::string& dspec, const std::string& fspec,
                const std::string& dtspec, const std::string& ttspec,
                const std::string& tspec) {
  for (;;) {
    if (mkdir(dspec.c_str(), 0775) == -1 && errno != EEXIST) {
      unlink(ttspec.c_str());
      rmdir(dtspec.c_str());
      return false;
    }
    if (rename(dtspec.c_str(), fspec.c_str()) == 0) return true;
    const int error = errno;
    if (error == ENOENT) continue;
    if (error != EEXIST && error != ENOTEMPTY) {
      unlink(ttspec.c_str());
      rmdir(dtspec.c_str());
      rmdir(dspec.c_str());
      return false;
    }
    // Others already use the directory, so only the LCK file moves in. ENOENT means the directory
    // went away meanwhile, and the rename of the whole staging directory is tried again.
    if (rename(ttspec.c_str(), tspec.c_str()) == -1) {
      if (errno == ENOENT) continue;
      unlink(ttspec.c_str());
      rmdir(dtspec.c_str());
      rmdir(dspec.c_str());
      return false;
    }
    if (rmdir(dtspec.c_str()) == -1) {
      unlink(tspec.c_str());
      rmdir(fspec.c_str());
      rmdir(dspec.c_str());
      return false;
    }
    return true;
  }
}

const char* ModeSuffix(int id) {
  static const char* const kSuffixes[] = {"compat", "noncompat", "denyR",
                                          "denyW",  "R",         "W"};
  return kSuffixes[id];
}
// The values index both kSuffixes and File::locks, so the order must match.
enum { kCompatLk, kNoncompatLk, kDenyRLk, kDenyWLk, kRLk, kWLk };

std::string ModeName(const std::string& fname, int id) {
  return LockName(fname) + "." + ModeSuffix(id);
}

bool IsModeLocked(const std::string& root, const std::string& fname, int id) {
  return IsLocked(root, ModeName(fname, id));
}

// do_lock: a blocking shared take; a failure is passed over.
void DoLock(const std::string& root, const std::string& fname, int id,
            File* file) {
  ShlockOpen(root, kShDir, ModeName(fname, id), false, true, &file->locks[id]);
}

bool OpenCompat(const std::string& root, const std::string& fname, int flags,
                File* file) {
  if (IsModeLocked(root, fname, kNoncompatLk)) return false;
  DoLock(root, fname, kCompatLk, file);
  if (flags != O_WRONLY) DoLock(root, fname, kRLk, file);
  if (flags == O_WRONLY || flags == O_RDWR) DoLock(root, fname, kWLk, file);
  return true;
}

// All probes come before the first take: flock() conflicts between separate opens even within one
// process, so an own lock would answer a later probe. Read-write with kDenyWrite, for example,
// probes compat, denyR, denyW and W, then takes noncompat, R, W and denyW; a second such open
// fails on denyW.
bool OpenShare(const std::string& root, const std::string& fname, int flags,
               int share, File* file) {
  const bool deny_r = share == kDenyRead || share == kDenyAll;
  const bool deny_w = share == kDenyWrite || share == kDenyAll;
  const bool writes = flags == O_WRONLY || flags == O_RDWR;
  if (IsModeLocked(root, fname, kCompatLk)) return false;
  if (flags != O_WRONLY && IsModeLocked(root, fname, kDenyRLk)) return false;
  if (writes && IsModeLocked(root, fname, kDenyWLk)) return false;
  if (deny_r && IsModeLocked(root, fname, kRLk)) return false;
  if (deny_w && IsModeLocked(root, fname, kWLk)) return false;
  DoLock(root, fname, kNoncompatLk, file);
  if (flags != O_WRONLY) DoLock(root, fname, kRLk, file);
  if (writes) DoLock(root, fname, kWLk, file);
  if (deny_r) DoLock(root, fname, kDenyRLk, file);
  if (deny_w) DoLock(root, fname, kDenyWLk, file);
  return true;
}

// The share decision of do_mfs_open, with its two read-only exceptions.
bool Decide(const std::string& root, const std::string& fname, int flags,
            int share, File* file) {
  const bool writable = flags == O_WRONLY || flags == O_RDWR;
  if (share == kCompat) {
    // An open let in by the read-only exception holds no mode lock, since OpenCompat() gave up
    // before taking one.
    return OpenCompat(root, fname, flags, file) ||
           (!writable && !IsModeLocked(root, fname, kDenyRLk) &&
            !IsModeLocked(root, fname, kWLk));
  }
  const bool deny_r = share == kDenyRead || share == kDenyAll;
  return OpenShare(root, fname, flags, share, file) ||
         (!writable && !deny_r && IsModeLocked(root, fname, kCompatLk) &&
          !IsModeLocked(root, fname, kWLk));
}

}  // namespace

std::string UserLockRoot(const std::string& base) {
  std::string root = base + "/dosemu2_" + std::to_string(getuid());
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    mkdir(root.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
  }
  return root;
}

// The name joins the calling user and `suid`, as in dosemu2_1000_50, and an ACL gives both write
// access; a failure to set it is passed over.
std::string SetUserIdLockRoot(int suid, const std::string& base) {
  std::string root = base + "/dosemu2_" +
                     std::to_string(static_cast<int>(getuid())) + "_" +
                     std::to_string(suid);
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    mkdir(root.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
  }
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return root;
  const std::string text =
      "user::rwx\ngroup::r-x\nother::---\nuser:" + std::to_string(suid) +
      ":rwx\n";
  acl_t acl = acl_from_text(text.c_str());
  if (acl != nullptr) {
    // The named user entry needs a mask entry to be valid, and the text has none, so one is
    // computed first.
    if (acl_calc_mask(&acl) == 0 && acl_valid(acl) == 0) acl_set_fd(fd, acl);
    acl_free(acl);
  }
  close(fd);
  return root;
}

std::function<char()> AsSetUserIdSession(int suid, int sgid, int mask,
                                         const std::function<char()>& body) {
  return [=] {
    const gid_t group = static_cast<gid_t>(sgid);
    // Groups go first, because after setuid() to an ordinary user the process may no longer change
    // them.
    if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
        setuid(static_cast<uid_t>(suid)) != 0) {
      return 'S';
    }
    umask(static_cast<mode_t>(mask));
    return body();
  };
}

std::string LockName(const std::string& fname) {
  std::string name = fname;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// Takes the lock by an flock() on the name's directory. The caller's LCK file keeps that directory
// from being removed, even while it waits, so holders and waiters lock the same one. Without
// `block` a conflict returns false at once.
bool ShlockOpen(const std::string& root, const char* dir,
                const std::string& name, bool excl, bool block, ShLock* lock) {
  const int flg = block ? 0 : LOCK_NB;
  const std::string dspec = root + "/" + dir;
  const std::string fspec = dspec + "/" + name;
  std::string dtspec = root + "/" + name + ".XXXXXX";
  if (mkdtemp(dtspec.data()) == nullptr) return false;
  chmod(dtspec.c_str(), S_IRWXU | S_IRWXG);
  std::string ttspec =
      dtspec + "/" + kLockPrefix + std::to_string(getpid()) + "_XXXXXX";
  const int tmp_fd = mkstemp(ttspec.data());
  if (tmp_fd == -1) {
    rmdir(dtspec.c_str());
    return false;
  }
  const std::string tspec = fspec + ttspec.substr(dtspec.size());
  // Locked before it is moved into view, or another process's CollectGarbage() could take it for a
  // dead holder's file.
  if (flock(tmp_fd, LOCK_EX) == -1) {
    rmdir(dtspec.c_str());
    close(tmp_fd);
    return false;
  }
  if (!PutInPlace(dspec, fspec, dtspec, ttspec, tspec)) {
    close(tmp_fd);
    return false;
  }
  CollectGarbage(fspec);
  const int fd = open(fspec.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd == -1 || flock(fd, (excl ? LOCK_EX : LOCK_SH) | flg) == -1) {
    if (fd != -1) close(fd);
    unlink(tspec.c_str());
    rmdir(fspec.c_str());
    rmdir(dspec.c_str());
    close(tmp_fd);
    return false;
  }
  *lock = ShLock{tspec, fspec, dspec, fd, tmp_fd};
  return true;
}

// The LCK file goes first, since rmdir() succeeds only on an empty directory; while others hold or
// await this lock, both rmdir() calls fail and leave the directories in place.
void ShlockClose(ShLock* lock) {
  unlink(lock->tspec.c_str());
  close(lock->tmp_fd);
  rmdir(lock->fspec.c_str());
  close(lock->fd);
  rmdir(lock->dir.c_str());
  *lock = ShLock{};
}

// An exclusive try fails against any holder, shared or not. Any other failure of ShlockOpen()
// counts as locked too.
bool IsLocked(const std::string& root, const std::string& name) {
  ShLock probe;
  if (!ShlockOpen(root, kShDir, name, true, false, &probe)) return true;
  ShlockClose(&probe);
  return false;
}

bool Open(const std::string& root, const std::string& fname, int flags,
          int share, File* file) {
  *file = File{};
  ShLock exlock;
  if (!ShlockOpen(root, kExDir, LockName(fname), true, true, &exlock)) {
    return false;
  }
  bool let_in = false;
  file->fd = open(fname.c_str(), flags | O_CLOEXEC);
  if (file->fd != -1) {
    let_in =
        Decide(root, fname, flags & O_ACCMODE, share, file) &&
        ShlockOpen(root, kShDir, LockName(fname), false, true, &file->shlock);
    // Decide() may have taken mode locks before the last ShlockOpen() failed.
    if (!let_in) {
      for (ShLock& lock : file->locks) {
        if (lock.fd != -1) ShlockClose(&lock);
      }
      close(file->fd);
      file->fd = -1;
    }
  }
  // Released only now, with the new locks in place for the next opener's probes.
  ShlockClose(&exlock);
  return let_in;
}

void Close(File* file) {
  // The file is closed before its locks, so no conflicting open is let in while it is still open
  // here.
  close(file->fd);
  if (file->shlock.fd != -1) ShlockClose(&file->shlock);
  for (ShLock& lock : file->locks) {
    if (lock.fd != -1) ShlockClose(&lock);
  }
  *file = File{};
}

// No Close() follows, so a '1' leaves the file and its locks held by the process that runs this.
std::function<char()> Holds(const std::string& root, const std::string& fname,
                            int flags, int share) {
  return [root, fname, flags, share] {
    File file;
    return Open(root, fname, flags, share, &file) ? '1' : '0';
  };
}

}  // namespace dosemu
