// The test seams: what a test cannot wait for or provoke, put in in the
// host's stead. Each is declared here only and defined beside what it
// steers. One shape: Set<What>(setting) puts `setting` in, process-wide
// until set again, and returns the setting it replaced; the empty setting
// (nullptr, {}, 0, -1, "") gives the host's own back. ShiftLeaseClock()
// moves a clock on and ResetScreen() starts the screen over.
#pragma once

#include <string>

namespace host {

class Clock;
struct DosDate;
struct TerminalOptions;

// The clock of every retry window (clock.cpp): `clock` from now on.
Clock* SetClock(Clock* clock);

// GetDate() returns *date from now on, read at each call (clock.cpp).
const DosDate* SetFakeDate(const DosDate* date);

// Exit() calls `handler` instead of ending the process (exit.cpp). The
// handler must not return (a test throws from it).
using ExitHandler = void (*)(int code);
ExitHandler SetExitHandler(ExitHandler handler);

// `gate` is asked first by every AllocParagraphs(), with its paragraph
// count; when it answers false the request fails (memory.cpp).
using AllocationGate = bool (*)(unsigned paragraphs);
AllocationGate SetAllocationGate(AllocationGate gate);

// As though `signal` had come (0: as though none had) (process_*.cpp).
int SetInterruptSignal(int signal);

// A device that fails where a test chooses (file.cpp). `write` is asked
// first by every WriteAt(), with its handle, length and offset, and answers
// how many of the bytes the device takes: a write given fewer than `length`
// takes those and then fails (EIO; -1 when it took none). `flush` is asked
// by every FlushData() and by the flush of a temporary file's copy
// (temp_file.h), with its handle, and answers whether the flush succeeds
// (else EIO). `read` is told first by every Read(), with its handle and
// length, and may change the file just then, as a board's write that lands
// while the read takes place. A null member leaves that call to the host.
struct DeviceGate {
  unsigned (*write)(int handle, unsigned length, long offset) = nullptr;
  bool (*flush)(int handle) = nullptr;
  void (*read)(int handle, unsigned length) = nullptr;
};
DeviceGate SetDeviceGate(const DeviceGate& gate);

// Starts over on a blank screen (startup attribute 7, cursor at the top
// left), painted into `*capture` with `options` instead of onto the host
// terminal; nullptr paints nowhere. Undoes CloseScreen() (screen/console.cpp).
void ResetScreen(std::string* capture = nullptr);
void ResetScreen(std::string* capture, const TerminalOptions& options);

// The POSIX sharing engine's (src/sharing/), where a host has it.
// How a board's wants are watched (leases_posix.cpp): 0 as the host gives
// them; -1 not at all (BoardWants() kUntold); an errno E refused with E, as
// though the host had (EAGAIN a conflict, EACCES or EINVAL a watch that
// cannot be had).
int SetLeaseRefusal(int error);
// The time a board that wants the file waits before the host lets it in
// anyway, in seconds (-1: the host's own, read at each open that watches).
long SetLeaseBreakSeconds(long seconds);
// Moves the clock that time is reckoned on by `ms`, as a stop of the
// process that long shows on it.
void ShiftLeaseClock(long long ms);
// What each read of /proc/locks gives when the waiters for a lease are
// judged (WaitersRefusedAnyway()); nullptr reads /proc/locks itself.
using LockListing = std::string (*)();
LockListing SetLockListing(LockListing listing);
// The directory that stands in for the lock roots' /tmp ("" for /tmp
// itself) (lock_roots_posix.cpp).
std::string SetLockDirsBase(const std::string& base);
// Lock roots only read, as a dry run reads them, or not.
bool SetOnlyReadingLockRoots(bool only_reading);

}  // namespace host
