#include <dos.h>
#include <dpmi.h>
#include <unistd.h>

#include <ctime>

#include "host/bodies.h"
#include "host/clock.h"

namespace host {

// DOS has no monotonic clock of its own: DJGPP's clock() counts the BIOS
// timer's ticks since the start (18.2 a second, scaled to CLOCKS_PER_SEC)
// and goes on over midnight, where the time of day starts again from 0.
long MonotonicSeconds() { return static_cast<long>(clock() / CLOCKS_PER_SEC); }

// To within a tick, 55 ms: enough for 30 paints a second at most.
long long CoarseMilliseconds() {
  return static_cast<long long>(clock()) * 1000 / CLOCKS_PER_SEC;
}

// A DPMI host under a multitasker (Windows, an emulator) is given the rest of
// the time slice first.
void PauseBriefly() {
  __dpmi_yield();
  usleep(10'000);
}

void PauseMoment() { __dpmi_yield(); }

// The DOS date call (INT 21h function 2Ah).
DosDate LocalDate() {
  _dosdate_t today{};
  _dos_getdate(&today);
  return DosDate{today.year, today.day, today.month};
}

}  // namespace host
