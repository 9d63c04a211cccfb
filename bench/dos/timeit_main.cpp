// Times a DOS command for the DOS benchmark, on the timer chip's clock
// (uclock(), to the microsecond), and appends its name and milliseconds to
// a file, since the emulated machine's time is all there is to go by:
//   TIMEIT OUTFILE COMMAND...
// The exit code is the command's (1 when it could not be started).
#include <process.h>
#include <time.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fputs("usage: TIMEIT OUTFILE COMMAND...\n", stderr);
    return 1;
  }
  const uclock_t start = uclock();
  const int code = spawnvp(P_WAIT, argv[2], argv + 2);
  const uclock_t end = uclock();
  std::FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s %ld %d\n", argv[2],
               static_cast<long>((end - start) * 1000 / UCLOCKS_PER_SEC), code);
  std::fclose(out);
  return code < 0 ? 1 : code;
}
