// Host file services: the DOS handle calls the program makes (file_posix.cpp,
// file_win32.cpp). Every path given here is a DOS path and goes through
// ToHostPath() (path.h) before it reaches the host. LastError() gives errno
// values on every host.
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
// is kept for LastError()). Exactly one of read, write and read-write must be
// given (else EINVAL). The sharing bits exclude every other open of the file,
// a board's under a DOS emulator included, as DOS sharing does: every pair of
// opens with sharing bits excludes the other but two read + deny-write opens
// (both bits count as deny-all); a read-only kShareDenyNone open holds
// nothing that keeps another out, and is refused where another open excludes
// readers; other kShareDenyNone opens are opens without sharing bits. A
// conflict fails with EACCES, nothing held; a refusal by permission with
// EPERM; a file that is not a regular one with EACCES at once; a link the
// host will not follow with ELOOP at once. What the open holds lasts until
// Close(). Handles are not inherited.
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

// Whether a board wants the file open as `handle`. A sharing open that keeps
// the file from a board asks the host to tell it when a board waits.
enum class Want {
  kUntold,     // nothing tells: not asked for, or a host that never tells
  kUnwatched,  // asked for and not to be had: WatchError() says why
  kNobody,     // no board wants the file
  kBoard,      // a board wants it; the file is ours still, long enough to
               // finish the block in hand and let the board in
  kStale,      // a board may have got in: what was read may be stale
};

// Whether a board wants the file now; cheap enough to ask before every write.
Want BoardWants(int handle);

// Whether a board that wants the file (kBoard or kStale) would write it.
bool WriterWants(int handle);

// Lets the board that wants the file in between two blocks: the handle and
// its sharing stay, the lock on the records' bytes goes, and the board gets a
// moment to come in. BoardWants() says kUntold until TakeFileBack(). 0.
int LetBoardIn(int handle);

// Whether the board that wants the file (kBoard) would be refused by the
// sharing of `handle` once let in, so that keeping the file costs it
// nothing: a read beside our deny-all open, by a board under an emulator
// that maps DOS sharing onto the byte locks, which tries a refused open
// again at once. False where that cannot be told; on a host that never
// tells.
bool BoardWouldBeRefused(int handle);

// Takes the file back from the board after LetBoardIn(), once: 0, or -1
// with EACCES while the board still has it open (or a record locked).
int TakeFileBack(int handle);

// Why the host could not watch the file for boards (kUnwatched), or 0.
int WatchError(int handle);

// The kind of file system of `handle`'s file ("FUSE", "overlay") when a
// board could reach the file another way, one that meets none of the sharing
// Open() takes; null for any other, and for a handle not open.
const char* BypassableFileSystem(int handle);

// errno of the last failed call of this layer (0 when none failed yet).
int LastError();

}  // namespace host
