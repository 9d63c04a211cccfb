// The byte-range lock scheme by which an open with sharing bits excludes
// every other open of the file (file.h), in this process or any other, a
// board's under a DOS emulator included. Internal to the host layer.
//
// The locks are open-file-description locks on bytes beyond the end of any
// real file, at B = 2^32:
//   read + deny-write: read lock on B+0, probe B+2 and B+5 for others' locks,
//                      hold read locks on B+1, B+3 and B+4;
//   every other mode:  write lock on B+0, probe B+1..B+5, hold a write lock
//                      on B+1.
// Every lock, B+0 included, is held for the life of the handle, so that a
// DOS emulator testing the one byte B with process-associated locks sees
// our opens too: a read + deny-write open as one of its deny-write readers,
// every other one as a writer that denies reading. On any conflict every
// lock taken is released and the open fails. So every pair of opens
// excludes the other, except two read + deny-write opens. Both sharing bits
// together count as deny-all.
//
// A read-only open of the second kind holds its write locks through a
// second, read-write descriptor of the file, kept by the handle it belongs
// to until DropByteLocks(); where the file cannot be opened for writing, or
// too many such opens are held at once, or the open holds a lease (which a
// second descriptor would break, and which keeps every other open waiting),
// it holds read locks instead, which still keep out every open that may
// write.
//
// The records' bytes: an open that may write and denies all also holds a
// write lock on bytes 0 to the file's length at the open, as DOS emulators
// map a DOS program's record lock (INT 21h 5Ch) onto a lock on the same
// bytes; so a board's record lock is refused while we hold the file, and
// one it holds refuses our open. Open-file-description locks, as the
// sharing bytes: a process-associated lock would go with the close of any
// other descriptor of the file in this process, and both kinds meet.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

static_assert(sizeof(off_t) >= 8, "the sharing bytes lie beyond 4 GiB");

// The sharing bytes: B, and the offsets from it.
inline constexpr off_t kShareBase = off_t{1} << 32;
inline constexpr int kFirstShareByte = 0;  // read lock for a shared reader
inline constexpr int kHoldShareByte = 1;   // held by every open but those
inline constexpr int kLastShareByte = 5;

// Takes the locks of `share` (kShareDenyAll, kShareDenyWrite or both) for
// the descriptor `fd` of `host_path`, opened with `mode` (O_RDONLY,
// O_WRONLY or O_RDWR). Returns 0 with the locks held, or the errno that
// fails the open (EACCES for a conflict) with nothing held. A failure to
// lock for any other reason than a conflict is returned as its errno. With
// `leased` (the open holds a lease) no second descriptor is opened.
int TakeByteLocks(const std::string& host_path, int fd, int mode, int share,
                  bool leased);

// While a board is let into the file (LetBoardIn()): the lock on the
// records' bytes of `fd`, an open that may write and denies all, let go, so
// that the board's record locks get in too; the sharing bytes stay locked.
// KeepRecordLocksOut() takes it again, over the file's length now: 0, or
// EACCES while a record lock of another open is in the way (or the errno of
// another failure).
void LetRecordLocksIn(int fd);
int KeepRecordLocksOut(int fd);

// For a read-only open that denies nothing and takes no lock: 0 when no
// other open holds the write lock on B that keeps readers out (every
// sharing open of ours but a read + deny-write one, and a DOS emulator's
// open that denies reading), EACCES when one does, or the errno of the
// failure.
int ProbeReadersExcluded(int fd);

// Closes the second descriptor kept for `handle`, if any; the locks on the
// handle's own descriptor go when it is closed.
void DropByteLocks(int handle);

}  // namespace host
