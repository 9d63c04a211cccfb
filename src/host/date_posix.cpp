/*
 * Converts the C library's local time, whose years count from 1900 and months from 0: 126 and 0
 * become 2026 and 1.
 */
#include <ctime>

#include "host/bodies.h"
#include "host/date.h"

namespace host {

DosDate LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DosDate{local.tm_year + 1900, local.tm_mday, local.tm_mon + 1};
}

}  // namespace host
