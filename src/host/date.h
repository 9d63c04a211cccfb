// The system date, as the DOS date call gives it.
#pragma once

namespace host {

struct DosDate {
  int year;   // the full year, e.g. 2026
  int day;    // 1 to 31
  int month;  // 1 to 12
};

// Today's date in the host's local calendar, or the fake one in force.
DosDate GetDate();

}  // namespace host
