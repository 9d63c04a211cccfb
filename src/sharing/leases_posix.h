// The kernel's file leases on the descriptors of sharing opens (file_posix.cpp
// has what each open takes, LeaseOf() the state of a handle's lease). Linux
// only: a lease makes another process's conflicting open wait in the kernel,
// whatever that process's own sharing, so that a board under an emulator
// that takes no host locks at all is kept out too. Internal to the host
// layer.
#pragma once

namespace host {

// Takes the lease that an open of `access` (the DOS access value) calls for
// on `fd`, just opened with `mode` (O_RDONLY, O_WRONLY or O_RDWR), before
// anything else of the open is taken: a write lease for a deny-all open, a
// read lease for a read-only open that denies writing, none for the others.
// Returns 0 when the open may go on (with the lease; or without it where
// none is asked for or it cannot be had, which LeaseOf() then tells), or
// EACCES when the file is open elsewhere in a way the lease excludes, this
// process's other descriptors of it included; nothing is then held.
int TakeLease(int fd, int access, int mode);

// Forgets what TakeLease() noted for `handle`; the lease itself goes with
// the descriptor.
void DropLease(int handle);

// Whether the open `handle` holds a lease: its second descriptor, opened
// now, would break it.
bool HoldsLease(int handle);

// Whether the lease of `handle` is let go (ReleaseLease()) and not yet
// taken again.
bool LeaseReleased(int handle);

// The lease of an open handle; file_posix.cpp tells it to the pass as
// BoardWants().
enum class Lease {
  kNone,         // none asked for, or let go (ReleaseLease())
  kUnavailable,  // asked for and not to be had: LeaseError() says why
  kHeld,         // held, and no other open waits for the file
  kBreaking,     // another open waits for the file; the lease is held still,
                 // long enough to finish the step in hand and let go
  kLost,         // the kernel may have ended it: an open may have got in
};

// The state of the lease of `handle` now. kBreaking while less than the
// lease-break time, less a margin (a second, or half of a break time under
// two), has passed since the lease was last seen unbroken (by the open or a
// call of this), for the kernel ends it no sooner; kLost after that. With a
// break time of 0 the kernel never ends a lease: never kLost. Nothing is
// read or written. The kernel is asked only when its signal of a break
// (SIGIO) has come since the last look, or that look is nearer the end of
// the margin than is safe (the process was stopped meanwhile, or the machine
// suspended); otherwise the answer costs no system call, so that it may be
// asked before every write.
Lease LeaseOf(int handle);

// Whether an open for writing is among those that wait for the lease of
// `handle` (kBreaking or kLost). False for a handle without a lease.
bool WriterWaits(int handle);

// The errno with which the kernel refused the lease of `handle`
// (kUnavailable), or 0.
int LeaseError(int handle);

// LetBoardIn() and TakeFileBack() of file.h, on a descriptor: 0, or the
// errno of the failure (EACCES while another open excludes the lease).
int ReleaseLease(int fd);
int TakeLeaseAgain(int fd);

// Whether letting go of the write lease of `handle`, a deny-all open that
// may write (broken: an open waits), would let none of the opens that wait
// for it in: each is a
// read-only open by a process that holds a process-associated lock on the
// sharing byte B of a file of its own (byte_locks_posix.h), the mark of a DOS
// emulator that maps DOS sharing onto that byte, whose rules refuse every
// open that reads beside the write lock our deny-all open holds there. Such
// an emulator tries a refused open again at once, so a let-go for it would
// cost a pause at every block and let nobody in. True too where the lease
// is broken and no open waits yet, shortly after the break was first seen
// (LeaseOf()): the kernel signals the break before the open that broke it
// queues behind it, so a look that comes between finds none, and letting
// go then lets nobody in either (the caller looks again). False where
// /proc/locks does not show our lease, where nobody waits for it otherwise
// (a break by an open that did not wait), or where one of the waiters
// might get in.
bool WaitersRefusedAnyway(int handle);

// Its test seams (host/testing.h): SetLeaseRefusal(-1) takes no lease at
// all (the byte locks and the lock directories alone, LeaseOf() kNone); an
// errno E refuses every lease with E, as though the kernel had.
// SetLeaseBreakSeconds() is the lease-break time LeaseOf() reckons with (-1:
// /proc/sys/fs/lease-break-time); ShiftLeaseClock() moves its clock.

}  // namespace host
