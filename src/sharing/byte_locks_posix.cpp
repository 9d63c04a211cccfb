// The byte locks of a sharing open (byte_locks_posix.h) and the table of
// second descriptors through which read-only exclusive opens hold them.
#include "sharing/byte_locks_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "host/file.h"

namespace host {
namespace {

// Sets (or, with F_UNLCK, clears) our lock on sharing bytes. A board run
// under a DOS emulator on the same files locks these very bytes for its own
// opens, so it and we exclude each other. Returns 0, or the errno of the
// failure (EACCES for another's lock).
int SetLock(int fd, short type, int first, int count = 1) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + first;
  lock.l_len = count;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN ? EACCES : errno;
}

// Returns 0 when no other open file holds a lock on any of the bytes,
// EACCES when one does, or the errno of the failure.
int ProbeOthers(int fd, int first, int last) {
  struct flock lock {};
  lock.l_type = F_WRLCK;  // conflicts with a lock of either kind
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + first;
  lock.l_len = last - first + 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EACCES;
}

void ReleaseAll(int fd) {
  SetLock(fd, F_UNLCK, kFirstShareByte, kLastShareByte + 1);
}

// Several readers that deny writing may share a file: each holds read locks
// that only a writer's probe or write lock runs into.
int LockSharedReader(int fd) {
  if (int e = SetLock(fd, F_RDLCK, kFirstShareByte)) return e;
  if (int e = ProbeOthers(fd, 2, 2)) return e;
  if (int e = ProbeOthers(fd, kLastShareByte, kLastShareByte)) return e;
  for (int byte : {kHoldShareByte, 3, 4}) {
    if (int e = SetLock(fd, F_RDLCK, byte)) return e;
  }
  return 0;
}

// Every other sharing open wants the file to itself as far as the others go.
// `type` is F_WRLCK, or F_RDLCK when no writable descriptor could be had.
int LockExclusive(int fd, short type) {
  if (int e = SetLock(fd, type, kFirstShareByte)) return e;
  if (int e = ProbeOthers(fd, kHoldShareByte, kLastShareByte)) return e;
  return SetLock(fd, type, kHoldShareByte);
}

// The second, read-write descriptors through which read-only exclusive opens
// hold their write locks, by the handle they belong to. A full table only
// weakens such an open to read locks; it never fails it.
struct LockDescriptor {
  int handle = -1;
  int fd = -1;
};
std::array<LockDescriptor, 32> lock_descriptors;

LockDescriptor* FreeSlot() {
  for (LockDescriptor& entry : lock_descriptors) {
    if (entry.handle == -1) return &entry;
  }
  return nullptr;
}

// A read-write descriptor of the very file `fd` is open on, or -1.
int OpenWritableTwin(const std::string& host_path, int fd) {
  const int twin =
      open(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (twin == -1) return -1;
  struct stat a {
  }, b{};
  if (fstat(fd, &a) == 0 && fstat(twin, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return twin;
  }
  close(twin);  // renamed over between the two opens
  return -1;
}

// The write lock on the records' bytes, 0 to the length now (none on an
// empty file: a length of 0 would lock every byte, the sharing bytes too).
int LockRecords(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_size == 0) return 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = st.st_size;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN ? EACCES : errno;
}

}  // namespace

int TakeByteLocks(const std::string& host_path, int fd, int mode, int share,
                  bool leased) {
  if (mode == O_RDONLY && share == kShareDenyWrite) {
    const int e = LockSharedReader(fd);
    if (e != 0) {
      ReleaseAll(fd);
      return e;
    }
    return 0;
  }
  int holder = fd;
  LockDescriptor* slot = nullptr;
  if (mode == O_RDONLY && !leased) {
    // Write locks need a writable descriptor; where the file's permissions
    // give none, read locks still keep every writer out.
    slot = FreeSlot();
    const int twin = slot != nullptr ? OpenWritableTwin(host_path, fd) : -1;
    if (twin != -1) holder = twin;
  }
  const short type = (mode == O_RDONLY && holder == fd) ? F_RDLCK : F_WRLCK;
  if (const int e = LockExclusive(holder, type)) {
    ReleaseAll(holder);
    if (holder != fd) close(holder);
    return e;
  }
  if (holder != fd) *slot = {fd, holder};
  if ((share & kShareDenyAll) != 0 && mode != O_RDONLY) {
    if (const int e = LockRecords(fd)) {
      ReleaseAll(fd);
      return e;
    }
  }
  return 0;
}

void LetRecordLocksIn(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = kShareBase;
  (void)fcntl(fd, F_OFD_SETLK, &lock);
}

int KeepRecordLocksOut(int fd) { return LockRecords(fd); }

int ProbeReadersExcluded(int fd) {
  // A read lock meets only another's write lock.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + kFirstShareByte;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EACCES;
}

void DropByteLocks(int handle) {
  for (LockDescriptor& entry : lock_descriptors) {
    if (entry.handle == handle) {
      close(entry.fd);
      entry = {};
    }
  }
}

}  // namespace host
