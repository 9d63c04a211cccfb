// morven_holder ACCESS PATH: another process holding a file, for the sharing
// tests where no fork() is to be had (Windows). Opens PATH with the DOS
// access value ACCESS through the host layer, writes '1' (held) or '0'
// (refused) to its standard output, and keeps the file until its standard
// input ends.
#include <cstdio>
#include <cstdlib>

#include "host/file.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int access = static_cast<int>(std::strtol(argv[1], nullptr, 0));
  const char answer = host::Open(argv[2], access) >= 0 ? '1' : '0';
  (void)std::fputc(answer, stdout);
  (void)std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
