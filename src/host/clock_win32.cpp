#include <windows.h>

#include "host/bodies.h"
#include "host/clock.h"

namespace host {

// GetTickCount64 is monotonic and cheap, to within the timer's 10-16 ms:
// fine for whole seconds and for 30 paints a second alike.
long MonotonicSeconds() { return static_cast<long>(GetTickCount64() / 1000); }

long long CoarseMilliseconds() {
  return static_cast<long long>(GetTickCount64());
}

void PauseBriefly() { Sleep(10); }

void PauseMoment() { Sleep(0); }

DosDate LocalDate() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return DosDate{local.wYear, local.wDay, local.wMonth};
}

}  // namespace host
