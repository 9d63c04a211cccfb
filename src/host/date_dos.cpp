#include <dos.h>

#include "host/bodies.h"
#include "host/date.h"

namespace host {

// The DOS date call (INT 21h function 2Ah).
DosDate LocalDate() {
  _dosdate_t today{};
  _dos_getdate(&today);
  return DosDate{today.year, today.day, today.month};
}

}  // namespace host
