// Preloaded into DOSBox by the tests: each fopen of the host file
// OPEN_TIMER_FILE (the path as DOSBox opens it) is timed, and appended to
// OPEN_TIMER_LOG as one line, "<began> <took>\n": when the call began, in
// nanoseconds of CLOCK_REALTIME, and how long it took, in nanoseconds.
// DOSBox opens a DOS program's files with fopen; a lease another process
// holds makes that call wait in the kernel, where the emulated machine's
// clocks stand still, so only the host can tell how long a board waited.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Fopen = FILE* (*)(const char*, const char*);

long long Now(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

FILE* TimedOpen(const char* symbol, const char* path, const char* mode) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const auto real = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, symbol));
  static const char* const timed = std::getenv("OPEN_TIMER_FILE");
  static const char* const log = std::getenv("OPEN_TIMER_LOG");
  if (timed == nullptr || log == nullptr || std::strcmp(path, timed) != 0) {
    return real(path, mode);
  }
  const long long began = Now(CLOCK_REALTIME);
  const long long start = Now(CLOCK_MONOTONIC);
  FILE* const file = real(path, mode);
  const long long took = Now(CLOCK_MONOTONIC) - start;
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "%lld %lld\n", began, took);
  const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out >= 0) {
    if (write(out, line, static_cast<std::size_t>(length)) != length) {
      std::abort();  // a lost line would understate the waits
    }
    close(out);
  }
  return file;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
  return TimedOpen("fopen", path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
  return TimedOpen("fopen64", path, mode);
}
