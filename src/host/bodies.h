// The host's own bodies beneath the portable clock (and date) and memory
// services, each defined in the host's _posix, _win32 or _dos file. Internal to
// the host layer (and the sharing engine beneath it): the program asks the
// services of clock.h and memory.h.
#pragma once

#include "host/clock.h"

namespace host {

// Clock (clock_posix.cpp). Whole seconds from a monotonic source.
long MonotonicSeconds();
// Sleeps about 10 ms; a pause cut short by a signal is simply shorter.
void PauseBriefly();
// Sleeps a fraction of a millisecond (as short as the host's timer allows),
// for a wait that is expected to end at once.
void PauseMoment();

// Memory (memory_posix.cpp). `bytes` aligned to a paragraph, or nullptr;
// released with FreeHostBlock().
void* AllocHostBlock(unsigned long bytes);
void FreeHostBlock(void* block);
// The reserve behind SetOutOfMemoryHandler(): set aside by TakeReserve(),
// given back to the host by GiveBackReserve() when memory runs out, so that
// the run can still show and log its error. Each does something once.
void TakeReserve();
void GiveBackReserve();

// Files (file.cpp): `error` kept for LastError() and set in errno; returns
// -1.
int Fail(int error);

// The device gate (file.cpp; host/testing.h): what it answers, `length` and
// true without one. Asked by the hosts' Read(), WriteAt(), FlushData() and
// temporary files.
void DeviceReads(int handle, unsigned length);
unsigned DeviceTakes(int handle, unsigned length, long offset);
bool DeviceFlushes(int handle);

// Date (clock_posix.cpp). Today's date in the host's local calendar, always.
DosDate LocalDate();

}  // namespace host
