// A clock for tests, so that a ten-second retry window passes at once.
#pragma once

#include "host/bodies.h"
#include "host/clock.h"

// Starts at 0; every Pause() moves it on by `seconds_per_pause` (default 1)
// and counts the pause.
class FakeClock : public host::Clock {
 public:
  explicit FakeClock(long seconds_per_pause = 1) : step_(seconds_per_pause) {}
  long Seconds() override { return now_; }
  long long Milliseconds() override { return now_ * 1000LL; }
  void Pause() override {
    ++pauses_;
    now_ += step_;
  }
  long pauses() const { return pauses_; }

 private:
  long now_ = 0;
  long step_;
  long pauses_ = 0;
};

// The host's own clock, moved on by a second at each pause (the pause itself
// is still slept): a window measured on the host's seconds passes in ten
// pauses.
class RealClockAhead : public host::Clock {
 public:
  long Seconds() override { return host::MonotonicSeconds() + pauses_; }
  long long Milliseconds() override {
    return host::CoarseMilliseconds() + pauses_ * 1000LL;
  }
  void Pause() override {
    ++pauses_;
    host::PauseBriefly();
  }
  long pauses() const { return pauses_; }

 private:
  long pauses_ = 0;
};
