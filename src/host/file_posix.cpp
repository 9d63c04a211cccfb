// The file services of file.h on POSIX descriptors. An open's sharing is
// taken by the lease (leases_posix.h), the byte locks (byte_locks_posix.h)
// and the lock directories (lock_dirs_posix.h).
//
// Refusals. The open's own EACCES or EPERM (a mode, an ACL, an immutable
// file: not a lock, a lease or a lock directory) is EPERM, so that it is
// told from a conflict (EACCES). A file that is not a regular one (a
// directory, a FIFO, a device, a socket) is refused without waiting.
//
// Sharing. An open with sharing bits takes byte-range locks that DOS
// emulators meet (byte_locks_posix.h), and takes part in the lock
// directories of a board under dosemu2 (the 2.0pre9 releases of 2024 and
// their devel), which puts no byte-range locks on a file: such an open also
// fails (EACCES) where dosemu2's rules refuse it (lock_dirs_posix.h). A
// read-only deny-none open is refused by the same byte lock that refuses an
// emulator's read-only opens, or by a write lease. An open that may write
// and denies all also write-locks the file's bytes, 0 to its length at the
// open, so that a DOS record lock (which DOSBox-X and dosemu2 put on the same
// bytes) is refused while the handle lives, and one held at the open refuses
// the open. On a conflict nothing is kept; a failure to exclude for another
// reason than a conflict fails the open with its errno.
//
// Creation and links. An open with kAccessCreate follows a symbolic link only
// when the link belongs to the user the process runs as or to the owner of
// the directory that holds it (the kernel's rule for sticky directories), and
// fails with ELOOP at any other, creating nothing; a file it creates gets its
// directory's owner and group where the process may set them. The
// superuser's open goes through no link and no directory of another user's
// (ELOOP, at once), and opens for writing no existing file without write
// permission (EPERM), as every other user's open is refused there
// (create_open_posix.h).
//
// Leases: what tells that a board wants the file. On Linux an open that
// denies all also takes the kernel's write lease on its descriptor (fcntl
// F_SETLEASE), and a read-only open that denies writing a read lease, for
// the handle's life (leases_posix.h). Whatever another process's own
// sharing, its open then waits in the kernel while it conflicts (every open
// for a write lease, one for writing for a read lease), until the handle is
// closed or the kernel ends the lease, which it does
// /proc/sys/fs/lease-break-time seconds after the open began waiting. A
// lease refused because the file is open elsewhere in a way it excludes
// (this process's other handles included), or an open that would wait for
// another's lease, is a sharing conflict (EACCES); so a second handle of a
// leased file breaks that lease. Where a lease cannot be had for another
// reason (EACCES: not the file's owner and no CAP_LEASE; EINVAL: a file
// system without leases, as NFS and some FUSE mounts), the open stands
// without it, on the locks alone (Want::kUnwatched, WatchError() the errno).
// A writer that denies writing takes none: no lease keeps writers out and
// lets readers in. From the first lease on, the signal of a break (SIGIO) is
// caught and does nothing, unless it was already ignored or handled.
//
// The lease's states are the board's wants: held and unbroken kNobody;
// broken kBoard while less than the lease-break time, less a margin, has
// passed since the lease was last seen unbroken, for the kernel ends it no
// sooner; kStale after that, so that what was read under the lease is never
// written back once the lease may be gone (a break time of 0: never kStale).
// WriterWants(): a write lease that only readers wait for was broken to a
// read lease, one that a writer waits for wholly. LetBoardIn() lets go of
// the lease (and the records' lock) and pauses a moment so that the waiting
// open gets through: an open that takes no locks of its own comes in, and
// may lock the records it writes (INT 21h 5Ch under an emulator); one that
// meets our sharing is refused by it as before.
//
// BypassableFileSystem(): a FUSE mount (sshfs, bindfs: a passthrough of a
// directory or of another machine) or an overlay (its upper directory holds
// the file itself), whose leases and locks only the opens made through it
// meet.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "host/bodies.h"
#include "host/file.h"
#include "host/path.h"
#include "host/retry_posix.h"
#include "sharing/byte_locks_posix.h"
#include "sharing/create_open_posix.h"
#include "sharing/leases_posix.h"
#include "sharing/lock_dirs_posix.h"
#include "sharing/lock_roots_posix.h"

