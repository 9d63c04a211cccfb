// Preloaded into the program by the end-to-end tests that wait out the
// ten-second retry window, as the fake clock (support/fake_clock.h) passes
// it for the tests in the test process: each retry pause (a nanosleep() of
// 10 ms) moves the monotonic clock on by a whole second, so the window
// passes in ten pauses. The pause itself is still slept, and every other
// clock and sleep is left as it is. With FAST_CLOCK_PAUSES set, the number
// of pauses so far is written to that file at each pause: the seconds the
// program waited on its own clock, for the test to bound.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr long kRetryPauseNanoseconds = 10'000'000;
constexpr long long kSecond = 1'000'000'000;

std::atomic<long long> ahead{0};  // nanoseconds the clock is moved on
std::atomic<long> pauses{0};

void Report(long count) {
  static const char* const path = std::getenv("FAST_CLOCK_PAUSES");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::to_string(count) + "\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* now) {
  using Real = int (*)(clockid_t, timespec*);
  static const auto real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(id, now);
  if (result == 0 && (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE)) {
    const long long nanoseconds = now->tv_nsec + ahead.load();
    now->tv_sec += static_cast<time_t>(nanoseconds / kSecond);
    now->tv_nsec = static_cast<long>(nanoseconds % kSecond);
  }
  return result;
}

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
  using Real = int (*)(const timespec*, timespec*);
  static const auto real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nanosleep"));
  if (request != nullptr && request->tv_sec == 0 &&
      request->tv_nsec == kRetryPauseNanoseconds) {
    ahead += kSecond - kRetryPauseNanoseconds;
    Report(++pauses);
  }
  return real(request, remaining);
}
