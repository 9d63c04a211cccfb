// The clock that the retry window of an open is measured on, and the date.
#pragma once

namespace host {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since an arbitrary start, from a monotonic source: a change
  // of the wall clock neither stretches nor cuts a window measured on it.
  virtual long Seconds() = 0;
  // Milliseconds since an arbitrary start, from a monotonic source, to
  // within a few: for what a wait shows once it has lasted a while.
  virtual long long Milliseconds() = 0;
  // A short pause between two attempts of a retried open, so that waiting
  // leaves the CPU to the program being waited for. The screen is painted
  // before the pause.
  virtual void Pause() = 0;
  // A pause of a fraction of a millisecond, for a wait that is expected to
  // end at once; the host's own on every clock unless one says otherwise.
  virtual void PauseMoment();
};

// The clock in force: the real one unless a test has put in another
// (host/testing.h).
Clock& CurrentClock();

// What the real clock does right before each pause: the console registers
// its paint here, so the screen is up to date while the program waits.
void SetBeforePause(void (*hook)());

// Milliseconds from a monotonic source read cheaply, to within a few
// milliseconds: for what runs after every printed text.
long long CoarseMilliseconds();

// The system date, as the DOS date call gives it.
struct DosDate {
  int year;   // the full year, e.g. 2026
  int day;    // 1 to 31
  int month;  // 1 to 12
};

// Today's date in the host's local calendar, or the fake one in force.
DosDate GetDate();

}  // namespace host
