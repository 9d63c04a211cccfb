// What a temporary file does the same on every host.
#include "host/temp_file.h"

#include "host/file.h"

namespace host {

long TempFile::CopyThroughBuffer(int source, int target) {
  static char chunk[32768];
  long done = 0;
  while (done < kCopyStep) {
    const int got = Read(source, chunk, sizeof chunk);
    if (got < 0) return -1;
    if (got == 0) break;
    if (Write(target, chunk, static_cast<unsigned>(got)) != got) return -1;
    done += got;
  }
  return done;
}

}  // namespace host
