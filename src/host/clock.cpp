/*
 * Serves time and date through replaceable pointers: CurrentClock() gives the host's clock until
 * SetClock() installs another, and GetDate() prefers a fake date while one is set. The pointers
 * are only borrowed, so what they point to must outlive its use here.
 */
#include "host/clock.h"

#include <utility>

#include "host/bodies.h"
#include "host/testing.h"

namespace host {
namespace {

void (*before_pause)() = nullptr;

class RealClock : public Clock {
 public:
  long Seconds() override { return MonotonicSeconds(); }
  long long Milliseconds() override { return CoarseMilliseconds(); }
  void Pause() override {
    if (before_pause != nullptr) before_pause();
    PauseBriefly();
  }
};

RealClock real_clock;
Clock* current = &real_clock;

const DosDate* fake_date = nullptr;

}  // namespace

void Clock::PauseMoment() { host::PauseMoment(); }

Clock& CurrentClock() { return *current; }

Clock* SetClock(Clock* clock) {
  // Null stands for the real clock, so passing the result back to SetClock() restores the earlier
  // one.
  Clock* before = current == &real_clock ? nullptr : current;
  current = clock != nullptr ? clock : &real_clock;
  return before;
}

void SetBeforePause(void (*hook)()) { before_pause = hook; }

DosDate GetDate() { return fake_date != nullptr ? *fake_date : LocalDate(); }

const DosDate* SetFakeDate(const DosDate* date) {
  return std::exchange(fake_date, date);
}

}  // namespace host