namespace host {
namespace {

// An open that would wait for another's lease waits for nothing here: the
// file is held, as by any sharing that excludes us. The open's own EACCES
// is a permission's, which no wait changes: EPERM, as a refusal by
// permission is given.
int FailOpen(int error) {
  if (error == EWOULDBLOCK) return Fail(EACCES);
  return Fail(error == EACCES ? EPERM : error);
}

}  // namespace

int Open(const char* path, int access, int permission) {
  SetLastLockRootTrouble({});
  int flags;
  switch (access & (kAccessRead | kAccessWrite | kAccessReadWrite)) {
    case kAccessRead:
      flags = O_RDONLY;
      break;
    case kAccessWrite:
      flags = O_WRONLY;
      break;
    case kAccessReadWrite:
      flags = O_RDWR;
      break;
    default:
      return Fail(EINVAL);
  }
  const int mode = flags;
  flags |= O_CLOEXEC | O_NOCTTY;
  if (access & kAccessCreate) flags |= O_CREAT;
  if (access & kAccessAppend) flags |= O_APPEND;
  const mode_t create_mode = (permission & kPermissionWrite) ? 0666 : 0444;

  std::string host_path = ToHostPath(path);
  if (const int e = CheckSuperusersWay(host_path, /*to_file=*/true)) {
    return Fail(e);
  }
  // Only a regular file is a board file. Anything else (a FIFO, a device, a
  // socket, a directory) is not even opened: an open of a FIFO waits for its
  // other end, and a device's open may do something of its own. What takes
  // the name's place meanwhile is opened without waiting, and refused below.
  struct stat st {};
  int fd = -1;
  if (access & kAccessCreate) {
    // Its links followed only by the sticky directories' rule; the file it
    // creates its directory's owner's.
    std::string opened;
    fd = OpenMayCreate(host_path, flags | O_NONBLOCK, create_mode, &opened);
    if (fd == -1) {
      // Its EACCES for a name that is no regular file is the refusal of
      // one, as below.
      const int error = errno;
      if (error == EACCES && stat(host_path.c_str(), &st) == 0 &&
          !S_ISREG(st.st_mode)) {
        return Fail(EACCES);
      }
      return FailOpen(error);
    }
    host_path = std::move(opened);
  } else {
    if (stat(host_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Fail(EACCES);
    }
    fd = RetryOnInterrupt([&] {
      return open(host_path.c_str(), flags | O_NONBLOCK, create_mode);
    });
    if (fd == -1) return FailOpen(errno);
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    close(fd);
    return Fail(EACCES);
  }
  // The superuser, whom permissions do not stop, writes no board file that
  // nobody may write: a read-only USERS.DAT is read-only to every run, and
  // refused as by permission. (A file an open may create is the log's or
  // the notices'.)
  if (mode != O_RDONLY && (access & kAccessCreate) == 0 &&
      (st.st_mode & 0222) == 0 && geteuid() == 0) {
    close(fd);
    return Fail(EPERM);
  }

  DropLease(fd);  // a descriptor closed behind our back
  const int share = access & (kShareDenyAll | kShareDenyWrite);
  if (share != 0) {
    // The lease first: a descriptor of this process opened after it would
    // break it.
    int e = TakeLease(fd, access, mode);
    if (e == 0) e = TakeByteLocks(host_path, fd, mode, share, HoldsLease(fd));
    if (e != 0) {
      DropLease(fd);
      close(fd);
      return Fail(e);
    }
  } else if ((access & kShareDenyNone) != 0 && mode == O_RDONLY) {
    if (const int e = ProbeReadersExcluded(fd)) {
      close(fd);
      return Fail(e);
    }
  }
  // The second participant, for a board under dosemu2.
  if (const int e = JoinLockDirs(fd, host_path, access)) {
    Close(fd);
    return Fail(e);
  }
  return fd;
}

int Close(int handle) {
  if (handle < 0) return Fail(EBADF);
  DropByteLocks(handle);
  LeaveLockDirs(handle);
  DropLease(handle);
  // Linux lets go of the descriptor even when close() reports EINTR, so a
  // retry could close a handle opened meanwhile by somebody else.
  if (close(handle) != 0) return Fail(errno);
  return 0;
}

// Only an open that may write and denies all locks the records' bytes.
bool LocksRecords(int handle) {
  const int flags = fcntl(handle, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

int LetBoardIn(int handle) {
  if (!HoldsLease(handle)) return 0;
  const bool records = LocksRecords(handle);
  // The board that comes in may lock the records it writes.
  if (records) LetRecordLocksIn(handle);
  const int e = ReleaseLease(handle);
  if (e != 0 && records) (void)KeepRecordLocksOut(handle);
  return e == 0 ? 0 : Fail(e);
}

bool BoardWouldBeRefused(int handle) {
  return HoldsLease(handle) && WaitersRefusedAnyway(handle);
}

int TakeFileBack(int handle) {
  if (!LeaseReleased(handle)) return 0;
  if (const int e = TakeLeaseAgain(handle)) return Fail(e);
  // With the lease the board is gone, and its record locks with it, unless
  // a lock of another descriptor outlives its open.
  if (LocksRecords(handle)) {
    if (const int e = KeepRecordLocksOut(handle)) {
      (void)ReleaseLease(handle);
      return Fail(e);
    }
  }
  return 0;
}

Want BoardWants(int handle) {
  switch (LeaseOf(handle)) {
    case Lease::kUnavailable:
      return Want::kUnwatched;
    case Lease::kHeld:
      return Want::kNobody;
    case Lease::kBreaking:
      return Want::kBoard;
    case Lease::kLost:
      return Want::kStale;
    case Lease::kNone:
      break;
  }
  return Want::kUntold;
}

bool WriterWants(int handle) { return WriterWaits(handle); }

int WatchError(int handle) { return LeaseError(handle); }

int Read(int handle, void* buffer, unsigned length) {
  DeviceReads(handle, length);
  // The count must fit the int result.
  const std::size_t wanted = length > INT_MAX ? INT_MAX : length;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  do {
    const ssize_t n = RetryOnInterrupt(
        [&] { return read(handle, bytes + done, wanted - done); });
    if (n < 0) {
      if (done == 0) return Fail(errno);
      break;  // what was read is consumed: report it
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  } while (done < wanted);
  return static_cast<int>(done);
}

namespace {

// Writes the whole length at `offset`, or at the position when `offset` is
// -1, over short writes and interruptions. What was written before a failure
// is reported as a short count.
int WriteAll(int handle, const void* buffer, unsigned length, off_t offset) {
  const std::size_t wanted = length > INT_MAX ? INT_MAX : length;
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  do {
    const std::size_t left = wanted - done;
    const ssize_t n = RetryOnInterrupt([&] {
      return offset == -1 ? write(handle, bytes + done, left)
                          : pwrite(handle, bytes + done, left,
                                   offset + static_cast<off_t>(done));
    });
    if (n < 0) {
      if (done == 0) return Fail(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  } while (done < wanted);
  return static_cast<int>(done);
}

}  // namespace

int Write(int handle, const void* buffer, unsigned length) {
  return WriteAll(handle, buffer, length, -1);
}

int WriteAt(int handle, const void* buffer, unsigned length, long offset) {
  if (offset < 0) return Fail(EINVAL);
  const unsigned taken = DeviceTakes(handle, length, offset);
  const int written =
      WriteAll(handle, buffer, taken, static_cast<off_t>(offset));
  if (taken == length || written < 0) return written;
  return written > 0 ? written : Fail(EIO);
}

long Lseek(int handle, long offset, int origin) {
  int whence;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      return Fail(EINVAL);
  }
  const off_t position = lseek(handle, offset, whence);
  if (position == -1) return Fail(errno);
  return static_cast<long>(position);
}

long Filelength(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return Fail(errno);
  return static_cast<long>(st.st_size);
}

int Chsize(int handle, long size) {
  const int r = RetryOnInterrupt(
      [&] { return ftruncate(handle, static_cast<off_t>(size)); });
  return r == 0 ? 0 : Fail(errno);
}

namespace {

void VersionOf(const struct stat& st, FileVersion* version) {
  constexpr unsigned long long kNanoseconds = 1'000'000'000;
  version->device = static_cast<unsigned long long>(st.st_dev);
  version->file = static_cast<unsigned long long>(st.st_ino);
  version->size = static_cast<unsigned long long>(st.st_size);
  version->modified =
      static_cast<unsigned long long>(st.st_mtim.tv_sec) * kNanoseconds +
      static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  version->changed =
      static_cast<unsigned long long>(st.st_ctim.tv_sec) * kNanoseconds +
      static_cast<unsigned long long>(st.st_ctim.tv_nsec);
}

}  // namespace

int GetFileVersion(int handle, FileVersion* version) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return Fail(errno);
  VersionOf(st, version);
  return 0;
}

int GetPathVersion(const char* path, FileVersion* version) {
  struct stat st {};
  if (stat(ToHostPath(path).c_str(), &st) != 0) return Fail(errno);
  VersionOf(st, version);
  return 0;
}

namespace {

DirectoryTrouble MissingDirectoryOf(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  const std::string directory = host_path.substr(0, slash);
  struct stat st {};
  if (stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return {ENOTDIR, directory};
  }
  if (errno != ENOENT && errno != ENOTDIR) return {};
  // Up to what is there: a directory, under which the rest is missing, or
  // something else, which is in a directory's place.
  for (std::string above = directory;;) {
    const std::size_t cut = above.find_last_of('/');
    if (cut == std::string::npos) return {ENOENT, directory};
    above.resize(cut == 0 ? 1 : cut);
    if (stat(above.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {ENOENT, directory};
      return {ENOTDIR, above};
    }
    if (errno != ENOENT && errno != ENOTDIR) return {};
    if (above == "/") return {};
  }
}

}  // namespace

// Named as the host path line names the file: from the root.
DirectoryTrouble MissingDirectory(const char* path) {
  DirectoryTrouble trouble = MissingDirectoryOf(ToHostPath(path));
  if (trouble.error != 0 && trouble.name[0] != '/') {
    std::error_code error;
    const std::filesystem::path whole =
        std::filesystem::absolute(trouble.name, error);
    if (!error) trouble.name = whole.lexically_normal().string();
  }
  return trouble;
}

int FlushData(int handle) {
  if (!DeviceFlushes(handle)) return Fail(EIO);
  return RetryOnInterrupt([handle] { return fdatasync(handle); }) == 0
             ? 0
             : Fail(errno);
}

const char* BypassableFileSystem(int handle) {
  // A lease and a lock are the kernel's, on the inode the open went
  // through: a FUSE daemon's own opens of the directory it shows (or
  // another machine's), and opens of an overlay's upper directory, reach
  // the same bytes through another inode, which neither breaks nor meets
  // them. The kernel grants the lease all the same.
  struct statfs fs {};
  if (fstatfs(handle, &fs) != 0) return nullptr;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
      return "FUSE";
    case OVERLAYFS_SUPER_MAGIC:
      return "overlay";
    default:
      return nullptr;
  }
}

}  // namespace host
