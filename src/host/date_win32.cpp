/*
 * Takes the date from GetLocalTime(), whose full year and months from 1 need no adjustment.
 */
#include <windows.h>

#include "host/bodies.h"
#include "host/date.h"

namespace host {

DosDate LocalDate() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return DosDate{local.wYear, local.wDay, local.wMonth};
}

}  // namespace host
