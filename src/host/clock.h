// The clock that the retry window of an open is measured on.
#pragma once

namespace host {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since an arbitrary start, from a monotonic source: a change
  // of the wall clock neither stretches nor cuts a window measured on it.
  virtual long Seconds() = 0;
  // A short pause between two attempts of a retried open, so that waiting
  // leaves the CPU to the program being waited for. The screen is painted
  // before the pause.
  virtual void Pause() = 0;
};

// The clock in force: the real one unless a test has put in another.
Clock& CurrentClock();

// Puts in `clock` (nullptr: the real clock again). For tests.
void SetClock(Clock* clock);

// What the real clock does right before each pause: the console registers
// its paint here, so the screen is up to date while the program waits.
void SetBeforePause(void (*hook)());

// A clock for tests: starts at 0; every Pause() moves it on by
// `seconds_per_pause` (default 1) and counts the pause.
class FakeClock : public Clock {
 public:
  explicit FakeClock(long seconds_per_pause = 1) : step_(seconds_per_pause) {}
  long Seconds() override { return now_; }
  void Pause() override {
    ++pauses_;
    now_ += step_;
  }
  void Advance(long seconds) { now_ += seconds; }
  long pauses() const { return pauses_; }

 private:
  long now_ = 0;
  long step_;
  long pauses_ = 0;
};

}  // namespace host
