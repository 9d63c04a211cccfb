#include "host/clock.h"

#include <ctime>

namespace host {
namespace {

// Long enough that a retried open costs almost no CPU, short enough that a
// file let go by its holder is taken at once.
constexpr long kPauseNanoseconds = 5'000'000;

void (*before_pause)() = nullptr;

class RealClock : public Clock {
 public:
  long Seconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
  }
  void Pause() override {
    if (before_pause != nullptr) before_pause();
    timespec pause{0, kPauseNanoseconds};
    // An interrupted pause is simply a shorter one.
    nanosleep(&pause, nullptr);
  }
};

RealClock real_clock;
Clock* current = &real_clock;

}  // namespace

Clock& CurrentClock() { return *current; }

void SetClock(Clock* clock) { current = clock != nullptr ? clock : &real_clock; }

void SetBeforePause(void (*hook)()) { before_pause = hook; }

}  // namespace host
