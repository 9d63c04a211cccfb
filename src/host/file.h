// Host file services: the DOS handle calls the program makes,
// done with POSIX descriptors (file_posix.cpp, its sharing in
// byte_locks_posix.cpp and lock_dirs_posix.cpp) or Win32 file handles
// (file_win32.cpp). Every path given here is a DOS path and goes through
// ToHostPath() (path.h) before it reaches the host. LastError() gives errno
// values on both hosts.
#pragma once

#include <string>

namespace host {

// Access bits of Open(), as the DOS open call takes them.
inline constexpr int kAccessRead = 0x0001;       // read only
inline constexpr int kAccessWrite = 0x0002;      // write only
inline constexpr int kAccessReadWrite = 0x0004;  // read and write
inline constexpr int kShareDenyAll = 0x0010;     // nobody else may open it
inline constexpr int kShareDenyWrite = 0x0020;   // others may only read
inline constexpr int kShareDenyNone = 0x0040;    // others may read and write
inline constexpr int kAccessCreate = 0x0100;     // create when missing
inline constexpr int kAccessAppend = 0x0800;     // every write goes to the end
inline constexpr int kAccessBinary = 0x8000;  // no translation (a no-op here)

// Permission bit for a created file: writable (mode 0666 less the umask).
// Without it the file is created read-only (0444 less the umask).
inline constexpr int kPermissionWrite = 0x0080;

// Opens `path` once, with no retry. Returns a handle >= 0, or -1 (the reason
// is kept for LastError()). A sharing conflict with another open of the same
// file, in this process or any other, fails like any other error (EACCES).
// An open the host refuses by permission fails with EPERM instead, so that
// it is told from a conflict: on POSIX the open's own EACCES or EPERM (a
// mode, an ACL, an immutable file: not a lock, a lease or a lock directory);
// on Windows the read-only attribute against an open that may write.
// Exactly one of read, write and read-write must be given (else EINVAL); a
// file that is not a regular one (a directory, a FIFO, a device, a socket)
// is refused without waiting (EACCES). Handles are not inherited across exec.
//
// Sharing is real exclusion, met by every other open of the file, a board's
// under a DOS emulator included: every pair of opens with sharing bits
// excludes the other, except two read + deny-write opens. Both sharing bits
// together count as deny-all. A read-only deny-none open (kShareDenyNone
// alone) holds nothing that keeps another open out; it is refused (EACCES)
// where another open holds the file in a way that excludes readers: one
// with sharing bits but a read + deny-write one, as a DOS emulator's
// read-only opens are refused by the same byte lock (byte_locks_posix.h),
// or, on Linux, one with a write lease. Other deny-none opens are opens
// without sharing bits. What an open takes to exclude others is held
// for the life of its handle and let go by Close(); on a conflict nothing
// is kept and the open fails. A failure to exclude for any other reason
// than a conflict fails the open with its errno.
//
// On POSIX an open with sharing bits takes byte-range locks that DOS
// emulators meet (byte_locks_posix.h), and takes part in the lock
// directories of a board under dosemu2 (the 2.0pre9 releases of 2024 and
// their devel), which puts no byte-range locks on a file: such an open also
// fails (EACCES) where dosemu2's rules refuse it (lock_dirs_posix.h). An
// open that may write and denies all also write-locks the file's bytes, 0 to
// its length at the open, so that a DOS record lock (which DOSBox-X and
// dosemu2 put on the same bytes) is refused while the handle lives, and one
// held at the open refuses the open (EACCES).
//
// On POSIX an open with kAccessCreate follows a symbolic link only when the
// link belongs to the user the process runs as or to the owner of the
// directory that holds it (the kernel's rule for sticky directories), and
// fails with ELOOP at any other, creating nothing; a file it creates gets
// its directory's owner and group where the process may set them
// (create_open_posix.h).
// The superuser's open goes through no link and no directory of another
// user's (ELOOP, at once), and opens for writing no existing file without
// write permission (EPERM), as every other user's open is refused there
// (create_open_posix.h).
//
// On Linux an open that denies all also takes the kernel's write lease on
// its descriptor (fcntl F_SETLEASE), and a read-only open that denies
// writing a read lease, for the handle's life (leases_posix.h). Whatever
// another process's own sharing, its open then waits in the kernel while it
// conflicts (every open for a write lease, one for writing for a read
// lease), until the handle is closed or the kernel ends the lease, which it
// does /proc/sys/fs/lease-break-time seconds after the open began waiting.
// LeaseOf() tells when an open waits. A lease refused because the file is
// open elsewhere in a way it excludes (this process's other handles
// included), or an open that would wait for another's lease, is a sharing
// conflict (EACCES); so a second handle of a leased file breaks that lease.
// Where a lease cannot be had for another reason (EACCES: not the file's
// owner and no CAP_LEASE; EINVAL: a file system without leases, as NFS and
// some FUSE mounts), the open stands without it, on the locks alone. A
// writer that denies writing takes none: no lease keeps writers out and
// lets readers in. From the first lease on, the signal of a break (SIGIO)
// is caught and does nothing, unless it was already ignored or handled.
//
// On Windows sharing is the host's own: CreateFileW with no sharing for
// deny-all, FILE_SHARE_READ for deny-write, and every share flag for an open
// with neither bit, so the same pairs exclude each other (the conflict is
// ERROR_SHARING_VIOLATION). A handle is an index into a table of Win32
// handles, never a standard one; append moves to the end before each write;
// a file created without kPermissionWrite gets the read-only attribute.
int Open(const char* path, int access, int permission = 0);

// Closes the handle. 0, or -1 (the handle -1 fails at once, touching nothing).
int Close(int handle);

// Reads up to `length` bytes. Returns the count, 0 at end of file, -1 on
// failure (a closed handle, or one opened write-only). Loops over short reads.
int Read(int handle, void* buffer, unsigned length);

// Writes `length` bytes. Returns the count written, or -1 (a closed handle,
// or one opened read-only). An append handle writes at the end every time.
int Write(int handle, const void* buffer, unsigned length);

// Writes `length` bytes at byte `offset` of the file, leaving the position
// where it was. Returns the count written (short when the device failed part
// way), or -1 (a closed handle, one opened read-only, a negative offset).
// Loops over short writes. Not for an append handle: the host may put the
// bytes at the end.
int WriteAt(int handle, const void* buffer, unsigned length, long offset);

// origin: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, or -1.
long Lseek(int handle, long offset, int origin);

// The current position, or -1.
long Tell(int handle);

// The file's length in bytes, or -1; the position is unchanged.
long Filelength(int handle);

// Sets the file's length to `size`: cut, or extended with zero bytes. The
// position is unchanged. 0, or -1 (also for a handle opened read-only).
int Chsize(int handle, long size);

// One state of a file's contents: which file it is, its length and when it
// was last written or its status changed. Two equal readings of the same
// open file mean that nobody wrote it in between.
struct FileVersion {
  unsigned long long device = 0;
  unsigned long long file = 0;
  unsigned long long size = 0;
  unsigned long long modified = 0;  // in the host's finest unit
  unsigned long long changed = 0;   // 0 where the host keeps no such time
  bool operator==(const FileVersion&) const = default;
  // Whether `other` is a reading of the same file (device and file number),
  // whatever either says of its contents.
  bool SameFile(const FileVersion& other) const {
    return device == other.device && file == other.file;
  }
};

// Reads the state of the open file. 0, or -1.
int GetFileVersion(int handle, FileVersion* version);

// Reads the state of the file at `path` (its links followed) without
// opening it for reading or writing, so that no sharing is met. 0, or -1
// (nothing there).
int GetPathVersion(const char* path, FileVersion* version);

// A directory of `path` that is not there, so that no open of it can
// succeed until somebody makes it: error ENOENT with `name` the host path
// of the directory that would hold the file (`drive` when it is the drive
// itself that does not exist, `name` then "Q:"), or ENOTDIR with `name` the
// host path of what stands in a directory's place (a file, a FIFO, a
// device). Error 0 when the directory is there, or cannot be looked at.
struct DirectoryTrouble {
  int error = 0;
  std::string name;
  bool drive = false;
};
DirectoryTrouble MissingDirectory(const char* path);

// Whether `path` (its links followed) names the file open as `handle`: true
// when both can be read and are the same file; false otherwise, also for a
// path that names no file.
bool IsOpenFile(const char* path, int handle);

// Puts the data written through the handle on the disk, and what is needed
// to read it back (its length), before it returns (fdatasync; on Windows
// FlushFileBuffers). 0, or -1: what was written may be lost when the
// machine stops, and a device that failed says so here (EIO, ENOSPC).
int FlushData(int handle);

// 1 at or past the end of the file, 0 before it, -1 for a handle not open.
int Eof(int handle);

// The lease of an open handle (Open() has what each open takes).
enum class Lease {
  kNone,         // none asked for, or a host without leases (Windows)
  kUnavailable,  // asked for and not to be had: LeaseError() says why
  kHeld,         // held, and no other open waits for the file
  kBreaking,     // another open waits for the file; the lease is held still,
                 // long enough to finish the step in hand and let go
  kLost,         // the kernel may have ended it: an open may have got in
};

// The state of the lease of `handle` now. kBreaking while less than the
// lease-break time, less a margin (a second, or half of a break time under
// two), has passed since the lease was last seen unbroken (by Open() or a
// call of this), for the kernel ends it no sooner; kLost after that, so that
// what was read under the lease is never written back once the lease may be
// gone. With a break time of 0 the kernel never ends a lease: never kLost.
// Nothing is read or written. The kernel is asked only when its signal of
// a break (SIGIO) has come since the last look, or that look is nearer the
// end of the margin than is safe (the process was stopped meanwhile, or the
// machine suspended); otherwise the answer costs no system call, so that it
// may be asked before every write.
Lease LeaseOf(int handle);

// Whether an open for writing is among those that wait for the lease of
// `handle` (LeaseOf() kBreaking or kLost): a write lease that only readers
// wait for could stay a read lease, one that a writer waits for could not.
// False for a handle without a lease, and on a host without leases.
bool WriterWaits(int handle);

// Lets go of the lease of `handle` for an open that waits for it (LeaseOf()
// kBreaking or kLost), keeping the handle and all else it holds (its sharing
// locks, its lock directories) but the lock on the records' bytes, and
// pauses a fraction of a millisecond so that the waiting open gets through:
// an open that takes no locks of its own comes in, and may lock the records
// it writes (INT 21h 5Ch under an emulator); one that meets our sharing is
// refused by it as before. LeaseOf() then says kNone until RetakeLease().
// 0; nothing for a handle without a lease, or on a host without leases.
int LetGoOfLease(int handle);

// Takes the lease of `handle` again after LetGoOfLease(), once, and with it
// the lock on the records' bytes. 0 when both are held again (LeaseOf()
// kHeld; also for a handle with none to take), -1 with EACCES while another
// open excludes them (the board that came in still has the file open, or a
// record locked), -1 with the errno of another failure.
int RetakeLease(int handle);

// The errno with which the kernel refused the lease of `handle` (kUnavailable),
// or 0.
int LeaseError(int handle);

// The kind of file system `handle`'s file lies on when it is one whose
// leases and locks only the opens made through it meet, while the same
// file is also reached another way, so that a board opening it that way is
// kept out by nothing: "FUSE" (sshfs, bindfs: a passthrough of a directory
// or of another machine) or "overlay" (its upper directory holds the file
// itself). Null for any other file system, for a handle not open, and on
// Windows.
const char* BypassableFileSystem(int handle);

// errno of the last failed call of this layer (0 when none failed yet).
int LastError();
// For the hosts' bodies: `error` kept for LastError() and set in errno;
// returns -1.
int Fail(int error);

// For tests, a device that fails where they choose. `write` is asked first
// by every WriteAt(), with its handle, length and offset, and answers how
// many of the bytes the device takes: a write given fewer than `length`
// takes those and then fails (EIO; -1 when it took none). `flush` is asked
// by every FlushData() and by the flush of a temporary file's copy
// (temp_file.h), with its handle, and answers whether the flush succeeds
// (else EIO). `read` is told first by every Read(), with its handle and
// length, and may change the file just then, as a board's write that lands
// while the read takes place.
// A null member, or SetDeviceGate({}), leaves that call to the host.
struct DeviceGate {
  unsigned (*write)(int handle, unsigned length, long offset) = nullptr;
  bool (*flush)(int handle) = nullptr;
  void (*read)(int handle, unsigned length) = nullptr;
};
void SetDeviceGate(const DeviceGate& gate);
// What the gate answers: `length` and true without one. Asked by the
// hosts' Read(), WriteAt(), FlushData() and temporary files.
void DeviceReads(int handle, unsigned length);
unsigned DeviceTakes(int handle, unsigned length, long offset);
bool DeviceFlushes(int handle);

}  // namespace host
