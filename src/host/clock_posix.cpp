#include <ctime>

#include "host/bodies.h"
#include "host/clock.h"

namespace host {
namespace {

// Long enough that a retried open costs almost no CPU, short enough that a
// file let go by its holder is taken at once.
constexpr long kPauseNanoseconds = 10'000'000;

}  // namespace

long MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec);
}

// The coarse clock: a resolution of a few milliseconds, at a fraction of the
// cost of a precise reading.
long long CoarseMilliseconds() {
  timespec now{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void PauseMoment() {
  timespec pause{0, 200'000};
  nanosleep(&pause, nullptr);
}

void PauseBriefly() {
  timespec pause{0, kPauseNanoseconds};
  // An interrupted pause is simply a shorter one.
  nanosleep(&pause, nullptr);
}

DosDate LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DosDate{local.tm_year + 1900, local.tm_mday, local.tm_mon + 1};
}

}  // namespace host
